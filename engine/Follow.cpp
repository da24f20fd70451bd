/*
 * Turns the time-tagged steps of one master into the field values a follower renders.
 * Follower::take turns away stale and refused steps, measures how late the rest arrive and stores
 * them in the Schedule; Follower::applyDue takes the hold-back and that delay off the current time
 * and has the Schedule write out what is due. SettledFloor supplies the steady minimum behind both
 * the arrival delay and the ClockAnchor.
 */
#include "engine/Follow.h"

#include <algorithm>
#include <cmath>

namespace sorvane::follow
{
std::uint64_t tagAfter (std::uint64_t origin, std::int64_t samples, double rate)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return origin;
    // Within ±68 years, which NTP time spans, the offset fits 64 bits of ticks.
    const auto seconds = std::clamp ((double) samples / rate, -2.0e9, 2.0e9);
    // A negative offset converts modulo 2^64, so the addition steps back: -24000 samples at 48000
    // Hz take 2^31 ticks off the origin.
    return origin + (std::uint64_t) std::llround (seconds * ticksPerSecond);
}

std::uint64_t tagFromUnixSeconds (double seconds)
{
    constexpr double ntpFromUnix = 2208988800.0;
    const auto ntp = std::max (0.0, seconds + ntpFromUnix);
    const auto whole = std::floor (ntp);
    // A fraction within half a tick of one rounds to 2^32, whose bit would land in the seconds
    // half; the cap prevents that.
    const auto fraction = std::min<std::uint64_t> ((std::uint64_t) std::llround ((ntp - whole) * ticksPerSecond), 0xFFFFFFFFu);
    return (std::uint64_t) whole << 32 | fraction;
}

std::int64_t ticksBetween (std::uint64_t a, std::uint64_t b)
{
    // Two's complement without the implementation-defined cast of a value beyond the signed range.
    const auto d = b - a;
    // For a = 5 and b = 3, d is 2^64 - 2 and ~d is 1, which gives -1 - 1 = -2.
    return d <= (std::uint64_t) INT64_MAX ? (std::int64_t) d : -(std::int64_t) (~d) - 1;
}

double secondsBetween (std::uint64_t a, std::uint64_t b) { return (double) ticksBetween (a, b) / ticksPerSecond; }

namespace
{
// |a - b| <= limit, for any two values: the difference taken unsigned cannot overflow.
bool within (std::int64_t a, std::int64_t b, std::int64_t limit)
{
    const auto distance = a >= b ? (std::uint64_t) a - (std::uint64_t) b : (std::uint64_t) b - (std::uint64_t) a;
    return limit >= 0 && distance <= (std::uint64_t) limit;
}
} // namespace

bool Step::empty() const
{
    return std::all_of (mask.begin(), mask.end(), [] (std::uint8_t m) { return m == 0; });
}

void Step::clear()
{
    tag = 0;
    mask.fill (0);
}

void Step::set (int source, RemoteField f, float v)
{
    if (source < 0 || source >= maxSources || (int) f < 0 || (int) f >= remoteFieldCount)
        return;
    mask[(std::size_t) source] = (std::uint8_t) (mask[(std::size_t) source] | bitOf (f));
    value[(std::size_t) source][(std::size_t) f] = v;
}

double holdBackSeconds (int period, int blockSize, double rate)
{
    if (! (rate > 0.0) || period <= 0)
        return 0.0;
    // At period 2048, a block of 512 gives max (2048, 1536) = 2048 samples and a block of 2048
    // gives 3072; the two terms meet at half a period.
    const auto samples = std::max ((double) period, (double) blockSize + 0.5 * period);
    return samples / rate;
}

SettledFloor::SettledFloor (int windowSize, std::int64_t tolerance_)
    : window (std::max (1, windowSize)),
      tolerance (tolerance_)
{}

void SettledFloor::reset()
{
    isSettled = false;
    seen = windows = count = 0;
    earliest = least = fixed = previous = 0;
}

// While windows is 1, previous holds a finished window's minimum that awaits confirmation. With
// tolerance 10, window minima 100 and 104 settle at 100; a later 150 changes nothing until 153
// follows and moves the floor to 150, whereas 98 would drop the 150.
void SettledFloor::observe (std::int64_t v)
{
    least = count == 0 ? v : std::min (least, v);
    ++count;
    earliest = seen == 0 ? v : std::min (earliest, v);
    if (++seen < window)
        return;
    seen = 0;

    const auto agrees = [this] (std::int64_t a, std::int64_t b) { return within (a, b, tolerance); };
    if (isSettled && agrees (fixed, earliest))
    {
        windows = 0;
        return;
    }
    if (windows > 0 && agrees (previous, earliest))
    {
        fixed = std::min (previous, earliest);
        isSettled = true;
        windows = 0;
        return;
    }
    previous = earliest;
    windows = 1;
}

void ClockAnchor::reset()
{
    floor.reset();
    base = 0;
    lastSamples = 0;
    lastRate = 0.0;
}

void ClockAnchor::observe (std::uint64_t wallTag, std::int64_t samplesRendered, double rate)
{
    if (! (rate > 0.0) || ! std::isfinite (rate) || samplesRendered < 0)
        return;
    // A clock that stepped back (prepared again) or changed rate starts over.
    if (samplesRendered < lastSamples || rate != lastRate)
        reset();
    lastSamples = samplesRendered;
    lastRate = rate;

    const auto candidate = tagAfter (wallTag, -samplesRendered, rate);
    // Tags wrap and have no usable minimum, so the floor gets signed distances from the first
    // candidate, which itself enters as 0.
    if (! floor.any())
        base = candidate;
    floor.observe ((std::int64_t) (candidate - base));
}

