// A datagram arriving at the remote-control port, where two instances listen: objects 1-32,
// answering on 4002, and objects 33-64, answering on 5002 and allowing 127.0.0.0/8 only. It is
// decoded as the receiving thread decodes it (no socket), from an allowed or a refused sender,
// and both inboxes are drained as the message thread drains them. The input's leading bytes,
// up to the first '/', are also taken as an object pattern on their own.
//
// Whatever the bytes: the decode takes less than 0.1 s of the thread's CPU time, every value
// handed over lies in its parameter's range, every name is UTF-8 of at most 128 bytes, every answer goes to an instance's reply port with an address of
// one of its objects, a message is counted once by each instance that did not leave it to the
// other, a pattern of digits matches exactly as liblo's matcher says, a range of objects is
// matched as each object on its own, and matching costs at most the pattern's states times the
// address's length.

#include "engine/Gain.h"
#include "fuzz/FuzzCheck.h"
#include "osc/AddressPattern.h"
#include "osc/RemoteDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using namespace sorvane::remote;
using sorvane::RemoteField;

// Takes every answer: the decoder answers each object and field once per datagram, so their
// number is bounded by the datagram, not by a budget.
struct CheckingSink : ReplySink
{
    int answers = 0;

    bool send (std::uint32_t address, int port, const char* path, lo_message m) override
    {
        SORVANE_FUZZ_CHECK (address == 0x7F000001u || address == 0x0A000001u);
        SORVANE_FUZZ_CHECK (port == 4002 || port == 5002);
        SORVANE_FUZZ_CHECK (std::strncmp (path, "/adm/obj/", 9) == 0);
        const auto object = std::atoi (path + 9);
        SORVANE_FUZZ_CHECK (port == 4002 ? object >= 1 && object <= 32 : object >= 33 && object <= 64);
        SORVANE_FUZZ_CHECK (lo_message_get_argc (m) >= 1 && lo_message_get_argc (m) <= 3);
        ++answers;
        return true;
    }
};

// The CPU time of the calling thread, in seconds.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

constexpr double decodeSecondsLimit = 0.1;

bool inRange (RemoteField p, float v)
{
    switch (p)
    {
        case RemoteField::xPos:
        case RemoteField::yPos:
            return v >= 0.0f && v <= 100.0f;
        case RemoteField::gain:
            return v >= (float) sorvane::gain::floorDb && v <= 0.0f;
        case RemoteField::mute:
            return v == 0.0f || v == 1.0f;
    }
    return false;
}

