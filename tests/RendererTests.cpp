// Tests of the source renderer against a plain reference renderer written in this file, plus
// the renderer's edge cases.
//
// Beyond the plain per-block algorithm, the renderer does a few things real hosts need; the
// reference does them too:
// - renderBlock takes the target itself and the number of output channels there are, and
//   renders outputs 0 .. min(_noutp, numOutputs) - 1;
// - the write position advances by the n samples written (not by the prepared block size),
//   and element L of each line is refreshed from element 0 after every block;
// - L is the smallest power of two >= U + _fsize (the longest path plus a whole block);
// - prevRecord is kept as a copy of the record's x, y and gain;
// - outputs whose _cindex entry is -1 get silent record entries (from the driving function).

#include "engine/drivingfunction.h"
#include "engine/source.h"
#include "engine/wfslayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float fs48k = 48000.0f;

//==============================================================================
// Layout: the equivalent of layouts/square-16.xml, built in code. 16 loudspeakers 1 m apart
// on a 4 m square, listed clockwise (y up) from the top left; the array polygon runs through
// the outermost loudspeaker of each side (channels 0, 3, 4, 7, 8, 11, 12, 15).
//
//        0(-1.5,2)  1  2  3(1.5,2)
//   15(-2,1.5)                 4(2,1.5)
//   14                         5
//   13                         6
//   12(-2,-1.5)                7(2,-1.5)
//        11(-1.5,-2) 10  9  8(1.5,-2)
WFSlayout square16()
{
    const float positions[16][2] = {
        { -1.5f, 2.0f }, { -0.5f, 2.0f }, { 0.5f, 2.0f }, { 1.5f, 2.0f },
        { 2.0f, 1.5f }, { 2.0f, 0.5f }, { 2.0f, -0.5f }, { 2.0f, -1.5f },
        { 1.5f, -2.0f }, { 0.5f, -2.0f }, { -0.5f, -2.0f }, { -1.5f, -2.0f },
        { -2.0f, -1.5f }, { -2.0f, -0.5f }, { -2.0f, 0.5f }, { -2.0f, 1.5f },
    };
    const int segmentRefs[] = { 0, 3, 4, 7, 8, 11, 12, 15 };

    WFSlayout layout;

    for (int i = 0; i < 16; ++i)
    {
        SpeakerChannel c;
        c.x = positions[i][0];
        c.y = positions[i][1];
        c.renderer = 1;
        c.port = i + 1;
        layout.channels.push_back (c);
    }

    for (int ref : segmentRefs)
    {
        SpeakerSegment s;
        s.x = positions[ref][0];
        s.y = positions[ref][1];
        layout.segments.push_back (s);
    }

    for (auto [wx, wy] : { std::pair { -3.0f, 3.0f }, { 3.0f, 3.0f }, { 3.0f, -3.0f }, { -3.0f, -3.0f } })
    {
        RoomWall w;
        w.x = wx;
        w.y = wy;
        layout.walls.push_back (w);
    }

    layout.nchannel = 16;
    layout.nsegment = 8;
    layout.speakerDistance = 0.5f;
    layout.maxDistance = 10.0f;
    layout.addDistance = 3.0f;
    layout.computeDerivedGeometry();
    return layout;
}

// The engine settings of one plug-in instance: sample rate, prepared block size, the
// parameter period 2048, the layout and the output mapping of renderer number 1.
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

void setTarget (SourceTarget& t, float x, float y, float gain)
{
    t.x.store (x, std::memory_order_relaxed);
    t.y.store (y, std::memory_order_relaxed);
    t.gain.store (gain, std::memory_order_relaxed);
}

//==============================================================================
// The reference renderer: renderBlock written out step by step, scalar, with the production
// renderer's names. The host-facing additions listed at the top of the file are marked
// "addition" where they occur.
class ReferenceSource
{
public:
    static constexpr int ringSize = 4;
    static constexpr int ringMask = 3;

    struct Summary
    {
        float x = 0.0f, y = 0.0f, gain = 0.0f;
    };

    // Set-up, steps 1 to 4.
    explicit ReferenceSource (const Source::Settings& statics)
        : s (statics)
    {
        // 1. the ring
        ring.assign (ringSize, ParameterRecord {});
        written = read = 0;

        // 2. coefficients
        const float fs = s._fsamp;
        coefA = 10681.1f / fs;
        coefB = coefA * 0.25f;
        coefC = coefA * 0.25f * 0.25f;
        coefLow = 314.15f / fs;

        // 3. line length (addition: it holds the longest path plus a whole block, since a block
        //    is written before it is read)
        const float distance = s._layout != nullptr ? s._layout->maxDistance + s._layout->addDistance : 0.0f;
        const int U = (int) (distance * fs / 343.0f);
        int L = 1;
        while (L < std::max (U + s._fsize, 1))
            L *= 2;
        lineLength = L;
        writePos = 0;

        // 4. everything else starts at zero, Silent, no records
        eqLine.assign ((size_t) L + 1, 0.0f);
        lowLine.assign ((size_t) L + 1, 0.0f);
        outState.assign ((size_t) maxOutputs, Source::OutputState {});
    }

    void renderBlock (const SourceTarget& target, const float* input, float* const* outputs, int numOutputs, int n)
    {
        const int L = lineLength;
        outputCount = std::min (s._noutp, numOutputs); // addition: only the outputs there are

        // 1. Parameter stage: at most one record per block.
        if (written - read < ringSize)
        {
            computeParameterRecord (target.x.load (std::memory_order_relaxed),
                                    target.y.load (std::memory_order_relaxed),
                                    target.gain.load (std::memory_order_relaxed),
                                    s.drivingContext(), ring[(size_t) (written & ringMask)]);
            ++written;
        }

        // 2. Signal stage.
        for (int t = 0; t < n; ++t)
        {
            const float x = input[t] + 1e-8f;
            stateB += coefB * (x - stateB);
            stateA += coefA * (x - stateA);
            stateC += coefC * (x - stateC);
            const float q = x - ((0.25f * stateB + 0.5f * stateA) + 0.125f * stateC);
            stateLow += coefLow * (q - stateLow);
            eqLine[(size_t) ((writePos + t) & (L - 1))] = q; // addition: the block may wrap
            lowLine[(size_t) ((writePos + t) & (L - 1))] = stateLow;
        }
        // addition: element L is refreshed after every block (not only when writePos is 0)
        eqLine[(size_t) L] = eqLine[0];
        lowLine[(size_t) L] = lowLine[0];

        // 3. Mixing stage.
        int k = 0;
        int R = n;
        while (R > 0)
        {
            if (rampLeft == 0)
            {
                schedule();
                continue;
            }

            const int c = std::min (rampLeft, R);
            renderChunk (outputs, k, c);
            rampLeft -= c;
            R -= c;
            k += c;

            if (rampLeft == 0)
            {
                // the ramp ends
                hasPrevRecord = curRecord != nullptr;
                if (curRecord != nullptr)
                {
                    prevRecord = { curRecord->x, curRecord->y, curRecord->gain };
                    ++read;
                }
                curRecord = nullptr;
            }
        }

        // 4. addition: advance by the samples written, not by the prepared block size
        writePos = (writePos + n) & (L - 1);
    }

    const Source::Settings& s;
    std::vector<ParameterRecord> ring;
    int written = 0, read = 0;
    float coefA = 0, coefB = 0, coefC = 0, coefLow = 0;
    float stateA = 0, stateB = 0, stateC = 0, stateLow = 0;
    int lineLength = 0;
    int writePos = 0;
    std::vector<Source::OutputState> outState;
    bool hasPrevRecord = false;
    Summary prevRecord;
    const ParameterRecord* curRecord = nullptr;
    int rampLeft = 0;
    int rampMode = Source::Silent;
    std::vector<float> eqLine, lowLine;
    int outputCount = 0;

private:
    void schedule()
    {
        if (read < written)
        {
            // 1. a record is waiting
            curRecord = &ring[(size_t) (read & ringMask)];
            rampLeft = s._delta / 2;

            if (! hasPrevRecord)
            {
                // 2.
                rampMode = Source::GainRamp;
            }
            else
            {
                // 3.
                rampMode = Source::FullRamp;
                if (std::hypot (curRecord->x - prevRecord.x, curRecord->y - prevRecord.y) < 0.001f)
                {
                    rampMode = Source::GainRamp;
                    if (prevRecord.gain >= 0.99f * curRecord->gain && curRecord->gain >= 0.99f * prevRecord.gain)
                        rampMode = Source::Hold;
                }
            }
        }
        else
        {
            // 4. nothing waiting
            rampLeft = s._delta;
            rampMode = hasPrevRecord ? Source::GainRamp : Source::Silent;
        }
    }

