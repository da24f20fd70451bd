#pragma once

#include "core/PluginProcessor.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sorvane::node
{
// One period of a render node, apart from the sound server: the sources' port buffers copied
// into a buffer made beforehand, the processor's block, the loudspeakers copied out to their
// port buffers. JackNode calls it from JACK's process callback; the tests drive it directly.
//
// Threads: prepare on a thread that may block (the program's start, JACK's buffer size
// callback, which runs while no period is processed); process on the audio thread, which it
// never blocks: it allocates, locks and calls the system never.
class NodeRenderer
{
public:
    // `processor` (restored, with `sources` inputs and `outputs` outputs) outlives this.
    // `threads` is the --threads value: how many threads a period may be shared out over.
    NodeRenderer (MarivoAudioProcessor& processor, int sources, int outputs, int threads);

    // A preparing thread; blocks and allocates. Makes the buffer and the processor ready for
    // periods of up to `block` samples at `rate`. A period in progress is waited for, and the
    // periods while it runs are silent.
    void prepare (double rate, int block);

    // The audio thread; never blocks, allocates or calls the system. `inputs` holds one pointer
    // per source (null: silence), `outputs` one per output of the processor (null: an output
    // no port carries), each `frames` samples. A period longer than the preparation, or one
    // while a preparation runs, is silent.
    void process (const float* const* inputs, float* const* outputs, int frames) noexcept;

    // Any thread. Whether a period is rendered offline (JACK's freewheel): the processor is
    // told it renders as a bounce.
    void setOffline (bool offline) noexcept;

    // Any thread; never blocks. The largest share of a period's time process took since the last
    // call (0 to 1, or more when it overran), and the periods rendered so far.
    double takePeakLoad() noexcept;
    std::uint64_t periods() const noexcept { return periodCount.load (std::memory_order_relaxed); }

    // Any thread. The block size of the last preparation (0 before the first).
    int blockSize() const noexcept { return preparedBlockShown.load(); }

    int sourceCount() const noexcept { return numSources; }
    int outputCount() const noexcept { return numOutputs; }
    int threadCount() const noexcept { return numThreads; }

private:
    MarivoAudioProcessor& processor;
    const int numSources, numOutputs, numThreads;
    juce::AudioBuffer<float> buffer; // max(sources, outputs) channels × the prepared block
    juce::MidiBuffer midi;
    int preparedBlock = 0;
    double preparedRate = 0.0;
    std::atomic<int> preparedBlockShown { 0 };
    std::atomic<double> periodSeconds { 0.0 };

    // A preparation keeps the audio thread out of the buffer: it raises `preparing` and waits
    // for a period in progress (`inProcess`) to end.
    std::atomic<bool> preparing { true }, inProcess { false };

    std::atomic<std::uint64_t> periodCount { 0 };
    std::atomic<double> peakLoad { 0.0 };

    void renderPeriod (int frames) noexcept;
    void silence (float* const* outputs, int frames) noexcept;
};
} // namespace sorvane::node
