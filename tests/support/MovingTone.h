#pragma once

#include "engine/WFSlayout.h"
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

// How the tone is rendered: as a bounce (the host reporting offline processing, blocks as
// fast as they come) or live, and then paced in real time or not, with the machine otherwise
// idle or under load.
struct Rendering
{
    bool steadyMotion = true;
    bool live = false;
    // Live only: the blocks come from an audio thread at the pace of real time, while the
    // message thread runs the processor's timer (and the framework's) as a host's does.
    bool paced = false;
    // Paced only: another thread busy throughout, and the message thread stalled for 60 ms
    // every 200 ms, as a host with other plug-ins and an open editor does.
    bool underLoad = false;
    int block = 512;
};

// Renders `seconds` of the tone moving on `path`. The source stands still through the two
// silent seconds after the layout loads, then moves.
MovingTone renderMovingTone (Path path, const Rendering& rendering, double seconds);
MovingTone renderMovingTone (Path path, bool steadyMotion, double seconds);
} // namespace sorvane::test
