#include "plugin/PluginServices.h"

#include "core/HostLog.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Resources.h"
#include "osc/RemoteLink.h"
#include "osc/WfsOscCodec.h"

namespace sorvane::plugin
{
juce::AudioProcessorEditor* PluginServices::createEditor (MarivoAudioProcessor& processor)
{
    // The process's images are decoded on the first request; the editor pins them while open.
    // They are pinned here first, so that another instance going away on another thread
    // cannot free them between this request and the editor's own pin.
    const Resources::User pin;
    return new MarivoAudioProcessorEditor (&processor, pin.cache());
}

std::unique_ptr<OscSender> PluginServices::createOscSender() { return std::make_unique<WfsOscCodecBroadcaster>(); }

std::unique_ptr<RemoteControl> PluginServices::createRemoteControl (int sourceCount)
{
    return std::make_unique<remote::RemoteLink> (sourceCount);
}

void PluginServices::releaseEditorResources() { Resources::releaseIfUnused(); }

void PluginServices::log (LogKind kind, const juce::String& line) { writeHostLog (kind, line); }

HostServices& services()
{
    static PluginServices shared;
    return shared;
}
} // namespace sorvane::plugin
