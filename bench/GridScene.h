#pragma once

// The benchmarks' grid scene, set on a processor's parameters as a host's automation would set
// them: source i at column i % 8 and row (i / 8) % 4, 1 m apart, centred on the middle of the
// array (x from -3.5 to 3.5 m, y from 1.5 to -1.5 m), at -6 dB; sources from `activeSources` on
// at the gain floor. Moving, each circles its grid point at 2 rad/s on a 2 m radius by the
// motion law.

#include "core/PluginProcessor.h"
#include "core/StateFormat.h"
#include "engine/Gain.h"
#include "engine/Motion.h"
#include "engine/Units.h"

namespace sorvane::bench
{
inline void placeGrid (MarivoAudioProcessor& processor, int sources, int activeSources, bool moving)
{
    const double width = processor.core().parameters().positionScale();
    const auto set = [&] (int source, const char* idStem, double plain) {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (
            processor.core().parameters().valueTreeState().getParameter (stored::parameterId (idStem, source)));
        if (p != nullptr)
            p->setValueNotifyingHost (p->convertTo0to1 ((float) plain));
    };

    for (int i = 0; i < sources; ++i)
    {
        set (i, "XPos", units::positionFromMetres (-3.5 + (i % 8), width));
        set (i, "YPos", units::positionFromMetres (1.5 - (i / 8) % 4, width));
        set (i, "Gain", i < activeSources ? -6.0 : gain::floorDb);

        if (moving)
        {
            set (i, "MaxSpeed", 100.0);
            set (i, "AngSpeed", motion::knobFromSpeed (2.0, motion::maxAngularSpeed));
            set (i, "Radius", motion::radiusKnobFor (2.0, width));
        }
    }
}
} // namespace sorvane::bench
