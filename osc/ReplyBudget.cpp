/*
 * Each answer is charged to two token buckets, the port's and its asker's, which are refilled from
 * the caller's clock just before both are tested.
 */
#include "osc/ReplyBudget.h"

#include <algorithm>

namespace sorvane::remote
{
void ReplyBudget::Bucket::refill (const Limits& limits, double now)
{
    const auto elapsed = std::max (0.0, now - refilled);
    // Capped at one second's worth: for an asker, 0.25 s idle adds 100 answers, but never beyond
    // 400.
    answers = std::min (limits.answers, answers + limits.answers * elapsed);
    bytes = std::min (limits.bytes, bytes + limits.bytes * elapsed);
    refilled = now;
}

ReplyBudget::Bucket& ReplyBudget::askerAt (std::uint32_t address, double now)
{
    Asker* oldest = &askers[0];
    for (auto& a : askers)
    {
        if (a.used && a.address == address)
            return a.bucket;
        // Free slots win over used ones; they fill from the back, so the scan must run on to find
        // a known address.
        if (! a.used || (oldest->used && a.bucket.refilled < oldest->bucket.refilled))
            oldest = &a;
    }
    // A new asker starts with a full bucket: its earliest answers are what the port's budget
    // allows.
    *oldest = { address, true, { perAsker.answers, perAsker.bytes, now } };
    return oldest->bucket;
}

bool ReplyBudget::take (std::uint32_t address, std::size_t bytes, double now)
{
    if (! started)
    {
        port.refilled = now;
        started = true;
    }
    port.refill (perPort, now);
    auto& asker = askerAt (address, now);
    asker.refill (perAsker, now);
    const auto size = (double) bytes;
    // All tests precede any subtraction, so a refusal costs nothing.
    if (port.answers < 1.0 || asker.answers < 1.0 || port.bytes < size || asker.bytes < size)
        return false;
    port.answers -= 1.0;
    asker.answers -= 1.0;
    port.bytes -= size;
    asker.bytes -= size;
    return true;
}
} // namespace sorvane::remote
