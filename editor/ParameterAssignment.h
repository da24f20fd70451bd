#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// What the framework's assignment to a float parameter does, for the editor's controls: only
// a changed value is set (clamped into the range by the normalisation), and the host and the
// listeners hear of it. No change gesture is sent.
inline void assignParameter (juce::RangedAudioParameter& p, float plainValue)
{
    if (p.convertFrom0to1 (p.getValue()) == plainValue)
        return;

    const auto normalised = p.convertTo0to1 (plainValue);
    p.setValue (normalised);
    p.sendValueChangedMessageToListeners (normalised);
}
