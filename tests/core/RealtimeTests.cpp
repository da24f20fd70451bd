// Proves that the audio thread neither allocates, frees, locks, waits, sleeps nor writes:
// this binary replaces the C library's allocation, locking and sleeping entry points with
// counting wrappers, and counts the calls made while a block is being processed on the audio
// thread, with layouts loaded from another thread and sources moving meanwhile.

#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "core/StateFormat.h"
#include "engine/Follow.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/RemoteOsc.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local bool auditing = false;
std::atomic<int> allocations { 0 }, deallocations { 0 }, locks { 0 }, waits { 0 }, systemCalls { 0 };

void count (std::atomic<int>& counter)
{
    if (auditing)
        counter.fetch_add (1, std::memory_order_relaxed);
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

using MutexFn = int (*) (pthread_mutex_t*);
using RwLockFn = int (*) (pthread_rwlock_t*);
using CondWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*);
using SemWaitFn = int (*) (sem_t*);
using NanosleepFn = int (*) (const timespec*, timespec*);
using UsleepFn = int (*) (useconds_t);
using WriteFn = ssize_t (*) (int, const void*, size_t);

// Resolved before any test runs, so that no lookup happens inside a wrapper.
struct RealFunctions
{
    MutexFn mutexLock = next<MutexFn> ("pthread_mutex_lock");
    MutexFn mutexTrylock = next<MutexFn> ("pthread_mutex_trylock");
    RwLockFn readLock = next<RwLockFn> ("pthread_rwlock_rdlock");
    RwLockFn writeLock = next<RwLockFn> ("pthread_rwlock_wrlock");
    CondWaitFn condWait = next<CondWaitFn> ("pthread_cond_wait");
    SemWaitFn semWait = next<SemWaitFn> ("sem_wait");
    NanosleepFn nanosleepFn = next<NanosleepFn> ("nanosleep");
    UsleepFn usleepFn = next<UsleepFn> ("usleep");
    WriteFn writeFn = next<WriteFn> ("write");
};

const RealFunctions& real()
{
    static const RealFunctions functions;
    return functions;
}

const bool resolvedAtStart = (real(), true);
} // namespace

extern "C"
{
// One line per intercepted entry point: a table reads better than the formatter's blocks.
// clang-format off
void* malloc (size_t size) { count (allocations); return __libc_malloc (size); }
void* calloc (size_t n, size_t size) { count (allocations); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size) { count (allocations); return __libc_realloc (p, size); }
void* aligned_alloc (size_t alignment, size_t size) { count (allocations); return __libc_memalign (alignment, size); }
int posix_memalign (void** out, size_t alignment, size_t size)
{
    count (allocations);
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}
void free (void* p)
{
    if (p != nullptr)
        count (deallocations);
    __libc_free (p);
}

int pthread_mutex_lock (pthread_mutex_t* m) { count (locks); return real().mutexLock (m); }
int pthread_mutex_trylock (pthread_mutex_t* m) { count (locks); return real().mutexTrylock (m); }
int pthread_rwlock_rdlock (pthread_rwlock_t* l) { count (locks); return real().readLock (l); }
int pthread_rwlock_wrlock (pthread_rwlock_t* l) { count (locks); return real().writeLock (l); }
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { count (waits); return real().condWait (c, m); }
int sem_wait (sem_t* s) { count (waits); return real().semWait (s); }
int nanosleep (const timespec* d, timespec* r) { count (waits); return real().nanosleepFn (d, r); }
int usleep (useconds_t us) { count (waits); return real().usleepFn (us); }
ssize_t write (int fd, const void* data, size_t n) { count (systemCalls); return real().writeFn (fd, data, n); }
// clang-format on
}

// The C++ allocation functions go through malloc and free above.
void* operator new (size_t size)
{
    if (void* p = malloc (size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }

namespace
{
struct Counts
{
    int allocations, deallocations, locks, waits, systemCalls;
};

Counts snapshot() { return { allocations.load(), deallocations.load(), locks.load(), waits.load(), systemCalls.load() }; }

} // namespace

TEST (Realtime, TheAuditCatchesWhatItLooksFor)
{
    ASSERT_TRUE (resolvedAtStart);
    const auto before = snapshot();

    std::thread audio ([] {
        auditing = true;
        auto* block = new float[64]; // each of these would fail the test below
        delete[] block;
        std::mutex m;
        m.lock();
        m.unlock();
        usleep (1);
        auditing = false;
    });
    audio.join();

    const auto after = snapshot();
    EXPECT_GE (after.allocations - before.allocations, 1);
    EXPECT_GE (after.deallocations - before.deallocations, 1);
    EXPECT_GE (after.locks - before.locks, 1);
    EXPECT_GE (after.waits - before.waits, 1);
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
            auditing = true;
            processor.processBlock (view, midi);
            auditing = false;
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
            auditing = true;
            processor.processBlock (buffer, midi);
            auditing = false;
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
}
