#pragma once

// The real-time audit: a test binary that links sorvane_test_realtime_audit has the C library's
// allocation, locking, waiting, sleeping and sending entry points (and the C++ allocation
// functions) replaced by wrappers that count the calls made on a thread while it is audited.
// The sanitizers replace the same entry points, so only the plain build links it.
//
// What is counted, and as what:
//   allocations    malloc, calloc, realloc, aligned_alloc, posix_memalign, operator new
//   deallocations  free (of a non-null pointer), operator delete
//   locks          pthread_mutex_lock, pthread_mutex_trylock, pthread_rwlock_rdlock,
//                  pthread_rwlock_wrlock
//   waits          pthread_cond_wait, nanosleep, clock_nanosleep, usleep
//   systemCalls    write, send, sendto, poll
//   semaphores     sem_post, sem_wait: how real-time threads wake each other and wait for one
//                  another (node/SharePool.h), counted apart so that a test can allow them alone

namespace sorvane::test::realtime
{
struct Counts
{
    int allocations = 0, deallocations = 0, locks = 0, waits = 0, systemCalls = 0, semaphores = 0;

    Counts operator- (const Counts& earlier) const
    {
        return { allocations - earlier.allocations, deallocations - earlier.deallocations, locks - earlier.locks, waits - earlier.waits,
                 systemCalls - earlier.systemCalls, semaphores - earlier.semaphores };
    }
};

// The calls counted so far on every audited thread, since the program started.
Counts counts();

// Starts or stops counting the calls the calling thread makes.
void audit (bool on);

// True once every real entry point the wrappers forward to was found (before any test runs).
bool resolved();

// Audits the calling thread for its lifetime; `calls()` gives what was counted since it began.
class Scope
{
public:
    Scope()
        : start (counts())
    {
        audit (true);
    }
    ~Scope() { audit (false); }
    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

    Counts calls() const { return counts() - start; }

private:
    const Counts start;
};
} // namespace sorvane::test::realtime
