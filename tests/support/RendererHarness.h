#pragma once

#include "engine/Source.h"
#include "engine/WFSlayout.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// What the renderer tests drive a source renderer with: the engine settings of an instance,
// the source's target, a host's block buffers, input signals, and the signal stage's
// pre-filter on its own.

namespace sorvane::test
{
constexpr double pi = 3.14159265358979323846;
constexpr float fs48k = 48000.0f;

// The engine settings of one plug-in instance: sample rate, prepared block size, the
// parameter period 2048, the layout and the output mapping of renderer number 1.
Source::Settings makeSettings (const WFSlayout& layout, float fs, int blockSize);

// The settings of one renderer of a whole array, however many loudspeakers it has: output m
// drives loudspeaker m of the layout (none where the file left the entry empty), on as many
// outputs as the layout has entries. Only the reference renderer takes more than maxOutputs.
Source::Settings wholeArraySettings (const WFSlayout& layout, float fs, int blockSize);

void setTarget (SourceTarget& t, float x, float y, float gain);

// A source standing still: where, and at which gain.
struct StaticRow
{
    const char* what;
    float x, y, gain;
};

// The pre-filter of the signal stage on its own (in float, as the renderer computes it), for
// tests that need the history of the equalised signal and its low-passed copy.
struct PreFilter
{
    explicit PreFilter (float fs);

    void process (float input, float& eq, float& low);

    float coefA, coefB, coefC, coefLow;
    float stateA = 0, stateB = 0, stateC = 0, stateLow = 0;
};

// The equalised signal and its low-passed copy for a whole input, sample by sample.
template <typename Sample = float>
struct FilteredHistory
{
    std::vector<Sample> eq, low;
};

template <typename Sample = float>
FilteredHistory<Sample> filterWhole (const std::vector<float>& input)
{
    PreFilter filter (fs48k);
    FilteredHistory<Sample> h;
    for (float v : input)
    {
        float e, l;
        filter.process (v, e, l);
        h.eq.push_back (e);
        h.low.push_back (l);
    }
    return h;
}

// A multichannel block buffer with a channel-pointer array, like the host's.
struct Outputs
{
    Outputs (int channels, int size);

    void clear (int n);

    float* const* get() { return pointers.data(); }
    int channels() const { return (int) data.size(); }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Renders `input` (all of it) through `source` in blocks of the given lengths (cycled), and
// returns every output channel's signal.
template <typename Renderer>
std::vector<std::vector<float>> renderAll (Renderer& source, const SourceTarget& target, const std::vector<float>& input, int channels,
                                           const std::vector<int>& blockLengths)
{
    std::vector<std::vector<float>> result ((size_t) channels, std::vector<float> (input.size(), 0.0f));
    const int maxBlock = *std::max_element (blockLengths.begin(), blockLengths.end());
    Outputs out (channels, maxBlock);
    size_t pos = 0;

    for (size_t b = 0; pos < input.size(); ++b)
    {
        const int n = (int) std::min ((size_t) blockLengths[b % blockLengths.size()], input.size() - pos);
        out.clear (n);
        source.renderBlock (target, input.data() + pos, out.get(), channels, n);

        for (int m = 0; m < channels; ++m)
            std::copy (out.data[(size_t) m].begin(), out.data[(size_t) m].begin() + n, result[(size_t) m].begin() + (std::ptrdiff_t) pos);

        pos += (size_t) n;
    }

    return result;
}

std::vector<float> sine (int length, double frequency, double amplitude, double fs = 48000.0);

// Block lengths from 1 to maxLength; a quarter of them exactly maxLength, the prepared size.
std::vector<int> randomBlockLengths (std::mt19937& rng, int count, int maxLength);

// An input signal that resembles programme material: a few sines between 40 Hz and 2.5 kHz
// plus noise low-passed at about 1.5 kHz, with a peak near 0.5.
class ProgrammeSignal
{
public:
    explicit ProgrammeSignal (std::uint32_t seed);

    float next();

private:
    struct Partial
    {
        double frequency, phase;
    };
    std::mt19937 rng;
    Partial partials[3];
    double lp1 = 0.0, lp2 = 0.0;
    std::int64_t t = 0;
};
} // namespace sorvane::test
