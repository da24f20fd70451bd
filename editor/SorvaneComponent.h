#pragma once

#include "core/PluginParameters.h"
#include "editor/SorvaneStripComponent.h"
#include "editor/TeragonKit.h"

// The mixer panel: one strip per source, side by side.
class SorvaneComponent : public juce::Component
{
public:
    // `processor` counts the sources (its input channels); `parameterSet` is its parameter set.
    SorvaneComponent (juce::AudioProcessor& processor, MarivoParameters& parameterSet, const teragon::ResourceCache* cache);
    ~SorvaneComponent() override;

    void resized() override;

    juce::OwnedArray<SorvaneStripComponent> strips;
};
