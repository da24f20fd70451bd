// A period mixed on several threads (core/OutputShares.h, node/SharePool.h): the pool runs every
// share once per period on threads of its own; the processor's outputs are the same bit for bit
// on one, two and three threads; and threads attached and detached while blocks are rendered
// are taken up and let go safely (this binary also runs under ThreadSanitizer).

#include "node/SharePool.h"
#include "tests/node/ShareScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
using sorvane::node::SharePool;
using sorvane::node::ThreadHooks;
using sorvane::test::ShareScene;

// Notes which thread mixed each share, and how often.
struct Recorder final : sorvane::ShareJob
{
    std::array<std::atomic<int>, SharePool::mostThreads> runs {};
    std::array<pthread_t, SharePool::mostThreads> threads {};

    void mixShare (int share) noexcept override
    {
        threads[(size_t) share] = pthread_self();
        runs[(size_t) share].fetch_add (1);
    }
};

// The default hook, refusing to start more than `allowed` threads.
ThreadHooks startingAtMost (int allowed)
{
    auto hooks = sorvane::node::pthreadHooks();
    auto start = hooks.start;
    auto started = std::make_shared<int> (0);
    hooks.start = [start, started, allowed] (pthread_t& thread, void* (*body) (void*), void* argument) {
        if (*started >= allowed || ! start (thread, body, argument))
            return false;
        ++*started;
        return true;
    };
    return hooks;
}
} // namespace

TEST (SharePool, RunsEveryShareOnceEachOnItsOwnThreadShareZeroOnTheCaller)
{
    struct Row
    {
        const char* name;
        int threadsAsked;
        int workersAllowed;
        int shares;
    };
    const Row table[] = {
        { "one thread", 1, 64, 1 },
        { "none asked: one", 0, 64, 1 },
        { "two", 2, 64, 2 },
        { "three", 3, 64, 3 },
        { "more than the pool runs", 1000, 64, SharePool::mostThreads },
        { "a worker that cannot start is left out", 4, 1, 2 },
        { "no worker starts", 3, 0, 1 },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        SharePool pool (row.threadsAsked, startingAtMost (row.workersAllowed));
        ASSERT_EQ (pool.shares(), row.shares);

        constexpr int periods = 50;
        Recorder job;
        for (int p = 0; p < periods; ++p)
            pool.run (job);

        for (int k = 0; k < SharePool::mostThreads; ++k)
            EXPECT_EQ (job.runs[(size_t) k].load(), k < row.shares ? periods : 0) << "share " << k;
        EXPECT_TRUE (pthread_equal (job.threads[0], pthread_self()));
        for (int k = 1; k < row.shares; ++k)
            for (int j = 0; j < k; ++j)
                EXPECT_FALSE (pthread_equal (job.threads[(size_t) k], job.threads[(size_t) j])) << "shares " << j << " and " << k;
    }
}

