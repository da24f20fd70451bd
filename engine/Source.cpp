#include "engine/Source.h"

#include "engine/Renderers.h"

#include "engine/InputGuard.h"
#include "engine/MixKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void Source::Settings::mapOutputs (const WFSlayout& layout, int rendererId)
{
    // The renderer's block of the whole layout: output m drives loudspeaker
    // (rendererId - 1) * maxOutputs + m. Entries the file left empty stay unmapped.
    _cindex.assign ((size_t) maxOutputs, -1);
    _noutp = sorvane::renderers::outputsUsed (layout.nchannel, rendererId, maxOutputs);

    for (int m = 0; m < _noutp; ++m)
    {
        const auto speaker = sorvane::renderers::speakerOnOutput (m, rendererId, maxOutputs);
        if (speaker >= 0 && speaker < (std::int64_t) layout.channels.size() &&
            sorvane::renderers::isListed (layout.channels[(size_t) speaker]))
            _cindex[(size_t) m] = (std::int32_t) speaker;
    }
}

namespace
{
// Line position of a read `delay` samples behind position `w`. The records' delays lie within
// what the lines serve (Settings::drivingContext); the arithmetic is unsigned so that even a
// delay outside it could only wrap, never overflow.
std::uint32_t behind (int w, std::int64_t delay, int mask) { return ((std::uint32_t) w - (std::uint32_t) delay) & (std::uint32_t) mask; }

// Corner frequencies of the pre-filter's one-pole low-passes, as 2π f.
constexpr float preFilterOmega = 10681.1f; // about 2π × 1700 Hz; two more two octaves below each
constexpr float lowCopyOmega = 314.15f;    // about 2π × 50 Hz

int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

DrivingContext Source::Settings::drivingContext() const
{
    DrivingContext context { _layout, _cindex.data(), _noutp, _fsamp };
    context.shortestDelay = 0;
    context.longestDelay = std::max (0, lineLengthFor (*this) - std::max (_fsize, 0));
    return context;
}

int Source::lineLengthFor (const Settings& s)
{
    const auto* layout = s._layout;
    const auto longestPath = layout != nullptr ? layout->maxDistance + layout->addDistance : 0.0f;
    // No path is shorter than nothing (a layout may have distances of no or negative size), and
    // none is longer than the reader lets a layout ask for.
    const auto path = longestPath > 0.0f ? std::min (longestPath, maxLongestPathMetres) : 0.0f;
    const auto u = (int) (path * s._fsamp / speedOfSound);
    // A block is written into the lines before it is read, so a read reaching back the longest
    // path from the block's first sample must find that sample still in the lines: they hold
    // the longest path plus a whole block.
    return nextPowerOfTwo (std::max (u + std::max (s._fsize, 0), 1));
}

Source::Source (const Settings& s)
    : settings (s),
      ring (new ParameterRecord[ringSize]),
      coefA (preFilterOmega / s._fsamp),
      coefB (coefA * 0.25f),
      coefC (coefB * 0.25f),
      coefLow (lowCopyOmega / s._fsamp),
      lineLength (lineLengthFor (s)),
      eqLine ((size_t) lineLength + 1, 0.0f),
      lowLine ((size_t) lineLength + 1, 0.0f)
{}

void Source::reset()
{
    std::fill (eqLine.begin(), eqLine.end(), 0.0f);
    std::fill (lowLine.begin(), lowLine.end(), 0.0f);
    stateA = stateB = stateC = stateLow = 0.0f;
    writePos = 0;
    written = read = 0;
    outState.fill ({});
    hasPrevRecord = false;
    prevRecord = {};
    curRecord = nullptr;
    rampLeft = 0;
    rampMode = Silent;
    glide.reset();
    lastInputsValid = false;
    pieceLength = piecePlanned = numSegments = 0;
    pieceOpen = false;
}

void Source::renderBlock (const SourceTarget& target, const float* input, float* const* outputs, int numOutputs, int n)
{
    beginPiece (target, input, numOutputs, n);

    do
        mixOutputs (outputs, 0, outputsRendered);
    while (planMore());
}

void Source::beginPiece (const SourceTarget& target, const float* input, int numOutputs, int n)
{
    outputsRendered = std::min (settings._noutp, numOutputs);

    if (written - read < ringSize)
        computeRecord (target);

    writeLines (input, n);

    pieceLength = n;
    piecePlanned = 0;
    pieceOpen = true;
    planSegments();
}

bool Source::planMore()
{
    if (! pieceOpen)
        return false;

    if (piecePlanned < pieceLength)
    {
        planSegments();
        return true;
    }

    // The write position follows the samples actually written, so a block shorter (or longer)
    // than the prepared size leaves no stale samples in the lines.
    writePos = (writePos + pieceLength) & (lineLength - 1);
    numSegments = 0;
    pieceOpen = false;
    return false;
}

// Walks the ramps over the rest of the piece as mixing them would, one segment per stretch of
// one ramp. A ramp that ends hands its record's slot back at once: the slot is refilled only
// by the next piece's record, after every output has been mixed.
void Source::planSegments()
{
    numSegments = 0;

    while (piecePlanned < pieceLength && numSegments < maxSegments)
    {
        if (rampLeft == 0)
        {
            schedule();
            continue;
        }

        const auto count = std::min (rampLeft, pieceLength - piecePlanned);
        segments[(size_t) numSegments++] = { piecePlanned, count, rampMode, curRecord, (float) count / (float) rampLeft };
        rampLeft -= count;
        piecePlanned += count;

        if (rampLeft == 0)
            endRamp();
    }
}

void Source::mixOutputs (float* const* outputs, int firstOutput, int endOutput)
{
    const auto end = std::min (endOutput, outputsRendered);

    for (int k = 0; k < numSegments; ++k)
        mixSegment (segments[(size_t) k], outputs, firstOutput, end);
}

// A step longer than half the area the positions span is no motion the motion law makes in
// one period but a jump (the drift's wrap round the area is one of almost a whole width).
float Source::jumpDistance() const { return settings._layout != nullptr ? 0.5f * settings._layout->maxDistance : 0.0f; }

namespace
{
std::uint32_t bitsOf (float v)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

// Equal as bits, which is all the reuse needs: the same bits give the same record.
bool sameBits (float a, float b) { return bitsOf (a) == bitsOf (b); }
} // namespace

bool Source::RecordInputs::sameAs (const RecordInputs& other) const
{
    const auto& c = context;
    const auto& o = other.context;
    return sameBits (x, other.x) && sameBits (y, other.y) && sameBits (gain, other.gain) && c.layout == o.layout && c.cindex == o.cindex &&
        c.noutp == o.noutp && sameBits (c.sampleRate, o.sampleRate) && c.shortestDelay == o.shortestDelay &&
        c.longestDelay == o.longestDelay;
}

// A source standing still at a constant gain asks for the same record again and again: the
// newest record, still in its ring slot (slots are refilled in order), is copied instead of
// running the driving function, which gives the same bits for the same inputs.
void Source::computeRecord (const SourceTarget& target)
{
    auto& record = ring[(size_t) (written & ringMask)];
    sorvane::Point<float> at { target.x.load (std::memory_order_relaxed), target.y.load (std::memory_order_relaxed) };
    if (settings.steadyMotion)
        at = glide.next (at, jumpDistance());

    const RecordInputs inputs { at.x, at.y, target.gain.load (std::memory_order_relaxed), settings.drivingContext() };

    if (lastInputsValid && inputs.sameAs (lastInputs))
    {
        record = ring[(size_t) ((written - 1) & ringMask)];
    }
    else
    {
        computeParameterRecord (inputs.x, inputs.y, inputs.gain, inputs.context, record);
        ++recordsComputed;
        lastInputs = inputs;
        lastInputsValid = true;
    }

    ++written;
}

// The pre-filter lifts the highs against the lows in three first-order steps two octaves
// apart (0.125 at low frequencies, towards 1 at high ones): the 3 dB per octave tilt that a
// line of loudspeakers needs to sound flat. The low-passed copy feeds the distance-dependent
// part of the driving function.
void Source::writeLines (const float* input, int n)
{
    const auto mask = lineLength - 1;
    // Local copies: the stores into the lines could otherwise alias the filter memories and
    // force them through memory on every sample.
    auto a = stateA, b = stateB, c = stateC, lowState = stateLow;
    auto* eq = eqLine.data();
    auto* low = lowLine.data();

    for (int t = 0; t < n; ++t)
    {
        const auto s = sorvane::dsp::audibleSample (input[t]) + silenceOffset;
        b += coefB * (s - b);
        a += coefA * (s - a);
        c += coefC * (s - c);
        const auto q = s - ((0.25f * b + 0.5f * a) + 0.125f * c);
        lowState += coefLow * (q - lowState);

        const auto p = (size_t) ((writePos + t) & mask);
        eq[p] = q;
        low[p] = lowState;
    }

    stateA = a;
    stateB = b;
    stateC = c;
    stateLow = lowState;

    // Element L duplicates element 0, so an interpolating read at L - 1 can use index L.
    eq[lineLength] = eq[0];
    low[lineLength] = low[0];
}

void Source::schedule()
{
    if (written != read)
    {
        curRecord = &ring[(size_t) (read & ringMask)];
        rampLeft = settings._delta / 2;

        if (! hasPrevRecord)
        {
            rampMode = GainRamp; // the source fades in at the new delays
        }
        else
        {
            rampMode = FullRamp;

            if (std::hypot (curRecord->x - prevRecord.x, curRecord->y - prevRecord.y) < 0.001f)
            {
                rampMode = GainRamp;

                if (prevRecord.gain >= 0.99f * curRecord->gain && curRecord->gain >= 0.99f * prevRecord.gain)
                    rampMode = Hold;
            }
        }
    }
    else
    {
        // Nothing queued: fade out what is sounding, then wait in silence for a record.
        rampLeft = settings._delta;
        rampMode = hasPrevRecord ? GainRamp : Silent;
    }
}

void Source::endRamp()
{
    hasPrevRecord = curRecord != nullptr;

    if (curRecord != nullptr)
    {
        prevRecord = { curRecord->x, curRecord->y, curRecord->gain };
        ++read; // its slot may be refilled from the next block on
    }

    curRecord = nullptr;
}

namespace
{
// Calls `mix (line offset, chunk offset, run length)` for the runs of a read that starts at
// line position p and covers `count` consecutive positions, split where it wraps round the end
// of the lines.
template <typename Mix>
void forEachRun (int p, int count, int lineLength, Mix&& mix)
{
    for (int done = 0; done < count;)
    {
        const auto run = std::min (count - done, lineLength - p);
        mix (p, done, run);
        done += run;
        p = 0;
    }
}
} // namespace

void Source::mixSegment (const Segment& segment, float* const* outputs, int firstOutput, int endOutput)
{
    const auto mode = segment.mode;
    const auto* record = segment.record;
    const auto offset = segment.offset;
    const auto count = segment.count;

    if (mode == Silent)
        return;

    const auto mask = lineLength - 1;
    const auto fraction = segment.fraction;
    const auto perSample = 1.0f / (float) count;
    const auto w0 = writePos + offset; // line position of the segment's first sample
    const auto* eq = eqLine.data();
    const auto* low = lowLine.data();

    for (int m = firstOutput; m < endOutput; ++m)
    {
        auto& state = outState[(size_t) m];
        float* out = outputs[m] + offset;

        if (mode == Hold)
        {
            const auto& entry = record->out[(size_t) m];
            state = { (float) entry.delay, entry.gainEq, entry.gainLow };

            if (entry.gainEq != 0.0f || entry.gainLow != 0.0f)
                forEachRun ((int) behind (w0, entry.delay, mask), count, lineLength, [&] (int p, int t, int run) {
                    sorvane::mix::constant (out + t, eq + p, low + p, run, entry.gainEq, entry.gainLow);
                });
            continue;
        }

        // Gains move by the chunk's share of the remaining distance, so a ramp split over
        // several blocks is one straight line that ends on the record's values.
        const auto oldEq = state.gainEq;
        const auto oldLow = state.gainLow;
        const auto targetEq = record != nullptr ? record->out[(size_t) m].gainEq : 0.0f;
        const auto targetLow = record != nullptr ? record->out[(size_t) m].gainLow : 0.0f;
        const auto stepEq = (targetEq - oldEq) * fraction;
        const auto stepLow = (targetLow - oldLow) * fraction;
        state.gainEq = oldEq + stepEq;
        state.gainLow = oldLow + stepLow;

        const auto eqPerSample = stepEq * perSample;
        const auto lowPerSample = stepLow * perSample;
        const bool silentThroughout = oldEq == 0.0f && oldLow == 0.0f && stepEq == 0.0f && stepLow == 0.0f;

        if (mode == GainRamp)
        {
            if (record != nullptr)
                state.delay = (float) record->out[(size_t) m].delay;

            if (! silentThroughout)
                forEachRun ((int) behind (w0, (std::int64_t) state.delay, mask), count, lineLength, [&] (int p, int t, int run) {
                    const auto tf = (float) t;
                    sorvane::mix::ramped (out + t, eq + p, low + p, run, oldEq + tf * eqPerSample, eqPerSample, oldLow + tf * lowPerSample,
                                          lowPerSample);
                });
            continue;
        }

        // FullRamp: the delay glides too, and the lines are read between samples. The delay
        // changes by less than one sample per sample, so the chunk splits into runs over which
        // its whole part stays the same and the reads are contiguous.
        const auto d0 = state.delay;
        const auto stepDelay = ((float) record->out[(size_t) m].delay - d0) * fraction;
        state.delay = d0 + stepDelay;

        if (silentThroughout)
            continue;

        sorvane::mix::Glide stretch;
        stretch.lineLength = lineLength;
        stretch.writePosition = w0;
        stretch.count = count;
        stretch.delay = d0;
        stretch.delayPerSample = stepDelay * perSample;
        stretch.gainEq = oldEq;
        stretch.gainEqPerSample = eqPerSample;
        stretch.gainLow = oldLow;
        stretch.gainLowPerSample = lowPerSample;
        sorvane::mix::glide (stretch, out, eq, low);
    }
}
