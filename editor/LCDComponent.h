#pragma once

#include "editor/WfsLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Rows of status text on a rounded LCD panel, in the fourteen-segment face. The owner writes the
// texts and repaints; a row with a right text is split in two halves.
class LCDComponent : public juce::Component
{
public:
    LCDComponent();
    ~LCDComponent() override;

    void paint (juce::Graphics& g) override;

    juce::StringArray leftTexts;
    juce::StringArray rightTexts;

    static constexpr int margin = 10;
    static constexpr int rowGap = 5;

private:
    WfsLookAndFeel::User faces; // the fourteen-segment face is the look-and-feel's
};