bool Schedule::add (const Step& step, Followed& into)
{
    const bool late = anyDue && secondsBetween (step.tag, lastDue) >= 0.0;
    // The new step takes no part in the choice: even if it is older than all those stored, it
    // waits for the next applyDue.
    if (count == capacity)
    {
        // Full: the oldest step is applied now, to make room.
        const auto oldest = std::min_element (steps.begin(), steps.begin() + count,
                                              [] (const Step& a, const Step& b) { return secondsBetween (a.tag, b.tag) > 0.0; });
        apply (*oldest, into);
        *oldest = steps[(std::size_t) (count - 1)];
        --count;
    }
    steps[(std::size_t) count++] = step;
    return ! late;
}

int Schedule::applyDue (std::uint64_t due, Followed& into, std::uint64_t& newest)
{
    int applied = 0;
    bool found = false;
    for (int i = 0; i < count;)
    {
        auto& s = steps[(std::size_t) i];
        if (secondsBetween (s.tag, due) < 0.0)
        {
            ++i;
            continue;
        }
        apply (s, into);
        if (! found || secondsBetween (newest, s.tag) > 0.0)
            newest = s.tag;
        found = true;
        ++applied;
        // The last step fills the gap and i stays, so the moved step is examined next. This
        // shuffles the pool, which apply tolerates by comparing tags per field.
        s = steps[(std::size_t) (count - 1)];
        --count;
    }
    anyDue = true;
    lastDue = due;
    return applied;
}

void Schedule::apply (const Step& step, Followed& into)
{
    for (std::size_t s = 0; s < (std::size_t) maxSources; ++s)
    {
        const auto m = step.mask[s];
        if (m == 0)
            continue;
        for (std::size_t f = 0; f < (std::size_t) remoteFieldCount; ++f)
        {
            if ((m >> f & 1u) == 0)
                continue;
            // The newest tag wins, whatever order the steps came in.
            if ((into.dated[s] >> f & 1u) != 0 && ticksBetween (into.tag[s][f], step.tag) < 0)
                continue;
            into.value[s][f] = step.value[s][f];
            into.tag[s][f] = step.tag;
            into.known[s] = (std::uint8_t) (into.known[s] | (1u << f));
            into.dated[s] = (std::uint8_t) (into.dated[s] | (1u << f));
        }
    }
}
void Follower::restart (std::uint64_t since_)
{
    schedule.clear();
    state = {};
    delay.reset();
    since = since_;
    master = lastFromMaster = 0;
    hasMaster = false;
    refusedInARow = placementCount = 0;
}

// Keeps the master, the values and their known bits; with the dated bits gone, the next step due
// overwrites a field whatever its old tag.
void Follower::place()
{
    schedule.clear();
    delay.reset();
    state.dated = {};
    refusedInARow = 0;
    ++placementCount;
}

Follower::Taken Follower::take (const Step& step, std::int64_t holdBack)
{
    // Steps that were waiting in the queue when following started belong to an earlier time.
    if (since != 0 && ticksBetween (since, step.arrival) < 0)
        return Taken::stale;

    if (! hasMaster || (step.sender != master && ticksBetween (lastFromMaster, step.arrival) > ticksOf (switchSeconds)))
    {
        master = step.sender;
        hasMaster = true;
        place();
    }
    else if (step.sender != master)
        return Taken::refused;
    // Updated before the window test, so a master whose steps are being refused still keeps other
    // senders out.
    lastFromMaster = step.arrival;

    const auto arrivalDelay = ticksBetween (step.tag, step.arrival);
    const auto window = refusalHoldBacks * std::max<std::int64_t> (0, holdBack);
    if (delay.any() && ! within (arrivalDelay, delay.ticks(), window))
    {
        // Beyond the window: refused, unless it is the last of a run that agrees, a clock that
        // stepped, which is placed anew from here.
        refusedInARow = refusedInARow > 0 && within (arrivalDelay, refusedDelay, window) ? refusedInARow + 1 : 1;
        // Later refusals are compared with the first of the run, so a drifting delay can't creep
        // along step by step.
        if (refusedInARow == 1)
            refusedDelay = arrivalDelay;
        // With confirmSteps at 4, the first three are refused and lost; the fourth starts the new
        // placement and is itself accepted.
        if (refusedInARow < confirmSteps)
            return Taken::refused;
        place();
    }
    refusedInARow = 0;

    delay.observe (step.tag, step.arrival, holdBack);
    return schedule.add (step, state) ? Taken::onTime : Taken::late;
}

int Follower::applyDue (std::uint64_t now, std::int64_t holdBack, std::uint64_t& newest)
{
    if (! delay.any())
        return 0;
    // With now at 10.000 s, a hold-back of 0.040 s and a delay of 0.010 s, tags up to 9.950 s are
    // due. A negative delay wraps in the cast and moves due later.
    const auto due = now - (std::uint64_t) holdBack - (std::uint64_t) delay.ticks();
    return schedule.applyDue (due, state, newest);
}
} // namespace sorvane::follow
