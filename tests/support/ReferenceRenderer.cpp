#include "tests/support/ReferenceRenderer.h"

#include "engine/Gain.h"
#include "engine/Units.h"
#include "tests/support/RendererHarness.h"

#include <algorithm>
#include <cmath>

namespace sorvane::test
{
ReferenceSource::ReferenceSource (const Source::Settings& statics)
    : s (statics)
{
    // 1. the ring
    ring.assign (ringSize, Record {});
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
    outState.assign ((size_t) std::max (maxOutputs, s._noutp), Source::OutputState {});
}

void ReferenceSource::renderBlock (const SourceTarget& target, const float* input, float* const* outputs, int numOutputs, int n)
{
    const int L = lineLength;
    outputCount = std::min (s._noutp, numOutputs); // addition: only the outputs there are
    if ((int) outState.size() < outputCount)
        outState.resize ((size_t) outputCount, Source::OutputState {}); // addition: any number of outputs

    // 1. Parameter stage: at most one record per block.
    if (written - read < ringSize)
    {
        float x = target.x.load (std::memory_order_relaxed);
        float y = target.y.load (std::memory_order_relaxed);
        if (s.steadyMotion)
            glideTowards (x, y); // addition
        computeRecord (x, y, target.gain.load (std::memory_order_relaxed), ring[(size_t) (written & ringMask)]);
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

void ReferenceSource::computeRecord (float x, float y, float gain, Record& record)
{
    // addition: any number of outputs, the engine's driving function computing maxOutputs of
    // them at a time
    const int outputs = std::max (s._noutp, 0);
    const int mapped = std::min (outputs, (int) s._cindex.size());
    record.out.assign ((size_t) outputs, ParameterRecord::Entry {});
    auto context = s.drivingContext();

    // Once at least, so that the record's position and gain are set even without outputs.
    int first = 0;
    do
    {
        context.cindex = s._cindex.data() + first;
        context.noutp = std::clamp (mapped - first, 0, maxOutputs);
        computeParameterRecord (x, y, gain, context, run);
        for (int m = 0; m < context.noutp; ++m)
            record.out[(size_t) (first + m)] = run.out[(size_t) m];
        first += maxOutputs;
    } while (first < mapped);

    record.x = run.x;
    record.y = run.y;
    record.gain = run.gain;
}

void ReferenceSource::glideTowards (float& x, float& y)
{
    if (! std::isfinite (x) || ! std::isfinite (y))
    {
        glideStarted = false; // passed on as it is; the next finite target is taken at once
        return;
    }
    if (! glideStarted)
    {
        glideStarted = true;
        glideX = seenX = x;
        glideY = seenY = y;
        glideRecords = 0;
        sinceSeen = seenInterval = 0;
        return;
    }

    sinceSeen = sinceSeen + 1;

    if (x != seenX || y != seenY)
    {
        // a new target
        const float half = s._layout != nullptr ? s._layout->maxDistance / 2 : 0.0f;
        const bool jump = ! (std::hypot (x - glideX, y - glideY) <= half);

        float bendX = 0, bendY = 0;
        if (! jump && sinceSeen == 2 && seenInterval == 2 && std::hypot (x - seenX, y - seenY) <= half)
        {
            bendX = -0.125f * (x - 2.0f * seenX + seenBeforeX);
            bendY = -0.125f * (y - 2.0f * seenY + seenBeforeY);
        }
        halfX = 0.5f * (glideX + x) + bendX;
        halfY = 0.5f * (glideY + y) + bendY;
        glideRecords = jump ? 1 : 2;

        seenInterval = jump ? 0 : sinceSeen;
        sinceSeen = 0;
        seenBeforeX = seenX;
        seenBeforeY = seenY;
        seenX = x;
        seenY = y;
    }

    if (glideRecords == 2)
    {
        glideX = halfX;
        glideY = halfY;
    }
    else if (glideRecords == 1)
    {
        glideX = seenX;
        glideY = seenY;
    }
    if (glideRecords > 0)
        glideRecords = glideRecords - 1;

    x = glideX;
    y = glideY;
}

void ReferenceSource::schedule()
{
    if (written != read)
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

std::size_t ReferenceSource::linePos (int k, int t, std::int64_t delay) const
{
    const std::int64_t W = (std::int64_t) writePos + k + t;
    return (std::size_t) ((W - delay) & (std::int64_t) (lineLength - 1));
}

void ReferenceSource::renderChunk (float* const* outputs, int k, int c)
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
StandingReference renderStandingReference (const WFSlayout& layout, float rate, const std::vector<StandingSource>& placed,
                                           const std::vector<std::vector<float>>& inputs, int samples, int preRoll)
{
    constexpr int block = 512;
    const auto settings = wholeArraySettings (layout, rate, block);
    const auto speakers = settings._noutp;
    const auto width = (double) layout.maxDistance;
    StandingReference reference { std::vector<std::vector<float>> ((size_t) speakers, std::vector<float> ((size_t) samples, 0.0f)), {} };
    std::vector<SourceTarget> targets (placed.size());
    for (size_t i = 0; i < placed.size(); ++i)
    {
        const auto& s = placed[i];
        reference.sources.push_back (std::make_unique<ReferenceSource> (settings));
        setTarget (targets[i], (float) units::metresFromPosition (units::positionFromMetres (s.x, width), width),
                   (float) units::metresFromPosition (units::positionFromMetres (s.y, width), width),
                   (float) gain::linearFromDb (s.gainDb));
    }

    Outputs out (speakers, block);
    const std::vector<float> silence (block, 0.0f);
    for (int start = -preRoll; start < samples; start += block)
    {
        const auto n = std::min (block, samples - start);
        out.clear (n);
        for (size_t i = 0; i < placed.size(); ++i)
            reference.sources[i]->renderBlock (targets[i], start < 0 ? silence.data() : inputs[i].data() + start, out.get(), speakers, n);
        if (start >= 0)
            for (int m = 0; m < speakers; ++m)
                std::copy (out.data[(size_t) m].begin(), out.data[(size_t) m].begin() + n,
                           reference.outputs[(size_t) m].begin() + (std::ptrdiff_t) start);
    }
    return reference;
}

} // namespace sorvane::test