    // Position in the lines of block sample k + t, minus a delay, modulo L.
    std::size_t linePos (int k, int t, std::int64_t delay) const
    {
        const std::int64_t W = (std::int64_t) writePos + k + t;
        return (std::size_t) ((W - delay) & (std::int64_t) (lineLength - 1));
    }

    void renderChunk (float* const* outputs, int k, int c)
    {
        if (rampMode == Source::Silent)
            return;

        const float f = (float) c / (float) rampLeft; // before the subtraction

        for (int m = 0; m < outputCount; ++m)
        {
            float* out = outputs[m];
            auto& state = outState[(size_t) m];

            if (rampMode == Source::Hold)
            {
                const auto& entry = curRecord->out[(size_t) m];
                state.delay = (float) entry.delay;
                state.gainEq = entry.gainEq;
                state.gainLow = entry.gainLow;

                for (int t = 0; t < c; ++t)
                {
                    const auto p = linePos (k, t, entry.delay);
                    out[k + t] += eqLine[p] * entry.gainEq + lowLine[p] * entry.gainLow;
                }
                continue;
            }

            // GainRamp and FullRamp: gains move by the fraction f of what is left, towards the
            // record's or (no record) towards zero.
            const float oldEq = state.gainEq;
            const float oldLow = state.gainLow;
            const float deltaEq = ((curRecord != nullptr ? curRecord->out[(size_t) m].gainEq : 0.0f) - oldEq) * f;
            const float deltaLow = ((curRecord != nullptr ? curRecord->out[(size_t) m].gainLow : 0.0f) - oldLow) * f;
            state.gainEq = oldEq + deltaEq;
            state.gainLow = oldLow + deltaLow;

            if (rampMode == Source::GainRamp)
            {
                if (curRecord != nullptr)
                    state.delay = (float) curRecord->out[(size_t) m].delay;

                const auto d = (std::int64_t) state.delay; // truncated toward zero

                for (int t = 0; t < c; ++t)
                {
                    const auto p = linePos (k, t, d);
                    const float gEq = oldEq + (float) t * deltaEq / (float) c;
                    const float gLow = oldLow + (float) t * deltaLow / (float) c;
                    out[k + t] += eqLine[p] * gEq + lowLine[p] * gLow;
                }
                continue;
            }

            // FullRamp
            const float D0 = state.delay;
            const float deltaD = ((float) curRecord->out[(size_t) m].delay - D0) * f;
            state.delay = D0 + deltaD;

            // D = D0 + t × ΔD / c = whole + phi, advanced incrementally per sample. The
            // increment is accumulated in double so that the reference adds no drift of its
            // own; the normalisation loops also cope with a delay that moves by more than one
            // sample per sample.
            std::int64_t whole = (std::int64_t) std::floor (D0);
            double phi = (double) D0 - (double) whole;
            const double phiStep = (double) deltaD / (double) c;

            for (int t = 0; t < c; ++t)
            {
                const auto p = linePos (k, t, whole + 1);
                const float ph = (float) phi;
                const float e = eqLine[p] * ph + eqLine[p + 1] * (1.0f - ph);
                const float l = lowLine[p] * ph + lowLine[p + 1] * (1.0f - ph);
                const float gEq = oldEq + (float) t * deltaEq / (float) c;
                const float gLow = oldLow + (float) t * deltaLow / (float) c;
                out[k + t] += e * gEq + l * gLow;

                phi += phiStep;
                while (phi >= 1.0)
                {
                    phi -= 1.0;
                    ++whole;
                }
                while (phi < 0.0)
                {
                    phi += 1.0;
                    --whole;
                }
            }
        }
    }
};

//==============================================================================
// Helpers shared by the tests.

// The pre-filter of the signal stage on its own (in float, as the renderer computes it), for
// tests that need the history of the equalised signal and its low-passed copy.
struct PreFilter
{
    explicit PreFilter (float fs)
        : coefA (10681.1f / fs), coefB (coefA * 0.25f), coefC (coefB * 0.25f), coefLow (314.15f / fs)
    {
    }

    void process (float input, float& eq, float& low)
    {
        const float x = input + 1e-8f;
        stateB += coefB * (x - stateB);
        stateA += coefA * (x - stateA);
        stateC += coefC * (x - stateC);
        eq = x - ((0.25f * stateB + 0.5f * stateA) + 0.125f * stateC);
        stateLow += coefLow * (eq - stateLow);
        low = stateLow;
    }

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
    Outputs (int channels, int size)
        : data ((size_t) channels, std::vector<float> ((size_t) size, 0.0f))
    {
        for (auto& c : data)
            pointers.push_back (c.data());
    }

    void clear (int n)
    {
        for (auto& c : data)
            std::fill (c.begin(), c.begin() + n, 0.0f);
    }

    float* const* get() { return pointers.data(); }
    int channels() const { return (int) data.size(); }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Renders `input` (all of it) through `source` in blocks of the given lengths (cycled), and
// returns every output channel's signal.
template <typename Renderer>
std::vector<std::vector<float>> renderAll (Renderer& source, const SourceTarget& target, const std::vector<float>& input,
                                           int channels, const std::vector<int>& blockLengths)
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

std::vector<float> sine (int length, double frequency, double amplitude, double fs = 48000.0)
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
// Random automation for the long render: each source alternates between standing still
// and travelling to a destination that lies alternately inside and outside the array (so it
// crosses the array again and again), at speeds up to 6 m/s; at phase changes the gain
// sometimes jumps, sometimes changes by under 1 %, sometimes goes to 0 (muted).
class Automation
{
public:
    explicit Automation (std::uint32_t seed)
        : rng (seed)
    {
        x = uniform (-5.0f, 5.0f);
        y = uniform (-5.0f, 5.0f);
        gain = uniform (0.1f, 1.0f);
    }

    // Advances by n samples and stores the result in the target.
    void advance (int n, SourceTarget& target)
    {
        if (samplesLeft <= 0)
            nextPhase();

        if (moving)
        {
            const float dx = destX - x, dy = destY - y;
            const float dist = std::hypot (dx, dy);
            const float step = speed * (float) n / fs48k;

            if (dist <= step)
            {
                x = destX;
                y = destY;
                samplesLeft = 0; // arrived
            }
            else
            {
                x += dx / dist * step;
                y += dy / dist * step;
            }

            if (gainDrift != 0.0f)
                gain = std::clamp (gain * std::pow (gainDrift, (float) n / fs48k), 0.0f, 1.0f);
        }

        samplesLeft -= n;
        setTarget (target, x, y, gain);
        insideVisited |= std::max (std::abs (x), std::abs (y)) < 1.5f;
        outsideVisited |= std::max (std::abs (x), std::abs (y)) > 2.5f;
    }

    float x, y, gain;
    bool insideVisited = false, outsideVisited = false;

private:
    float uniform (float a, float b) { return std::uniform_real_distribution<float> (a, b) (rng); }

