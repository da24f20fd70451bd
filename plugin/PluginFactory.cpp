// The host's entry into the plug-in: a processor of this binary's variant, served by the plug-in
// layer's services.

#include "core/PluginProcessor.h"
#include "plugin/PluginServices.h"
#include "plugin/PluginVariant.h"

// The framework's plug-in client calls this once per instance the host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MarivoAudioProcessor (sorvane::plugin::variant(), sorvane::plugin::services());
}
