// A follower's rules: the hold-back, the tie between its audio clock and the wall clock, and the
// schedule that places a master's steps by their time tags, so that network jitter never
// becomes a step held twice or skipped.

#include "engine/Follow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
using namespace sorvane::follow;
using sorvane::RemoteField;

// The field these tests move, and its place among a source's values.
constexpr auto xPos = RemoteField::xPos;
constexpr auto xSlot = (std::size_t) RemoteField::xPos;

constexpr double rate = 48000.0;
constexpr int period = 2048;

std::uint64_t at (double seconds) { return tagAfter (tagFromUnixSeconds (1.8e9), std::llround (seconds * rate), rate); }

Step stepAt (std::uint64_t tag, int source, float x)
{
    Step s;
    s.tag = tag;
    s.set (source, xPos, x);
    return s;
}
} // namespace

TEST (Follow, HoldBackIsAPeriodForBlocksUpToHalfOneAndABlockAndAHalfPeriodBeyond)
{
    struct Case
    {
        int block;
        double samples;
    };
    for (const auto& c : { Case { 64, 2048 }, Case { 512, 2048 }, Case { 1024, 2048 }, Case { 2048, 3072 }, Case { 4096, 5120 } })
        EXPECT_DOUBLE_EQ (holdBackSeconds (period, c.block, rate), c.samples / rate) << c.block;
    EXPECT_EQ (holdBackSeconds (period, 512, 0.0), 0.0);
}

TEST (Follow, TimeTagsCountFrom1900AndWrapSafely)
{
    // 1970-01-01 is 2208988800 s after 1900-01-01; half a second is 2^31 fractions.
    EXPECT_EQ (tagFromUnixSeconds (0.5), (std::uint64_t) 2208988800u << 32 | 0x80000000u);
    const auto t = at (0.0);
    EXPECT_NEAR (secondsBetween (t, tagAfter (t, 2048, rate)), 2048.0 / rate, 1e-9);
    EXPECT_NEAR (secondsBetween (tagAfter (t, 2048, rate), t), -2048.0 / rate, 1e-9);
    // Across the 2036 wrap of NTP seconds.
    const std::uint64_t beforeWrap = 0xFFFFFFFFull << 32;
    EXPECT_NEAR (secondsBetween (beforeWrap, tagAfter (beforeWrap, 96000, rate)), 2.0, 1e-9);
}

TEST (Follow, TheScheduleAppliesStepsByTheirTagsWhateverOrderTheyCameIn)
{
    Schedule schedule;
    Followed followed;
    // Three steps a period apart, the second arriving last.
    EXPECT_TRUE (schedule.add (stepAt (at (0.0), 0, 10.0f), followed));
    EXPECT_TRUE (schedule.add (stepAt (at (2.0 * period / rate), 0, 30.0f), followed));
    EXPECT_TRUE (schedule.add (stepAt (at (1.0 * period / rate), 0, 20.0f), followed));

    std::uint64_t newest = 0;
    EXPECT_EQ (schedule.applyDue (at (0.5 * period / rate), followed, newest), 1);
    EXPECT_EQ (followed.value[0][xSlot], 10.0f);
    EXPECT_EQ (newest, at (0.0));
    EXPECT_EQ (schedule.applyDue (at (1.5 * period / rate), followed, newest), 1);
    EXPECT_EQ (followed.value[0][xSlot], 20.0f);
    EXPECT_EQ (schedule.applyDue (at (2.5 * period / rate), followed, newest), 1);
    EXPECT_EQ (followed.value[0][xSlot], 30.0f);
    EXPECT_EQ (schedule.pending(), 0);

    // A step that comes after its time is late: applied at the next chance, but it never
    // overwrites a field a newer step already set.
    EXPECT_FALSE (schedule.add (stepAt (at (1.8 * period / rate), 0, 99.0f), followed));
    Step other = stepAt (at (1.8 * period / rate), 1, 5.0f);
    EXPECT_FALSE (schedule.add (other, followed));
    EXPECT_EQ (schedule.applyDue (at (3.5 * period / rate), followed, newest), 2);
    EXPECT_EQ (followed.value[0][xSlot], 30.0f);
    EXPECT_EQ (followed.value[1][xSlot], 5.0f);
    EXPECT_EQ (followed.known[1], bitOf (xPos));
}

