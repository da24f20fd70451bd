#pragma once

#include "engine/wfslayout.h"

#include <array>
#include <cstdint>

inline constexpr int maxOutputs = 192;
inline constexpr float speedOfSound = 343.0f; // m/s

// One queued set of rendering parameters for one source: per output channel a delay in
// samples and the gains of the equalised signal and of its low-passed copy.
struct ParameterRecord
{
    struct Entry
    {
        std::int32_t delay = 0;
        float gainEq = 0.0f;
        float gainLow = 0.0f;
    };

    float x = 0.0f, y = 0.0f; // target position the record was computed for, metres
    float gain = 0.0f;        // target gain × 0.2
    std::array<Entry, maxOutputs> out {};
};

// What the driving function reads besides the source target: the layout, which output
// channel carries which loudspeaker, and the sample rate.
struct DrivingContext
{
    const WFSlayout* layout = nullptr;
    const std::int32_t* cindex = nullptr; // output channel -> loudspeaker index, -1 none
    int noutp = 0;                        // output channels rendered
    float sampleRate = 48000.0f;
};

// Fills `record` for a source at (x, y) metres with linear gain `gain`: decides whether the
// source lies outside the array (ordinary virtual source), inside it (focused source) or in
// the transition zone between, and computes entries 0 .. noutp - 1. Single precision, no
// allocation: it runs on the audio thread.
void computeParameterRecord (float x, float y, float gain, const DrivingContext& context, ParameterRecord& record);
