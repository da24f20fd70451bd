#pragma once

#include "core/RelaxedFloat.h"

#include <juce_audio_processors/juce_audio_processors.h>

// One source's parameters, looked up once so that the motion step and the editor read values
// without searching by ID, plus the source's motion state (written by the motion step on the
// audio thread, or on the message thread while no audio is rendered, in the motion's turn; read
// by the scene publisher and the tests).
struct SourceControl
{
    juce::RangedAudioParameter* XPos = nullptr;
    juce::RangedAudioParameter* YPos = nullptr;
    juce::RangedAudioParameter* XSpeed = nullptr;
    juce::RangedAudioParameter* YSpeed = nullptr;
    juce::RangedAudioParameter* MaxSpeed = nullptr;
    juce::RangedAudioParameter* AngSpeed = nullptr;
    juce::RangedAudioParameter* Radius = nullptr;
    juce::RangedAudioParameter* Gain = nullptr;
    juce::RangedAudioParameter* Mute = nullptr;
    juce::RangedAudioParameter* Solo = nullptr;

    RelaxedFloat currentX; // current position in parameter units (0 .. 100 spans the area)
    RelaxedFloat currentY;
    RelaxedFloat angle;   // phase of the circular motion, radians
    RelaxedFloat offsetX; // accumulated drift, in area widths
    RelaxedFloat offsetY;
};

// A parameter's plain value, in its own units; anything but a finite number counts as the
// parameter's default, so that no NaN reaches the motion or the renderers.
float plainValue (const juce::RangedAudioParameter& parameter);

// Whether a switch parameter is on (its normalised value at least one half).
bool isOn (const juce::RangedAudioParameter& parameter);