    void nextPhase()
    {
        moving = uniform (0.0f, 1.0f) < 0.6f;
        samplesLeft = (int) uniform (0.05f * fs48k, 1.0f * fs48k);
        gainDrift = 0.0f;

        if (moving)
        {
            nextInside = ! nextInside;
            const float extent = nextInside ? 1.9f : 5.0f;
            do
            {
                destX = uniform (-extent, extent);
                destY = uniform (-extent, extent);
            } while (! nextInside && std::max (std::abs (destX), std::abs (destY)) < 2.3f);
            speed = uniform (0.3f, 6.0f);
            samplesLeft = std::numeric_limits<int>::max(); // until arrival
            if (uniform (0.0f, 1.0f) < 0.3f)
                gainDrift = uniform (0.25f, 4.0f); // a gain glide (factor per second)
        }

        const float r = uniform (0.0f, 1.0f);
        if (r < 0.15f)
            gain = uniform (0.05f, 1.0f); // a jump
        else if (r < 0.3f)
            gain *= uniform (0.995f, 1.005f); // within the 1 % that keeps Hold
        else if (r < 0.35f)
            gain = 0.0f; // muted
        else if (r < 0.4f && gain == 0.0f)
            gain = 0.5f;
    }

    std::mt19937 rng;
    bool moving = false;
    bool nextInside = false;
    int samplesLeft = 0;
    float destX = 0, destY = 0, speed = 1;
    float gainDrift = 0.0f;
};

// An input signal that resembles programme material: a few sines between 40 Hz and 2.5 kHz
// plus noise low-passed at about 1.5 kHz, with a peak near 0.5.
class ProgrammeSignal
{
public:
    explicit ProgrammeSignal (std::uint32_t seed)
        : rng (seed)
    {
        std::uniform_real_distribution<double> freq (std::log (40.0), std::log (2500.0));
        std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
        for (auto& p : partials)
            p = { std::exp (freq (rng)), phase (rng) };
    }

    float next()
    {
        double v = 0.0;
        for (const auto& p : partials)
            v += 0.08 * std::sin (2.0 * pi * p.frequency * (double) t / 48000.0 + p.phase);
        const double white = std::uniform_real_distribution<double> (-1.0, 1.0) (rng);
        lp1 += 0.18 * (white - lp1);
        lp2 += 0.18 * (lp1 - lp2);
        ++t;
        return (float) (v + 0.5 * lp2);
    }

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

//==============================================================================
// 2. The long render: production against the reference.
TEST (Renderer, MatchesReferenceUnderRandomAutomationAndBlockLengths)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    ASSERT_EQ (settings._noutp, 16);

    constexpr int numSources = 4;
    constexpr int numOutputs = 16;
    constexpr int totalSamples = 20 * 48000;
    constexpr int frame = 1024;
    constexpr int numFrames = totalSamples / frame + 1;

    std::vector<std::unique_ptr<Source>> production;
    std::vector<std::unique_ptr<ReferenceSource>> reference;
    std::vector<Automation> automation;
    std::vector<ProgrammeSignal> signal;
    std::vector<SourceTarget> targets (numSources);

    for (int i = 0; i < numSources; ++i)
    {
        production.push_back (std::make_unique<Source> (settings));
        reference.push_back (std::make_unique<ReferenceSource> (settings));
        automation.emplace_back (1000u + (std::uint32_t) i);
        signal.emplace_back (2000u + (std::uint32_t) i);
        ASSERT_EQ (production.back()->lineLength, 4096);
        ASSERT_EQ (reference.back()->lineLength, 4096);
    }

    Outputs prodOut (numOutputs, 512), refOut (numOutputs, 512);
    std::vector<std::vector<float>> inputs (numSources, std::vector<float> (512));

    // Per channel and 1024-sample frame: the reference's peak and the largest difference.
    std::vector<std::vector<float>> framePeak (numOutputs, std::vector<float> (numFrames, 0.0f));
    std::vector<std::vector<float>> frameError (numOutputs, std::vector<float> (numFrames, 0.0f));
    std::vector<std::vector<int>> frameErrorAt (numOutputs, std::vector<int> (numFrames, 0));

    std::mt19937 rng (77);
    std::uniform_int_distribution<int> anyLength (1, 512);
    std::uniform_real_distribution<double> coin (0.0, 1.0);
    int modeSeen[4] = {};
    int blocks = 0;
    int stateMismatches = 0;

    for (int pos = 0; pos < totalSamples; ++blocks)
    {
        // A quarter of the blocks are exactly the prepared size; some stretches use tiny blocks.
        int n = coin (rng) < 0.25 ? 512 : anyLength (rng);
        if ((pos / 48000) % 5 == 3)
            n = std::min (n, 1 + (int) (coin (rng) * 16));
        n = std::min (n, totalSamples - pos);

        for (int i = 0; i < numSources; ++i)
        {
            automation[(size_t) i].advance (n, targets[(size_t) i]);
            for (int t = 0; t < n; ++t)
                inputs[(size_t) i][(size_t) t] = signal[(size_t) i].next();
        }

        prodOut.clear (n);
        refOut.clear (n);

        for (int i = 0; i < numSources; ++i)
        {
            production[(size_t) i]->renderBlock (targets[(size_t) i], inputs[(size_t) i].data(), prodOut.get(), numOutputs, n);
            reference[(size_t) i]->renderBlock (targets[(size_t) i], inputs[(size_t) i].data(), refOut.get(), numOutputs, n);
        }

        // The scheduling state must agree exactly, the applied values closely.
        for (int i = 0; i < numSources && stateMismatches < 5; ++i)
        {
            const auto& p = *production[(size_t) i];
            const auto& r = *reference[(size_t) i];
            ++modeSeen[p.rampMode];
            std::ostringstream where;
            where << "source " << i << " block " << blocks << " (samples " << pos << " .. " << pos + n - 1 << ")";

            const bool same = p.rampMode == r.rampMode && p.rampLeft == r.rampLeft && p.read == r.read
                              && p.written == r.written && p.writePos == r.writePos && p.hasPrevRecord == r.hasPrevRecord
                              && (p.curRecord == nullptr) == (r.curRecord == nullptr);
            EXPECT_TRUE (same) << where.str() << ": mode " << p.rampMode << "/" << r.rampMode << " rampLeft "
                               << p.rampLeft << "/" << r.rampLeft << " read " << p.read << "/" << r.read << " written "
                               << p.written << "/" << r.written << " writePos " << p.writePos << "/" << r.writePos;
            stateMismatches += same ? 0 : 1;

            for (int m = 0; m < numOutputs; ++m)
            {
                const auto& ps = p.outState[(size_t) m];
                const auto& rs = r.outState[(size_t) m];
                const bool close = std::abs (ps.delay - rs.delay) <= 1e-3f
                                   && std::abs (ps.gainEq - rs.gainEq) <= 1e-6f * std::max (1.0f, std::abs (rs.gainEq))
                                   && std::abs (ps.gainLow - rs.gainLow) <= 1e-6f * std::max (1.0f, std::abs (rs.gainLow));
                if (! close && stateMismatches < 5)
                {
                    ADD_FAILURE() << where.str() << " output " << m << ": outState delay/gainEq/gainLow " << ps.delay << "/"
                                  << ps.gainEq << "/" << ps.gainLow << " reference " << rs.delay << "/" << rs.gainEq << "/"
                                  << rs.gainLow;
                    ++stateMismatches;
                }
            }
        }

        for (int m = 0; m < numOutputs; ++m)
        {
            for (int t = 0; t < n; ++t)
            {
                const float pv = prodOut.data[(size_t) m][(size_t) t];
                const float rv = refOut.data[(size_t) m][(size_t) t];
                const int f = (pos + t) / frame;
                ASSERT_TRUE (std::isfinite (pv)) << "output " << m << " sample " << pos + t;
                framePeak[(size_t) m][(size_t) f] = std::max (framePeak[(size_t) m][(size_t) f], std::abs (rv));
                if (std::abs (pv - rv) > frameError[(size_t) m][(size_t) f])
                {
                    frameError[(size_t) m][(size_t) f] = std::abs (pv - rv);
                    frameErrorAt[(size_t) m][(size_t) f] = pos + t;
                }
            }
        }

        pos += n;
    }

