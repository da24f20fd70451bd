#pragma once

namespace sorvane
{
// One period's mixing, split into shares of the loudspeaker outputs: share k of n adds every
// source into its own outputs (groups of neighbours dealt round), which no other share touches. Each output's
// sum runs over the sources in the same order as on one thread, so the samples come out the same
// bit for bit however many threads take part.
class ShareJob
{
public:
    virtual ~ShareJob() = default;

    // Called once for each share in [0, OutputShares::shares()), each on one thread; the shares
    // may run at the same time. Never blocks, allocates or throws.
    virtual void mixShare (int share) noexcept = 0;
};

// The threads that render a period together, provided by the room above the core that owns
// them (a render node's worker pool, node/SharePool.h); the core calls it on the audio thread
// only (ProcessorCore::setOutputShares says how one is attached).
class OutputShares
{
public:
    virtual ~OutputShares() = default;

    // Any thread; never blocks. The threads taking part, the calling one included: at least 1,
    // and the same for as long as the object is attached.
    virtual int shares() const noexcept = 0;

    // Audio thread. Runs job.mixShare (k) for every k in [0, shares()), share 0 on the calling
    // thread, and returns once every share is done. Allocates nothing, takes no lock, and wakes
    // and waits for the other threads only in ways fit for real-time threads.
    virtual void run (ShareJob& job) noexcept = 0;
};
} // namespace sorvane
