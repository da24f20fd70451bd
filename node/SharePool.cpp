#include "node/SharePool.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cerrno>

namespace sorvane::node
{
ThreadHooks pthreadHooks()
{
    return { [] (pthread_t& thread, void* (*body) (void*), void* argument) {
                return pthread_create (&thread, nullptr, body, argument) == 0;
            },
             [] (pthread_t thread) { pthread_join (thread, nullptr); } };
}

SharePool::SharePool (int threads, ThreadHooks threadHooks)
    : hooks (std::move (threadHooks))
{
    threads = juce::jlimit (1, mostThreads, threads);
    if (threads == 1 || sem_init (&done, 0, 0) != 0)
        return;
    doneReady = true;

    workers.reserve ((size_t) threads - 1);
    for (int share = 1; share < threads; ++share)
    {
        auto worker = std::make_unique<Worker> (*this, share);
        if (sem_init (&worker->go, 0, 0) != 0)
            break;
        if (! hooks.start (worker->thread, &SharePool::workerBody, worker.get()))
        {
            sem_destroy (&worker->go);
            break;
        }
        workers.push_back (std::move (worker));
        running = share + 1;
    }
}

SharePool::~SharePool()
{
    ending.store (true);
    for (auto& worker : workers)
        sem_post (&worker->go);
    for (auto& worker : workers)
    {
        hooks.join (worker->thread);
        sem_destroy (&worker->go);
    }
    if (doneReady)
        sem_destroy (&done);
}

void SharePool::waitFor (sem_t& semaphore) noexcept
{
    // Only a signal interrupts the wait before the post it waits for.
    while (sem_wait (&semaphore) != 0 && errno == EINTR)
    {}
}

void SharePool::run (ShareJob& shareJob) noexcept
{
    // The semaphores order the memory: what is written before a post is seen after the wait it
    // ends, the job on the way out and the mixed outputs on the way back.
    job = &shareJob;
    for (auto& worker : workers)
        sem_post (&worker->go);

    shareJob.mixShare (0);

    for (size_t k = 0; k < workers.size(); ++k)
        waitFor (done);
}

void* SharePool::workerBody (void* argument)
{
    auto& worker = *static_cast<Worker*> (argument);
    auto& pool = worker.pool;

    // The same arithmetic as the audio thread, which renders with denormals flushed to zero:
    // otherwise a share could differ from the single-threaded sums in the last bits.
    const juce::ScopedNoDenormals noDenormals;

    for (;;)
    {
        waitFor (worker.go);
        if (pool.ending.load())
            return nullptr;

        pool.job->mixShare (worker.share);
        sem_post (&pool.done);
    }
}
} // namespace sorvane::node
