/*
 * Runs OSC packets through RemoteDecoder::decode and turns what comes out into maps and text that
 * can be compared with literals. The large table test drives each case the same way: a new Rig, an
 * optional setup step, one packet, then a drain of both inboxes, the counter summaries and the
 * answers the sink recorded. Posted values wait in an inbox until they are drained and counters
 * add up until they are reset, so a setup step that decodes a packet has to reset the counters it
 * touched. The later tests go into names, allow lists, object patterns, the limits on answers to
 * one datagram, and the queue of timed steps a follower reads.
 */
#include "osc/RemoteDecoder.h"
#include "tests/support/RemoteOsc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

// The remote-control decoder on packets written by liblo (and, for broken framing, by hand):
// what each message puts into the inboxes of two instances on one port, what each instance
// counts, and what a query is answered.

namespace
{
using namespace sorvane::remote;
using sorvane::RemoteField;
using namespace sorvane::test;

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Query answers, as text: "a.b.c.d:port /path types args…".
struct RecordingSink : ReplySink
{
    // In the order the decoder sent them. Tests compare the whole vector, so a change in the order
    // of answers fails them as surely as a wrong value does.
    std::vector<std::string> sent;

    // The address has its first octet in the highest byte, as in the allow-list rows, where
    // 0x0A010203 is 10.1.2.3. Any argument that is neither a float nor an int32 is read as a
    // string, so an answer of another type would need a branch of its own here.
    bool send (std::uint32_t address, int port, const char* path, lo_message m) override
    {
        std::string line = endpointText ({ address, (std::uint16_t) port }) + " " + path + " " + lo_message_get_types (m);
        auto** argv = lo_message_get_argv (m);
        const char* types = lo_message_get_types (m);
        for (int i = 0; i < lo_message_get_argc (m); ++i)
        {
            // Room for the longest text the tests expect, a name of 128 bytes with its quotes and
            // leading space. snprintf would cut a longer one short instead of overrunning.
            char value[300];
            if (types[i] == LO_FLOAT)
            {
                float f;
                // Copied bytewise, because the argument pointer is typed as a union and need not
                // be read as a float in place.
                std::memcpy (&f, argv[i], 4);
                // Anything that would round to zero is printed as plain 0. A tiny negative result
                // of the trigonometry would otherwise appear as "-0.0000" and miss the expected
                // "0.0000".
                std::snprintf (value, sizeof (value), " %.4f", std::abs (f) < 5e-5f ? 0.0f : f);
            }
            else if (types[i] == LO_INT32)
            {
                std::int32_t n;
                std::memcpy (&n, argv[i], 4);
                std::snprintf (value, sizeof (value), " %d", n);
            }
            else
                std::snprintf (value, sizeof (value), " \"%s\"", reinterpret_cast<const char*> (argv[i]));
            line += value;
        }
        sent.push_back (line);
        // Reports the answer as sent. The rows expect the "replies" counter to equal the number of
        // recorded lines, which depends on this.
        return true;
    }
};

using Values = std::map<std::pair<int, RemoteField>, float>;

// Two instances on one port: A with objects 1-4 (answers to 4002), B with 33-34 (to 5002).
struct Rig
{
    // The sizes are numbers of sources. Sources count from 0 within an instance while objects
    // count from its first object, so object 2 is source 1 of A and object 34 is source 1 of B.
    RemoteInbox inboxA { 4 }, inboxB { 2 };
    RemoteCounters countsA, countsB;
    RemoteTarget a, b;
    // Points into this same Rig, so a copied Rig would still decode into the original's targets.
    // The order matters too: when a query matches both instances, A's answers are expected before
    // B's.
    std::vector<RemoteTarget*> targets { &a, &b };
    RecordingSink sink;

    Rig()
    {
        a.inbox = &inboxA;
        a.counters = &countsA;
        b.inbox = &inboxB;
        b.counters = &countsB;
        // B alone sets these two. A keeps the defaults of RemoteTarget, which the tests rely on
        // being object 1 and port 4002.
        b.firstObject = 33;
        b.replyPort = 5002;
    }

