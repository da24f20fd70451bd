// The plug-in layer: where the rooms meet. The host's entry into the plug-in, and the
// processor's members that reach the rooms above the core: its window, its OSC sender and the
// window's process-wide images. One translation unit, so that a program that links the entry
// point links the processor's bindings with it.

#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Resources.h"
#include "osc/WfsOscCodec.h"

// The framework's plug-in client calls this once per instance the host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MarivoAudioProcessor();
}

juce::AudioProcessorEditor* MarivoAudioProcessor::createEditor()
{
    // The process's images are decoded on the first request; the editor pins them while open.
    // They are pinned here first, so that another instance going away on another thread
    // cannot free them between this request and the editor's own pin.
    const Resources::User pin;
    return new MarivoAudioProcessorEditor (this, pin.cache());
}

std::unique_ptr<OscSender> MarivoAudioProcessor::createOscSender() { return std::make_unique<WfsOscCodecBroadcaster>(); }

void MarivoAudioProcessor::releaseEditorResources() { Resources::releaseIfUnused(); }
