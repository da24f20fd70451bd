#pragma once

#include "engine/WFSlayout.h"

// Renderer IDs: several plug-in instances share one layout, each with its own renderer ID, and
// each drives some of its loudspeakers. The rule has two readings today, the output mapping's
// and the window's; both are here so that a change of the rule is made in one file.

namespace sorvane::renderers
{
// The output mapping's reading: loudspeaker `speaker` is driven by renderer `rendererId` when
// the renderer number the layout gives it equals the ID (on the output of its own index).
inline bool drives (const SpeakerChannel& speaker, int rendererId) { return speaker.renderer == rendererId; }

// The window's reading: renderer `rendererId` of an instance with `outputs` outputs drives the
// loudspeakers numbered first .. last (from 1, both included).
struct SpeakerRange
{
    int first = 0, last = 0;
};

constexpr SpeakerRange shownSpeakers (int rendererId, int outputs) { return { (rendererId - 1) * outputs + 1, rendererId * outputs }; }

// The renderer IDs (from 1) that instances of `outputs` outputs need so that their ranges
// cover `speakers` loudspeakers; at least one.
constexpr int idsFor (int speakers, int outputs)
{
    const auto ids = outputs > 0 ? (speakers + outputs - 1) / outputs : 1;
    return ids > 1 ? ids : 1;
}
} // namespace sorvane::renderers
