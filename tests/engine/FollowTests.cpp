// A follower's rules: the hold-back, the tie between its audio clock and the wall clock, and the
// schedule that places a master's steps by their time tags, so that network jitter never
// becomes a step held twice or skipped.

#include "engine/Follow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
using namespace sorvane::follow;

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
    EXPECT_EQ (followed.value[0][xPos], 10.0f);
    EXPECT_EQ (newest, at (0.0));
    EXPECT_EQ (schedule.applyDue (at (1.5 * period / rate), followed, newest), 1);
    EXPECT_EQ (followed.value[0][xPos], 20.0f);
    EXPECT_EQ (schedule.applyDue (at (2.5 * period / rate), followed, newest), 1);
    EXPECT_EQ (followed.value[0][xPos], 30.0f);
    EXPECT_EQ (schedule.pending(), 0);

    // A step that comes after its time is late: applied at the next chance, but it never
    // overwrites a field a newer step already set.
    EXPECT_FALSE (schedule.add (stepAt (at (1.8 * period / rate), 0, 99.0f), followed));
    Step other = stepAt (at (1.8 * period / rate), 1, 5.0f);
    EXPECT_FALSE (schedule.add (other, followed));
    EXPECT_EQ (schedule.applyDue (at (3.5 * period / rate), followed, newest), 2);
    EXPECT_EQ (followed.value[0][xPos], 30.0f);
    EXPECT_EQ (followed.value[1][xPos], 5.0f);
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
    EXPECT_EQ (followed.value[1][xPos], 0.0f);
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
// and a random network delay of 0 to 10 ms; a follower with its own block size takes them at
// each of its motion steps. At every block size up to 1024 the follower takes exactly one new
// step per period, and the latency from the master's step to the follower's stays fixed, at
// most two periods.
TEST (Follow, EachPeriodTakesExactlyOneStepWithAFixedLatencyThroughJitter)
{
    for (const int block : { 64, 256, 512, 1024 })
        for (const double clockError : { 0.0, -0.5, 0.03 })
        {
            SCOPED_TRACE (::testing::Message() << "blocks of " << block << ", the master's clock " << clockError << " s off");
            std::mt19937 random ((unsigned) block);
            std::uniform_real_distribution<double> network (0.0, 0.010);
            std::uniform_real_distribution<double> phase (0.0, 1.0);
            const double masterStart = 1.8e9 + phase (random);
            const double followerStart = masterStart + 3.0 * phase (random);
            // The follower's anchor: its sample 0 on the wall clock, as ClockAnchor settles it (at
            // the end of its first block).
            const auto anchor = tagFromUnixSeconds (followerStart + block / rate);

            struct InFlight
            {
                double arrival;
                Step step;
            };
            std::vector<InFlight> inFlight;
            for (int k = 0; k < 400; ++k)
            {
                const double tagTime = masterStart + k * period / rate;
                // Rendered with the block that holds it, which starts up to a block before its
                // time, and sent then.
                const double computed = masterStart + std::floor (k * period / (double) block) * block / rate;
                const double arrival = computed + 0.0005 + network (random);
                auto step = stepAt (tagFromUnixSeconds (tagTime + clockError), 0, (float) k);
                step.arrival = tagFromUnixSeconds (arrival);
                inFlight.push_back ({ arrival, step });
            }

            Schedule schedule;
            Followed followed;
            ArrivalDelay delay;
            const auto holdBack = (std::int64_t) std::llround (holdBackSeconds (period, block, rate) * rate);
            std::vector<double> latencies;
            int lastTaken = -1, late = 0, repeated = 0, skipped = 0;
            for (int j = 0; j < 300; ++j)
            {
                // Tick j is rendered with the follower's block that holds it.
                const double processed = followerStart + (std::floor (j * period / (double) block) + 1) * block / rate;
                for (auto& f : inFlight)
                    if (f.arrival <= processed && f.arrival > 0.0)
                    {
                        delay.observe (f.step.tag, f.step.arrival);
                        late += schedule.add (f.step, followed) || j < 40 ? 0 : 1;
                        f.arrival = -1.0;
                    }
                const auto now = tagAfter (anchor, (std::int64_t) j * period, rate);
                std::uint64_t newest = 0;
                const auto due = tagAfter (now, -holdBack, rate) - (std::uint64_t) delay.ticks();
                if (schedule.applyDue (due, followed, newest) > 0 && j >= 40)
                    latencies.push_back (secondsBetween (newest, now) + clockError);
                if ((followed.known[0] & bitOf (xPos)) == 0)
                    continue;
                // Counted once the least delay has been seen (a second in).
                const auto taken = (int) followed.value[0][xPos];
                repeated += j >= 40 && taken == lastTaken ? 1 : 0;
                skipped += j >= 40 && taken > lastTaken + 1 ? 1 : 0;
                lastTaken = taken;
            }
            EXPECT_EQ (late, 0);
            EXPECT_EQ (repeated, 0);
            EXPECT_EQ (skipped, 0);
            ASSERT_GT (latencies.size(), 100u);
            for (const auto l : latencies)
                ASSERT_NEAR (l, latencies.front(), 1e-6);
            EXPECT_GE (latencies.front(), (period - block) / rate);
            EXPECT_LE (latencies.front(), 2.0 * period / rate);
        }
}
