/*
 * Chooses the button's colour from its parameter at paint time, before the inherited drawing reads
 * it; without a parameter the colour is left alone.
 */
#include "editor/WfsToggleButton.h"

// The off-colour is looked up once, here, so later colour changes do not reach it.
WfsToggleButton::WfsToggleButton (const juce::String& buttonText, juce::Colour onColourToUse)
    : juce::TextButton (buttonText),
      onColour (onColourToUse),
      offColour (findColour (juce::TextButton::buttonColourId))
{
    setName (buttonText);
}

WfsToggleButton::~WfsToggleButton() = default;

void WfsToggleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (parameter != nullptr)
        setColour (juce::TextButton::buttonColourId, parameter->getValue() >= 0.5f ? onColour : offColour);

    juce::TextButton::paintButton (g, highlighted, down);
}
