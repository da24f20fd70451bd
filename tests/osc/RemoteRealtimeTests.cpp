// Proves that handing a motion step to the remote-control sender, as the audio thread does,
// neither allocates, frees, locks, waits, sleeps nor makes a system call, whether the queue
// has room or is full, while the sender's thread sends; and that the inbox's drain and publish
// take no lock and make no system call either. This binary replaces the C library's entry
// points for those with counting wrappers and counts the calls made on the audited thread.
// The sanitizers replace the same entry points, so it is built in the plain build only.

#include "osc/RemoteInbox.h"
#include "osc/RemoteSender.h"
#include "tests/support/RemoteOsc.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local bool auditing = false;
std::atomic<int> allocations { 0 }, locks { 0 }, waits { 0 }, systemCalls { 0 };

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
using CondWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*);
using NanosleepFn = int (*) (const timespec*, timespec*);
using ClockNanosleepFn = int (*) (clockid_t, int, const timespec*, timespec*);
using WriteFn = ssize_t (*) (int, const void*, size_t);
using SendToFn = ssize_t (*) (int, const void*, size_t, int, const sockaddr*, socklen_t);
using SendFn = ssize_t (*) (int, const void*, size_t, int);
using PollFn = int (*) (pollfd*, nfds_t, int);

// Resolved before any test runs, so that no lookup happens inside a wrapper.
struct RealFunctions
{
    MutexFn mutexLock = next<MutexFn> ("pthread_mutex_lock");
    MutexFn mutexTrylock = next<MutexFn> ("pthread_mutex_trylock");
    CondWaitFn condWait = next<CondWaitFn> ("pthread_cond_wait");
    NanosleepFn nanosleepFn = next<NanosleepFn> ("nanosleep");
    ClockNanosleepFn clockNanosleep = next<ClockNanosleepFn> ("clock_nanosleep");
    WriteFn writeFn = next<WriteFn> ("write");
    SendToFn sendToFn = next<SendToFn> ("sendto");
    SendFn sendFn = next<SendFn> ("send");
    PollFn pollFn = next<PollFn> ("poll");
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
        count (allocations);
    __libc_free (p);
}
int pthread_mutex_lock (pthread_mutex_t* m) { count (locks); return real().mutexLock (m); }
int pthread_mutex_trylock (pthread_mutex_t* m) { count (locks); return real().mutexTrylock (m); }
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { count (waits); return real().condWait (c, m); }
int nanosleep (const timespec* d, timespec* r) { count (waits); return real().nanosleepFn (d, r); }
int clock_nanosleep (clockid_t c, int f, const timespec* d, timespec* r) { count (waits); return real().clockNanosleep (c, f, d, r); }
ssize_t write (int fd, const void* data, size_t n) { count (systemCalls); return real().writeFn (fd, data, n); }
ssize_t sendto (int fd, const void* data, size_t n, int flags, const sockaddr* to, socklen_t length) { count (systemCalls); return real().sendToFn (fd, data, n, flags, to, length); }
ssize_t send (int fd, const void* data, size_t n, int flags) { count (systemCalls); return real().sendFn (fd, data, n, flags); }
int poll (pollfd* fds, nfds_t n, int timeout) { count (systemCalls); return real().pollFn (fds, n, timeout); }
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
struct Audit
{
    Audit()
    {
        allocations = locks = waits = systemCalls = 0;
        auditing = true;
    }
    ~Audit() { auditing = false; }
    Audit (const Audit&) = delete;
    Audit& operator= (const Audit&) = delete;
};
} // namespace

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
    {
        const Audit audit;
        // Far more than the queue holds, as fast as possible: the sender's thread sends all the
        // while, and the queue runs full.
        for (int i = 0; i < 20000; ++i)
        {
            step.samplePosition += 2048;
            step.xPos[i % 32] = (float) (i % 100);
            (sender.push (step) ? accepted : refused) += 1;
        }
    }
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
    EXPECT_EQ (waits.load(), 0);
    EXPECT_EQ (systemCalls.load(), 0);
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
    {
        const Audit audit;
        handed = inbox.drain ([] (int, sorvane::RemoteField, float) {}, [] (int, std::string_view) {});
        for (int s = 0; s < 32; ++s)
            inbox.publishCurrent (s, 1.0f, 2.0f, -3.0f, 0.0f);
    }
    EXPECT_EQ (handed, 32 * 5);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
    EXPECT_EQ (waits.load(), 0);
    EXPECT_EQ (systemCalls.load(), 0);
}
