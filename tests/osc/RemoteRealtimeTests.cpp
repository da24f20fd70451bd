// Proves that handing a motion step to the remote-control sender, as the audio thread does,
// neither allocates, frees, locks, waits, sleeps nor makes a system call, whether the queue
// has room or is full, while the sender's thread sends; and that the inbox's drain and publish
// take no lock and make no system call either. This binary links the real-time audit
// (tests/support/RealtimeAudit.h), which counts those calls on the audited thread. The
// sanitizers replace the same entry points, so it is built in the plain build only.

#include "osc/RemoteInbox.h"
#include "osc/RemoteSender.h"
#include "tests/support/RealtimeAudit.h"
#include "tests/support/RemoteOsc.h"

#include <gtest/gtest.h>

using sorvane::test::realtime::Counts;

TEST (RemoteRealtime, HandingOverAStepTakesNoAllocationLockWaitOrSystemCall)
{
    using namespace sorvane::remote;
    const auto port = sorvane::test::freeUdpPort(); // nobody reads it
    RemoteSender sender (32);
    ASSERT_TRUE (sender.start ("127.0.0.1:" + std::to_string (port), 1));

    MotionStep step;
    step.sampleRate = 48000.0;
    step.sourceCount = 32;
    int accepted = 0, refused = 0;
    Counts counted;
    {
        const sorvane::test::realtime::Scope audit;
        // Far more than the queue holds, as fast as possible: the sender's thread sends all the
        // while, and the queue runs full.
        for (int i = 0; i < 20000; ++i)
        {
            step.samplePosition += 2048;
            step.xPos[i % 32] = (float) (i % 100);
            (sender.push (step) ? accepted : refused) += 1;
        }
        counted = audit.calls();
    }
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.deallocations, 0);
    EXPECT_EQ (counted.locks, 0);
    EXPECT_EQ (counted.waits, 0);
    EXPECT_EQ (counted.systemCalls, 0);
    EXPECT_EQ (counted.semaphores, 0);
    EXPECT_GT (accepted, 0);
    EXPECT_GT (refused, 0);

    sender.stop();
    EXPECT_EQ (sender.counts().stepsDropped, (std::uint64_t) refused);
}

TEST (RemoteRealtime, DrainingAndPublishingTakeNoLockAndNoSystemCall)
{
    using namespace sorvane::remote;
    RemoteInbox inbox (32);
    SourceValues v;
    v.xPos = 10.0f;
    for (int s = 0; s < 32; ++s)
    {
        inbox.post (s, 0b1111, v);
        inbox.postName (s, "name");
    }

    int handed = 0;
    Counts counted;
    {
        const sorvane::test::realtime::Scope audit;
        handed = inbox.drain ([] (int, sorvane::RemoteField, float) {}, [] (int, std::string_view) {});
        for (int s = 0; s < 32; ++s)
            inbox.publishCurrent (s, 1.0f, 2.0f, -3.0f, 0.0f);
        counted = audit.calls();
    }
    EXPECT_EQ (handed, 32 * 5);
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.deallocations, 0);
    EXPECT_EQ (counted.locks, 0);
    EXPECT_EQ (counted.waits, 0);
    EXPECT_EQ (counted.systemCalls, 0);
    EXPECT_EQ (counted.semaphores, 0);
}