    // Criterion. Each output sample must be within 1e-5 of the level that output has around
    // that moment: the peak of the reference output over the sample's 1024-sample frame and
    // its two neighbours, with an absolute floor of 1e-7 where that is (near) silent.
    // - Relative to a level, not to the sample itself: outputs cross zero, where any relative
    //   comparison fails, and what matters is the error against what is being played.
    // - A local level (not the peak of the whole render): a source passing close to a
    //   loudspeaker drives that output's gains up by orders of magnitude for a moment, which
    //   would make a whole-render peak a meaningless yardstick for the rest of the render.
    // - 1e-5 (-100 dB) leaves room for float rounding in a different order of operations
    //   (vectorised kernels, fused multiply-adds) and for the float precision of the delays
    //   in FullRamp (a delay near 1800 samples holds about 1e-4 sample, so an interpolated
    //   read may differ by 1e-4 of the signal's change per sample), while any real difference
    //   of scheduling, delay, gain or interpolation shows up at 1e-3 or more. Measured: the
    //   largest difference is about 3 % of this tolerance with this programme signal, and
    //   about 25 % with white noise as input.
    // - 1e-7 absolute covers frames where the output is silent or faded to almost nothing.
    float worstRatio = 0.0f;
    int failures = 0;

    for (int m = 0; m < numOutputs; ++m)
    {
        for (int f = 0; f < numFrames; ++f)
        {
            float level = framePeak[(size_t) m][(size_t) f];
            if (f > 0)
                level = std::max (level, framePeak[(size_t) m][(size_t) f - 1]);
            if (f + 1 < numFrames)
                level = std::max (level, framePeak[(size_t) m][(size_t) f + 1]);

            const float tolerance = std::max (1e-5f * level, 1e-7f);
            const float error = frameError[(size_t) m][(size_t) f];
            worstRatio = std::max (worstRatio, error / tolerance);

            if (error > tolerance && failures++ < 10)
                ADD_FAILURE() << "output " << m << " sample " << frameErrorAt[(size_t) m][(size_t) f] << ": differs by "
                              << error << ", local level " << level;
        }
    }

    RecordProperty ("worstErrorOverTolerance", std::to_string (worstRatio));
    std::cout << "[          ] worst error / tolerance: " << worstRatio << std::endl;

    // The render covered what it was meant to.
    EXPECT_GT (modeSeen[Source::Hold], 0);
    EXPECT_GT (modeSeen[Source::GainRamp], 0);
    EXPECT_GT (modeSeen[Source::FullRamp], 0);
    for (const auto& a : automation)
    {
        EXPECT_TRUE (a.insideVisited);
        EXPECT_TRUE (a.outsideVisited);
    }
}

//==============================================================================
// 3a. A static source with constant gain is in Hold after its first ramp; its outputs are
// integer-delayed copies of the equalised signal and its low-passed copy, times constant gains.
struct StaticRow
{
    const char* what;
    float x, y, gain;
};

const StaticRow staticRows[] = {
    { "outside, behind the top side", 0.3f, 4.5f, 0.7f },
    { "outside, beyond a corner", -4.0f, -3.5f, 1.0f },
    { "in the transition zone", 1.9f, 0.2f, 0.5f },
    { "focused, inside", 0.4f, -1.0f, 0.8f },
};

TEST (Renderer, StaticSourceIsHeldWithIntegerDelaysAndConstantGains)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);

    for (const auto& row : staticRows)
    {
        SCOPED_TRACE (row.what);
        Source source (settings);
        SourceTarget target;
        setTarget (target, row.x, row.y, row.gain);

        ParameterRecord record;
        computeParameterRecord (row.x, row.y, row.gain, settings.drivingContext(), record);

        ProgrammeSignal signal (5);
        PreFilter filter (fs48k);
        std::vector<float> eqHistory, lowHistory;
        std::mt19937 rng (9);
        const auto lengths = randomBlockLengths (rng, 400, 512);
        Outputs out (16, 512);
        int pos = 0;
        int holdBlocks = 0;
        float maxDiff = 0.0f, peak = 0.0f;

        for (int n : lengths)
        {
            std::vector<float> input ((size_t) n);
            for (auto& v : input)
            {
                v = signal.next();
                float e, l;
                filter.process (v, e, l);
                eqHistory.push_back (e);
                lowHistory.push_back (l);
            }

            out.clear (n);
            source.renderBlock (target, input.data(), out.get(), 16, n);

            if (pos + n > 1024 + 1) // past the first (fade-in) ramp and rescheduled
            {
                ASSERT_EQ (source.rampMode, Source::Hold) << "block at " << pos;
                ++holdBlocks;
            }

            for (int t = 0; t < n; ++t)
            {
                const int T = pos + t;
                if (T < 1024)
                    continue;

                for (int m = 0; m < 16; ++m)
                {
                    const auto& entry = record.out[(size_t) m];
                    ASSERT_LE (entry.delay + 512, source.lineLength); // the line still holds the sample read
                    // A negative delay (a focused source nearer than addDistance to this
                    // loudspeaker) reads the line modulo its length: the sample written one line
                    // length earlier. Before the first input sample the line holds silence.
                    int from = T - entry.delay;
                    while (from >= pos + n)
                        from -= source.lineLength;
                    const float expected = from < 0 ? 0.0f : eqHistory[(size_t) from] * entry.gainEq + lowHistory[(size_t) from] * entry.gainLow;
                    const float actual = out.data[(size_t) m][(size_t) t];
                    maxDiff = std::max (maxDiff, std::abs (actual - expected));
                    peak = std::max (peak, std::abs (expected));
                }
            }

            pos += n;
        }

        EXPECT_GT (holdBlocks, 300);
        EXPECT_GT (peak, 0.0f);
        // Integer delays and constant gains: the same products, so equal up to rounding.
        EXPECT_LE (maxDiff, 1e-6f * peak) << "peak " << peak;

        // The applied state is the record's.
        for (int m = 0; m < 16; ++m)
        {
            EXPECT_EQ (source.outState[(size_t) m].delay, (float) record.out[(size_t) m].delay);
            EXPECT_EQ (source.outState[(size_t) m].gainEq, record.out[(size_t) m].gainEq);
            EXPECT_EQ (source.outState[(size_t) m].gainLow, record.out[(size_t) m].gainLow);
        }
    }
}

//==============================================================================
// 3b. The ramp mode chosen for a record, against the previous record.
struct ModeRow
{
    const char* what;
    float dx, dy, gainFactor;
    Source::RampMode expected;
};

const ModeRow modeRows[] = {
    { "gain +0.5 %", 0.0f, 0.0f, 1.005f, Source::Hold },
    { "gain -0.5 %", 0.0f, 0.0f, 0.995f, Source::Hold },
    { "gain +2 %", 0.0f, 0.0f, 1.02f, Source::GainRamp },
    { "gain -2 %", 0.0f, 0.0f, 0.98f, Source::GainRamp },
    { "move 0.5 mm", 0.0005f, 0.0f, 1.0f, Source::Hold },
    { "move 0.5 mm diagonally", 0.00035f, -0.00035f, 1.0f, Source::Hold },
    { "move 0.5 mm and gain +2 %", 0.0f, 0.0005f, 1.02f, Source::GainRamp },
    { "move 0.5 mm and gain +0.5 %", 0.0f, 0.0005f, 1.005f, Source::Hold },
    { "move 2 mm", 0.002f, 0.0f, 1.0f, Source::FullRamp },
    { "move 2 mm diagonally", -0.0015f, 0.0015f, 1.0f, Source::FullRamp },
    { "move 2 mm and gain +0.5 %", 0.0f, 0.002f, 1.005f, Source::FullRamp },
};

