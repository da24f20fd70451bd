/*
 * Supplies the renderer tests with settings, targets, buffers and input signals. The settings
 * point at the layout they were made from, so the layout must outlive them. PreFilter and
 * ProgrammeSignal carry state from one sample to the next, so a new signal needs a fresh object
 * and its samples in order.
 */
#include "tests/support/RendererHarness.h"

#include "engine/Renderers.h"

#include <atomic>
#include <cmath>

namespace sorvane::test
{
Source::Settings makeSettings (const WFSlayout& layout, float fs, int blockSize)
{
    Source::Settings s;
    s._fsamp = fs;
    s._fsize = blockSize;
    s._delta = 2048;
    s._layout = &layout;
    s.mapOutputs (layout, 1);
    return s;
}

Source::Settings wholeArraySettings (const WFSlayout& layout, float fs, int blockSize)
{
    auto s = makeSettings (layout, fs, blockSize);
    // Replaces the mapping makeSettings made for renderer 1: entries not listed keep -1, the
    // others drive the loudspeaker of their own index.
    s._noutp = (int) layout.channels.size();
    s._cindex.assign (layout.channels.size(), -1);
    for (size_t m = 0; m < layout.channels.size(); ++m)
        if (renderers::isListed (layout.channels[m]))
            s._cindex[m] = (std::int32_t) m;
    return s;
}

void setTarget (SourceTarget& t, float x, float y, float gain)
{
    t.x.store (x, std::memory_order_relaxed);
    t.y.store (y, std::memory_order_relaxed);
    t.gain.store (gain, std::memory_order_relaxed);
}

//==============================================================================
PreFilter::PreFilter (float fs)
    : coefA (10681.1f / fs),
      coefB (coefA * 0.25f),
      coefC (coefB * 0.25f),
      coefLow (314.15f / fs)
{}

void PreFilter::process (float input, float& eq, float& low)
{
    // The tiny offset keeps the filter states from sinking into slow denormal numbers during
    // silence.
    const float x = input + 1e-8f;
    stateB += coefB * (x - stateB);
    stateA += coefA * (x - stateA);
    stateC += coefC * (x - stateC);
    // The weights add up to 0.875, so a constant input settles at an eighth of its level while
    // fast changes pass almost whole.
    eq = x - ((0.25f * stateB + 0.5f * stateA) + 0.125f * stateC);
    stateLow += coefLow * (eq - stateLow);
    low = stateLow;
}

//==============================================================================
Outputs::Outputs (int channels, int size)
    : data ((size_t) channels, std::vector<float> ((size_t) size, 0.0f))
{
    // These pointers hold only as long as no channel's vector is resized.
    for (auto& c : data)
        pointers.push_back (c.data());
}

void Outputs::clear (int n)
{
    for (auto& c : data)
        std::fill (c.begin(), c.begin() + n, 0.0f);
}

//==============================================================================
std::vector<float> sine (int length, double frequency, double amplitude, double fs)
{
    std::vector<float> v ((size_t) length);
    for (int t = 0; t < length; ++t)
        v[(size_t) t] = (float) (amplitude * std::sin (2.0 * pi * frequency * t / fs));
    return v;
}

std::vector<int> randomBlockLengths (std::mt19937& rng, int count, int maxLength)
{
    std::uniform_int_distribution<int> length (1, maxLength);
    std::uniform_real_distribution<double> coin (0.0, 1.0);
    std::vector<int> v;
    for (int i = 0; i < count; ++i)
        v.push_back (coin (rng) < 0.25 ? maxLength : length (rng));
    return v;
}

//==============================================================================
ProgrammeSignal::ProgrammeSignal (std::uint32_t seed)
    : rng (seed)
{
    std::uniform_real_distribution<double> freq (std::log (40.0), std::log (2500.0));
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    // Drawing the logarithm gives each octave the same chance. The braces fix the order of the
    // draws, frequency before phase.
    for (auto& p : partials)
        p = { std::exp (freq (rng)), phase (rng) };
}

float ProgrammeSignal::next()
{
    double v = 0.0;
    for (const auto& p : partials)
        v += 0.08 * std::sin (2.0 * pi * p.frequency * (double) t / 48000.0 + p.phase);
    const double white = std::uniform_real_distribution<double> (-1.0, 1.0) (rng);
    lp1 += 0.18 * (white - lp1);
    // The second stage takes the first one's new value. Three partials of 0.08 and half the noise
    // keep the sum within 0.74.
    lp2 += 0.18 * (lp1 - lp2);
    ++t;
    return (float) (v + 0.5 * lp2);
}
} // namespace sorvane::test
