/*
 * Builds a row of mixer strips, one per source, and ties each to its source's parameters. The
 * constructor fixes the number of strips and the panel's size; resized only places them again.
 */
#include "editor/SorvaneComponent.h"

SorvaneComponent::SorvaneComponent (juce::AudioProcessor& processor, MarivoParameters& parameterSet, const teragon::ResourceCache* cache)
{
    setName ("SorvaneComponent");
    // Limited by both counts, so that the index used below is valid in sourceControls() even when
    // the processor has more inputs.
    const auto sources = juce::jmin (processor.getTotalNumInputChannels(), (int) parameterSet.sourceControls().size());

    for (int i = 0; i < sources; ++i)
    {
        auto* strip = strips.add (new SorvaneStripComponent (cache, i));
        // Has to be set before update(), which returns without touching the knobs while the strip
        // has no parameters.
        strip->parameters = &parameterSet;
        const auto& c = parameterSet.sourceControls()[(size_t) i];
        strip->soloButton->parameter = c.Solo;
        strip->muteButton->parameter = c.Mute;
        strip->setSize (SorvaneStripComponent::stripWidth, SorvaneStripComponent::stripHeight);
        strip->update();
        addAndMakeVisible (strip);
    }

    // The strips must exist by now, as a change of size calls resized(), which positions them.
    // Three strips make a panel 240 pixels wide.
    setSize (sources * SorvaneStripComponent::stripWidth, strips.isEmpty() ? 0 : strips[0]->getHeight());
}

SorvaneComponent::~SorvaneComponent()
{
    while (! strips.isEmpty())
        strips.removeLast();
}

void SorvaneComponent::resized()
{
    if (strips.isEmpty())
        return;

    const auto total = strips.size() * SorvaneStripComponent::stripWidth;
    const auto height = strips[0]->getHeight();
    int x = 0;
    for (auto* strip : strips)
    {
        strip->setBounds (x, 0, juce::jmin (SorvaneStripComponent::stripWidth, total - x), height);
        x += SorvaneStripComponent::stripWidth;
    }
}
