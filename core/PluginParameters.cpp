#include "core/PluginParameters.h"

#include "core/BuildVariant.h"

#include <cstdlib>

namespace
{
const juce::Identifier stateType { "PARAMETERS" };
const juce::Identifier rendererIdProperty { "RendererId" };
const juce::Identifier oscAddressProperty { "OscAddress" };
const juce::Identifier oscPortProperty { "OscPort" };
} // namespace

MarivoParameters::MarivoParameters (juce::AudioProcessor& processor)
    // One parameter set per input channel the processor counts while it is built: the
    // sources plus the sync input, so the last set belongs to no source.
    : valueTreeState (processor, nullptr, stateType, createParameterLayout (processor.getTotalNumInputChannels())),
      sourceCount (sorvane::build::sourceCount),
      parameterPeriod (2048),
      positionScale (2.0f)
{
    sourceControls.resize ((size_t) sourceCount);
    bindSourceControls();
}

juce::AudioProcessorValueTreeState::ParameterLayout MarivoParameters::createParameterLayout (int parameterSets)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int set = 0; set < parameterSets; ++set)
    {
        for (const auto& slot : sourceParameterSpecs)
        {
            const juce::ParameterID id { slot.idStem + juce::String (set), 0 };
            const auto name = slot.nameStem + juce::String (set + 1);

            if (slot.isSwitch)
                layout.add (std::make_unique<juce::AudioParameterBool> (id, name, slot.defaultValue >= 0.5f));
            else
                layout.add (std::make_unique<juce::AudioParameterFloat> (id, name,
                                                                         juce::NormalisableRange<float> (slot.minimum, slot.maximum),
                                                                         slot.defaultValue));
        }
    }

    return layout;
}

void MarivoParameters::bindSourceControls()
{
    for (int k = 0; k < sourceCount; ++k)
    {
        auto& control = sourceControls[(size_t) k];
        juce::RangedAudioParameter** fields[parametersPerSource] = {
            &control.XPos, &control.YPos, &control.XSpeed, &control.YSpeed, &control.MaxSpeed,
            &control.AngSpeed, &control.Radius, &control.Gain, &control.Mute, &control.Solo
        };

        for (int slot = 0; slot < parametersPerSource; ++slot)
            *fields[slot] = valueTreeState.getParameter (sourceParameterSpecs[slot].idStem + juce::String (k));
    }
}

int MarivoParameters::rendererId() const
{
    const auto& state = valueTreeState.state;
    return state.hasProperty (rendererIdProperty) ? (int) state.getProperty (rendererIdProperty) : 1;
}

juce::String MarivoParameters::oscAddress() const
{
    return valueTreeState.state.getProperty (oscAddressProperty, defaultOscAddress).toString();
}

int MarivoParameters::oscPort() const
{
    // atoi, as the setting has always been read: leading digits count, anything else is 0.
    const auto text = valueTreeState.state.getProperty (oscPortProperty, defaultOscPort).toString();
    return std::atoi (text.toRawUTF8());
}
