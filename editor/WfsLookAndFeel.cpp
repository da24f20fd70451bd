#include "editor/WfsLookAndFeel.h"

#include "BinaryData.h"

namespace
{
juce::Font embeddedFont (const char* data, int size) { return juce::Font (juce::Typeface::createSystemTypefaceFor (data, (size_t) size)); }
} // namespace

WfsLookAndFeel::WfsLookAndFeel()
    : comfortaaBold (embeddedFont (BinaryData::ComfortaaBold_ttf, BinaryData::ComfortaaBold_ttfSize)),
      comfortaaLight (embeddedFont (BinaryData::ComfortaaLight_ttf, BinaryData::ComfortaaLight_ttfSize)),
      comfortaaRegular (embeddedFont (BinaryData::ComfortaaRegular_ttf, BinaryData::ComfortaaRegular_ttfSize)),
      // The title face: the bold Comfortaa again, embedded once.
      neuropolitical (embeddedFont (BinaryData::ComfortaaBold_ttf, BinaryData::ComfortaaBold_ttfSize)),
      // The LCD's face: fourteen segments, and a glyph for every printable ASCII character, since
      // the display shows layout paths and OSC addresses (resources/fonts/make_lcd_face.py).
      ledCalculator (embeddedFont (BinaryData::SorvaneSegmentsRegular_ttf, BinaryData::SorvaneSegmentsRegular_ttfSize))
{}

WfsLookAndFeel::~WfsLookAndFeel() = default;

juce::Font WfsLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return comfortaaLight.withHeight (12.0f); }

juce::Font WfsLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto name = label.getName();
    if (name == "title")
        return neuropolitical.withHeight (48.0f);
    if (name == "versionLabel")
        return comfortaaLight.withHeight (10.0f);
    return comfortaaLight.withHeight (12.0f);
}

juce::Font WfsLookAndFeel::getSliderPopupFont (juce::Slider&) { return comfortaaLight.withHeight (14.0f); }
