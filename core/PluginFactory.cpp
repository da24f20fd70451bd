#include "PluginProcessor.h"

// The framework's plug-in client calls this once per instance the host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MarivoAudioProcessor();
}