TEST (Follow, AFullScheduleAppliesItsOldestStepToMakeRoom)
{
    Schedule schedule;
    Followed followed;
    // Steps of source 1, then one of source 2: each newer than the one before.
    for (int i = 0; i < Schedule::capacity; ++i)
        EXPECT_TRUE (schedule.add (stepAt (at (i), 1, (float) i), followed));
    EXPECT_EQ (followed.known[1], 0);
    schedule.add (stepAt (at (Schedule::capacity), 2, 7.0f), followed);
    EXPECT_EQ (schedule.pending(), Schedule::capacity);
    // The oldest went straight through; the newest waits for its time.
    EXPECT_EQ (followed.known[1], bitOf (xPos));
    EXPECT_EQ (followed.value[1][xSlot], 0.0f);
    EXPECT_EQ (followed.known[2], 0);
}

// The clock tie: the earliest anchor of each window, fixed while the windows agree.
TEST (Follow, TheClockAnchorTakesTheEarliestAnchorAndHoldsItThroughJitter)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<double> jitter (0.0, 512.0 / rate);
    ClockAnchor clock;
    const double origin = 1.8e9;
    // Blocks of 512 rendered at once at their start; observed every 10 ms, at any moment.
    // A stall holds the count where it is until the audio goes on, `offset` late.
    std::int64_t lastRendered = 0;
    const auto observe = [&] (double t, double offset) {
        const auto rendered = std::max (lastRendered, (std::int64_t) (std::floor ((t - offset) * rate / 512.0) + 1.0) * 512);
        lastRendered = rendered;
        clock.observe (tagFromUnixSeconds (origin + t + jitter (random) * 0.02), rendered, rate);
    };
    double t = 0.0;
    // Two windows that agree settle it.
    for (int i = 0; i < 2 * ClockAnchor::windowSize - 1; ++i, t += 0.01)
        observe (t, 0.0);
    EXPECT_FALSE (clock.settled());
    observe (t, 0.0);
    t += 0.01;
    ASSERT_TRUE (clock.settled());
    const auto fixed = clock.anchor();
    // Sample 0 played at `origin`; a block is rendered up to 512 samples ahead of its time.
    EXPECT_NEAR (secondsBetween (tagFromUnixSeconds (origin), fixed), -512.0 / rate, 512.0 / rate);

    for (int i = 0; i < 20 * ClockAnchor::windowSize; ++i, t += 0.01)
        observe (t, 0.0);
    EXPECT_EQ (clock.anchor(), fixed);

    // A stall of 100 ms: the audio clock falls behind and, once a second window confirms it, is
    // anchored anew; the old anchor stays in use meanwhile.
    for (int window = 0; window < 2; ++window)
    {
        for (int i = 0; i < ClockAnchor::windowSize; ++i, t += 0.01)
            observe (t, 0.1);
        EXPECT_EQ (clock.anchor(), fixed);
        EXPECT_TRUE (clock.settled());
    }
    for (int i = 0; i < ClockAnchor::windowSize; ++i, t += 0.01)
        observe (t, 0.1);
    EXPECT_NEAR (secondsBetween (fixed, clock.anchor()), 0.1, 0.012);

    // Prepared again: the count steps back, and the clock settles from scratch.
    clock.observe (tagFromUnixSeconds (origin + t), 0, rate);
    EXPECT_FALSE (clock.settled());
}