    // The sender's port, 9000 here, must not turn up in any answer: answers go to the sender's
    // address but to the reply port of the instance.
    void decode (const Bytes& packet, Endpoint from = { loopback, 9000 })
    {
        RemoteDecoder::decode (packet.data(), packet.size(), from, targets, sink);
    }
};

// Empties the inbox into a map, so a second call returns just what was posted since. Names are
// dropped unless a map is passed for them; a test that cares about names must pass it on the first
// drain.
Values drain (RemoteInbox& inbox, std::map<int, std::string>* names = nullptr)
{
    Values v;
    inbox.drain (
        [&v] (int s, RemoteField p, float value) {
            // Keyed by source and field, so if the inbox handed the same field over twice, the
            // last value would win and the size of the map would not show it.
            v[{ s, p }] = value;
        },
        [names] (int s, std::string_view name) {
            if (names != nullptr)
                (*names)[s] = std::string (name);
        });
    return v;
}

// What an instance counted, as text: "accepted 1, clamped 1, ignored: no such object 1".
std::string summary (const RemoteCounters::Snapshot& s)
{
    // Counts of zero are left out, so an empty string means that nothing was counted, and a row
    // also fails when an unexpected counter moves. Dropped follower steps are not part of this
    // text; the test of a full queue reads them directly.
    std::string out;
    const auto add = [&out] (const std::string& what, std::uint64_t n) {
        if (n != 0)
            out += (out.empty() ? "" : ", ") + what + " " + std::to_string (n);
    };
    add ("accepted", s.accepted);
    add ("clamped", s.clamped);
    add ("replies", s.replies);
    // Walks the reasons by number, so a reason added to the enumeration shows up here as long as
    // ignoredReasonCount and describe cover it.
    for (int r = 0; r < ignoredReasonCount; ++r)
        add (std::string ("ignored: ") + describe ((Ignored) r), s.ignored[(std::size_t) r]);
    return out;
}

// Comparing the sizes catches values that should not have been handed over; the loop catches
// missing and wrong ones. A missing value is reported and skipped, so one run lists every
// difference.
void expectValues (const Values& got, const Values& want, const std::string& what)
{
    EXPECT_EQ (got.size(), want.size()) << what;
    for (const auto& [key, value] : want)
    {
        const auto it = got.find (key);
        if (it == got.end())
        {
            ADD_FAILURE() << what << ": source " << key.first << " parameter " << (int) key.second << " not handed over";
            continue;
        }
        // The tolerance covers the rounding of float trigonometry and logarithms. It is far
        // smaller than the difference between -6 dB and the -6.0206 dB of a factor of 0.5.
        EXPECT_NEAR (it->second, value, 1e-4) << what << ": source " << key.first << " parameter " << (int) key.second;
    }
}

// Cuts bytes off the end to make broken packets. The packet must hold at least n bytes, since the
// unsigned subtraction would wrap round to a huge size.
Bytes withoutLast (Bytes b, std::size_t n)
{
    b.resize (b.size() - n);
    return b;
}

Bytes liblosBundle()
{
    // The immediate time tag asks for no delay. The two messages go to different instances, object
    // 4 to A and object 34 to B, and the gain is a double, so one packet covers both the sharing
    // out and the conversion: 0.1 becomes -20 dB.
    lo_bundle bundle = lo_bundle_new (LO_TT_IMMEDIATE);
    lo_message x = lo_message_new();
    lo_message_add_float (x, 1.0f);
    lo_bundle_add_message (bundle, "/adm/obj/4/x", x);
    lo_message g = lo_message_new();
    lo_message_add_double (g, 0.1);
    lo_bundle_add_message (bundle, "/adm/obj/34/gain", g);
    std::size_t size = 0;
    // With no buffer given, liblo allocates one with malloc and stores its length in size. The
    // bytes are copied into the vector before the buffer is released with free.
    void* data = lo_bundle_serialise (bundle, nullptr, &size);
    Bytes b (static_cast<std::uint8_t*> (data), static_cast<std::uint8_t*> (data) + size);
    std::free (data);
    // Frees the two messages along with the bundle, so they must not be freed one by one as well.
    lo_bundle_free_recursive (bundle);
    return b;
}

// Wraps a packet in as many bundles as depth says; 0 returns it unchanged. The rows use 8, which
// is still decoded, and 9, which is refused as a whole.
Bytes nested (Bytes inner, int depth)
{
    for (int d = 0; d < depth; ++d)
        inner = bundle ({ inner });
    return inner;
}

// About -6.0206, the level of a linear gain of 0.5.
const float minus6dB = 20.0f * std::log10 (0.5f);
const auto X = RemoteField::xPos;
const auto Y = RemoteField::yPos;
const auto G = RemoteField::gain;
const auto M = RemoteField::mute;

struct Row
{
    // Used as the failure message, so it is what identifies a row when one fails.
    const char* what;
    Bytes packet;
    // What each inbox must hand over, complete: an empty map means that nothing may arrive there.
    Values a, b;
    std::string countedA, countedB;
    // This and the next member have defaults so that most rows can stop after the counters. A row
    // that needs a setup step but expects no answer has to write an empty list here.
    std::vector<std::string> replies {};
    std::function<void (Rig&)> before {}; // published values, or packets decoded and not drained
};
} // namespace

