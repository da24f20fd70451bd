#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_processors/juce_audio_processors.h>

// The editor's typography: fonts made from the embedded typefaces, on the framework's dark
// colour scheme. One instance per process, shared by every open editor.
class WfsLookAndFeel : public juce::LookAndFeel_V4,
                       public juce::DeletedAtShutdown
{
public:
    WfsLookAndFeel();
    ~WfsLookAndFeel() override;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getLabelFont (juce::Label& label) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    juce::Font comfortaaBold, comfortaaLight, comfortaaRegular, neuropolitical, ledCalculator;

    JUCE_DECLARE_SINGLETON (WfsLookAndFeel, false)

    // Editors of several plug-in instances share the instance: each editor holds one of these
    // for its lifetime, and the look-and-feel is deleted when the last holder lets go, so that
    // closing one instance never leaves another's open editor with a deleted look-and-feel.
    class User
    {
    public:
        User();
        ~User();
        WfsLookAndFeel& get() const { return *instance; }

    private:
        WfsLookAndFeel* instance;
        JUCE_DECLARE_NON_COPYABLE (User)
    };

    static int users() noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE (WfsLookAndFeel)
};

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

// Rows of status text on a rounded LCD panel, in the seven-segment face. The owner writes the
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
};