TEST (Renderer, RampModeFollowsChangeOfPositionAndGain)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    const float x0 = 1.0f, y0 = 4.0f, g0 = 0.5f;

    for (const auto& row : modeRows)
    {
        SCOPED_TRACE (row.what);
        Source source (settings);
        SourceTarget target;
        setTarget (target, x0, y0, g0);
        const auto input = sine (512, 440.0, 0.5);
        Outputs out (16, 512);

        // Settle: the fade-in, then Hold.
        for (int b = 0; b < 10; ++b)
            source.renderBlock (target, input.data(), out.get(), 16, 512);
        ASSERT_EQ (source.rampMode, Source::Hold);

        const float x1 = x0 + row.dx, y1 = y0 + row.dy, g1 = g0 * row.gainFactor;
        setTarget (target, x1, y1, g1);

        // Render until the first record of the new target is being ramped towards.
        bool reached = false;
        for (int b = 0; b < 20 && ! reached; ++b)
        {
            source.renderBlock (target, input.data(), out.get(), 16, 512);
            const auto* cur = source.curRecord;
            reached = cur != nullptr && cur->x == x1 && cur->y == y1 && cur->gain == g1 * 0.2f;
        }
        ASSERT_TRUE (reached);
        ASSERT_TRUE (source.hasPrevRecord);
        EXPECT_EQ (source.prevRecord.x, x0);
        EXPECT_EQ (source.prevRecord.y, y0);
        EXPECT_EQ (source.prevRecord.gain, g0 * 0.2f);
        EXPECT_EQ (source.rampMode, row.expected);

        // The next record of the same target is held.
        for (int b = 0; b < 2; ++b)
            source.renderBlock (target, input.data(), out.get(), 16, 512);
        EXPECT_EQ (source.rampMode, Source::Hold);
    }
}

//==============================================================================
// 3c. Line lengths.
struct LineRow
{
    float fs;
    int blockSize;
    float maxDistance, addDistance;
    int expectedU, expectedL;
};

const LineRow lineRows[] = {
    { 48000.0f, 512, 17.0f, 3.0f, 2798, 4096 },
    { 48000.0f, 512, 10.0f, 3.0f, 1819, 4096 }, // square-16: 1819 + 512 does not fit 2048
    { 48000.0f, 4096, 17.0f, 3.0f, 2798, 8192 },
    { 48000.0f, 8192, 17.0f, 3.0f, 2798, 16384 },
    { 44100.0f, 256, 10.0f, 3.0f, 1671, 2048 },
    { 96000.0f, 64, 10.0f, 3.0f, 3638, 4096 },
    { 48000.0f, 512, 0.0f, 0.0f, 0, 512 },
};

TEST (Renderer, LineLengthIsAPowerOfTwoHoldingTheLongestPathAndABlock)
{
    for (const auto& row : lineRows)
    {
        SCOPED_TRACE ("fs " + std::to_string (row.fs) + " block " + std::to_string (row.blockSize) + " distance "
                      + std::to_string (row.maxDistance + row.addDistance));
        auto layout = square16();
        layout.maxDistance = row.maxDistance;
        layout.addDistance = row.addDistance;
        const auto settings = makeSettings (layout, row.fs, row.blockSize);

        EXPECT_EQ ((int) ((row.maxDistance + row.addDistance) * row.fs / 343.0f), row.expectedU);
        EXPECT_EQ (Source::lineLengthFor (settings), row.expectedL);

        Source source (settings);
        EXPECT_EQ (source.lineLength, row.expectedL);
        EXPECT_EQ (source.eqLine.size(), (size_t) row.expectedL + 1);
        EXPECT_EQ (source.lowLine.size(), (size_t) row.expectedL + 1);
        EXPECT_EQ (ReferenceSource (settings).lineLength, row.expectedL);

        // The rest of the set-up.
        EXPECT_EQ (source.written, 0);
        EXPECT_EQ (source.read, 0);
        EXPECT_EQ (source.writePos, 0);
        EXPECT_EQ (source.rampLeft, 0);
        EXPECT_EQ (source.rampMode, Source::Silent);
        EXPECT_FALSE (source.hasPrevRecord);
        EXPECT_EQ (source.curRecord, nullptr);
        EXPECT_FLOAT_EQ (source.coefA, 10681.1f / row.fs);
        EXPECT_FLOAT_EQ (source.coefB, 10681.1f / row.fs * 0.25f);
        EXPECT_FLOAT_EQ (source.coefC, 10681.1f / row.fs * 0.0625f);
        EXPECT_FLOAT_EQ (source.coefLow, 314.15f / row.fs);
    }
}

//==============================================================================
// 3d. After set-up the first 1024 samples fade in, linearly from 0, at the record's delays.
TEST (Renderer, FirstRecordFadesInOver1024Samples)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    const float x = -0.6f, y = 3.2f, g = 0.9f;

    for (int blockSize : { 512, 256, 100, 1 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        Source source (settings);
        SourceTarget target;
        setTarget (target, x, y, g);
        ParameterRecord record;
        computeParameterRecord (x, y, g, settings.drivingContext(), record);

        const auto input = sine (3000, 700.0, 0.5);
        const auto history = filterWhole (input);
        const auto& eqHistory = history.eq;
        const auto& lowHistory = history.low;

        const auto out = renderAll (source, target, input, 16, { blockSize });

        float peak = 0.0f, maxDiff = 0.0f;
        for (int m = 0; m < 16; ++m)
        {
            const auto& entry = record.out[(size_t) m];
            for (int T = 0; T < 2048; ++T)
            {
                const float ramp = std::min (1.0f, (float) T / 1024.0f);
                const int from = T - entry.delay;
                const float expected = from < 0 ? 0.0f
                                                : (eqHistory[(size_t) from] * entry.gainEq + lowHistory[(size_t) from] * entry.gainLow) * ramp;
                maxDiff = std::max (maxDiff, std::abs (out[(size_t) m][(size_t) T] - expected));
                peak = std::max (peak, std::abs (expected));
            }
        }

        EXPECT_GT (peak, 0.0f);
        // The fade's gains are the state moved by c / rampLeft of what is left, chunk after
        // chunk, in float: with blocks of one sample that is 1024 roundings, a few 1e-6.
        EXPECT_LE (maxDiff, 1e-5f * peak);
        EXPECT_EQ (source.rampMode, Source::Hold);
    }
}

// With the ring empty the source fades out over 2048 samples, then stays silent until a
// record arrives. Blocks of 4096 samples (a prepared size the host may choose) produce one
// record per block but consume one per 1024 samples, so the ring runs empty in the natural
// course of rendering: fade in 0 .. 1023, fade out 1024 .. 3071, silent 3072 .. 4095 and
// (the silent period lasting 2048) 4096 .. 5119, fade in of the next record from 5120.
TEST (Renderer, EmptyRingFadesOutOver2048SamplesThenStaysSilent)
{
    auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 4096);
    const float x = 2.5f, y = -3.0f, g = 1.0f;

    Source source (settings);
    ASSERT_EQ (source.lineLength, 8192); // 1819 + 4096 samples
    SourceTarget target;
    setTarget (target, x, y, g);
    ParameterRecord record;
    computeParameterRecord (x, y, g, settings.drivingContext(), record);

    const auto input = sine (4096 * 2, 300.0, 0.5);
    const auto history = filterWhole (input);
    const auto& eqHistory = history.eq;
    const auto& lowHistory = history.low;

    Outputs out (16, 4096);
    std::vector<std::vector<float>> result (16);

    source.renderBlock (target, input.data(), out.get(), 16, 4096);
    for (int m = 0; m < 16; ++m)
        result[(size_t) m].assign (out.data[(size_t) m].begin(), out.data[(size_t) m].end());

    // After the first block: one record consumed, none waiting, in the silent period.
    EXPECT_EQ (source.written, 1);
    EXPECT_EQ (source.read, 1);
    EXPECT_EQ (source.rampMode, Source::Silent);
    EXPECT_EQ (source.rampLeft, 1024);
    EXPECT_FALSE (source.hasPrevRecord);
    for (int m = 0; m < 16; ++m)
    {
        EXPECT_EQ (source.outState[(size_t) m].gainEq, 0.0f);
        EXPECT_EQ (source.outState[(size_t) m].gainLow, 0.0f);
        // the delay stays where the record put it
        EXPECT_EQ (source.outState[(size_t) m].delay, (float) record.out[(size_t) m].delay);
    }

    out.clear (4096);
    source.renderBlock (target, input.data() + 4096, out.get(), 16, 4096);
    for (int m = 0; m < 16; ++m)
        result[(size_t) m].insert (result[(size_t) m].end(), out.data[(size_t) m].begin(), out.data[(size_t) m].end());

    // The gain envelope: up over 1024, down over 2048, 2048 of silence, up again.
    auto envelope = [] (int T) {
        if (T < 1024)
            return (float) T / 1024.0f;
        if (T < 3072)
            return 1.0f - (float) (T - 1024) / 2048.0f;
        if (T < 5120)
            return 0.0f;
        if (T < 6144)
            return (float) (T - 5120) / 1024.0f;
        return 1.0f - (float) (T - 6144) / 2048.0f;
    };

    float peak = 0.0f, maxDiff = 0.0f;
    for (int m = 0; m < 16; ++m)
    {
        const auto& entry = record.out[(size_t) m];
        for (int T = 0; T < 8192; ++T)
        {
            const int from = T - entry.delay;
            const float expected = from < 0 ? 0.0f
                                            : (eqHistory[(size_t) from] * entry.gainEq + lowHistory[(size_t) from] * entry.gainLow) * envelope (T);
            const float actual = result[(size_t) m][(size_t) T];
            maxDiff = std::max (maxDiff, std::abs (actual - expected));
            peak = std::max (peak, std::abs (expected));
            if (T >= 3072 && T < 5120)
            {
                ASSERT_EQ (actual, 0.0f) << "output " << m << " sample " << T;
            }
        }
    }

    EXPECT_GT (peak, 0.0f);
    EXPECT_LE (maxDiff, 1e-6f * peak);
}

