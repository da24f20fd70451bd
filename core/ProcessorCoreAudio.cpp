// The audio path: each block of the host's buffer rendered in pieces, the motion stepped at its
// place in the block, the sources mixed into the loudspeakers' outputs. The audio thread's only:
// nothing here blocks, allocates, logs or posts.

#include "core/ProcessorCore.h"

#include <cmath>

namespace sorvane
{
namespace
{
// Other processes on the machine follow the running sample count (modulo 2^20) through
// one aligned 32-bit word, written in a single store.
void publishSampleCounter (SharedMemoryRegion& region, std::uint32_t counter)
{
    auto* word =
        reinterpret_cast<std::atomic<std::uint32_t>*> (static_cast<char*> (region.address) + SharedMemoryRegion::sampleCounterOffset);
    word->store (counter & 0xFFFFFu, std::memory_order_relaxed);
}

// The outputs mixed together, for pieces of n samples: their rows take about 16 KiB, so that
// they and the stretches of the lines they read fit the first-level cache (48 KiB here).
constexpr int outputGroupSamples = 4096;
constexpr int fewestOutputsPerGroup = 4;

int outputsPerGroup (int n) { return juce::jlimit (fewestOutputsPerGroup, maxOutputs, outputGroupSamples / juce::jmax (1, n)); }
} // namespace

void ProcessorCore::process (juce::AudioBuffer<float>& buffer, int inputChannels)
{
    // Filter memories decaying towards silence stay out of the slow denormal range.
    const juce::ScopedNoDenormals noDenormals;
    rendering.store (true);

    if (! loaded.load() || ! isPrepared.load())
    {
        // No loudspeaker layout yet, a load in progress, or no rate to render at: nothing is
        // rendered or counted.
        buffer.clear();
        rendering.store (false);
        return;
    }

    if (auto* memory = region.get(); memory != nullptr && memory->address != nullptr)
        publishSampleCounter (*memory, samples);

    const auto n = buffer.getNumSamples();

    // After a load the new renderers stay silent for two seconds while their lines fill.
    bool muted = false;
    if (mutedBlocks.load() > 0)
    {
        mutedBlocks.fetch_sub (1);
        muted = true;
    }

    // The block is rendered in pieces. A piece is at most the prepared size (hosts may deliver
    // longer blocks than they prepared for; the input copy and the delay lines hold the
    // prepared size), and at most half the parameter period: the renderers take one parameter
    // record per piece and ramp to it over that many samples, so a longer piece would outrun
    // its records and fade the sources out in mid-block (hosts prepare 4096 or 8192 samples
    // for offline bounces).
    const auto pieceLength = juce::jmax (1, juce::jmin (inputs.getNumSamples(), settings._delta / 2));

    // The motion follows the audio clock, live as offline: it advances at the first sample
    // rendered after a preparation and then every parameter period, a piece ending where the
    // next period starts. So each record of a long block is computed at its own place in the
    // block, from the motion as it stands there.
    for (int start = 0; start < n;)
    {
        auto length = juce::jmin (pieceLength, n - start);

        if (samplesToNextTick <= 0 && tryAdvanceMotion())
            samplesToNextTick += settings._delta;
        length = juce::jmin (length, juce::jmax (1, samplesToNextTick));
        samplesToNextTick -= length;

        renderPiece (buffer, start, length, muted, inputChannels);
        start += length;
    }

    samples += (std::uint32_t) n;
    bridge->rendered (n);
    blocksRendered.fetch_add (1, std::memory_order_relaxed);
    rendering.store (false);
}

void ProcessorCore::renderPiece (juce::AudioBuffer<float>& buffer, int start, int n, bool muted, int inputChannels)
{
    // The host's buffer carries the inputs in its first channels and the outputs in all of
    // them: the inputs are copied before the outputs are cleared for the renderers to add into.
    const auto sourcesToRender = juce::jmin (inputChannels, buffer.getNumChannels(), inputs.getNumChannels(), (int) sources.size());

    for (int c = 0; c < sourcesToRender; ++c)
        inputs.copyFrom (c, 0, buffer, c, start, n);

    if (muted)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, start, n);
        return;
    }

    std::array<float*, maxOutputs> outputs {};
    const auto numOutputs = juce::jmin (buffer.getNumChannels(), maxOutputs);
    for (int m = 0; m < numOutputs; ++m)
        outputs[(size_t) m] = buffer.getWritePointer (m, start);

    for (int c = numOutputs; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, start, n);

    for (int i = 0; i < sourcesToRender; ++i)
        sources[(size_t) i]->beginPiece (targets[(size_t) i], inputs.getReadPointer (i), numOutputs, n);

    // With threads to share the mixing, each takes its groups of the outputs and mixes them as
    // the audio thread alone mixes them all: every source in the same order into each output, so
    // the sums are the same bit for bit.
    const auto group = outputsPerGroup (n);
    auto* threads = outputShares;
    // The outputs are mixed in groups of `group` neighbours, and share k of s takes every s-th
    // group from the k-th: the shares cover every output once, however many there are (a share
    // may be empty).
    const auto shares = threads != nullptr ? threads->shares() : 1;

    if (shares <= 1)
    {
        mixOutputRange (outputs.data(), 0, numOutputs, group, sourcesToRender, n);
    }
    else
    {
        struct Shares final : ShareJob
        {
            ProcessorCore& core;
            float* const* outputs;
            int numOutputs, shares, group, sourcesToRender, n;

            Shares (ProcessorCore& c, float* const* o, int outputCount, int shareCount, int groupSize, int sourceCount, int samples)
                : core (c),
                  outputs (o),
                  numOutputs (outputCount),
                  shares (shareCount),
                  group (groupSize),
                  sourcesToRender (sourceCount),
                  n (samples)
            {}

            void mixShare (int share) noexcept override
            {
                // The groups dealt round: share k mixes groups k, k + s, k + 2s ... A source
                // sounds on the loudspeakers facing it and leaves the others silent, which cost
                // next to nothing, so halves of the array would leave one thread most of the work.
                for (int first = share * group; first < numOutputs; first += shares * group)
                    core.mixOutputRange (outputs, first, juce::jmin (first + group, numOutputs), group, sourcesToRender, n);
            }
        } job (*this, outputs.data(), numOutputs, shares, group, sourcesToRender, n);

        threads->run (job);
    }

    // A piece of at most half the parameter period (all the processor makes) is mixed in one
    // plan; whatever a longer one leaves is added over all the outputs at once.
    for (bool pending = true; pending;)
    {
        pending = false;
        for (int i = 0; i < sourcesToRender; ++i)
            pending = sources[(size_t) i]->planMore() || pending;

        if (pending)
            for (int i = 0; i < sourcesToRender; ++i)
                sources[(size_t) i]->mixOutputs (outputs.data(), 0, numOutputs);
    }
}

void ProcessorCore::mixOutputRange (float* const* outputs, int first, int end, int group, int sourcesToRender, int n) noexcept
{
    // Every source adds into one group of neighbouring outputs before the next group: their
    // delays into one source's lines are close, so the group's rows and its stretch of each line
    // stay in the nearest cache while every source adds in, where a pass of every source over
    // all the outputs would fetch the rows again for each. A row is cleared just before its
    // group is mixed, for the same reason.
    for (int groupStart = first; groupStart < end; groupStart += group)
    {
        const auto groupEnd = juce::jmin (groupStart + group, end);

        for (int m = groupStart; m < groupEnd; ++m)
            juce::FloatVectorOperations::clear (outputs[m], n);

        for (int i = 0; i < sourcesToRender; ++i)
            sources[(size_t) i]->mixOutputs (outputs, groupStart, groupEnd);
    }
}
} // namespace sorvane
