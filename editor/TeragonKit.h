#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

// A small widget kit that draws its controls from pre-rendered bitmaps: a named cache of
// decoded images, filmstrip knobs, and a fading indicator light.
namespace teragon
{

// Decoded images by name; each name holds up to three pictures in fixed slots, whose meaning
// is up to the widget that reads them (for example released / pressed, or thumb / - / well).
class ResourceCache
{
public:
    struct ImageStates
    {
        juce::Image first;
        juce::Image second;
        juce::Image third;
    };

    ResourceCache() = default;
    virtual ~ResourceCache();

    // Null data or a size of 0 leaves the slot empty; an entry of the same name is replaced.
    virtual void add (const juce::String& name, const char* firstData, int firstSize, const char* secondData, int secondSize,
                      const char* thirdData, int thirdSize);

    // Null when no entry has exactly this name.
    virtual const ImageStates* get (const juce::String& name) const;
    virtual const ImageStates* operator[] (const juce::String& name) const;

private:
    std::map<juce::String, std::unique_ptr<ImageStates>> entries;

    JUCE_DECLARE_NON_COPYABLE (ResourceCache)
};

// Fetches a widget's images once, at construction. The images are shared by reference count,
// so a widget keeps its pictures even if the cache is deleted while it is still on screen.
class ComponentWithCachedGraphics
{
public:
    ComponentWithCachedGraphics (const ResourceCache* cache, const juce::String& name);
    virtual ~ComponentWithCachedGraphics();

protected:
    ResourceCache::ImageStates images;
};

// A rotary control drawn from a vertical filmstrip of square frames (side = image width).
class ImageKnob : public juce::Slider, public ComponentWithCachedGraphics
{
public:
    ImageKnob (const ResourceCache* cache, const juce::String& name);
    ~ImageKnob() override;

    void paint (juce::Graphics& g) override;
    juce::String getTextFromValue (double value) override;

    // Maps the knob's 0..1 value to the quantity the text shows; identity when empty.
    void setValueToDisplay (std::function<double (double)> function);
    // Decimals of the shown text; 0 or less shows the value truncated to an integer.
    void setDisplayDecimals (int decimals);

private:
    std::function<double (double)> valueToDisplay;
    int displayDecimals = 2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageKnob)
};

class ImageKnobSmall : public ImageKnob
{
public:
    using ImageKnob::ImageKnob;
    ~ImageKnobSmall() override;
};

// A lamp that cross-fades from its dark picture (second image) to its lit one (first image).
class IndicatorLight : public juce::Component, public ComponentWithCachedGraphics, public juce::Timer
{
public:
    IndicatorLight (const ResourceCache* cache, const juce::String& name);
    ~IndicatorLight() override;

    // Starts a fade when the state changes; asking for the current state does nothing.
    void setState (bool shouldBeOn);
    bool getState() const noexcept { return on; }
    float getIntensity() const noexcept { return intensity; }

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    static constexpr int fadeIntervalMs = 33;
    static constexpr float fadeStep = 0.33f;

private:
    bool on = false;
    float intensity = 0.0f;
    float step = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IndicatorLight)
};

} // namespace teragon
