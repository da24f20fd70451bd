// Proves that a period mixed on several threads keeps the audio thread's discipline on every one
// of them: this binary links the real-time audit (tests/support/RealtimeAudit.h), which counts
// the calls into the C library made on the audio thread while it processes blocks and on the
// pool's workers all their lives. Neither allocates, frees, locks, waits, sleeps nor makes a
// system call; they wake and wait for each other through semaphores alone, which the audit
// counts apart. The sanitizers replace the same entry points, so it is built in the plain build
// only.

#include "node/SharePool.h"
#include "tests/node/AuditedThreads.h"
#include "tests/node/ShareScene.h"
#include "tests/support/RealtimeAudit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

namespace
{
using sorvane::node::SharePool;
using sorvane::test::auditedThreads;
using sorvane::test::ShareScene;
using sorvane::test::realtime::Counts;

} // namespace

TEST (ShareRealtime, NeitherTheAudioThreadNorTheWorkersAllocateLockWaitOrCallTheSystem)
{
    ASSERT_TRUE (sorvane::test::realtime::resolved());

    // 0: no pool attached at all.
    for (const int threads : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (std::to_string (threads) + " threads");
        ShareScene scene (128, true);
        std::unique_ptr<SharePool> pool;
        if (threads > 0)
        {
            pool = std::make_unique<SharePool> (threads, auditedThreads());
            ASSERT_EQ (pool->shares(), threads);
            scene.processor.core().setOutputShares (pool.get());
        }

        // A few blocks first: the pool's workers have reached their first wait.
        for (int b = 0; b < 4; ++b)
            scene.render (b);

        Counts counted;
        std::thread audio ([&] {
            const auto before = sorvane::test::realtime::counts();
            sorvane::test::realtime::audit (true);
            for (int b = 4; b < 200; ++b)
                scene.render (b);
            sorvane::test::realtime::audit (false);
            counted = sorvane::test::realtime::counts() - before;
        });
        audio.join();

        scene.processor.core().setOutputShares (nullptr);
        pool.reset();

        EXPECT_EQ (counted.allocations, 0);
        EXPECT_EQ (counted.deallocations, 0);
        EXPECT_EQ (counted.locks, 0);
        EXPECT_EQ (counted.waits, 0);
        EXPECT_EQ (counted.systemCalls, 0);
        // Threads that take part wake each other for every period, and wait for each other.
        if (threads >= 2)
            EXPECT_GT (counted.semaphores, 0);
        else
            EXPECT_EQ (counted.semaphores, 0);

        // The audit watched a scene that sounds.
        float peak = 0.0f;
        for (int c = 0; c < ShareScene::outputs; ++c)
            peak = std::max (peak, scene.buffer.getMagnitude (c, 0, scene.blockSize));
        EXPECT_GT (peak, 0.0f);
    }
}
