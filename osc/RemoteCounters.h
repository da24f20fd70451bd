#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// What a remote-control receiver has seen, counted by the thread that decodes and readable from
// any thread at any time (relaxed atomics: each count is exact, a snapshot of several may mix
// counts from just before and just after a message).

namespace sorvane::remote
{
// Why a packet or a message was not applied.
enum class Ignored
{
    malformed,      // not OSC: broken bundle framing, truncated, unknown type tags
    oversized,      // a datagram longer than the decoder takes
    nestedTooDeep,  // bundles within bundles beyond the depth the decoder follows
    unknownAddress, // not /adm/obj/{object}/{one of the known leaves}
    noSuchObject,   // an object number, or pattern, that matches no source of any instance on the port
    badArguments,   // the wrong number or the wrong types of arguments for the address
    notFinite,      // a NaN or an infinity where a number is used
    refusedSender,  // the sender is not on the instance's allow-list
};
inline constexpr int ignoredReasonCount = 8;

const char* describe (Ignored reason);

// An IPv4 sender, in host byte order.
struct Endpoint
{
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// "a.b.c.d:port".
std::string endpointText (Endpoint e);

class RemoteCounters
{
public:
    struct Snapshot
    {
        std::uint64_t accepted = 0;       // messages applied or answered
        std::uint64_t clamped = 0;        // accepted messages with a number out of range
        std::uint64_t replies = 0;        // query answers sent
        std::uint64_t repliesDropped = 0; // query answers over the rate limit, or that could not be sent
        std::uint64_t stepsDropped = 0;   // a follower's steps its queue was too full to take
        std::array<std::uint64_t, ignoredReasonCount> ignored {};

        std::uint64_t ignoredTotal() const;
        std::uint64_t ignoredFor (Ignored reason) const { return ignored[(std::size_t) reason]; }
    };

    // The decoding thread.
    void accept (bool wasClamped);
    void ignore (Ignored reason);
    void reply (bool sent);
    void noteSender (Endpoint sender);
    void dropStep();

    // Any thread.
    Snapshot snapshot() const;
    // The last sender of a message to this instance's port, "a.b.c.d:port", or empty.
    std::string lastSender() const;
    // Back to zero, last sender forgotten: the message thread, while no thread decodes for it.
    void reset();

private:
    std::atomic<std::uint64_t> acceptedCount { 0 }, clampedCount { 0 }, replyCount { 0 }, droppedReplyCount { 0 }, droppedStepCount { 0 };
    std::array<std::atomic<std::uint64_t>, ignoredReasonCount> ignoredCount {};
    // Address in the high 32 bits, port in the next 16, bit 0 set once a sender was noted.
    std::atomic<std::uint64_t> sender { 0 };
};
} // namespace sorvane::remote