// The whole chain, simulated: a master tags its steps on its audio clock, its wall clock right,
// early or late against the follower's; they arrive after a master's block, the sending thread
// and a random network delay of 0 to 10 ms; a follower with its own block size (and the
// hold-back for it) takes them at each of its motion steps, on a clock of its own. The time a
// step is heard is the follower's motion step that first renders it, on the follower's clock,
// against the time the master meant (its tag, less the master's clock error).
//
// Undisturbed, every period takes exactly one new step, and the latency is fixed, at least the
// hold-back plus the least delay and less than a period more. Disturbed (a few steps tagged far
// in the future, a master whose clock jumps back a minute, a second master, following switched
// off and on), the follower is never held: a moment later it takes one step per period again,
// at the same latency, from the master it should follow.
namespace
{
enum class Disturbance
{
    none,
    futureTags, // three steps tagged 10 s ahead
    clockBack,  // from step 200 on the master's clock runs 60 s behind
    twoMasters, // a second master sends from step 100; the first stops at step 250
    offAndOn,   // following off for ticks 170 .. 199, on again at tick 200
};

struct Chain
{
    int block;
    double clockError;
    Disturbance disturbance;
};

constexpr std::uint64_t masterA = senderOf (0x0A000001, 4100), masterB = senderOf (0x0A000002, 4100);
constexpr int secondMaster = 5000; // values of the second master's steps count from here
} // namespace

