// Proves that the audio thread neither allocates, frees, locks, waits, sleeps nor writes:
// this binary links the real-time audit (tests/support/RealtimeAudit.h), which counts the
// calls into the C library made while a block is being processed on the audio thread, with
// layouts loaded from another thread and sources moving meanwhile. The first test proves that
// the audit sees every call it watches.

#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "core/StateFormat.h"
#include "engine/Follow.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/RealtimeAudit.h"
#include "tests/support/RemoteOsc.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace
{
using sorvane::test::realtime::Counts;

Counts snapshot() { return sorvane::test::realtime::counts(); }

// Each watched call, made once on an audited thread, and what it must be counted as.
struct Watched
{
    const char* name;
    std::function<void()> call;
    int Counts::*counter;
};

template <typename T>
T* opaque (T* p)
{
    // Keeps the compiler from pairing a new with its delete and leaving both out.
    asm volatile("" : "+r"(p));
    return p;
}
} // namespace

TEST (Realtime, TheAuditCountsEveryCallItWatches)
{
    ASSERT_TRUE (sorvane::test::realtime::resolved());

    // Resources made outside the audit, so that making them is not counted.
    std::mutex mutex;
    std::shared_mutex shared;
    sem_t semaphore;
    sem_init (&semaphore, 0, 1);
    int pipeEnds[2] {};
    ASSERT_EQ (pipe (pipeEnds), 0);
    const int udp = socket (AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE (udp, 0);
    sockaddr_in nowhere {};
    nowhere.sin_family = AF_INET;
    nowhere.sin_port = htons ((std::uint16_t) sorvane::test::freeUdpPort()); // nobody reads it
    nowhere.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    char byte = 0;

    const Watched table[] = {
        { "new[]", [] { delete[] opaque (new float[64]); }, &Counts::allocations },
        { "malloc", [] { std::free (opaque (std::malloc (16))); }, &Counts::allocations },
        { "calloc", [] { std::free (opaque (std::calloc (4, 4))); }, &Counts::allocations },
        { "realloc", [] { std::free (opaque (std::realloc (nullptr, 16))); }, &Counts::allocations },
        { "aligned_alloc", [] { std::free (opaque (std::aligned_alloc (64, 64))); }, &Counts::allocations },
        { "posix_memalign",
          [] {
              void* p = nullptr;
              if (posix_memalign (&p, 64, 64) == 0)
                  std::free (opaque (p));
          },
          &Counts::allocations },
        { "delete[]", [] { delete[] opaque (new float[64]); }, &Counts::deallocations },
        { "free", [] { std::free (opaque (std::malloc (16))); }, &Counts::deallocations },
        { "mutex lock",
          [&] {
              mutex.lock();
              mutex.unlock();
          },
          &Counts::locks },
        { "mutex try_lock",
          [&] {
              if (mutex.try_lock())
                  mutex.unlock();
          },
          &Counts::locks },
        { "read lock",
          [&] {
              shared.lock_shared();
              shared.unlock_shared();
          },
          &Counts::locks },
        { "write lock",
          [&] {
              shared.lock();
              shared.unlock();
          },
          &Counts::locks },
        { "sem_wait",
          [&] {
              sem_wait (&semaphore);
              sem_post (&semaphore);
          },
          &Counts::semaphores },
        { "sem_post",
          [&] {
              sem_post (&semaphore);
              sem_wait (&semaphore);
          },
          &Counts::semaphores },
        { "usleep", [] { usleep (1); }, &Counts::waits },
        { "nanosleep",
          [] {
              const timespec d { 0, 1000 };
              nanosleep (&d, nullptr);
          },
          &Counts::waits },
        { "clock_nanosleep",
          [] {
              const timespec d { 0, 1000 };
              clock_nanosleep (CLOCK_MONOTONIC, 0, &d, nullptr);
          },
          &Counts::waits },
        { "write", [&] { (void) write (pipeEnds[1], &byte, 1); }, &Counts::systemCalls },
        { "sendto", [&] { (void) sendto (udp, &byte, 1, 0, reinterpret_cast<const sockaddr*> (&nowhere), sizeof (nowhere)); },
          &Counts::systemCalls },
        { "poll",
          [&] {
              pollfd fd { pipeEnds[0], POLLIN, 0 };
              (void) poll (&fd, 1, 0);
          },
          &Counts::systemCalls },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        Counts counted;
        std::thread audio ([&] {
            const sorvane::test::realtime::Scope audit;
            row.call();
            counted = audit.calls();
        });
        audio.join();
        EXPECT_GE (counted.*row.counter, 1);
    }

    // send() on a connected socket, and a condition variable's wait, need a partner.
    ASSERT_EQ (connect (udp, reinterpret_cast<const sockaddr*> (&nowhere), sizeof (nowhere)), 0);
    {
        Counts counted;
        std::thread audio ([&] {
            const sorvane::test::realtime::Scope audit;
            (void) send (udp, &byte, 1, 0);
            counted = audit.calls();
        });
        audio.join();
        EXPECT_GE (counted.systemCalls, 1) << "send";
    }
    {
        std::condition_variable condition;
        std::atomic<bool> waiting { false };
        bool woken = false;
        Counts counted;
        std::thread audio ([&] {
            std::unique_lock<std::mutex> lock (mutex);
            const sorvane::test::realtime::Scope audit;
            waiting = true;
            condition.wait (lock, [&] { return woken; });
            counted = audit.calls();
        });
        // The thread holds the mutex until its wait lets go of it: once it says it is waiting,
        // taking the mutex here means it is inside the wait.
        for (int i = 0; i < 5000 && ! waiting.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        {
            const std::lock_guard<std::mutex> lock (mutex);
            woken = true;
        }
        condition.notify_one();
        audio.join();
        EXPECT_GE (counted.waits, 1) << "pthread_cond_wait";
    }

    // A thread that is not audited is not counted.
    const auto before = snapshot();
    std::thread other ([] { delete[] opaque (new float[64]); });
    other.join();
    EXPECT_EQ (snapshot().allocations, before.allocations);

    close (udp);
    close (pipeEnds[0]);
    close (pipeEnds[1]);
    sem_destroy (&semaphore);
}

TEST (Realtime, ProcessBlockNeitherAllocatesNorLocksAcrossLayoutLoads)
{
    TestProcessor processor;
    constexpr int blockSize = 512;
    prepareLikeAHost (processor, 48000.0, blockSize);
    loadQuietly (processor, exampleLayout ("default-192.xml"));
    sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);

    // Every source sounds and moves, so the renderers run all their ramp modes; the motion
    // advances on the timer, and in the offline stretches on the audio thread.
    for (int i = 0; i < sorvane::plugin::variant().sources; ++i)
    {
        auto set = [&] (const char* stem, float v) {
            auto* p = processor.core().parameters().valueTreeState().getParameter (stem + juce::String (i));
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        };
        set ("XPos", (float) (i * 3 % 100));
        set ("XSpeed", 60.0f + (float) (i % 7));
        set ("AngSpeed", 30.0f + (float) (i % 11));
        set ("Gain", -6.0f);
    }

    juce::AudioBuffer<float> buffer (192, 4 * blockSize); // room for blocks longer than prepared
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    const auto before = snapshot();

    std::thread audio ([&] {
        juce::MidiBuffer midi;
        juce::Random random (7);
        while (running.load())
        {
            // Blocks of the prepared size, shorter ones and longer ones, as hosts deliver them.
            const int n = blocks.load() % 3 == 0 ? blockSize : 1 + random.nextInt (4 * blockSize);
            for (int c = 0; c < sorvane::plugin::variant().sources; ++c)
                for (int t = 0; t < n; ++t)
                    buffer.setSample (c, t, random.nextFloat() - 0.5f);

            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 192, n);
            sorvane::test::realtime::audit (true);
            processor.processBlock (view, midi);
            sorvane::test::realtime::audit (false);
            blocks.fetch_add (1);
        }
    });

    const juce::File layouts[] = { exampleLayout ("square-16.xml"), exampleLayout ("default-192.xml") };
    for (int load = 0; load < 6; ++load)
    {
        for (int tick = 0; tick < 10; ++tick)
        {
            processor.timerCallback();
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
        loadQuietly (processor, layouts[load % 2]);
        sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);
        // Every other stretch as an offline bounce, where the audio thread advances the motion.
        processor.setNonRealtime (load % 2 == 0);
    }

    // Let the renderers run past the last load for a while.
    const auto target = blocks.load() + 200;
    while (blocks.load() < target)
    {
        processor.timerCallback();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    running.store (false);
    audio.join();
    const auto after = snapshot();
    EXPECT_GT (blocks.load(), 200);
    EXPECT_EQ (after.allocations - before.allocations, 0);
    EXPECT_EQ (after.deallocations - before.deallocations, 0);
    EXPECT_EQ (after.locks - before.locks, 0);
    EXPECT_EQ (after.waits - before.waits, 0);
    EXPECT_EQ (after.systemCalls - before.systemCalls, 0);
    EXPECT_EQ (after.semaphores - before.semaphores, 0);

    // The renderers did produce sound (the audit did not watch an idle engine).
    float peak = 0.0f;
    for (int c = 0; c < 192; ++c)
        peak = std::max (peak, buffer.getMagnitude (c, 0, blockSize));
    EXPECT_GT (peak, 0.0f);
}

// A follower's audio thread takes its master's steps from the network's queue and places them
// by their time tags, while the receiving thread decodes a stream of tagged bundles and the
// message thread ties the clocks: still no allocation, lock, wait or system call.
TEST (Realtime, AFollowerTakesItsMastersStepsWithoutAllocatingOrLocking)
{
    TestProcessor processor;
    constexpr int blockSize = 512;
    prepareLikeAHost (processor, 48000.0, blockSize);
    loadQuietly (processor, exampleLayout ("square-16.xml"));
    sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);
    const auto port = sorvane::test::freeUdpPort();
    processor.core().parameters().setSetting (sorvane::stored::remotePort, port);
    processor.core().parameters().setSetting (sorvane::stored::remoteFollow, 1);
    processor.core().remote().applySettings();
    ASSERT_TRUE (processor.core().remote().status().receiving && processor.core().remote().status().following);

    juce::AudioBuffer<float> buffer (192, blockSize);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    const auto before = snapshot();

    std::thread audio ([&] {
        juce::MidiBuffer midi;
        juce::Random random (7);
        while (running.load())
        {
            for (int c = 0; c < 4; ++c)
                for (int t = 0; t < blockSize; ++t)
                    buffer.setSample (c, t, random.nextFloat() - 0.5f);
            sorvane::test::realtime::audit (true);
            processor.processBlock (buffer, midi);
            sorvane::test::realtime::audit (false);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });

    const auto wallNow = [] {
        return sorvane::follow::tagFromUnixSeconds (
            std::chrono::duration<double> (std::chrono::system_clock::now().time_since_epoch()).count());
    };
    for (int step = 0; step < 120; ++step)
    {
        const auto x = (float) (step % 20) / 10.0f - 1.0f;
        sorvane::test::sendTo (port,
                               sorvane::test::bundleAt (wallNow(),
                                                        { sorvane::test::floats ("/adm/obj/1/xy", { x, 0.5f }),
                                                          sorvane::test::floats ("/adm/obj/2/xy", { -x, 0.5f }),
                                                          sorvane::test::floats ("/adm/obj/2/gain", { 0.5f }) }));
        sorvane::ProcessorCoreTesting (processor.core()).applyRemoteValues();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    running.store (false);
    audio.join();
    const auto after = snapshot();

    EXPECT_GT (blocks.load(), 50);
    EXPECT_GT (processor.core().remote().status().followSteps, 60u);
    EXPECT_EQ (after.allocations - before.allocations, 0);
    EXPECT_EQ (after.deallocations - before.deallocations, 0);
    EXPECT_EQ (after.locks - before.locks, 0);
    EXPECT_EQ (after.waits - before.waits, 0);
    EXPECT_EQ (after.systemCalls - before.systemCalls, 0);
    EXPECT_EQ (after.semaphores - before.semaphores, 0);
}
