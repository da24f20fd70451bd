#pragma once

#include "core/HostServices.h"

namespace sorvane::headless
{
// The services a processor gets in a program without a window: the tests of the core, and a
// render node that plays the processor on a sound server. The OSC sender and the remote control
// are the real ones of osc/; there is no editor, so none is created and no window images are
// ever held; log lines go where the plug-in's go (core/HostLog.h). It holds no state; one object
// serves every processor of the process and outlives them.
//
// The processor also needs its variant (plugin/PluginVariant.h, which uses nothing above the
// core) and, for its timers and the remote control's values, a running message loop.
class HeadlessHost final : public HostServices
{
public:
    // Always null: a headless host shows no window.
    juce::AudioProcessorEditor* createEditor (MarivoAudioProcessor& processor) override;
    std::unique_ptr<OscSender> createOscSender() override;
    std::unique_ptr<RemoteControl> createRemoteControl (int sourceCount) override;
    // Nothing to release: no window images are ever loaded.
    void releaseEditorResources() override;
    void log (LogKind kind, const juce::String& line) override;
};

// Any thread. The process's one HeadlessHost.
HostServices& services();
} // namespace sorvane::headless
