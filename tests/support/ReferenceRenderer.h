#pragma once

#include "engine/drivingfunction.h"
#include "engine/source.h"

#include <cstddef>
#include <cstdint>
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
// - the write position advances by the n samples written (not by the prepared block size),
//   and element L of each line is refreshed from element 0 after every block;
// - L is the smallest power of two >= U + _fsize (the longest path plus a whole block);
// - prevRecord is kept as a copy of the record's x, y and gain;
// - outputs whose _cindex entry is -1 get silent record entries (from the driving function).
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
    explicit ReferenceSource (const Source::Settings& statics);

    void renderBlock (const SourceTarget& target, const float* input, float* const* outputs, int numOutputs, int n);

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
    void schedule();

    // Position in the lines of block sample k + t, minus a delay, modulo L.
    std::size_t linePos (int k, int t, std::int64_t delay) const;

    void renderChunk (float* const* outputs, int k, int c);
};
} // namespace sorvane::test
