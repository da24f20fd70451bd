#pragma once

#include "engine/Limits.h"
#include "engine/WFSlayout.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>

// The engine outside namespace sorvane (the record below, the renderer) sizes by it too: the
// one limit under its short name, not a copy of it.
using sorvane::maxOutputs;                    // NOLINT(google-global-names-in-headers)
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
    // The delays the renderer's lines can serve. A focused source farther than addDistance
    // from a loudspeaker it drives would need a negative delay (a sample not yet played), and
    // a path longer than the line one it no longer holds; both are rendered at the nearest
    // delay there is.
    std::int32_t shortestDelay = std::numeric_limits<std::int32_t>::min();
    std::int32_t longestDelay = std::numeric_limits<std::int32_t>::max();
};

// Fills `record` for a source at (x, y) metres with linear gain `gain`: decides whether the
// source lies outside the array (ordinary virtual source), inside it (focused source) or in
// the transition zone between, and computes entries 0 .. noutp - 1. Single precision, no
// allocation: it runs on the audio thread.
void computeParameterRecord (float x, float y, float gain, const DrivingContext& context, ParameterRecord& record);

// The delays the driving function asks of the rendered outputs for a source at one position,
// before the context's delay limits apply: the shortest and longest of the outputs that play
// there (none plays when `plays` is false).
struct PositionDelays
{
    float x = 0.0f, y = 0.0f; // metres
    bool plays = false;
    std::int32_t shortest = 0, longest = 0;
};

// Hands `visit` the delays asked at every position of a grid `step` metres apart over the
// square area `width` metres wide centred on the origin, its edges included (at most 1024
// positions a side; the centre alone when `step` is not positive). The one scan of the area
// that the loader's check and the layout checker make. It allocates: not for the audio thread.
void visitDelayGrid (const DrivingContext& context, float width, float step, const std::function<void (const PositionDelays&)>& visit);

// The shortest and longest delay, in samples, asked of any rendered output over that grid
// (visitDelayGrid), both 0 when nothing plays anywhere. The loader reports a layout whose
// delays the lines cannot serve.
struct DelayReach
{
    std::int32_t shortest = 0, longest = 0;
};
DelayReach delayReach (const DrivingContext& context, float width, float step);

// The grid the loader and the layout checker scan an area `width` metres wide with: at least
// 64 steps across, or 5 cm apart on a small area.
inline float delayReachStep (float width) { return width / 64.0f > 0.05f ? width / 64.0f : 0.05f; }
