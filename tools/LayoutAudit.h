#pragma once

#include "tools/LayoutCheckReport.h"

#include <juce_core/juce_core.h>

// `sorvane check`: what a user must know of a loudspeaker layout before a concert. The file is
// read exactly as the plug-in's loader reads it, so a refusal carries the loader's reason;
// what a loaded layout asks of the renderer is then worked out with the renderer's own rules
// (engine/Geometry.h, engine/DrivingFunction.h, engine/Source.h).
namespace sorvane::tool::layoutcheck
{
// The plug-in is checked as hosts run it: 512-sample blocks at 48 and 96 kHz, with the renderer
// ID a fresh instance has.
inline constexpr int checkedBlock = 512;
inline constexpr float checkedRates[] = { 48000.0f, 96000.0f };
inline constexpr int freshRendererId = 1;

// The report on the layout in `file`; `typed` is the path as the user gave it, which the
// report names.
Report auditLayout (const juce::File& file, const juce::String& typed);
} // namespace sorvane::tool::layoutcheck
