#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's typography: fonts made from the embedded typefaces, on the framework's dark
// colour scheme. One instance per process, shared by every open editor through
// juce::SharedResourcePointer: it lives while anyone holds it.
class WfsLookAndFeel : public juce::LookAndFeel_V4
{
public:
    WfsLookAndFeel();
    ~WfsLookAndFeel() override;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getLabelFont (juce::Label& label) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    juce::Font comfortaaBold, comfortaaLight, comfortaaRegular, neuropolitical, ledCalculator;

    // Editors of several plug-in instances share the instance: each editor, and each widget
    // that draws in its faces, holds one of these for its lifetime, and the look-and-feel is
    // deleted when the last holder lets go, so that closing one instance never leaves another's
    // open editor with a deleted look-and-feel. Any thread.
    using User = juce::SharedResourcePointer<WfsLookAndFeel>;

private:
    JUCE_DECLARE_NON_COPYABLE (WfsLookAndFeel)
};
