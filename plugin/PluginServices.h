#pragma once

#include "core/HostServices.h"

namespace sorvane::plugin
{
// The services a processor gets in a host: the editor window, the OSC sender of osc/, the
// window's process-wide images, and log lines on standard output (progress) and standard error
// (what could not be done), as core/HostLog.h writes them for every host. It holds no state; one
// object serves every processor of the process.
class PluginServices final : public HostServices
{
public:
    juce::AudioProcessorEditor* createEditor (MarivoAudioProcessor& processor) override;
    std::unique_ptr<OscSender> createOscSender() override;
    std::unique_ptr<RemoteControl> createRemoteControl (int sourceCount) override;
    void releaseEditorResources() override;
    void log (LogKind kind, const juce::String& line) override;
};

// Any thread. The process's one PluginServices.
HostServices& services();
} // namespace sorvane::plugin