// Every output sample of a scene played with the threads of a pool equals, bit for bit, the
// same scene played on the audio thread alone.
TEST (OutputShares, EveryOutputSampleIsTheSameOnOneTwoAndThreeThreads)
{
    struct Row
    {
        bool moving;
        int blockSize;
    };
    const Row table[] = { { false, 512 }, { true, 512 }, { false, 128 }, { true, 128 } };

    for (const auto& row : table)
    {
        SCOPED_TRACE ((row.moving ? "circling, " : "standing, ") + std::to_string (row.blockSize) + " samples");
        // Half a second of the scene.
        const int blocks = (int) (0.5 * ShareScene::sampleRate) / row.blockSize;

        std::vector<float> alone;
        std::pair<float, float> firstAt, lastAt;
        {
            ShareScene scene (row.blockSize, row.moving);
            alone.reserve ((size_t) blocks * ShareScene::outputs * (size_t) row.blockSize);
            for (int b = 0; b < blocks; ++b)
            {
                const auto& out = scene.render (b);
                if (b == 0)
                    firstAt = scene.firstSourceAt(); // where the motion first put it
                for (int c = 0; c < ShareScene::outputs; ++c)
                    alone.insert (alone.end(), out.getReadPointer (c), out.getReadPointer (c) + row.blockSize);
            }
            lastAt = scene.firstSourceAt();
        }

        // The scene sounds, and moves when it should.
        float peak = 0.0f;
        for (const auto v : alone)
            peak = std::max (peak, std::abs (v));
        EXPECT_GT (peak, 0.01f);
        EXPECT_EQ (firstAt != lastAt, row.moving);

        for (const int threads : { 1, 2, 3 })
        {
            SCOPED_TRACE (std::to_string (threads) + " threads");
            SharePool pool (threads);
            ASSERT_EQ (pool.shares(), threads);
            ShareScene scene (row.blockSize, row.moving);
            scene.processor.core().setOutputShares (&pool);

            size_t at = 0, differing = 0, firstDifference = alone.size();
            for (int b = 0; b < blocks; ++b)
            {
                const auto& out = scene.render (b);
                for (int c = 0; c < ShareScene::outputs; ++c)
                    for (int t = 0; t < row.blockSize; ++t, ++at)
                    {
                        const auto v = out.getSample (c, t);
                        if (std::memcmp (&v, &alone[at], sizeof v) != 0)
                        {
                            firstDifference = std::min (firstDifference, at);
                            ++differing;
                        }
                    }
            }
            scene.processor.core().setOutputShares (nullptr);

            EXPECT_EQ (at, alone.size());
            EXPECT_EQ (differing, 0u) << "first at block " << firstDifference / (ShareScene::outputs * (size_t) row.blockSize)
                                      << ", output " << firstDifference / (size_t) row.blockSize % ShareScene::outputs;
        }
    }
}

// A pool attached, swapped for another and detached while a thread renders block after block:
// every pool attached takes part in the blocks rendered while it is, and a pool detached is
// destroyed at once, which is safe only if no block uses it any more.
TEST (OutputShares, ThreadsAttachedAndDetachedWhileBlocksAreRendered)
{
    // Counts the periods a pool mixed.
    struct Counted final : sorvane::OutputShares
    {
        explicit Counted (int threads)
            : pool (threads)
        {}
        int shares() const noexcept override { return pool.shares(); }
        void run (sorvane::ShareJob& job) noexcept override
        {
            periods.fetch_add (1);
            pool.run (job);
        }
        SharePool pool;
        std::atomic<int> periods { 0 };
    };

    ShareScene scene (128, true);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        for (int b = 0; running.load() && b < 1000000; ++b)
        {
            scene.render (b);
            blocks.fetch_add (1);
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    const auto awaitBlocks = [&] (int count) {
        const auto target = blocks.load() + count;
        while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return blocks.load() >= target;
    };

    constexpr int rounds = 12;
    int taken = 0;
    for (int round = 0; round < rounds; ++round)
    {
        auto threads = std::make_unique<Counted> (2 + round % 2);
        scene.processor.core().setOutputShares (threads.get());
        ASSERT_TRUE (awaitBlocks (3)) << "round " << round;
        // Swapped for nothing every other round, for another pool in the others.
        if (round % 2 == 0)
        {
            scene.processor.core().setOutputShares (nullptr);
        }
        else
        {
            Counted next (2);
            scene.processor.core().setOutputShares (&next);
            ASSERT_TRUE (awaitBlocks (3)) << "round " << round;
            scene.processor.core().setOutputShares (nullptr);
            EXPECT_GT (next.periods.load(), 0) << "round " << round;
        }
        taken += threads->periods.load() > 0 ? 1 : 0;
        threads.reset();
        ASSERT_TRUE (awaitBlocks (2)) << "round " << round;
    }

    running.store (false);
    audio.join();
    EXPECT_EQ (taken, rounds);
}
