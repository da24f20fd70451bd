#pragma once

#include "core/OutputShares.h"

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace sorvane::node
{
// How the pool's workers are started and ended: a render node starts them as its sound server's
// real-time threads (at the server's priority), a test wraps them to audit their calls. `start`
// runs body (argument) on a new thread and says whether it could; `join` returns once a thread
// `start` started has finished.
struct ThreadHooks
{
    std::function<bool (pthread_t& thread, void* (*body) (void*), void* argument)> start;
    std::function<void (pthread_t thread)> join;
};

// Plain POSIX threads at the default priority (pthread_create, pthread_join).
ThreadHooks pthreadHooks();

// The threads that mix a period together: the audio thread that calls run() takes share 0, and
// `threads - 1` workers wait for theirs. The audio thread and the workers meet only through POSIX
// unnamed semaphores: run() posts each worker's own semaphore (sem_post) to hand it the job, mixes
// its own share, then waits on the pool's semaphore (sem_wait) once for each worker, which posts
// it when its share is done. Between periods a worker sleeps in sem_wait on its own semaphore.
// There is no mutex, no condition variable and no spinning: sem_post never blocks, and a
// sem_wait returns as soon as the post it waits for is made (it is only retried when a signal
// interrupts it).
//
// Threads: construction and destruction on one thread that is not the audio thread (they
// allocate, start and join threads); shares() on any thread; run() on one audio thread at a time,
// never concurrently with itself or the destructor.
class SharePool final : public OutputShares
{
public:
    // The largest number of threads a pool runs, the audio thread included.
    static constexpr int mostThreads = 64;

    // Starts `threads - 1` workers (threads limited to [1, mostThreads]) through `hooks`. A
    // worker that cannot be started is left out: shares() says how many threads take part.
    explicit SharePool (int threads, ThreadHooks hooks = pthreadHooks());
    // Tells the workers to end and joins them.
    ~SharePool() override;

    int shares() const noexcept override { return running; }
    void run (ShareJob& job) noexcept override;

    SharePool (const SharePool&) = delete;
    SharePool& operator= (const SharePool&) = delete;

private:
    struct Worker
    {
        Worker (SharePool& owner, int shareMixed)
            : pool (owner),
              share (shareMixed)
        {}

        SharePool& pool;
        const int share;
        sem_t go {}; // posted when the worker has a share to mix, or is to end
        pthread_t thread {};
    };

    static void* workerBody (void* worker);
    static void waitFor (sem_t& semaphore) noexcept;

    ThreadHooks hooks;
    std::vector<std::unique_ptr<Worker>> workers; // the started ones: worker k mixes share k + 1
    sem_t done {};                                // posted by each worker when its share is done
    bool doneReady = false;
    ShareJob* job = nullptr; // written by run() before it posts, read by the workers after
    std::atomic<bool> ending { false };
    int running = 1;
};
} // namespace sorvane::node