TEST (Follow, EachPeriodTakesExactlyOneStepWithAFixedLatencyThroughJitter)
{
    std::vector<Chain> chains;
    for (const int block : { 64, 256, 512, 1024, 2048, 4096 })
        for (const double clockError : { 0.0, -0.5, 0.5, 0.03 })
            chains.push_back ({ block, clockError, Disturbance::none });
    for (const auto d : { Disturbance::futureTags, Disturbance::clockBack, Disturbance::twoMasters, Disturbance::offAndOn })
        for (const int block : { 512, 2048 })
            for (const double clockError : { 0.0, -0.5 })
                chains.push_back ({ block, clockError, d });

    for (const auto& chain : chains)
    {
        const int block = chain.block;
        const double clockError = chain.clockError;
        SCOPED_TRACE (::testing::Message() << "blocks of " << block << ", the master's clock " << clockError << " s off, disturbance "
                                           << (int) chain.disturbance);
        std::mt19937 random ((unsigned) block + 7u * (unsigned) chain.disturbance);
        std::uniform_real_distribution<double> network (0.0, 0.010);
        std::uniform_real_distribution<double> phase (0.0, 1.0);
        const double masterStart = 1.8e9 + phase (random);
        const double followerStart = masterStart + 0.5 + phase (random);
        // The follower's clock: its sample s sounds at anchor + s / rate.
        const auto anchor = tagFromUnixSeconds (followerStart + block / rate);
        const double P = period / rate;
        // Which of the master's steps is meant for tick j, about.
        const int offset = (int) std::floor ((followerStart + block / rate - masterStart) / P);

        struct InFlight
        {
            double arrival;
            Step step;
            double meant; // the master's time of it, on the true clock
        };
        std::vector<InFlight> inFlight;
        const auto send = [&] (int k, double clock, std::uint64_t sender, float value, double tagShift) {
            const double tagTime = masterStart + k * P;
            // Rendered with the block that holds it, which starts up to a block before its
            // time, and sent then.
            const double computed = masterStart + std::floor (k * period / (double) block) * block / rate;
            const double arrival = computed + 0.0005 + network (random);
            auto step = stepAt (tagFromUnixSeconds (tagTime + clock + tagShift), 0, value);
            step.arrival = tagFromUnixSeconds (arrival);
            step.sender = sender;
            inFlight.push_back ({ arrival, step, tagTime });
        };
        const auto d = chain.disturbance;
        for (int k = 0; k < 360 + offset; ++k)
        {
            const bool aSends = d != Disturbance::twoMasters || k < 250 + offset;
            if (aSends)
                send (k, clockError - (d == Disturbance::clockBack && k >= 200 + offset ? 60.0 : 0.0), masterA, (float) k, 0.0);
            if (d == Disturbance::futureTags && k >= 150 + offset && k < 153 + offset)
                send (k, clockError, masterA, (float) (secondMaster + k), 10.0);
            if (d == Disturbance::twoMasters && k >= 100 + offset)
                send (k, clockError + 0.2, masterB, (float) (secondMaster + k), 0.0);
        }
        std::stable_sort (inFlight.begin(), inFlight.end(), [] (const InFlight& a, const InFlight& b) { return a.arrival < b.arrival; });

        Follower follower;
        follower.restart (0);
        const auto holdBack = holdBackSeconds (period, block, rate);
        const auto holdBackTicks = ticksOf (holdBack);
        // Ticks where the follower is allowed to settle: the first second, and a second after a
        // disturbance.
        const auto settling = [d] (int j) {
            return j < 40 || (d == Disturbance::clockBack && j >= 200 && j < 240) ||
                (d == Disturbance::twoMasters && j >= 250 && j < 290) || (d == Disturbance::offAndOn && j >= 170 && j < 240);
        };
        double leastDelay = 1e9;
        // Each placement has its least delay, measured anew after a disturbance: the latency is
        // fixed within each stretch between disturbances.
        std::vector<std::pair<int, double>> latencies;
        int lastTaken = -1, late = 0, refused = 0, repeated = 0, skipped = 0, fromTheWrongMaster = 0, stale = 0;
        std::size_t next = 0;
        for (int j = 0; j < 300; ++j)
        {
            // Tick j is rendered with the follower's block that holds it.
            const double processed = followerStart + (std::floor (j * period / (double) block) + 1) * block / rate;
            const bool on = d != Disturbance::offAndOn || j < 170 || j >= 200;
            if (d == Disturbance::offAndOn && j == 200)
                follower.restart (tagFromUnixSeconds (processed - 0.001));
            for (; on && next < inFlight.size() && inFlight[next].arrival <= processed; ++next)
            {
                const auto& f = inFlight[next];
                const auto taken = follower.take (f.step, holdBackTicks);
                late += taken == Follower::Taken::late && ! settling (j) ? 1 : 0;
                refused += taken == Follower::Taken::refused ? 1 : 0;
                stale += taken == Follower::Taken::stale ? 1 : 0;
                if (taken != Follower::Taken::refused && taken != Follower::Taken::stale)
                    leastDelay = std::min (leastDelay, f.arrival - f.meant);
            }
            if (! on)
                continue;
            const auto now = tagAfter (anchor, (std::int64_t) j * period, rate);
            std::uint64_t newest = 0;
            follower.applyDue (now, holdBackTicks, newest);
            const auto& followed = follower.followed();
            if ((followed.known[0] & bitOf (xPos)) == 0)
                continue;
            const auto taken = (int) followed.value[0][xSlot];
            if (taken != lastTaken && ! settling (j))
            {
                // Heard at tick j: the time it was meant for, against the follower's clock.
                const auto meant = masterStart + (taken % secondMaster) * P;
                latencies.emplace_back (j < 200 ? 0 : 1, secondsBetween (tagFromUnixSeconds (meant), now));
            }
            const bool fromB = taken >= secondMaster;
            fromTheWrongMaster += (fromB != (d == Disturbance::twoMasters && j >= 290)) && ! settling (j) ? 1 : 0;
            repeated += ! settling (j) && taken == lastTaken ? 1 : 0;
            skipped += ! settling (j) && taken > lastTaken + 1 ? 1 : 0;
            lastTaken = taken;
        }
        EXPECT_EQ (late, 0);
        EXPECT_EQ (repeated, 0);
        EXPECT_EQ (skipped, 0);
        EXPECT_EQ (fromTheWrongMaster, 0);
        if (d == Disturbance::twoMasters)
            EXPECT_GT (refused, 100); // the second master's steps while the first sends
        else
            EXPECT_EQ (refused, d == Disturbance::futureTags ? 3 : d == Disturbance::clockBack ? Follower::confirmSteps - 1 : 0);
        EXPECT_EQ (follower.placements(), d == Disturbance::clockBack || d == Disturbance::twoMasters ? 2 : 1);
        if (d != Disturbance::offAndOn)
            EXPECT_EQ (stale, 0);
        else
            EXPECT_GT (stale, 0); // what came while following was off never plays
        ASSERT_GT (latencies.size(), 100u);
        // Fixed, and the hold-back plus the least delay, and less than a period more. Each
        // master's least delay (and so the latency) is its own; measured from the first.
        const auto least = holdBack + leastDelay;
        // The last step taken is the one meant for the last tick, whatever happened before.
        EXPECT_EQ (lastTaken % secondMaster,
                   std::llround ((followerStart + block / rate + 299 * P - latencies.back().second - masterStart) / P));
        for (const auto& [stretch, l] : latencies)
        {
            const auto first = std::find_if (latencies.begin(), latencies.end(), [s = stretch] (const auto& e) { return e.first == s; });
            ASSERT_NEAR (l, first->second, 1e-6) << "stretch " << stretch;
            ASSERT_GE (l, least - 1e-6);
            ASSERT_LT (l, least + P + 0.011);
        }
    }
}

