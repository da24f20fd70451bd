#include "WfsLookAndFeel.h"

#include "BinaryData.h"

namespace
{
juce::Font embeddedFont (const char* data, int size)
{
    return juce::Font (juce::Typeface::createSystemTypefaceFor (data, (size_t) size));
}

juce::CriticalSection userLock;
int userCount = 0;
} // namespace

JUCE_IMPLEMENT_SINGLETON (WfsLookAndFeel)

WfsLookAndFeel::WfsLookAndFeel()
    : comfortaaBold (embeddedFont (BinaryData::ComfortaaBold_ttf, BinaryData::ComfortaaBold_ttfSize)),
      comfortaaLight (embeddedFont (BinaryData::ComfortaaLight_ttf, BinaryData::ComfortaaLight_ttfSize)),
      comfortaaRegular (embeddedFont (BinaryData::ComfortaaRegular_ttf, BinaryData::ComfortaaRegular_ttfSize)),
      // The title face: the bold Comfortaa again, embedded once.
      neuropolitical (embeddedFont (BinaryData::ComfortaaBold_ttf, BinaryData::ComfortaaBold_ttfSize)),
      ledCalculator (embeddedFont (BinaryData::DSEG7ClassicRegular_ttf, BinaryData::DSEG7ClassicRegular_ttfSize))
{
}

WfsLookAndFeel::~WfsLookAndFeel()
{
    // Whoever deletes the instance (the last editor, or the framework's shutdown), a later
    // request must find none and create a live one.
    clearSingletonInstance();
}

juce::Font WfsLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return comfortaaLight.withHeight (12.0f);
}

juce::Font WfsLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto name = label.getName();
    if (name == "title")
        return neuropolitical.withHeight (48.0f);
    if (name == "versionLabel")
        return comfortaaLight.withHeight (10.0f);
    return comfortaaLight.withHeight (12.0f);
}

juce::Font WfsLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return comfortaaLight.withHeight (14.0f);
}

WfsLookAndFeel::User::User()
{
    const juce::ScopedLock lock (userLock);
    ++userCount;
    instance = WfsLookAndFeel::getInstance();
}

WfsLookAndFeel::User::~User()
{
    const juce::ScopedLock lock (userLock);
    if (--userCount == 0)
        WfsLookAndFeel::deleteInstance();
}

int WfsLookAndFeel::users() noexcept
{
    const juce::ScopedLock lock (userLock);
    return userCount;
}

//==============================================================================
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

//==============================================================================
LCDComponent::LCDComponent() : juce::Component ("LCDComponent")
{
    for (int row = 0; row < 2; ++row)
    {
        leftTexts.add ("*");
        rightTexts.add ({});
    }
}

LCDComponent::~LCDComponent() = default;

void LCDComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.setColour (juce::Colour (0xff94a49e));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);

    const auto rows = leftTexts.size();
    if (rows == 0)
        return;

    // Rows of equal, whole-pixel height with 5-pixel gaps fill the inner area.
    const auto innerWidth = juce::jmax (w - 2 * margin, 0);
    const auto innerHeight = juce::jmax (h - 2 * margin, 0);
    const auto rowHeight = (innerHeight - rowGap * rows + rowGap) / rows;

    g.setFont (WfsLookAndFeel::getInstance()->ledCalculator.withHeight ((float) rowHeight));
    g.setColour (juce::Colour (0xff232725));

    auto y = margin;
    auto remaining = innerHeight;

    for (int i = 0; i < rows; ++i)
    {
        const auto rowH = juce::jmin (rowHeight, remaining);
        remaining -= rowH;

        if (i < rightTexts.size() && rightTexts[i].isNotEmpty())
        {
            const auto half = innerWidth / 2;
            g.drawText (leftTexts[i], margin, y, half, rowH, juce::Justification::centredLeft, true);
            g.drawText (rightTexts[i], margin + half, y, innerWidth - half, rowH, juce::Justification::centredRight, true);
        }
        else
        {
            g.drawText (leftTexts[i], margin, y, innerWidth, rowH, juce::Justification::centredLeft, true);
        }

        const auto gap = juce::jmin (remaining, rowGap);
        y += rowH + gap;
        remaining -= gap;
    }
}
