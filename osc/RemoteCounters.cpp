/*
 * Tallies what became of each incoming message and turns the tallies and the latest sender into
 * plain values and text. The decoder bumps single atomics as it goes; readers copy them into a
 * Snapshot and do their sums on that copy. No count orders other memory, so relaxed operations
 * suffice throughout.
 */
#include "osc/RemoteCounters.h"

namespace sorvane::remote
{
const char* describe (Ignored reason)
{
    switch (reason)
    {
        case Ignored::malformed:
            return "malformed";
        case Ignored::oversized:
            return "oversized";
        case Ignored::nestedTooDeep:
            return "bundles nested too deep";
        case Ignored::unknownAddress:
            return "unknown address";
        case Ignored::noSuchObject:
            return "no such object";
        case Ignored::badArguments:
            return "bad arguments";
        case Ignored::notFinite:
            return "not a finite number";
        case Ignored::refusedSender:
            return "sender not allowed";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

std::string endpointText (Endpoint e)
{
    return std::to_string ((e.address >> 24) & 0xFF) + "." + std::to_string ((e.address >> 16) & 0xFF) + "." +
        std::to_string ((e.address >> 8) & 0xFF) + "." + std::to_string (e.address & 0xFF) + ":" + std::to_string (e.port);
}

std::uint64_t RemoteCounters::Snapshot::ignoredTotal() const
{
    std::uint64_t total = 0;
    for (const auto n : ignored)
        total += n;
    return total;
}

// The decoder calls this once per message and target, however many objects matched, so clamped
// counts messages, not values.
void RemoteCounters::accept (bool wasClamped)
{
    acceptedCount.fetch_add (1, std::memory_order_relaxed);
    if (wasClamped)
        clampedCount.fetch_add (1, std::memory_order_relaxed);
}

void RemoteCounters::dropStep() { droppedStepCount.fetch_add (1, std::memory_order_relaxed); }

// The reason is the array index, unchecked: a new enumerator needs ignoredReasonCount raised with
// it.
void RemoteCounters::ignore (Ignored reason) { ignoredCount[(std::size_t) reason].fetch_add (1, std::memory_order_relaxed); }

// The conditional picks the counter itself, so exactly one of the two grows.
void RemoteCounters::reply (bool sent) { (sent ? replyCount : droppedReplyCount).fetch_add (1, std::memory_order_relaxed); }

void RemoteCounters::noteSender (Endpoint e)
{
    sender.store ((std::uint64_t) e.address << 32 | (std::uint64_t) e.port << 16 | 1u, std::memory_order_relaxed);
}

RemoteCounters::Snapshot RemoteCounters::snapshot() const
{
    Snapshot s;
    s.accepted = acceptedCount.load (std::memory_order_relaxed);
    s.clamped = clampedCount.load (std::memory_order_relaxed);
    s.replies = replyCount.load (std::memory_order_relaxed);
    s.repliesDropped = droppedReplyCount.load (std::memory_order_relaxed);
    s.stepsDropped = droppedStepCount.load (std::memory_order_relaxed);
    for (std::size_t r = 0; r < ignoredCount.size(); ++r)
        s.ignored[r] = ignoredCount[r].load (std::memory_order_relaxed);
    return s;
}

std::string RemoteCounters::lastSender() const
{
    const auto packed = sender.load (std::memory_order_relaxed);
    if ((packed & 1u) == 0)
        return {};
    // The 16-bit cast drops the address bits left above the port.
    return endpointText ({ (std::uint32_t) (packed >> 32), (std::uint16_t) (packed >> 16) });
}

void RemoteCounters::reset()
{
    // Each counter is cleared separately, so a concurrent snapshot may see some already zero.
    for (auto* c : { &acceptedCount, &clampedCount, &replyCount, &droppedReplyCount, &droppedStepCount })
        c->store (0, std::memory_order_relaxed);
    for (auto& c : ignoredCount)
        c.store (0, std::memory_order_relaxed);
    sender.store (0, std::memory_order_relaxed);
}
} // namespace sorvane::remote