// A settled floor is the least of the two windows that agreed, and a moved window is taken only
// when the next one confirms it: a window that agrees with the floor in between starts the count
// again.
TEST (Follow, ASettledFloorIsTheLeastOfTwoAgreeingWindowsAndMovesOnlyWhenTwoInARowSaySo)
{
    constexpr int window = 4;
    constexpr std::int64_t tolerance = 10;
    struct Case
    {
        const char* what;
        std::vector<std::int64_t> windows; // each window's least
        bool settled;
        std::int64_t floor;
    };
    for (const auto& c : {
             Case { "the first window is lower", { 100, 105 }, true, 100 },
             Case { "the second window is lower", { 105, 100 }, true, 100 },
             Case { "two windows that disagree", { 100, 150 }, false, 100 },
             Case { "one moved window is not taken", { 100, 100, 200 }, true, 100 },
             Case { "an agreeing window in between", { 100, 100, 200, 100, 200 }, true, 100 },
             Case { "two moved windows in a row", { 100, 100, 200, 205 }, true, 200 },
             Case { "far apart, beyond any difference", { INT64_MAX - 5, INT64_MIN + 5, INT64_MAX - 3 }, false, INT64_MIN + 5 },
         })
    {
        SCOPED_TRACE (c.what);
        SettledFloor floor (window, tolerance);
        for (const auto least : c.windows)
            for (int i = 0; i < window; ++i)
                floor.observe (i == window / 2 ? least : least + 3);
        EXPECT_EQ (floor.settled(), c.settled);
        EXPECT_EQ (floor.value(), c.floor);
    }
}

// The newest tag the schedule reports is the newest applied, whatever order they sit in.
TEST (Follow, TheNewestTagAppliedIsReportedWhateverTheOrder)
{
    for (const bool newerFirst : { false, true })
    {
        Schedule schedule;
        Followed followed;
        const auto older = at (0.0), newer = at (period / rate);
        schedule.add (stepAt (newerFirst ? newer : older, 0, 1.0f), followed);
        schedule.add (stepAt (newerFirst ? older : newer, 1, 2.0f), followed);
        std::uint64_t newest = 0;
        EXPECT_EQ (schedule.applyDue (at (1.0), followed, newest), 2);
        EXPECT_EQ (newest, newer) << newerFirst;
    }
}

