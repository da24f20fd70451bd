#pragma once

#include "core/ProcessorCore.h"

// The tests, the benchmarks and the fuzzers compile with SORVANE_CORE_TESTING (the target
// sorvane_core_testing); the rooms of the product never do, so none of them reaches this.
#ifndef SORVANE_CORE_TESTING
# error "core/ProcessorCoreTesting.h is for the tests, benchmarks and fuzzers only (link sorvane_core_testing)"
#endif

namespace sorvane
{
// What the tests, the benchmarks and the fuzzers reach inside a ProcessorCore beyond what a
// host, the editor, the tool or a render node uses: stepping the motion by hand, placing a
// source, reading the renderers and the counters, skipping the mute after a load. Each call
// keeps the thread rule of the member it reaches, said here; a test that renders on one thread
// and asks on another must not call these while a block is rendered.
class ProcessorCoreTesting
{
public:
    explicit ProcessorCoreTesting (ProcessorCore& processorCore) noexcept
        : core (processorCore)
    {}

    // The audio thread, or any one thread at a time while no block is rendered; never blocks or
    // allocates. One parameter period of motion for every source (see ProcessorCore::process).
    void advanceMotion() noexcept { core.advanceMotion(); }

    // Message thread or a loader's thread; may allocate. Publishes the scene the OSC sender
    // reads, and the scene as last published.
    void publishScene() { core.publishScene(); }
    const ScenePublisher& scene() const noexcept { return core.publishedScene; }

    // Message thread. The OSC sender (null while OSC is off).
    OscSender* oscSender() const noexcept { return core.sender.get(); }

    // Any thread; never block. Whether a block is being rendered now, and the rate and block
    // size of the last usable preparation (0 before one).
    bool inBlock() const noexcept { return core.rendering.load(); }
    double sampleRate() const noexcept { return core.currentRate.load(); }
    int samplesPerBlock() const noexcept { return core.blockSize.load(); }

    // The message thread, or a test while no block is rendered. What the renderers read, the
    // renderers, the per-source targets of the motion, and the input copy.
    const Source::Settings& statics() const noexcept { return core.settings; }
    void setSteadyMotion (bool steady) noexcept { core.settings.steadyMotion = steady; }
    const std::vector<std::unique_ptr<Source>>& renderers() const noexcept { return core.sources; }
    const SourceTarget& sourceTarget (int source) const noexcept { return core.targets[(size_t) source]; }
    const juce::AudioBuffer<float>& inputCopy() const noexcept { return core.inputs; }

    // The audio thread, or a benchmark between blocks; never blocks. Places a source where the
    // renderers read it until the motion next advances.
    void placeSource (int source, float x, float y, float gain) noexcept
    {
        auto& target = core.targets[(size_t) source];
        target.x.store (x, std::memory_order_relaxed);
        target.y.store (y, std::memory_order_relaxed);
        target.gain.store (gain, std::memory_order_relaxed);
    }

    // Any thread; never block. The blocks that stay silent while new renderers fill their lines;
    // a test may skip them.
    int muteBlocks() const noexcept { return core.mutedBlocks.load(); }
    void setMuteBlocks (int blocks) noexcept { core.mutedBlocks.store (blocks); }

    // While no block is rendered. The running sample count other processes follow through the
    // shared memory region.
    std::uint32_t sampleCounter() const noexcept { return core.samples; }
    void setSampleCounter (std::uint32_t counter) noexcept { core.samples = counter; }

    // Any thread. The machine's shared memory region (null when it could not be opened).
    SharedMemoryRegion* sharedMemory() const noexcept { return core.region.get(); }

    // Message thread, as the remote control's timer does it: applies what arrived over the
    // network (see RemoteBridge::applyValues), and ties a follower's audio clock to the
    // wall clock at `wallTag`.
    int applyRemoteValues() { return core.bridge->applyValues(); }
    void observeFollowerClock (std::uint64_t wallTag) { core.bridge->observeFollowerClock (wallTag); }

private:
    ProcessorCore& core;
};
} // namespace sorvane
