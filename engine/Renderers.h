#pragma once

#include "engine/WFSlayout.h"

#include <algorithm>
#include <cstdint>

// Renderer IDs: an array with more loudspeakers than one instance has outputs is rendered by
// several instances (nodes), each with its own renderer ID, each reading the whole layout.
// Renderer r (from 1) drives the r-th block of loudspeakers: with `outputs` outputs per
// instance, loudspeakers (r - 1) * outputs .. r * outputs - 1 (0-based) on its outputs
// 0 .. outputs - 1. Every delay and gain is computed for the whole array, so the nodes'
// outputs together are those of one renderer of the whole array. An ID of 0 or less drives
// nothing. The output mapping, the window and the check all read the rule here.

namespace sorvane::renderers
{
// The loudspeaker (0-based) that output `output` of renderer `rendererId` drives, or -1 when
// it drives none (an ID of 0 or less, an output out of range). Whether the layout has that
// loudspeaker is the caller's question.
constexpr std::int64_t speakerOnOutput (int output, int rendererId, int outputs)
{
    if (rendererId <= 0 || output < 0 || output >= outputs)
        return -1;
    return ((std::int64_t) rendererId - 1) * outputs + output;
}

// How many outputs renderer `rendererId` uses for a layout of `speakers` entries: the
// loudspeakers of its block that the layout has, 0 .. outputs.
constexpr int outputsUsed (int speakers, int rendererId, int outputs)
{
    if (rendererId <= 0 || outputs <= 0)
        return 0;
    const auto first = ((std::int64_t) rendererId - 1) * outputs;
    return (int) std::clamp<std::int64_t> ((std::int64_t) speakers - first, 0, outputs);
}

// Whether `speaker` is a loudspeaker the file gave (not an entry it left empty).
inline bool isListed (const SpeakerChannel& speaker) { return speaker.renderer != 0; }

// The window's reading: the loudspeakers numbered first .. last (from 1, both included) that
// renderer `rendererId` drives on the `outputs` outputs its host gave it, with blocks of `block`
// loudspeakers; `none` for an ID of 0 or less or no output.
struct SpeakerRange
{
    std::int64_t first = 0, last = 0;
    bool none = true;
};

constexpr SpeakerRange shownSpeakers (int rendererId, int outputs, int block)
{
    if (rendererId <= 0 || outputs <= 0 || block <= 0)
        return {};
    const auto before = ((std::int64_t) rendererId - 1) * block;
    return { before + 1, before + std::min (outputs, block), false };
}

// The renderer IDs (from 1) that instances of `outputs` outputs need so that their blocks
// cover `speakers` loudspeakers; at least one.
constexpr int idsFor (int speakers, int outputs)
{
    const auto ids = outputs > 0 ? (int) (((std::int64_t) speakers + outputs - 1) / outputs) : 1;
    return ids > 1 ? ids : 1;
}
} // namespace sorvane::renderers
