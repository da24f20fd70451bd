#pragma once

#include "core/PluginParameters.h"
#include "editor/TeragonKit.h"
#include "editor/WfsLookAndFeel.h"
#include "editor/WfsToggleButton.h"

#include <memory>

// One source's strip on the mixer panel: its number, mute and solo, and six knobs for gain
// and motion. Knob movements and clicks write the source's parameters at once; update() pulls
// the parameter values back into the knobs.
class SorvaneStripComponent : public juce::Component, public juce::Slider::Listener, public juce::Button::Listener
{
public:
    SorvaneStripComponent (const teragon::ResourceCache* cache, int sourceIndex);
    ~SorvaneStripComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;

    // Copies the parameter values into the knobs without notifying anyone.
    void update();

    // The name a remote controller gave the source, shown after its number; empty for none.
    void setSourceName (const juce::String& name);
    const juce::String& sourceName() const { return name; }

    static constexpr int stripWidth = 80;
    static constexpr int stripHeight = 640;

    std::unique_ptr<WfsToggleButton> soloButton;
    std::unique_ptr<WfsToggleButton> muteButton;
    std::unique_ptr<teragon::ImageKnobSmall> xSpeedKnob;
    std::unique_ptr<teragon::ImageKnobSmall> ySpeedKnob;
    std::unique_ptr<teragon::ImageKnobSmall> maxSpeedKnob;
    std::unique_ptr<teragon::ImageKnobSmall> angSpeedKnob;
    std::unique_ptr<teragon::ImageKnobSmall> radiusKnob;
    std::unique_ptr<teragon::ImageKnobSmall> gainKnob;
    int index;
    MarivoParameters* parameters = nullptr;

private:
    const SourceControl* control() const;
    juce::String name;
    WfsLookAndFeel::User faces; // the strip's texts are drawn in the editor's faces
};