// Tags however far apart: the differences wrap, never overflow, and a step from half the NTP
// era away is refused, not taken.
TEST (Follow, TagsFarApartNeitherOverflowNorHoldTheFollower)
{
    EXPECT_EQ (ticksBetween (0, UINT64_MAX), -1);
    EXPECT_EQ (ticksBetween (UINT64_MAX, 0), 1);
    EXPECT_EQ (ticksBetween (0, (std::uint64_t) INT64_MAX + 1), INT64_MIN);
    EXPECT_EQ (ticksBetween ((std::uint64_t) INT64_MAX + 1, 0), INT64_MIN);

    Follower follower;
    follower.restart (0);
    const auto hold = ticksOf (period / rate);
    const auto now = at (10.0);
    auto first = stepAt (now, 0, 1.0f);
    first.arrival = now;
    EXPECT_EQ (follower.take (first, hold), Follower::Taken::onTime);
    for (const std::uint64_t away : { (std::uint64_t) INT64_MAX, (std::uint64_t) INT64_MAX + 2, UINT64_MAX / 3 })
    {
        auto far = stepAt (now + away, 0, 99.0f);
        far.arrival = now + 1;
        EXPECT_EQ (follower.take (far, hold), Follower::Taken::refused) << away;
    }
    std::uint64_t newest = 0;
    EXPECT_EQ (follower.applyDue (tagAfter (now, 4 * period, rate), hold, newest), 1);
    EXPECT_EQ (follower.followed().value[0][xSlot], 1.0f);
}

// A master that loses time to a late block sends its steps later after their tags from then on.
// A loss that leaves them well within the hold-back keeps the placement, so the follower's
// latency (and its sound) does not jump; a loss of more than half the hold-back is placed anew.
TEST (Follow, AMasterThatLosesTimeKeepsThePlacementWhileItsStepsStayWellWithinTheHoldBack)
{
    struct Case
    {
        double lossMs, holdBackMs;
        bool placedAnew;
    };
    const double P = period / rate;
    for (const auto& c : { Case { 22.0, 100.0, false }, Case { 45.0, 100.0, false }, Case { 60.0, 100.0, true }, Case { 15.0, 42.7, false },
                           Case { 30.0, 42.7, true } })
    {
        SCOPED_TRACE (::testing::Message() << c.lossMs << " ms lost, a hold-back of " << c.holdBackMs << " ms");
        Follower follower;
        follower.restart (0);
        const auto hold = ticksOf (c.holdBackMs / 1000.0);
        const auto start = at (0.0);
        int late = 0, repeated = 0, skipped = 0, lastTaken = -1;
        std::vector<double> latencies;
        for (int k = 0; k < 120; ++k)
        {
            // Four steps on time, then every step arrives `lossMs` later after its tag.
            auto step = stepAt (tagAfter (start, (std::int64_t) k * period, rate), 0, (float) k);
            step.arrival = tagAfter (step.tag, std::llround ((0.0002 + (k >= 4 ? c.lossMs / 1000.0 : 0.0)) * rate), rate);
            late += follower.take (step, hold) == Follower::Taken::late ? 1 : 0;

            // The follower's motion step a quarter period after this arrival.
            const auto now = tagAfter (step.arrival, period / 4, rate);
            std::uint64_t newest = 0;
            follower.applyDue (now, hold, newest);
            if ((follower.followed().known[0] & bitOf (xPos)) == 0)
                continue;
            const auto taken = (int) follower.followed().value[0][xSlot];
            if (k >= 40)
            {
                repeated += taken == lastTaken ? 1 : 0;
                skipped += taken > lastTaken + 1 ? 1 : 0;
                latencies.push_back (secondsBetween (tagAfter (start, (std::int64_t) taken * period, rate), now));
            }
            lastTaken = taken;
        }
        // Placed by the least delay before the loss, or by the one after it.
        EXPECT_NEAR (secondsBetween (0, (std::uint64_t) follower.delayTicks()), 0.0002 + (c.placedAnew ? c.lossMs / 1000.0 : 0.0), 1e-4);
        EXPECT_EQ (late, 0);
        EXPECT_EQ (repeated, 0);
        EXPECT_EQ (skipped, 0);
        ASSERT_FALSE (latencies.empty());
        // From a second in, each step is heard as late after its tag as the one before.
        for (const auto l : latencies)
            EXPECT_NEAR (l, latencies.front(), 1e-6);
        EXPECT_LT (latencies.front(), c.holdBackMs / 1000.0 + c.lossMs / 1000.0 + P);
    }
}
