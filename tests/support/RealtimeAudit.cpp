/*
 * Defines its own allocation, locking, waiting and sending functions, which the dynamic linker
 * finds ahead of the C library's. A wrapper adds one to its category's counter if the calling
 * thread is being audited, then forwards the call: the malloc family to glibc's __libc_ entry
 * points, the others through pointers looked up with dlsym. The on/off flag belongs to each thread
 * but the counters are shared, so counts() adds up all audited threads.
 */
#include "tests/support/RealtimeAudit.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

// dlsym may itself allocate, so looking up malloc that way could lead back into the wrapper. These
// glibc names need no lookup and work from the process's first allocation.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local bool auditing = false;
std::atomic<int> allocations { 0 }, deallocations { 0 }, locks { 0 }, waits { 0 }, systemCalls { 0 }, semaphores { 0 };

// Runs inside malloc and the lock wrappers, so it must not allocate or lock. Relaxed order is
// enough for a plain tally.
void count (std::atomic<int>& counter)
{
    if (auditing)
        counter.fetch_add (1, std::memory_order_relaxed);
}

template <typename Function>
Function next (const char* name)
{
    // RTLD_NEXT searches only the objects after this one, which skips the wrapper of the same
    // name; finding the wrapper instead would make it call itself without end. The result is null
    // if there is no such symbol.
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

using MutexFn = int (*) (pthread_mutex_t*);
using RwLockFn = int (*) (pthread_rwlock_t*);
using CondWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*);
using SemFn = int (*) (sem_t*);
using NanosleepFn = int (*) (const timespec*, timespec*);
using ClockNanosleepFn = int (*) (clockid_t, int, const timespec*, timespec*);
using UsleepFn = int (*) (useconds_t);
using WriteFn = ssize_t (*) (int, const void*, size_t);
using SendToFn = ssize_t (*) (int, const void*, size_t, int, const sockaddr*, socklen_t);
using SendFn = ssize_t (*) (int, const void*, size_t, int);
using PollFn = int (*) (pollfd*, nfds_t, int);

// Resolved before any test runs, so that no lookup happens inside a wrapper.
struct RealFunctions
{
    MutexFn mutexLock = next<MutexFn> ("pthread_mutex_lock");
    MutexFn mutexTrylock = next<MutexFn> ("pthread_mutex_trylock");
    RwLockFn readLock = next<RwLockFn> ("pthread_rwlock_rdlock");
    RwLockFn writeLock = next<RwLockFn> ("pthread_rwlock_wrlock");
    CondWaitFn condWait = next<CondWaitFn> ("pthread_cond_wait");
    SemFn semWait = next<SemFn> ("sem_wait");
    SemFn semPost = next<SemFn> ("sem_post");
    NanosleepFn nanosleepFn = next<NanosleepFn> ("nanosleep");
    ClockNanosleepFn clockNanosleep = next<ClockNanosleepFn> ("clock_nanosleep");
    UsleepFn usleepFn = next<UsleepFn> ("usleep");
    WriteFn writeFn = next<WriteFn> ("write");
    SendToFn sendToFn = next<SendToFn> ("sendto");
    SendFn sendFn = next<SendFn> ("send");
    PollFn pollFn = next<PollFn> ("poll");

    bool complete() const
    {
        return mutexLock != nullptr && mutexTrylock != nullptr && readLock != nullptr && writeLock != nullptr && condWait != nullptr &&
            semWait != nullptr && semPost != nullptr && nanosleepFn != nullptr && clockNanosleep != nullptr && usleepFn != nullptr &&
            writeFn != nullptr && sendToFn != nullptr && sendFn != nullptr && pollFn != nullptr;
    }
};

// A local static is built on first use, so a wrapper called from an earlier static initialiser
// still finds its pointers set.
const RealFunctions& real()
{
    static const RealFunctions functions;
    return functions;
}

// This initialiser forces the lookup even if no wrapper has been called yet.
const bool resolvedAtStart = real().complete();
} // namespace

namespace sorvane::test::realtime
{
// Six separate loads, not one snapshot; their order must match the fields of Counts.
Counts counts() { return { allocations.load(), deallocations.load(), locks.load(), waits.load(), systemCalls.load(), semaphores.load() }; }

// A flag, not a depth: when two audits are nested on one thread, the end of the inner one stops
// the outer one too.
void audit (bool on) { auditing = on; }

bool resolved() { return resolvedAtStart; }
} // namespace sorvane::test::realtime

// The replacements are exported (the project builds with hidden visibility), so that they also
// stand in for the C library's entry points when a shared library calls them: the C++ runtime's
// condition variables and threads, liblo's sockets.
#pragma GCC visibility push(default)
extern "C"
{
// One line per intercepted entry point: a table reads better than the formatter's blocks.
// clang-format off
void* malloc (size_t size) { count (allocations); return __libc_malloc (size); }
void* calloc (size_t n, size_t size) { count (allocations); return __libc_calloc (n, size); }
// Counts as one allocation and no deallocation, even when the block moves.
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
    // Freeing null does nothing, so it is passed on uncounted.
    if (p != nullptr)
        count (deallocations);
    __libc_free (p);
}

int pthread_mutex_lock (pthread_mutex_t* m) { count (locks); return real().mutexLock (m); }
// An attempt counts even when the mutex is held and the call returns EBUSY.
int pthread_mutex_trylock (pthread_mutex_t* m) { count (locks); return real().mutexTrylock (m); }
int pthread_rwlock_rdlock (pthread_rwlock_t* l) { count (locks); return real().readLock (l); }
int pthread_rwlock_wrlock (pthread_rwlock_t* l) { count (locks); return real().writeLock (l); }
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { count (waits); return real().condWait (c, m); }
int sem_wait (sem_t* s) { count (semaphores); return real().semWait (s); }
int sem_post (sem_t* s) { count (semaphores); return real().semPost (s); }
int nanosleep (const timespec* d, timespec* r) { count (waits); return real().nanosleepFn (d, r); }
int clock_nanosleep (clockid_t c, int f, const timespec* d, timespec* r) { count (waits); return real().clockNanosleep (c, f, d, r); }
int usleep (useconds_t us) { count (waits); return real().usleepFn (us); }
// Counting leaves errno alone, so the caller sees the real call's result and error.
ssize_t write (int fd, const void* data, size_t n) { count (systemCalls); return real().writeFn (fd, data, n); }
ssize_t sendto (int fd, const void* data, size_t n, int flags, const sockaddr* to, socklen_t length) { count (systemCalls); return real().sendToFn (fd, data, n, flags, to, length); }
ssize_t send (int fd, const void* data, size_t n, int flags) { count (systemCalls); return real().sendFn (fd, data, n, flags); }
int poll (pollfd* fds, nfds_t n, int timeout) { count (systemCalls); return real().pollFn (fds, n, timeout); }
// clang-format on
}

// The C++ allocation functions go through malloc and free above.
void* operator new (size_t size)
{
    // This calls the wrapper above, which does the counting. The array form comes through here
    // too, so new int[4] adds one allocation, not two.
    if (void* p = malloc (size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t size) { return operator new (size); }
// Memory from operator new came from malloc, so it must go back through free, which also leaves a
// null pointer uncounted.
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }
#pragma GCC visibility pop
