/*
 * Decodes named bitmaps into a cache and draws knobs and a fading lamp from them. A widget copies
 * its entry's images once, in the ComponentWithCachedGraphics constructor, and paints from that
 * copy, so the cache must be filled before the widget is made. An image that was not found stays
 * invalid, and paint skips it. The knob chooses a frame by its value; the lamp's fade is driven by
 * a timer that setState starts and timerCallback stops.
 */
#include "editor/TeragonKit.h"

#include <iostream>

namespace teragon
{

namespace
{
juce::Image decode (const char* data, int size)
{
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

ResourceCache::~ResourceCache() = default;

void ResourceCache::add (const juce::String& name, const char* firstData, int firstSize, const char* secondData, int secondSize,
                         const char* thirdData, int thirdSize)
{
    auto states = std::make_unique<ImageStates>();
    states->first = decode (firstData, firstSize);
    states->second = decode (secondData, secondSize);
    states->third = decode (thirdData, thirdSize);
    // Replacing an entry deletes the old ImageStates, so a pointer obtained from get() must not be
    // kept across an add() of the same name.
    entries[name] = std::move (states);
}

const ResourceCache::ImageStates* ResourceCache::get (const juce::String& name) const
{
    const auto it = entries.find (name);
    return it == entries.end() ? nullptr : it->second.get();
}

const ResourceCache::ImageStates* ResourceCache::operator[] (const juce::String& name) const { return get (name); }

ComponentWithCachedGraphics::ComponentWithCachedGraphics (const ResourceCache* cache, const juce::String& name)
{
    if (cache == nullptr)
    {
        // An empty name with no cache passes silently, which allows a widget without pictures.
        if (name.isNotEmpty())
            std::cerr << "Could not initialize component with NULL ResourceCache" << std::endl;
        return;
    }

    if (const auto* found = cache->get (name))
        images = *found;
    else
        std::cerr << "Could not find image resource for component: " << name << std::endl;
}

ComponentWithCachedGraphics::~ComponentWithCachedGraphics() = default;

ImageKnob::ImageKnob (const ResourceCache* cache, const juce::String& name)
    : ComponentWithCachedGraphics (cache, name)
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // An interval of 0 makes the knob continuous. paint() relies on the 0..1 range to choose a
    // frame.
    setRange (0.0, 1.0, 0.0);
}

ImageKnob::~ImageKnob() = default;

void ImageKnob::paint (juce::Graphics& g)
{
    const auto& strip = images.first;
    const int side = strip.isValid() ? strip.getWidth() : 0;
    // A strip 50 wide and 500 high holds 10 frames. The division drops an incomplete last frame,
    // and the test on side avoids dividing by 0 when there is no image.
    const int frameCount = side > 0 ? strip.getHeight() / side : 0;

    if (frameCount > 0)
    {
        // Truncates: with 10 frames a value of 0.5 gives 4.5 and so frame 4, and the last frame
        // appears only at 1.0.
        const int frame = juce::jlimit (0, frameCount - 1, (int) (getValue() * (frameCount - 1)));
        g.drawImage (strip, 0, 0, side, side, 0, frame * side, side, side);
    }

    if (isMouseOver() && ! isMouseButtonDown())
    {
        const int textHeight = juce::jmin (15, getHeight());
        g.setColour (juce::Colours::white);
        g.setFont (getLookAndFeel().getSliderPopupFont (*this).withHeight (11.0f));
        g.drawText (getTextFromValue (getValue()) + getTextValueSuffix(), 0, getHeight() - textHeight, getWidth(), textHeight,
                    juce::Justification::centredBottom, true);
    }
}

juce::String ImageKnob::getTextFromValue (double value)
{
    const double shown = valueToDisplay ? valueToDisplay (value) : value;
    if (displayDecimals > 0)
        return juce::String (shown, displayDecimals);
    // The cast cuts towards zero, so -12.7 is shown as -12.
    return juce::String ((juce::int64) shown);
}

void ImageKnob::setValueToDisplay (std::function<double (double)> function) { valueToDisplay = std::move (function); }

void ImageKnob::setDisplayDecimals (int decimals) { displayDecimals = decimals; }

ImageKnobSmall::~ImageKnobSmall() = default;

IndicatorLight::IndicatorLight (const ResourceCache* cache, const juce::String& name)
    : ComponentWithCachedGraphics (cache, name)
{}

IndicatorLight::~IndicatorLight() { stopTimer(); }

void IndicatorLight::setState (bool shouldBeOn)
{
    if (shouldBeOn == on)
        return;

    on = shouldBeOn;
    // Starts from the far end even when an earlier fade is still running, so a quick reversal
    // jumps to full or dark before it fades.
    intensity = on ? 0.0f : 1.0f;
    step = on ? fadeStep : -fadeStep;
    startTimer (fadeIntervalMs);
}

void IndicatorLight::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();

    // The dark picture is drawn opaque underneath and the lit one over it, so only the upper one
    // needs the fade's opacity.
    if (images.second.isValid())
        g.drawImage (images.second, bounds, juce::RectanglePlacement::stretchToFit);

    if (intensity > 0.0f && images.first.isValid())
    {
        g.setOpacity (juce::jmin (intensity, 1.0f));
        g.drawImage (images.first, bounds, juce::RectanglePlacement::stretchToFit);
    }
}

void IndicatorLight::timerCallback()
{
    // Rising, the steps give 0.33, 0.66, 0.99 and 1.32, so a fade takes four ticks of 33 ms. It
    // ends past the limit, at 1.32 or about -0.32, which is why paint() caps the opacity at 1 and
    // skips the lit picture at 0 or less.
    intensity += step;
    repaint();

    if (intensity >= 1.0f || intensity <= 0.0f)
        stopTimer();
}

} // namespace teragon