bool validUtf8 (std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size())
    {
        const auto c = static_cast<unsigned char> (s[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > s.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char> (s[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

std::uint64_t counted (const RemoteCounters& c)
{
    const auto s = c.snapshot();
    return s.accepted + s.ignoredTotal();
}

void drainChecked (RemoteInbox& inbox)
{
    inbox.drain (
        [] (int s, RemoteField p, float v) {
            SORVANE_FUZZ_CHECK (s >= 0 && s < 32);
            SORVANE_FUZZ_CHECK (inRange (p, v));
        },
        [] (int s, std::string_view name) {
            SORVANE_FUZZ_CHECK (s >= 0 && s < 32);
            SORVANE_FUZZ_CHECK (name.size() <= RemoteInbox::maxNameBytes);
            SORVANE_FUZZ_CHECK (validUtf8 (name));
        });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    RemoteInbox low (32), high (32);
    RemoteCounters lowCounts, highCounts;
    RemoteTarget a, b;
    a.inbox = &low;
    a.counters = &lowCounts;
    b.inbox = &high;
    b.counters = &highCounts;
    b.firstObject = 33;
    b.replyPort = 5002;
    std::string error;
    SORVANE_FUZZ_CHECK (b.allow.parse ("127.0.0.0/8", error));
    // Somewhere else than the centre, for azim and dist to start from.
    for (int s = 0; s < 32; s += 3)
        low.publishCurrent (s, (float) (s * 3), 100.0f - (float) s, -6.0f, (float) (s % 2));

    const std::vector<RemoteTarget*> targets { &a, &b };
    CheckingSink sink;
    // Odd lengths come from a sender the second instance refuses.
    const Endpoint sender { size % 2 == 0 ? 0x7F000001u : 0x0A000001u, 9000 };
    // The first instance follows: its values also come out as one step, at the datagram's time.
    static FollowQueue followQueue;
    a.follow = &followQueue;
    constexpr std::uint64_t arrival = 0xE000000000000000ull;
    // One datagram costs the receiving thread little whatever its bytes: the decode's own CPU
    // time is checked against a limit that the worst datagram known, instrumented, stays far
    // below, and a datagram of 0.1 s (liblo's matcher spent 0.33 s on one) does not.
    const auto started = threadSeconds();
    RemoteDecoder::decode (data, size, sender, targets, sink, arrival);
    SORVANE_FUZZ_CHECK (threadSeconds() - started < decodeSecondsLimit);
    sorvane::follow::Step step;
    if (followQueue.pop (step))
    {
        SORVANE_FUZZ_CHECK (! step.empty());
        SORVANE_FUZZ_CHECK (step.arrival == arrival);
        for (std::size_t s = 0; s < step.mask.size(); ++s)
        {
            SORVANE_FUZZ_CHECK (s < 32 || step.mask[s] == 0);
            for (int p = 0; p < sorvane::remoteFieldCount; ++p)
                if ((step.mask[s] >> p & 1u) != 0)
                    SORVANE_FUZZ_CHECK (inRange ((RemoteField) p, step.value[s][(std::size_t) p]));
        }
    }
    SORVANE_FUZZ_CHECK (! followQueue.pop (step));

    // A datagram that is no bundle is one message (or not OSC at all): each instance counts it
    // once, or not at all when the other instance took it, and one of them counts it.
    const bool bundle = size >= 8 && std::memcmp (data, "#bundle", 8) == 0;
    if (! bundle)
    {
        SORVANE_FUZZ_CHECK (counted (lowCounts) <= 1 && counted (highCounts) <= 1);
        SORVANE_FUZZ_CHECK (counted (lowCounts) + counted (highCounts) >= 1);
    }
    SORVANE_FUZZ_CHECK ((std::uint64_t) sink.answers == lowCounts.snapshot().replies + highCounts.snapshot().replies);
    SORVANE_FUZZ_CHECK (lowCounts.snapshot().repliesDropped + highCounts.snapshot().repliesDropped == 0);
    // At most one answer per object and field: 64 objects, 10 fields.
    SORVANE_FUZZ_CHECK (sink.answers <= 64 * 10);
    SORVANE_FUZZ_CHECK (lowCounts.lastSender() == endpointText (sender));
    drainChecked (low);
    drainChecked (high);

    // The leading bytes as an object pattern.
    const auto* text = reinterpret_cast<const char*> (data);
    const std::string_view segment (text, std::min<std::size_t> (size, std::string_view (text, size).find ('/')));
    ObjectPattern pattern;
    if (pattern.parse (segment))
    {
        const bool digits = segment.find_first_not_of ("0123456789") == std::string_view::npos;
        const std::string copy (segment);
        const auto range = pattern.matching (1, 64);
        for (int object = 1; object <= 100; ++object)
        {
            const bool matched = pattern.matches (object);
            if (object <= 64)
                SORVANE_FUZZ_CHECK (matched == ((range >> (object - 1) & 1u) != 0));
            if (digits)
                SORVANE_FUZZ_CHECK (matched == (lo_pattern_match (std::to_string (object).c_str(), copy.c_str()) != 0));
        }
    }

    // The same bytes as a pattern on their own, against addresses of their own bytes: the work is
    // bounded by the pattern's states times the address's length.
    AddressPattern general;
    if (general.compile (segment))
    {
        SORVANE_FUZZ_CHECK (general.stateCount() <= (int) segment.size() + 1);
        for (const auto address : { segment, std::string_view (text, size), std::string_view ("12345") })
        {
            std::uint64_t steps = 0;
            general.matches (address, &steps);
            SORVANE_FUZZ_CHECK (steps <= (std::uint64_t) (general.stateCount() + 1) * (address.size() + 1));
        }
    }
    return 0;
}
