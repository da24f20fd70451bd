#pragma once

#include "engine/wfslayout.h"
#include "tools/Doppler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// A 500 Hz tone on a moving source, rendered offline by the 32-source processor on the default
// 192-loudspeaker layout, as a listener in the room would hear it: what the motion tests and
// the motion figure listen to.
namespace sorvane::test
{
enum class Path
{
    line,   // along y = 6 m, 2.4 m behind the top of the array, at 6 m/s to the right
    circle, // one turn a second round (0, 6 m), 1 m across on either side
};

struct MovingTone
{
    std::unique_ptr<WFSlayout> layout;
    juce::AudioBuffer<float> outputs; // every loudspeaker's signal, from the moment the source starts moving
    double rate = 48000.0;
    sorvane::field::Path path; // where the motion law puts the source, on the outputs' clock
    double tone = 500.0;
};

// Renders `seconds` of the tone moving on `path`, with steady motion on or off. The source
// stands still through the two silent seconds after the layout loads, then moves.
MovingTone renderMovingTone (Path path, bool steadyMotion, double seconds);
} // namespace sorvane::test