// Which instance counts a message is as much under test as the values. A packet or address that
// cannot be understood, or an object nobody has, is counted by both instances. A bad argument is
// counted by the owner of the object alone. An accepted message counts once per instance however
// many sources its pattern matches: muting every object sets four values in A and two in B, and
// each counts "accepted 1".
TEST (RemoteDecoder, MessagesIntoTheInboxesOfTheInstancesOnAPort)
{
    // Gives A's source 0 a current position for messages that carry just part of one. Published
    // (75, 50) lies at distance 0.5 to the right, so azimuth 0 turns it to the front at (50, 75).
    // The published values are a reference and are not handed over by a drain, which is why no row
    // expects the -3 dB. The inner lambda copies x and y because it runs long after this call has
    // returned.
    const auto publishA0 = [] (float x, float y) { return [x, y] (Rig& r) { r.inboxA.publishCurrent (0, x, y, -3.0f, 0.0f); }; };

    // Positions arrive as -1 to 1 and are handed over as 0 to 100 by (v + 1) * 50: 0.5 gives 75
    // and -0.5 gives 25. Azimuth 0 is the front, towards y 100, and 90 is the left, at x 0. Gain
    // arrives as a linear factor and is handed over in dB. A factor of 2 is cut to 0 dB and counts
    // as clamped, while 1e-5, which is -100 dB, lands on the -72 floor without counting as
    // clamped.
    const Row rows[] = {
        // Positions, in every number type, and their clamps.
        { "xy floats", floats ("/adm/obj/2/xy", { 0.5f, -0.5f }), { { { 1, X }, 75 }, { { 1, Y }, 25 } }, {}, "accepted 1", "" },
        { "xy doubles", doubles ("/adm/obj/1/xy", { -1.0, 1.0 }), { { { 0, X }, 0 }, { { 0, Y }, 100 } }, {}, "accepted 1", "" },
        { "xy integers", ints ("/adm/obj/3/xy", { 1, 0 }), { { { 2, X }, 100 }, { { 2, Y }, 50 } }, {}, "accepted 1", "" },
        { "xyz, z ignored even when it is NaN",
          floats ("/adm/obj/4/xyz", { 0.25f, 0.5f, notANumber }),
          { { { 3, X }, 62.5f }, { { 3, Y }, 75 } },
          {},
          "accepted 1",
          "" },
        { "x alone", floats ("/adm/obj/1/x", { -0.5f }), { { { 0, X }, 25 } }, {}, "accepted 1", "" },
        { "y alone", doubles ("/adm/obj/1/y", { 0.1 }), { { { 0, Y }, 55 } }, {}, "accepted 1", "" },
        { "xy clamped",
          floats ("/adm/obj/1/xy", { 2.0f, -3.0f }),
          { { { 0, X }, 100 }, { { 0, Y }, 0 } },
          {},
          "accepted 1, clamped 1",
          "" },
        { "x clamped", doubles ("/adm/obj/1/x", { 1e300 }), { { { 0, X }, 100 } }, {}, "accepted 1, clamped 1", "" },
        { "aed: left", floats ("/adm/obj/1/aed", { 90.0f, 30.0f, 1.0f }), { { { 0, X }, 0 }, { { 0, Y }, 50 } }, {}, "accepted 1", "" },
        { "aed: elevation ignored even when NaN",
          floats ("/adm/obj/1/aed", { 0.0f, notANumber, 0.5f }),
          { { { 0, X }, 50 }, { { 0, Y }, 75 } },
          {},
          "accepted 1",
          "" },
        { "aed: distance clamped",
          floats ("/adm/obj/1/aed", { 180.0f, 0.0f, 5.0f }),
          { { { 0, X }, 50 }, { { 0, Y }, 0 } },
          {},
          "accepted 1, clamped 1",
          "" },
        { "azim keeps the distance",
          floats ("/adm/obj/1/azim", { 0.0f }),
          { { { 0, X }, 50 }, { { 0, Y }, 75 } },
          {},
          "accepted 1",
          "",
          {},
          publishA0 (75, 50) },
        { "dist keeps the azimuth",
          floats ("/adm/obj/1/dist", { 1.0f }),
          { { { 0, X }, 50 }, { { 0, Y }, 0 } },
          {},
          "accepted 1",
          "",
          {},
          publishA0 (50, 25) },
        { "dist from the centre goes to the front",
          doubles ("/adm/obj/1/dist", { 0.5 }),
          { { { 0, X }, 50 }, { { 0, Y }, 75 } },
          {},
          "accepted 1",
          "" },
        { "azim of a corner comes in to the circle",
          ints ("/adm/obj/1/azim", { 90 }),
          { { { 0, X }, 0 }, { { 0, Y }, 50 } },
          {},
          "accepted 1",
          "",
          {},
          publishA0 (100, 100) },
        { "dist clamped to 0",
          floats ("/adm/obj/1/dist", { -2.0f }),
          { { { 0, X }, 50 }, { { 0, Y }, 50 } },
          {},
          "accepted 1, clamped 1",
          "",
          {},
          publishA0 (90, 50) },
        { "azim resolves against a position posted and not drained yet",
          floats ("/adm/obj/1/azim", { 90.0f }),
          { { { 0, X }, 25 }, { { 0, Y }, 50 } },
          {},
          "accepted 1",
          "",
          {},
          [] (Rig& r) {
              // A decoy: from this corner the distance would be limited to 1 and azimuth 90 would
              // give (0, 50). The row expects (25, 50), which comes from the message posted next.
              r.inboxA.publishCurrent (0, 100, 100, 0, 0);
              // Posts (50, 25), which is distance 0.5 behind the centre. Turned to azimuth 90 that
              // is x -0.5 and y 0, handed over as 25 and 50.
              r.decode (floats ("/adm/obj/1/xy", { 0.0f, -0.5f }));
              // Forgets the setup message, so that the row counts the azimuth message alone. B
              // needs no reset, because object 1 is not its own and it counted nothing.
              r.countsA.reset();
          } },

        // Gain and mute.
        { "gain", floats ("/adm/obj/1/gain", { 0.5f }), { { { 0, G }, minus6dB } }, {}, "accepted 1", "" },
        { "gain 0 is the floor", floats ("/adm/obj/1/gain", { 0.0f }), { { { 0, G }, -72 } }, {}, "accepted 1", "" },
        { "gain below -72 dB is the floor", doubles ("/adm/obj/1/gain", { 1e-5 }), { { { 0, G }, -72 } }, {}, "accepted 1", "" },
        { "gain as an integer", ints ("/adm/obj/1/gain", { 1 }), { { { 0, G }, 0 } }, {}, "accepted 1", "" },
        { "gain clamped", floats ("/adm/obj/1/gain", { 2.0f }), { { { 0, G }, 0 } }, {}, "accepted 1, clamped 1", "" },
        { "mute 1", ints ("/adm/obj/1/mute", { 1 }), { { { 0, M }, 1 } }, {}, "accepted 1", "" },
        { "mute 0.0", floats ("/adm/obj/1/mute", { 0.0f }), { { { 0, M }, 0 } }, {}, "accepted 1", "" },
        { "mute 0.3 mutes", floats ("/adm/obj/1/mute", { 0.3f }), { { { 0, M }, 1 } }, {}, "accepted 1", "" },
        { "mute -1 mutes", doubles ("/adm/obj/1/mute", { -1.0 }), { { { 0, M }, 1 } }, {}, "accepted 1", "" },
        { "mute T", typed ("/adm/obj/1/mute", LO_TRUE), { { { 0, M }, 1 } }, {}, "accepted 1", "" },
        { "mute F", typed ("/adm/obj/1/mute", LO_FALSE), { { { 0, M }, 0 } }, {}, "accepted 1", "" },

        // Numbers that are not applied.
        { "xy NaN", floats ("/adm/obj/1/xy", { notANumber, 0.0f }), {}, {}, "ignored: not a finite number 1", "" },
        { "x infinite", doubles ("/adm/obj/1/x", { -(double) infinity }), {}, {}, "ignored: not a finite number 1", "" },
        { "gain infinite", floats ("/adm/obj/1/gain", { infinity }), {}, {}, "ignored: not a finite number 1", "" },
        { "mute NaN", floats ("/adm/obj/1/mute", { notANumber }), {}, {}, "ignored: not a finite number 1", "" },
        { "aed with a NaN azimuth", floats ("/adm/obj/1/aed", { notANumber, 0.0f, 1.0f }), {}, {}, "ignored: not a finite number 1", "" },
        { "xy with one number", floats ("/adm/obj/1/xy", { 0.5f }), {}, {}, "ignored: bad arguments 1", "" },
        { "x with two numbers", floats ("/adm/obj/1/x", { 0.5f, 0.5f }), {}, {}, "ignored: bad arguments 1", "" },
        { "x as a string", text ("/adm/obj/1/x", "0.5"), {}, {}, "ignored: bad arguments 1", "" },
        { "x as T", typed ("/adm/obj/1/x", LO_TRUE), {}, {}, "ignored: bad arguments 1", "" },
        { "gain as nil", typed ("/adm/obj/1/gain", LO_NIL), {}, {}, "ignored: bad arguments 1", "" },
        { "name as a number", floats ("/adm/obj/1/name", { 1.0f }), {}, {}, "ignored: bad arguments 1", "" },
        { "name that is not UTF-8", text ("/adm/obj/1/name", "caf\xe9"), {}, {}, "ignored: bad arguments 1", "" },

        // Addresses.
        { "unknown leaf", floats ("/adm/obj/1/foo", { 1.0f }), {}, {}, "ignored: unknown address 1", "ignored: unknown address 1" },
        { "another tree", floats ("/adm/ob/1/x", { 1.0f }), {}, {}, "ignored: unknown address 1", "ignored: unknown address 1" },
        { "no leaf", floats ("/adm/obj/1", { 1.0f }), {}, {}, "ignored: unknown address 1", "ignored: unknown address 1" },
        { "no object", floats ("/adm/obj//x", { 1.0f }), {}, {}, "ignored: unknown address 1", "ignored: unknown address 1" },
        { "a level too many", floats ("/adm/obj/1/x/y", { 1.0f }), {}, {}, "ignored: unknown address 1", "ignored: unknown address 1" },
        { "a pattern in the leaf", floats ("/adm/obj/1/x*", { 1.0f }), {}, {}, "ignored: unknown address 1", "ignored: unknown address 1" },
        { "an object pattern too long",
          floats (("/adm/obj/" + std::string (33, '*') + "/x").c_str(), { 1.0f }),
          {},
          {},
          "ignored: unknown address 1",
          "ignored: unknown address 1" },
        { "object 9 is nobody's", floats ("/adm/obj/9/x", { 1.0f }), {}, {}, "ignored: no such object 1", "ignored: no such object 1" },
        { "object 0", floats ("/adm/obj/0/x", { 1.0f }), {}, {}, "ignored: no such object 1", "ignored: no such object 1" },
        { "object 01 is not object 1",
          floats ("/adm/obj/01/x", { 1.0f }),
          {},
          {},
          "ignored: no such object 1",
          "ignored: no such object 1" },
        { "an object number beyond any",
          floats ("/adm/obj/99999999999/x", { 1.0f }),
          {},
          {},
          "ignored: no such object 1",
          "ignored: no such object 1" },
        { "object 33 is B's source 0", floats ("/adm/obj/33/x", { 1.0f }), {}, { { { 0, X }, 100 } }, "", "accepted 1" },

        // Patterns in the object number, across both instances.
        { "every object",
          ints ("/adm/obj/*/mute", { 1 }),
          { { { 0, M }, 1 }, { { 1, M }, 1 }, { { 2, M }, 1 }, { { 3, M }, 1 } },
          { { { 0, M }, 1 }, { { 1, M }, 1 } },
          "accepted 1",
          "accepted 1" },
        { "a range", ints ("/adm/obj/[1-2]/mute", { 1 }), { { { 0, M }, 1 }, { { 1, M }, 1 } }, {}, "accepted 1", "" },
        { "a negated range",
          floats ("/adm/obj/[!1]/x", { 0.0f }),
          { { { 1, X }, 50 }, { { 2, X }, 50 }, { { 3, X }, 50 } },
          {},
          "accepted 1",
          "" },
        { "alternatives", ints ("/adm/obj/{1,3}/gain", { 1 }), { { { 0, G }, 0 }, { { 2, G }, 0 } }, {}, "accepted 1", "" },
        { "one character", floats ("/adm/obj/3?/x", { 0.0f }), {}, { { { 0, X }, 50 }, { { 1, X }, 50 } }, "", "accepted 1" },
        { "alternatives in both instances",
          floats ("/adm/obj/{2,34}/y", { 1.0f }),
          { { { 1, Y }, 100 } },
          { { { 1, Y }, 100 } },
          "accepted 1",
          "accepted 1" },
        { "an unclosed bracket matches nothing",
          floats ("/adm/obj/[1/x", { 0.0f }),
          {},
          {},
          "ignored: no such object 1",
          "ignored: no such object 1" },

        // Bundles: in order, at once, whole or not at all.
        { "a bundle, in order",
          bundle ({ floats ("/adm/obj/1/x", { 0.5f }), floats ("/adm/obj/1/x", { -0.5f }) }),
          { { { 0, X }, 25 } },
          {},
          "accepted 2",
          "" },
        { "a bundle liblo wrote", liblosBundle(), { { { 3, X }, 100 } }, { { { 1, G }, -20 } }, "accepted 1", "accepted 1" },
        { "bundles nested 8 deep", nested (floats ("/adm/obj/2/gain", { 1.0f }), 8), { { { 1, G }, 0 } }, {}, "accepted 1", "" },
        { "bundles nested 9 deep",
          nested (floats ("/adm/obj/2/gain", { 1.0f }), 9),
          {},
          {},
          "ignored: bundles nested too deep 1",
          "ignored: bundles nested too deep 1" },
        { "a bundle broken after a good message",
          [] {
              // Valid by itself, yet the row expects no value from it: the framing of the whole
              // bundle has to be checked before any of its messages is applied.
              const auto first = floats ("/adm/obj/1/x", { 0.5f });
              auto b = bundle ({ first, floats ("/adm/obj/1/y", { 0.5f }) });
              // The offset skips the bundle's 16-byte header, the first element's 4-byte length
              // and its 24 bytes, and so lands at 44. Lengths are big-endian, so this is the top
              // byte and 24 becomes 0x7F000018.
              b[16 + 4 + first.size()] = 0x7F; // the second element's length, far beyond the end
              return b;
          }(),
          {},
          {},
          "ignored: malformed 1",
          "ignored: malformed 1" },
        { "an empty bundle", bundle ({}), {}, {}, "", "" },

        // Packets that are not OSC.
        { "a truncated message",
          withoutLast (floats ("/adm/obj/1/xy", { 0.5f, 0.5f }), 4),
          {},
          {},
          "ignored: malformed 1",
          "ignored: malformed 1" },
        { "a length that is no multiple of 4",
          withoutLast (floats ("/adm/obj/1/xy", { 0.5f, 0.5f }), 1),
          {},
          {},
          "ignored: malformed 1",
          "ignored: malformed 1" },
        { "nothing", {}, {}, {}, "ignored: malformed 1", "ignored: malformed 1" },
        { "text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!' }, {}, {}, "ignored: malformed 1", "ignored: malformed 1" },
        { "an unknown type tag",
          [] {
              auto b = floats ("/adm/obj/1/x", { 0.5f });
              // The address takes 12 characters and is padded with zeros to 16 bytes, so the comma
              // of the type tags is at 16 and the tag at 17.
              b[17] = 'q'; // the type tag f becomes q
              return b;
          }(),
          {},
          {},
          "ignored: malformed 1",
          "ignored: malformed 1" },
        { "oversized", text ("/adm/obj/1/name", std::string (40000, 'a').c_str()), {}, {}, "ignored: oversized 1", "ignored: oversized 1" },

        // Queries: the same address, the value now, to the asker's address on the reply port.
        { "query xy",
          noArguments ("/adm/obj/2/xy"),
          {},
          {},
          "accepted 1, replies 1",
          "",
          { "127.0.0.1:4002 /adm/obj/2/xy ff 0.5000 -0.5000" },
          [] (Rig& r) { r.inboxA.publishCurrent (1, 75, 25, -6, 0); } },
        { "query every gain",
          noArguments ("/adm/obj/*/gain"),
          {},
          {},
          "accepted 1, replies 4",
          "accepted 1, replies 2",
          { "127.0.0.1:4002 /adm/obj/1/gain f 0.5012", "127.0.0.1:4002 /adm/obj/2/gain f 1.0000", "127.0.0.1:4002 /adm/obj/3/gain f 1.0000",
            "127.0.0.1:4002 /adm/obj/4/gain f 1.0000", "127.0.0.1:5002 /adm/obj/33/gain f 1.0000",
            "127.0.0.1:5002 /adm/obj/34/gain f 0.0000" },
          [] (Rig& r) {
              // -6 dB is answered as the factor 10^(-6/20) = 0.5012. Sources that were never
              // published answer 1.0000.
              r.inboxA.publishCurrent (0, 50, 50, -6, 0);
              // The floor is answered as exactly 0. Plain conversion would give 0.00025, which
              // prints as 0.0003 and would fail the row.
              r.inboxB.publishCurrent (1, 50, 50, -72, 0);
          } },
        { "query xyz",
          noArguments ("/adm/obj/1/xyz"),
          {},
          {},
          "accepted 1, replies 1",
          "",
          { "127.0.0.1:4002 /adm/obj/1/xyz fff -1.0000 0.5000 0.0000" },
          publishA0 (0, 75) },
        { "query aed",
          noArguments ("/adm/obj/1/aed"),
          {},
          {},
          "accepted 1, replies 1",
          "",
          { "127.0.0.1:4002 /adm/obj/1/aed fff 90.0000 0.0000 0.5000" },
          publishA0 (25, 50) },
        { "query azim of the centre",
          noArguments ("/adm/obj/1/azim"),
          {},
          {},
          "accepted 1, replies 1",
          "",
          { "127.0.0.1:4002 /adm/obj/1/azim f 0.0000" } },
        { "query dist of a corner",
          noArguments ("/adm/obj/1/dist"),
          {},
          {},
          "accepted 1, replies 1",
          "",
          { "127.0.0.1:4002 /adm/obj/1/dist f 1.4142" },
          publishA0 (0, 0) },
        { "query x and y",
          bundle ({ noArguments ("/adm/obj/1/x"), noArguments ("/adm/obj/1/y") }),
          {},
          {},
          "accepted 2, replies 2",
          "",
          { "127.0.0.1:4002 /adm/obj/1/x f -0.8000", "127.0.0.1:4002 /adm/obj/1/y f 0.2000" },
          publishA0 (10, 60) },
        { "query mute",
          noArguments ("/adm/obj/1/mute"),
          {},
          {},
          "accepted 1, replies 1",
          "",
          { "127.0.0.1:4002 /adm/obj/1/mute i 1" },
          [] (Rig& r) { r.inboxA.publishCurrent (0, 50, 50, 0, 1); } },
        { "query name, and none",
          bundle ({ noArguments ("/adm/obj/1/name"), noArguments ("/adm/obj/2/name") }),
          {},
          {},
          "accepted 2, replies 2",
          "",
          { "127.0.0.1:4002 /adm/obj/1/name s \"Cello\"", "127.0.0.1:4002 /adm/obj/2/name s \"\"" },
          [] (Rig& r) {
              // The name arrives by message and is still waiting in the inbox when the query reads
              // it. Object 2 has no name and is still answered, with an empty string, so the asker
              // does not wait in vain.
              r.decode (text ("/adm/obj/1/name", "Cello"));
              r.countsA.reset();
          } },
        { "query reads what was posted and not drained",
          noArguments ("/adm/obj/1/xy"),
          { { { 0, X }, 62.5f } },
          {},
          "accepted 1, replies 1",
          "",
          { "127.0.0.1:4002 /adm/obj/1/xy ff 0.2500 0.0000" },
          [] (Rig& r) {
              // Stays pending, so x is answered as 0.25 while y falls back to the current centre,
              // 0. The row also expects 62.5 from the later drain: a query reads pending values
              // without taking them out.
              r.decode (floats ("/adm/obj/1/x", { 0.25f }));
              r.countsA.reset();
          } },
        { "query without a type tag string",
          { '/', 'a', 'd', 'm', '/', 'o', 'b', 'j', '/', '1', '/', 'm', 'u', 't', 'e', 0 },
          {},
          {},
          "accepted 1, replies 1",
          "",
          { "127.0.0.1:4002 /adm/obj/1/mute i 0" } },
    };

    for (const auto& row : rows)
    {
        // Built anew for each row, so no position, name or count carries over from the row before.
        Rig rig;
        // Most rows have no setup, and calling an empty std::function would throw.
        if (row.before)
            row.before (rig);
        rig.decode (row.packet);

        // Values handed over: those of the row's message (and of what `before` posted).
        expectValues (drain (rig.inboxA), row.a, std::string (row.what) + " (A)");
        // B is drained in every row, also where nothing is expected, so that a value written to
        // the wrong instance is noticed.
        expectValues (drain (rig.inboxB), row.b, std::string (row.what) + " (B)");
        EXPECT_EQ (summary (rig.countsA.snapshot()), row.countedA) << row.what;
        EXPECT_EQ (summary (rig.countsB.snapshot()), row.countedB) << row.what;
        EXPECT_EQ (rig.sink.sent, row.replies) << row.what;
        // The sender is noted even where A counts nothing, as for object 33 or an empty bundle,
        // and also for packets that cannot be read.
        EXPECT_EQ (rig.countsA.lastSender(), "127.0.0.1:9000") << row.what;
    }
}

TEST (RemoteDecoder, ANameReachesTheInboxWhole)
{
    Rig rig;
    // The û takes two bytes in UTF-8, so this checks that bytes above 127 pass through unchanged.
    rig.decode (text ("/adm/obj/2/name", u8"Fl\u00fbte 1"));
    std::map<int, std::string> names;
    // A name is not a value: it comes out through the second callback of the drain and leaves the
    // map of values empty.
    EXPECT_TRUE (drain (rig.inboxA, &names).empty());
    EXPECT_EQ (names, (std::map<int, std::string> { { 1, u8"Fl\u00fbte 1" } }));
    EXPECT_EQ (summary (rig.countsA.snapshot()), "accepted 1");
}

TEST (RemoteDecoder, AnInstanceRefusesSendersOffItsAllowList)
{
    const struct
    {
        const char* allow;
        std::uint32_t sender;
        bool taken;
    } rows[] = {
        { "", loopback, true },
        { "127.0.0.1", loopback, true },
        { "10.0.0.1, 127.0.0.1", loopback, true },
        { "10.0.0.1", loopback, false },
        { "10.0.0.0/8", 0x0A010203u, true },
        { "10.0.0.0/8", 0x0B010203u, false },
        { "192.168.1.0/24", 0xC0A801FEu, true },
        { "192.168.1.0/24", 0xC0A802FEu, false },
        { "0.0.0.0/0", 0x01020304u, true },
        { "127.0.0.1/32", loopback, true },
        { "127.0.0.2/32", loopback, false },
        { "127.0.0.0/31", loopback, true },
        { "127.0.0.2/31", loopback, false },
    };
    for (const auto& row : rows)
    {
        Rig rig;
        std::string error;
        // Stops the test if the list does not parse, because the checks below would then be
        // judging a list that was never set.
        ASSERT_TRUE (rig.b.allow.parse (row.allow, error)) << row.allow << ": " << error;
        // One message that sets a value and one query, so a refusal has to hold back both the
        // value and the answer. A refused sender is therefore counted twice, once per datagram.
        rig.decode (floats ("/adm/obj/33/x", { 1.0f }), { row.sender, 7000 });
        rig.decode (noArguments ("/adm/obj/34/x"), { row.sender, 7000 });

        EXPECT_EQ (drain (rig.inboxB).size(), row.taken ? 1u : 0u) << row.allow;
        EXPECT_EQ (summary (rig.countsB.snapshot()), row.taken ? "accepted 2, replies 1" : "ignored: sender not allowed 2") << row.allow;
        EXPECT_EQ (rig.sink.sent.size(), row.taken ? 1u : 0u) << row.allow;
        // The message was B's, refused or not: A does not count it as nobody's.
        EXPECT_EQ (summary (rig.countsA.snapshot()), "") << row.allow;
    }
}

TEST (RemoteDecoder, AllowListsThatAreNotAddressesAreRefusedWhole)
{
    for (const auto* text : { "127.0.0.256", "127.0.0", "1.2.3.4.5", "localhost", "10.0.0.0/33", "10.0.0.0/", "10.0.0.1,", ",10.0.0.1",
                              "1.2.3.4 5.6.7.8", "0x7f.0.0.1", "-1.0.0.0" })
    {
        AllowList list;
        std::string error;
        // A known list goes in first, so that the checks below can tell whether the refused text
        // changed it.
        ASSERT_TRUE (list.parse ("10.9.9.9", error));
        EXPECT_FALSE (list.parse (text, error)) << text;
        EXPECT_NE (error.find ("not an IPv4 address"), std::string::npos) << text << ": " << error;
        // Unchanged by the refused text.
        EXPECT_TRUE (list.allows (0x0A090909u)) << text;
        // Admitting loopback would mean that the refused text had emptied the list, since an empty
        // list lets everyone in.
        EXPECT_FALSE (list.allows (loopback)) << text;
    }
}

TEST (RemoteDecoder, DigitObjectNumbersMatchAsLibloMatchesThem)
{
    // The decoder compares digits as a number rather than through the matcher; both must agree.
    for (const auto* segment : { "1", "7", "12", "33", "64", "99999", "01", "0", "007", "100000", "123456789012" })
    {
        // The segment is parsed once and then tested against many numbers, with liblo's matcher as
        // the reference. Matching is by text, so "01" and "007" match no object, although as
        // numbers they would be 1 and 7.
        ObjectPattern p;
        ASSERT_TRUE (p.parse (segment)) << segment;
        for (int object = 1; object <= 200; ++object)
            EXPECT_EQ (p.matches (object), lo_pattern_match (std::to_string (object).c_str(), segment) != 0) << segment << " " << object;
        // The loop stops at 200, so the highest object number is checked on its own. "100000" and
        // the twelve-digit segment must not match it either, for instance by being cut down to the
        // limit.
        EXPECT_EQ (p.matches (99999), std::string (segment) == "99999") << segment;
    }
    // Segments that do not parse at all: empty, with a slash, 33 characters long, and with a zero
    // byte inside. The last needs the explicit length 2, or the string would end at the zero and
    // be a valid "1".
    for (const std::string& refused : { std::string(), std::string ("1/2"), std::string (33, '1'), std::string ("1\0", 2) })
        EXPECT_FALSE (ObjectPattern().parse (refused)) << refused;
}

TEST (RemoteDecoder, TheHighestObjectNumberIsReachable)
{
    // An instance whose last source is object 99999, by number and by pattern.
    RemoteInbox inbox (4);
    RemoteCounters counts;
    RemoteTarget top;
    // maxObject is 99999, so the four sources are objects 99996 to 99999 and source 3 is the
    // highest.
    top.firstObject = ObjectPattern::maxObject - 3;
    top.inbox = &inbox;
    top.counters = &counts;
    const std::vector<RemoteTarget*> targets { &top };
    RecordingSink sink;
    // Both patterns match 99999 and none of the three objects below it: [!0-8] leaves 9 as the
    // last digit, and *9 asks for a final 9.
    for (const auto* path : { "/adm/obj/99999/x", "/adm/obj/9999[!0-8]/x", "/adm/obj/*9/x" })
    {
        const auto packet = floats (path, { 1.0f });
        RemoteDecoder::decode (packet.data(), packet.size(), { loopback, 9000 }, targets, sink);
        // Drains on each pass, so every path has to deliver the value itself and cannot pass on
        // what an earlier one left behind.
        expectValues (drain (inbox), { { { 3, X }, 100 } }, path);
    }
    const auto query = noArguments ("/adm/obj/99999/x");
    RemoteDecoder::decode (query.data(), query.size(), { loopback, 9000 }, targets, sink);
    EXPECT_EQ (sink.sent, (std::vector<std::string> { "127.0.0.1:4002 /adm/obj/99999/x f 1.0000" }));
    // The three messages of the loop and the query, all counted by the same instance.
    EXPECT_EQ (summary (counts.snapshot()), "accepted 4, replies 1");
}

TEST (RemoteDecoder, ANameOf128BytesIsKeptAndAnsweredWhole)
{
    // Two bytes long, so it can straddle the 128-byte limit. A name is cut before a character that
    // does not fit, never inside one, and the result stays valid UTF-8.
    const std::string e (u8"\u00e9"); // 2 bytes
    const struct
    {
        std::string posted, kept;
    } rows[] = {
        { std::string (128, 'n'), std::string (128, 'n') },
        { std::string (129, 'n'), std::string (128, 'n') },
        { std::string (127, 'n') + e, std::string (127, 'n') }, // the character would end at byte 129
        { std::string (126, 'n') + e + "x", std::string (126, 'n') + e },
    };
    for (const auto& row : rows)
    {
        Rig rig;
        // The query follows the name in the same bundle and is answered with it: messages take
        // effect in order, before any drain. The answer must show the name already cut.
        rig.decode (bundle ({ text ("/adm/obj/2/name", row.posted.c_str()), noArguments ("/adm/obj/2/name") }));
        std::map<int, std::string> names;
        drain (rig.inboxA, &names);
        EXPECT_EQ (names[1], row.kept) << row.posted.size();
        EXPECT_EQ (rig.sink.sent, (std::vector<std::string> { "127.0.0.1:4002 /adm/obj/2/name s \"" + row.kept + "\"" }))
            << row.posted.size();
    }
}

// A datagram from a sender that no instance on the port admits is not read at all: whatever it
// holds, each instance counts it once as refused, and nothing is applied or answered.
TEST (RemoteDecoder, ASenderNoInstanceAdmitsIsRefusedBeforeTheDatagramIsRead)
{
    // Exactly 32 characters of pattern, one fewer than the length refused elsewhere. Eight groups
    // of three empty alternatives can be combined in 3^8 = 6561 ways, which is costly for a
    // matcher that tries them one after another.
    const std::string crafted = "/adm/obj/{,,}{,,}{,,}{,,}{,,}{,,}{,,}{,,}/x";
    // Read normally, these would be counted in different ways: accepted, malformed, oversized, or
    // once for each message in a bundle. A single count for the sender in every row shows that the
    // contents played no part.
    const Bytes rows[] = {
        floats ("/adm/obj/1/x", { 1.0f }),
        bundle ({ noArguments ("/adm/obj/*/xyz"), floats ("/adm/obj/33/x", { 1.0f }), floats ("/adm/obj/2/x", { 1.0f }) }),
        bundle (std::vector<Bytes> (600, floats (crafted.c_str(), { 1.0f }))),
        { 'n', 'o', 't', ' ', 'O', 'S', 'C' },
        Bytes (RemoteDecoder::maxPacketBytes + 4, 0),
    };
    for (const auto& packet : rows)
    {
        Rig rig;
        std::string error;
        // Both lists must leave out loopback. If either instance admitted the sender, the datagram
        // would have to be read for it.
        ASSERT_TRUE (rig.a.allow.parse ("10.0.0.1", error));
        ASSERT_TRUE (rig.b.allow.parse ("10.0.1.0/24", error));
        rig.decode (packet);
        EXPECT_TRUE (drain (rig.inboxA).empty());
        EXPECT_TRUE (drain (rig.inboxB).empty());
        EXPECT_TRUE (rig.sink.sent.empty());
        EXPECT_EQ (summary (rig.countsA.snapshot()), "ignored: sender not allowed 1") << packet.size();
        EXPECT_EQ (summary (rig.countsB.snapshot()), "ignored: sender not allowed 1") << packet.size();
        // The refused sender is still recorded, so a user can see who is being turned away.
        EXPECT_EQ (rig.countsA.lastSender(), "127.0.0.1:9000");
    }
}

// Counts the answers and their bytes on the wire, without a budget.
struct CountingSink : ReplySink
{
    // Totals for the life of the sink. The test makes a new one for each datagram, so the bytes
    // can be divided by the size of that datagram.
    std::size_t answers = 0, bytes = 0;
    bool send (std::uint32_t, int, const char* path, lo_message m) override
    {
        ++answers;
        // The length of the serialised message with its address, type tags and padding, not of the
        // arguments alone.
        bytes += lo_message_length (m, path);
        return true;
    }
};

// One datagram draws at most one answer per object and field asked, however often it asks.
TEST (RemoteDecoder, ADatagramIsAnsweredOncePerObjectAndField)
{
    // Repetition is judged by the object and field meant, not by the text of the address. Asking
    // for 1, [1] and {1,2} names object 1 three times and object 2 once, which makes two answers.
    // Nesting the repeats in inner bundles does not start a new count.
    const struct
    {
        const char* what;
        Bytes packet;
        std::size_t answersA, answersB;
    } rows[] = {
        { "63 copies of one query", bundle (std::vector<Bytes> (63, noArguments ("/adm/obj/*/xyz"))), 4, 2 },
        { "one object asked by number and by patterns",
          bundle ({ noArguments ("/adm/obj/1/x"), noArguments ("/adm/obj/[1]/x"), noArguments ("/adm/obj/{1,2}/x") }), 2, 0 },
        { "nested bundles repeating it",
          bundle ({ bundle ({ noArguments ("/adm/obj/*/gain") }), bundle ({ bundle ({ noArguments ("/adm/obj/*/gain") }) }) }), 4, 2 },
        { "different fields are each answered", bundle ({ noArguments ("/adm/obj/1/x"), noArguments ("/adm/obj/1/y") }), 2, 0 },
    };
    for (const auto& row : rows)
    {
        Rig rig;
        rig.decode (row.packet);
        std::size_t a = 0, b = 0;
        for (const auto& line : rig.sink.sent)
            (line.find (":4002 ") != std::string::npos ? a : b) += 1;
        EXPECT_EQ (a, row.answersA) << row.what;
        EXPECT_EQ (b, row.answersB) << row.what;
        // Suppressed repeats are not counted as replies: the counter follows the answers sent, not
        // the questions asked.
        EXPECT_EQ (rig.countsA.snapshot().replies, row.answersA) << row.what;
    }
    // A second datagram is answered again.
    Rig rig;
    // The memory of what was answered lasts for one datagram, so a client that polls with the same
    // query gets an answer each time.
    rig.decode (noArguments ("/adm/obj/1/x"));
    rig.decode (noArguments ("/adm/obj/1/x"));
    EXPECT_EQ (rig.sink.sent.size(), 2u);
}

// The most answer bytes a datagram can draw for each byte it has, with every answer sent: one
// instance of 64 sources named with 128 bytes each, asked by the smallest queries and by the
// largest bundles of them. The worst is the smallest query for every name: 16 bytes that draw
// 64 answers of at most 156 bytes.
TEST (RemoteDecoder, NoDatagramDrawsMoreThan624AnswerBytesPerByte)
{
    RemoteInbox inbox (sorvane::maxSources);
    RemoteCounters counts;
    RemoteTarget target;
    target.inbox = &inbox;
    target.counters = &counts;
    // Gives every source a name of the greatest length, which makes a name the longest answer
    // there is. The names are never drained, and each query reads them as pending.
    for (int s = 0; s < inbox.sourceCount(); ++s)
        inbox.postName (s, std::string (RemoteInbox::maxNameBytes, 'n'));
    const std::vector<RemoteTarget*> targets { &target };

    std::vector<Bytes> datagrams { repeatedQueryDatagram(), bundleUpTo (bareQuery ("/adm/obj/*/name"), RemoteDecoder::maxPacketBytes) };
    std::vector<Bytes> everyField;
    // The ten fields that can be asked for. A field added to the decoder belongs here too, or the
    // bound below is no longer tested against it.
    for (const auto* leaf : { "xyz", "xy", "x", "y", "aed", "azim", "dist", "gain", "mute", "name" })
    {
        const auto path = std::string ("/adm/obj/*/") + leaf;
        datagrams.push_back (bareQuery (path.c_str()));
        datagrams.push_back (noArguments (path.c_str()));
        datagrams.push_back (bareQuery (("/adm/obj/1/" + std::string (leaf)).c_str()));
        everyField.push_back (bareQuery (path.c_str()));
    }
    datagrams.push_back (bundle (everyField));
    datagrams.push_back (bundleUpTo (bundle (everyField), RemoteDecoder::maxPacketBytes));
    for (const auto& d : patternFloodDatagrams())
        datagrams.push_back (d);

    double worst = 0.0;
    for (const auto& d : datagrams)
    {
        CountingSink sink;
        RemoteDecoder::decode (d.data(), d.size(), { loopback, 9000 }, targets, sink);
        // 64 objects times 10 fields is the most that one answer per object and field allows,
        // whatever the size of the datagram.
        EXPECT_LE (sink.answers, 64u * 10u);
        worst = std::max (worst, (double) sink.bytes / (double) d.size());
    }
    // Objects 1-9 have shorter addresses (152 bytes): 621.75.
    EXPECT_LE (worst, 64.0 * 156.0 / 16.0);
    // Also pins the exact figure, so that an answer growing or shrinking is noticed and not just
    // one over the bound. The comparison is exact on purpose: 9948 / 16 = 621.75 has no rounding
    // in a double.
    EXPECT_EQ (worst, (9.0 * 152.0 + 55.0 * 156.0) / 16.0);
}

// A follower: each datagram's values for it are also one step, at the bundle's time tag (or at
// the arrival time for a lone message or an immediate bundle), for the audio thread to place.
TEST (RemoteDecoder, AFollowerGetsEachDatagramAsOneStepAtItsTimeTag)
{
    Rig rig;
    FollowQueue queue;
    // Makes A a follower and leaves B without a queue, so both ways of delivery run on the same
    // datagrams.
    rig.a.follow = &queue;
    constexpr std::uint64_t arrival = 0xE0000000'00000000ull;
    // Time tags hold seconds in the upper 32 bits and fractions of a second in the lower, so this
    // is 1.5 seconds after arrival. The two differ so that a step shows which one it was given.
    constexpr std::uint64_t tagged = 0xE0000001'80000000ull;
    const auto decodeAt = [&rig] (const Bytes& packet) {
        RemoteDecoder::decode (packet.data(), packet.size(), { loopback, 9000 }, rig.targets, rig.sink, arrival);
    };

    // Four messages but one step for A: three of its sources change together, and the fourth
    // message belongs to B.
    decodeAt (bundleAt (tagged,
                        { floats ("/adm/obj/1/xy", { 0.5f, -0.5f }), floats ("/adm/obj/2/gain", { 0.5f }), ints ("/adm/obj/3/mute", { 1 }),
                          floats ("/adm/obj/33/x", { 1.0f }) }));
    decodeAt (floats ("/adm/obj/4/aed", { 90.0f, 0.0f, 1.0f }));
    decodeAt (bundle ({ floats ("/adm/obj/1/y", { 1.0f }) }));
    decodeAt (noArguments ("/adm/obj/1/xy")); // a query: no step
    // Refused as not finite, so it must not leave an empty step behind.
    decodeAt (floats ("/adm/obj/1/xy", { std::nanf (""), 0.0f }));

    sorvane::follow::Step step;
    ASSERT_TRUE (queue.pop (step));
    EXPECT_EQ (step.tag, tagged);
    // One bit for each field the datagram set. Only values whose bit is set mean anything, so a
    // reader has to check the mask first.
    EXPECT_EQ (step.mask[0], bitOf (RemoteField::xPos) | bitOf (RemoteField::yPos));
    EXPECT_FLOAT_EQ (step.value[0][(std::size_t) RemoteField::xPos], 75.0f);
    EXPECT_FLOAT_EQ (step.value[0][(std::size_t) RemoteField::yPos], 25.0f);
    EXPECT_EQ (step.mask[1], bitOf (RemoteField::gain));
    EXPECT_NEAR (step.value[1][(std::size_t) RemoteField::gain], 20.0 * std::log10 (0.5), 1e-4);
    EXPECT_EQ (step.mask[2], bitOf (RemoteField::mute));
    EXPECT_EQ (step.value[2][(std::size_t) RemoteField::mute], 1.0f);
    EXPECT_EQ (step.mask[3], 0); // object 33 is the other instance's

    ASSERT_TRUE (queue.pop (step));
    EXPECT_EQ (step.tag, arrival);
    EXPECT_FLOAT_EQ (step.value[3][(std::size_t) RemoteField::xPos], 0.0f); // azimuth 90: to the left edge
    ASSERT_TRUE (queue.pop (step));
    EXPECT_EQ (step.tag, arrival);
    // The message held y alone, so x is not marked, although A has a current x from the first
    // datagram.
    EXPECT_EQ (step.mask[0], bitOf (RemoteField::yPos));
    // Five datagrams made three steps: neither the query nor the refused message added one.
    EXPECT_FALSE (queue.pop (step));

    // The inbox keeps the latest values too, for partial messages and queries; the other
    // instance, not a follower, gets its values as before.
    EXPECT_FLOAT_EQ (rig.inboxA.current (0).yPos, 100.0f);
    EXPECT_EQ (drain (rig.inboxB).size(), 1u);
}

TEST (RemoteDecoder, AFollowerWhoseQueueIsFullCountsTheStepsDropped)
{
    Rig rig;
    FollowQueue queue;
    rig.a.follow = &queue;
    // Nothing pops the queue, so it takes 64 steps and the remaining 6 are dropped.
    for (int i = 0; i < 70; ++i)
        rig.decode (floats ("/adm/obj/1/x", { 0.0f }));
    EXPECT_EQ (rig.countsA.snapshot().stepsDropped, 6u);
    // Losing a step does not make the message a refused one: it is still accepted and counted, and
    // the drop is counted separately.
    EXPECT_EQ (rig.countsA.snapshot().accepted, 70u);
}