// With blocks of at most 1024 samples the ring stays full: the record being ramped towards
// and three waiting.
TEST (Renderer, RingStaysFullWithShortBlocks)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    Source source (settings);
    SourceTarget target;
    setTarget (target, 0.0f, 5.0f, 1.0f);
    const auto input = sine (512, 440.0, 0.5);
    Outputs out (16, 512);
    std::mt19937 rng (3);

    int pos = 0;
    for (int n : randomBlockLengths (rng, 300, 512))
    {
        const int readBefore = source.read;
        source.renderBlock (target, input.data(), out.get(), 16, n);
        pos += n;
        // Full after the parameter stage; one less when a ramp ended (and handed its slot
        // back) later in the same block. Never less.
        if (pos > 4 * 512)
        {
            ASSERT_EQ (source.written - source.read, Source::ringSize - (source.read - readBefore)) << "at " << pos;
        }
        ASSERT_LE (source.read - readBefore, 1);
        ASSERT_NE (source.rampMode, Source::Silent) << "at " << pos;
        ASSERT_TRUE (source.hasPrevRecord || source.curRecord != nullptr) << "at " << pos;
    }
}

//==============================================================================
// 3e. A ramp of 1024 samples split over blocks of 64: sixteen chunks, each moving the state
// by its share of what is left, together one straight line that ends exactly on the record.
TEST (Renderer, RampSplitOverBlocksOf64IsOneStraightLineEndingOnTheRecord)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 64);
    const float xA = 0.5f, yA = 4.0f, xB = 0.8f, yB = 3.7f, g = 0.8f;

    ParameterRecord recA, recB;
    computeParameterRecord (xA, yA, g, settings.drivingContext(), recA);
    computeParameterRecord (xB, yB, g, settings.drivingContext(), recB);

    Source source (settings);
    SourceTarget target;
    setTarget (target, xA, yA, g);

    // A low sine, so that the float precision of a delay near 1000 samples does not matter.
    const auto input = sine (48000, 150.0, 0.5);
    const auto history = filterWhole<double> (input);
    const auto& eqHistory = history.eq;
    const auto& lowHistory = history.low;

    Outputs out (16, 64);
    int pos = 0;
    auto block = [&] {
        out.clear (64);
        source.renderBlock (target, input.data() + pos, out.get(), 16, 64);
        pos += 64;
    };

    for (int b = 0; b < 64; ++b)
        block();
    ASSERT_EQ (source.rampMode, Source::Hold);

    setTarget (target, xB, yB, g);
    for (int b = 0; b < 200 && ! (source.curRecord != nullptr && source.curRecord->x == xB); ++b)
        block();
    ASSERT_NE (source.curRecord, nullptr);
    ASSERT_EQ (source.curRecord->x, xB);
    ASSERT_EQ (source.rampMode, Source::FullRamp);
    ASSERT_EQ (source.rampLeft, 1024 - 64);
    const int rampStart = pos - 64;
    ASSERT_EQ (rampStart % 1024, 0);

    // The first chunk has been rendered; check this block and the fifteen that follow.
    float peak = 0.0f, maxDiff = 0.0f;
    for (int chunk = 1; chunk <= 16; ++chunk)
    {
        if (chunk > 1)
            block();

        const float share = (float) chunk * 64.0f / 1024.0f;
        for (int m = 0; m < 16; ++m)
        {
            const auto& a = recA.out[(size_t) m];
            const auto& b = recB.out[(size_t) m];
            const auto& state = source.outState[(size_t) m];
            // The state after `chunk` chunks, on the straight line from A to B.
            EXPECT_NEAR (state.delay, (float) a.delay + ((float) b.delay - (float) a.delay) * share, 1e-3f) << "chunk " << chunk << " output " << m;
            EXPECT_NEAR (state.gainEq, a.gainEq + (b.gainEq - a.gainEq) * share, 1e-6f) << "chunk " << chunk << " output " << m;
            EXPECT_NEAR (state.gainLow, a.gainLow + (b.gainLow - a.gainLow) * share, 1e-6f) << "chunk " << chunk << " output " << m;

            // Every sample of the chunk on the same straight line (delay and gains).
            for (int t = 0; t < 64; ++t)
            {
                const int T = pos - 64 + t;
                const double s = (double) (T - rampStart) / 1024.0;
                const double D = a.delay + (b.delay - a.delay) * s;
                const double gEq = a.gainEq + (b.gainEq - a.gainEq) * s;
                const double gLow = a.gainLow + (b.gainLow - a.gainLow) * s;
                const double whole = std::floor (D), phi = D - whole;
                const auto i = (size_t) (T - (int) whole);
                const double e = eqHistory[i - 1] * phi + eqHistory[i] * (1.0 - phi);
                const double l = lowHistory[i - 1] * phi + lowHistory[i] * (1.0 - phi);
                const double expected = e * gEq + l * gLow;
                maxDiff = std::max (maxDiff, (float) std::abs (out.data[(size_t) m][(size_t) t] - expected));
                peak = std::max (peak, (float) std::abs (expected));
            }
        }

        if (chunk < 16)
        {
            EXPECT_EQ (source.rampLeft, 1024 - 64 * chunk);
        }
    }

    // The ramp has ended exactly on the record (the last chunk used the fraction 1).
    EXPECT_EQ (source.rampLeft, 0);
    EXPECT_EQ (source.curRecord, nullptr);
    EXPECT_EQ (source.prevRecord.x, xB);
    EXPECT_EQ (source.prevRecord.y, yB);
    for (int m = 0; m < 16; ++m)
    {
        EXPECT_EQ (source.outState[(size_t) m].delay, (float) recB.out[(size_t) m].delay) << "output " << m;
        EXPECT_EQ (source.outState[(size_t) m].gainEq, recB.out[(size_t) m].gainEq) << "output " << m;
        EXPECT_EQ (source.outState[(size_t) m].gainLow, recB.out[(size_t) m].gainLow) << "output " << m;
    }

    EXPECT_GT (peak, 0.0f);
    EXPECT_LE (maxDiff, 1e-5f * peak);

    // The next record is the same target: held.
    block();
    EXPECT_EQ (source.rampMode, Source::Hold);
}

//==============================================================================
// 3f. The pre-filter's amplitude response at 48 kHz, read from the lines in steady state.
struct FilterRow
{
    double frequency;
    double eqAmplitude, lowAmplitude; // lowAmplitude < 0: not specified
};

const FilterRow filterRows[] = {
    { 10.0, 0.13, 0.13 },
    { 1000.0, 0.61, 0.03 },
    { 10000.0, 0.92, -1.0 },
};

