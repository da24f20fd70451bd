#pragma once

#include "engine/DrivingFunction.h"
#include "engine/Source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::test
{
// The reference renderer: renderBlock written out step by step, scalar, with the production
// renderer's names, for the renderer tests to hold the production renderer against.
//
// Beyond the plain per-block algorithm, the renderer does a few things real hosts need; the
// reference does them too, and marks them "addition" where they occur:
// - renderBlock takes the target itself and the number of output channels there are, and
//   renders outputs 0 .. min(_noutp, numOutputs) - 1;
// - there may be any number of outputs, not only the plug-in's maxOutputs: the settings map
//   output m to loudspeaker _cindex[m] for m < _noutp (a whole array larger than one
//   instance renders on as many outputs as it has loudspeakers), and a record holds one entry
//   per output. Each entry is the engine's driving function, computed for runs of up to
//   maxOutputs outputs at a time (the length of the engine's record): an entry depends only
//   on the source and on its output's loudspeaker, not on the outputs beside it;
// - the write position advances by the n samples written (not by the prepared block size),
//   and element L of each line is refreshed from element 0 after every block;
// - L is the smallest power of two >= U + _fsize (the longest path plus a whole block);
// - prevRecord is kept as a copy of the record's x, y and gain;
// - outputs whose _cindex entry is -1 get silent record entries (from the driving function);
// - with steady motion (on unless the settings turn it off) a record is computed not at the
//   target itself but at a point gliding to it: each new target is reached in two records,
//   the first half way from where the last record was (bent by minus an eighth of the second
//   difference of the last three targets when each of the last two came two records after the
//   one before and neither was a jump), the second landing on it exactly; a target more than
//   half the area's width (maxDistance / 2) away is a jump, taken at once.
class ReferenceSource
{
public:
    static constexpr int ringSize = 4;
    static constexpr int ringMask = 3;

    struct Summary
    {
        float x = 0.0f, y = 0.0f, gain = 0.0f;
    };

    // A parameter record over every output the settings map.
    struct Record
    {
        float x = 0.0f, y = 0.0f; // target position the record was computed for, metres
        float gain = 0.0f;        // target gain × 0.2
        std::vector<ParameterRecord::Entry> out;
    };

    // Set-up, steps 1 to 4.
    explicit ReferenceSource (const Source::Settings& statics);

    void renderBlock (const SourceTarget& target, const float* input, float* const* outputs, int numOutputs, int n);

    const Source::Settings& s;
    std::vector<Record> ring;
    std::uint32_t written = 0, read = 0;
    float coefA = 0, coefB = 0, coefC = 0, coefLow = 0;
    float stateA = 0, stateB = 0, stateC = 0, stateLow = 0;
    int lineLength = 0;
    int writePos = 0;
    std::vector<Source::OutputState> outState;
    bool hasPrevRecord = false;
    Summary prevRecord;
    const Record* curRecord = nullptr;
    int rampLeft = 0;
    int rampMode = Source::Silent;
    std::vector<float> eqLine, lowLine;
    int outputCount = 0;

    // addition: the glide of steady motion
    bool glideStarted = false;
    float glideX = 0, glideY = 0;           // where the last record was computed
    float seenX = 0, seenY = 0;             // the target last seen
    float seenBeforeX = 0, seenBeforeY = 0; // the one seen before it
    float halfX = 0, halfY = 0;             // the current glide's first record
    int glideRecords = 0;                   // records of the current glide still to come
    int sinceSeen = 0;                      // records since the last target was first seen
    int seenInterval = 0;                   // records between the two targets before, 0 after a jump

private:
    // The record for a source at (x, y) with linear gain `gain`: the driving function for
    // outputs 0 .. _noutp - 1, maxOutputs of them at a time.
    void computeRecord (float x, float y, float gain, Record& record);

    ParameterRecord run; // one run of outputs, as the engine computes it

    // Where the next record is computed for the target (x, y).
    void glideTowards (float& x, float& y);

    void schedule();

    // Position in the lines of block sample k + t, minus a delay, modulo L.
    std::size_t linePos (int k, int t, std::int64_t delay) const;

    void renderChunk (float* const* outputs, int k, int c);
};
// Sources standing where a host's parameters put them, rendered by the reference on every
// loudspeaker of `layout` (a whole array, however many loudspeakers): each at its position in
// metres as a parameter of the layout's area holds it, at its gain in dB, fed `preRoll` samples
// of silence (its fade-in over, its record held) and then its input, in blocks of 512 samples.
struct StandingSource
{
    double x, y, gainDb;
};
struct StandingReference
{
    std::vector<std::vector<float>> outputs;               // every loudspeaker, `samples` long
    std::vector<std::unique_ptr<ReferenceSource>> sources; // the renderers, as they ended
};
StandingReference renderStandingReference (const WFSlayout& layout, float rate, const std::vector<StandingSource>& placed,
                                           const std::vector<std::vector<float>>& inputs, int samples, int preRoll = 4096);

} // namespace sorvane::test
