#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// A text button coloured by a bool parameter: the on-colour while the parameter is at least
// 0.5, the default button colour otherwise. It does not toggle by itself; its owner changes
// the parameter and the next paint shows it.
class WfsToggleButton : public juce::TextButton
{
public:
    WfsToggleButton (const juce::String& buttonText, juce::Colour onColourToUse);
    ~WfsToggleButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Colour onColour;
    juce::Colour offColour;
    juce::RangedAudioParameter* parameter = nullptr;
};
