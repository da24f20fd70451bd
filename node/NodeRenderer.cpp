#include "node/NodeRenderer.h"

#include <cstring>
#include <thread>

namespace sorvane::node
{
NodeRenderer::NodeRenderer (MarivoAudioProcessor& p, int sources, int outputs, int threads)
    : processor (p),
      numSources (sources),
      numOutputs (outputs),
      numThreads (threads)
{}

void NodeRenderer::prepare (double rate, int block)
{
    // JACK repeats the buffer size when the client is activated: nothing changes then.
    if (block == preparedBlock && rate == preparedRate)
        return;

    preparing.store (true);
    // Bounded: a period takes a few milliseconds at most, and JACK calls no period while it
    // changes the buffer size; the loop only guards against one still running.
    for (int i = 0; i < 2000 && inProcess.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // Filled in place: the framework's buffer would allocate to refer to more than 32 channels
    // of someone else's memory.
    buffer.setSize (juce::jmax (numSources, numOutputs), block, false, true, false);
    preparedBlock = block;
    preparedRate = rate;
    periodSeconds.store (rate > 0.0 ? block / rate : 0.0);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    preparedBlockShown.store (block);
    preparing.store (false);
}

void NodeRenderer::setOffline (bool offline) noexcept { processor.setNonRealtime (offline); }

double NodeRenderer::takePeakLoad() noexcept { return peakLoad.exchange (0.0, std::memory_order_relaxed); }

void NodeRenderer::silence (float* const* outputs, int frames) noexcept
{
    for (int m = 0; m < numOutputs; ++m)
        if (outputs[m] != nullptr)
            std::memset (outputs[m], 0, sizeof (float) * (size_t) frames);
}

void NodeRenderer::process (const float* const* inputs, float* const* outputs, int frames) noexcept
{
    const auto start = std::chrono::steady_clock::now();

    inProcess.store (true);
    if (preparing.load() || frames <= 0 || frames > preparedBlock)
    {
        inProcess.store (false);
        silence (outputs, juce::jmax (0, frames));
        return;
    }

    // The buffer is as long as this period; shortening it keeps its memory.
    if (buffer.getNumSamples() != frames)
        buffer.setSize (buffer.getNumChannels(), frames, false, false, true);

    for (int n = 0; n < buffer.getNumChannels(); ++n)
    {
        if (n < numSources && inputs[n] != nullptr)
            buffer.copyFrom (n, 0, inputs[n], frames);
        else
            buffer.clear (n, 0, frames);
    }

    renderPeriod (frames);

    for (int m = 0; m < numOutputs; ++m)
        if (outputs[m] != nullptr)
            std::memcpy (outputs[m], buffer.getReadPointer (m), sizeof (float) * (size_t) frames);
    inProcess.store (false);

    // The node's own share of the period, for the status line.
    const auto period = periodSeconds.load (std::memory_order_relaxed) * frames / juce::jmax (1, preparedBlock);
    if (period > 0.0)
    {
        const auto share = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / period;
        auto peak = peakLoad.load (std::memory_order_relaxed);
        while (share > peak && ! peakLoad.compare_exchange_weak (peak, share, std::memory_order_relaxed))
        {}
    }
    periodCount.fetch_add (1, std::memory_order_relaxed);
}

void NodeRenderer::renderPeriod (int) noexcept
{
    // The period is rendered here, on the calling thread. With more than one thread
    // (numThreads), this is where the outputs are shared out: each thread renders its share of
    // the loudspeakers of the same block, the result the same as one thread's.
    processor.processBlock (buffer, midi);
}
} // namespace sorvane::node