// Amplitude of the sine of the given frequency in the last `count` samples of a line that
// was last written just before `writePos` (a least-squares fit over whole periods).
double lineAmplitude (const std::vector<float>& line, int lineLength, int writePos, int count, double frequency)
{
    double a = 0.0, b = 0.0;
    for (int j = 0; j < count; ++j)
    {
        const float v = line[(size_t) ((writePos - count + j) & (lineLength - 1))];
        a += v * std::sin (2.0 * pi * frequency * j / 48000.0);
        b += v * std::cos (2.0 * pi * frequency * j / 48000.0);
    }
    return 2.0 / count * std::hypot (a, b);
}

TEST (Renderer, PreFilterAmplitudesAt48kHz)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 8192); // lines of 16384: room for a 10 Hz period

    for (const auto& row : filterRows)
    {
        SCOPED_TRACE (std::to_string (row.frequency) + " Hz");
        Source source (settings);
        ASSERT_EQ (source.lineLength, 16384);
        SourceTarget target;
        setTarget (target, 0.0f, 5.0f, 1.0f);
        const auto input = sine (48000 * 2, row.frequency, 1.0);
        renderAll (source, target, input, 16, { 512 });

        constexpr int count = 4800; // whole periods of 10 Hz, 1 kHz and 10 kHz
        EXPECT_NEAR (lineAmplitude (source.eqLine, source.lineLength, source.writePos, count, row.frequency), row.eqAmplitude, 0.01);
        if (row.lowAmplitude >= 0.0)
        {
            EXPECT_NEAR (lineAmplitude (source.lowLine, source.lineLength, source.writePos, count, row.frequency), row.lowAmplitude, 0.01);
        }

        // And the duplicate of element 0.
        EXPECT_EQ (source.eqLine[(size_t) source.lineLength], source.eqLine[0]);
        EXPECT_EQ (source.lowLine[(size_t) source.lineLength], source.lowLine[0]);
    }
}

//==============================================================================
// 4. An impulse through a static source comes out of every loudspeaker at the record's delay
// with the record's gains (after the fade-in, in Hold).
struct ImpulseRow
{
    const char* what;
    float x, y, gain;
    std::vector<int> speakers; // at least one with gains, and one without
};

TEST (Renderer, ImpulseComesOutAtTheRecordsDelayWithItsGains)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);

    // The pre-filter's impulse responses (the equalised signal and its low-passed copy).
    std::vector<double> hEq, hLow;
    {
        PreFilter impulse (fs48k), quiet (fs48k); // both carry the silence offset, which cancels
        for (int j = 0; j < 400; ++j)
        {
            float e, l, eq, lq;
            impulse.process (j == 0 ? 1.0f : 0.0f, e, l);
            quiet.process (0.0f, eq, lq);
            hEq.push_back ((double) e - eq);
            hLow.push_back ((double) l - lq);
        }
    }

    const ImpulseRow rows[] = {
        { "outside above the top side", 0.3f, 4.5f, 1.0f, { 0, 1, 2, 3, 4, 15, 8 } },
        { "outside beyond the right side", 5.0f, -1.0f, 0.6f, { 4, 5, 6, 7, 2, 13 } },
        { "focused inside", 0.4f, -1.0f, 0.8f, { 8, 9, 10, 11, 1 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ParameterRecord record;
        computeParameterRecord (row.x, row.y, row.gain, settings.drivingContext(), record);

        Source source (settings);
        SourceTarget target;
        setTarget (target, row.x, row.y, row.gain);
        constexpr int impulseAt = 3000;
        std::vector<float> input (8192, 0.0f);
        input[impulseAt] = 1.0f;

        std::mt19937 rng (11);
        auto lengths = randomBlockLengths (rng, 100, 512);
        std::vector<std::vector<float>> out ((size_t) 16, std::vector<float> (input.size(), 0.0f));
        {
            Outputs block (16, 512);
            size_t pos = 0;
            for (size_t b = 0; pos < input.size(); ++b)
            {
                const int n = (int) std::min ((size_t) lengths[b % lengths.size()], input.size() - pos);
                block.clear (n);
                source.renderBlock (target, input.data() + pos, block.get(), 16, n);
                if ((int) pos >= 1024)
                {
                    ASSERT_EQ (source.rampMode, Source::Hold) << "block at " << pos;
                }
                for (int m = 0; m < 16; ++m)
                    std::copy_n (block.data[(size_t) m].begin(), n, out[(size_t) m].begin() + (std::ptrdiff_t) pos);
                pos += (size_t) n;
            }
        }

        bool someAudible = false, someSilent = false;
        for (int m : row.speakers)
        {
            SCOPED_TRACE ("loudspeaker " + std::to_string (m));
            const auto& entry = record.out[(size_t) m];
            const bool audible = entry.gainEq != 0.0f;
            if (audible)
            {
                ASSERT_GE (entry.delay, 0);
                ASSERT_LE (entry.delay + 512, source.lineLength); // the line still holds the sample read
            }
            someAudible |= audible;
            someSilent |= ! audible;

            const double peak = std::abs (hEq[0] * entry.gainEq + hLow[0] * entry.gainLow);
            const int arrival = impulseAt + entry.delay;

            // The impulse's own sample, right at the delay.
            EXPECT_NEAR (out[(size_t) m][(size_t) arrival] - out[(size_t) m][(size_t) arrival - 1],
                         hEq[0] * entry.gainEq + hLow[0] * entry.gainLow, 1e-6 * peak + 1e-7);

            // Nothing of it before; its response after, scaled by the record's gains. The
            // steady 1e-8 offset of the signal stage is taken out as the level just before.
            const float base = out[(size_t) m][(size_t) arrival - 1];
            EXPECT_LT (std::abs (base), 1e-7f);
            for (int j = -200; j < 400; ++j)
            {
                const double expected = j < 0 ? 0.0 : hEq[(size_t) j] * entry.gainEq + hLow[(size_t) j] * entry.gainLow;
                const double actual = out[(size_t) m][(size_t) (arrival + j)] - base;
                ASSERT_NEAR (actual, expected, 1e-6 * peak + 1e-7) << "at delay + " << j;
            }

            if (audible)
            {
                // The loudest output sample is the one at the delay.
                const auto it = std::max_element (out[(size_t) m].begin(), out[(size_t) m].end(),
                                                  [] (float a, float b) { return std::abs (a) < std::abs (b); });
                EXPECT_EQ ((int) (it - out[(size_t) m].begin()), arrival);
            }
        }
        EXPECT_TRUE (someAudible);
        EXPECT_TRUE (someSilent);
    }
}

//==============================================================================
// 5. A sine through a static source: random block lengths give the same output as fixed
// 512-sample blocks once the first ramp is over, and the output has no jumps.
TEST (Renderer, SineWithRandomBlocksEqualsFixedBlocksAndIsContinuous)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);

    const StaticRow rows[] = {
        { "outside", 0.7f, 3.1f, 1.0f },
        { "focused", 0.5f, -0.8f, 0.7f },
        { "transition", -2.1f, 0.4f, 0.5f },
    };
    const double frequency = 1000.0;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        SourceTarget target;
        setTarget (target, row.x, row.y, row.gain);
        const auto input = sine (48000 * 2, frequency, 0.8);

        Source fixed (settings);
        const auto expected = renderAll (fixed, target, input, 16, { 512 });

        std::mt19937 rng (21);
        Source varied (settings);
        const auto actual = renderAll (varied, target, input, 16, randomBlockLengths (rng, 1000, 512));

        for (int m = 0; m < 16; ++m)
        {
            SCOPED_TRACE ("output " + std::to_string (m));
            const auto& e = expected[(size_t) m];
            const auto& a = actual[(size_t) m];
            float peak = 0.0f;
            for (size_t t = 1024; t < e.size(); ++t)
                peak = std::max (peak, std::abs (e[t]));

            float maxDiff = 0.0f;
            for (size_t t = 1024; t < e.size(); ++t)
                maxDiff = std::max (maxDiff, std::abs (a[t] - e[t]));
            EXPECT_LE (maxDiff, 1e-6f * std::max (peak, 1.0f));

            // A sine of amplitude A changes by at most 2 A sin(π f / fs) per sample; the
            // fade-in adds at most A / 1024 per sample. 10 % for rounding and the filters'
            // start-up transient.
            const float maxStep = (float) (1.1 * (2.0 * peak * std::sin (pi * frequency / 48000.0) + peak / 1024.0)) + 1e-7f;
            for (size_t t = 1; t < a.size(); ++t)
                ASSERT_LE (std::abs (a[t] - a[t - 1]), maxStep) << "jump at sample " << t;
        }
    }
}

