/*
 * Reads parameters from their normalised 0 to 1 value, as plain units or as an on/off switch.
 */
#include "core/SourceControl.h"

#include <cmath>

float plainValue (const juce::RangedAudioParameter& parameter)
{
    const auto plain = parameter.convertFrom0to1 (parameter.getValue());
    return std::isfinite (plain) ? plain : parameter.convertFrom0to1 (parameter.getDefaultValue());
}

bool isOn (const juce::RangedAudioParameter& parameter) { return parameter.getValue() >= 0.5f; }