//==============================================================================
// 6. No NaN or infinity for sources passing exactly through loudspeakers, segment vertices
// and the origin.
TEST (Renderer, SourcesThroughLoudspeakersAndTheOriginStayFinite)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);

    // The stops: every loudspeaker, then the origin, each visited exactly, with straight
    // paths between them sampled every block.
    std::vector<std::pair<float, float>> stops;
    for (const auto& c : layout.channels)
    {
        stops.push_back ({ c.x, c.y });
        stops.push_back ({ 0.0f, 0.0f });
    }
    stops.push_back ({ 6.0f, 0.0f });
    stops.push_back ({ -6.0f, 0.0f }); // straight through the origin along an axis
    stops.push_back ({ 0.0f, 6.0f });
    stops.push_back ({ 0.0f, -6.0f });

    constexpr int numSources = 3;
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<std::unique_ptr<ReferenceSource>> references;
    std::vector<SourceTarget> targets (numSources);
    for (int i = 0; i < numSources; ++i)
    {
        sources.push_back (std::make_unique<Source> (settings));
        references.push_back (std::make_unique<ReferenceSource> (settings));
    }

    std::mt19937 rng (31);
    std::uniform_int_distribution<int> length (1, 512);
    ProgrammeSignal signal (41);
    Outputs out (16, 512), refOut (16, 512);
    std::vector<float> input (512);

    for (size_t s = 0; s + 1 < stops.size(); ++s)
    {
        const auto [x0, y0] = stops[s];
        const auto [x1, y1] = stops[s + 1];
        constexpr int steps = 24;

        // Each source follows the path at its own pace; source 2 stands still at the stops.
        for (int step = 0; step <= steps; ++step)
        {
            const int n = step == steps ? 512 : length (rng);
            for (int i = 0; i < numSources; ++i)
            {
                float u = (float) step / (float) steps;
                if (i == 1)
                    u = std::min (1.0f, u * 2.0f);
                if (i == 2)
                    u = u < 0.5f ? 0.0f : 1.0f;
                setTarget (targets[(size_t) i], step == steps || u == 1.0f ? x1 : x0 + (x1 - x0) * u,
                           step == steps || u == 1.0f ? y1 : y0 + (y1 - y0) * u, 1.0f);
            }
            for (int t = 0; t < n; ++t)
                input[(size_t) t] = signal.next();

            out.clear (n);
            refOut.clear (n);
            for (int i = 0; i < numSources; ++i)
            {
                sources[(size_t) i]->renderBlock (targets[(size_t) i], input.data(), out.get(), 16, n);
                references[(size_t) i]->renderBlock (targets[(size_t) i], input.data(), refOut.get(), 16, n);
            }

            for (int m = 0; m < 16; ++m)
                for (int t = 0; t < n; ++t)
                    ASSERT_TRUE (std::isfinite (out.data[(size_t) m][(size_t) t]))
                        << "output " << m << " on the way from (" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";

            for (const auto& source : sources)
                for (int m = 0; m < 16; ++m)
                {
                    const auto& st = source->outState[(size_t) m];
                    ASSERT_TRUE (std::isfinite (st.delay) && std::isfinite (st.gainEq) && std::isfinite (st.gainLow));
                }
        }
    }
}

//==============================================================================
// The outputs rendered: 0 .. min(_noutp, numOutputs) - 1; an output whose _cindex entry is -1
// stays silent; outputs beyond are never written.
TEST (Renderer, RendersOnlyTheMappedOutputsThereAre)
{
    auto layout = square16();
    layout.channels[5].renderer = 2; // belongs to another renderer: _cindex[5] = -1
    auto settings = makeSettings (layout, fs48k, 512);
    ASSERT_EQ (settings._cindex[5], -1);

    constexpr float untouched = 12345.0f;
    const auto input = sine (512, 440.0, 0.5);
    SourceTarget target;
    setTarget (target, 4.0f, -3.0f, 1.0f); // beyond the lower right corner: loudspeakers 4 .. 10 face it

    struct Case
    {
        int noutp, numOutputs, channels;
    };
    for (const auto c : { Case { 16, 8, 20 }, Case { 12, 16, 20 }, Case { 16, 16, 20 } })
    {
        SCOPED_TRACE ("_noutp " + std::to_string (c.noutp) + ", numOutputs " + std::to_string (c.numOutputs));
        settings._noutp = c.noutp;
        Source source (settings);
        Outputs out (c.channels, 512);
        for (auto& ch : out.data)
            std::fill (ch.begin(), ch.end(), untouched);

        for (int b = 0; b < 8; ++b)
        {
            for (int m = 0; m < std::min (c.noutp, c.numOutputs); ++m)
                std::fill (out.data[(size_t) m].begin(), out.data[(size_t) m].end(), 0.0f);
            source.renderBlock (target, input.data(), out.get(), c.numOutputs, 512);
        }

        const int rendered = std::min (c.noutp, c.numOutputs);
        for (int m = 0; m < c.channels; ++m)
        {
            const auto& ch = out.data[(size_t) m];
            if (m >= rendered)
            {
                EXPECT_TRUE (std::all_of (ch.begin(), ch.end(), [] (float v) { return v == untouched; })) << "output " << m;
            }
            else if (m == 5)
            {
                EXPECT_TRUE (std::all_of (ch.begin(), ch.end(), [] (float v) { return v == 0.0f; })) << "output " << m;
            }
            else if (m >= 4 && m <= 10)
            {
                EXPECT_GT (*std::max_element (ch.begin(), ch.end()), 0.0f) << "output " << m;
            }
        }
    }
}

//==============================================================================
// The signal stage writes the whole block before the mixing stage reads it, so the output at
// block sample k with delay d finds the delayed input only while d <= L - n + k. Lines of just
// the longest path U would let a delay between L - n and U read a sample written later in the
// same block (on the 16-loudspeaker square at 48 kHz with 512-sample blocks, U = 1819 and a
// 2048-sample line would play an impulse 367 samples before it arrives). The lines therefore
// hold U plus a whole block. A source at (-7, 5), 2 m beyond the area's edge and reachable
// with circular motion, gives loudspeakers 2, 3 and 12 delays between 1536 and U.
TEST (Renderer, DelaysUpToTheLongestPathReadTheDelayedInput)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    const int U = (int) ((layout.maxDistance + layout.addDistance) * fs48k / 343.0f);
    const float x = -7.0f, y = 5.0f;
    ParameterRecord record;
    computeParameterRecord (x, y, 1.0f, settings.drivingContext(), record);
    ASSERT_GT (record.out[3].delay, 2048 - 512);
    ASSERT_LE (record.out[3].delay, U);
    ASSERT_NE (record.out[3].gainEq, 0.0f);

    int checked = 0;
    for (int m = 0; m < 16; ++m)
    {
        const auto& entry = record.out[(size_t) m];
        if (entry.gainEq == 0.0f || entry.delay < 0 || entry.delay > U)
            continue;
        ++checked;

        // The impulse arrives on the first sample of a block, where the read reaches back furthest.
        Source source (settings);
        SourceTarget target;
        setTarget (target, x, y, 1.0f);
        const int arrival = 9 * 512;
        const int impulseAt = arrival - entry.delay;
        std::vector<float> input (8192, 0.0f);
        input[(size_t) impulseAt] = 1.0f;
        const auto out = renderAll (source, target, input, 16, { 512 });

        const auto& o = out[(size_t) m];
        const auto loudest = std::max_element (o.begin(), o.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ ((int) (loudest - o.begin()), arrival) << "loudspeaker " << m << ", delay " << entry.delay << " (U " << U
                                                          << ", L " << source.lineLength << "), impulse in at " << impulseAt;
    }
    EXPECT_GE (checked, 4);
}
} // namespace
