#pragma once

#include "core/OscSender.h"
#include "core/RemoteControl.h"

#include <juce_core/juce_core.h>

#include <memory>

class MarivoAudioProcessor;

namespace juce
{
class AudioProcessorEditor;
}

namespace sorvane
{
// What the processor needs of the rooms above the core, and nothing more: its window, its OSC
// sender, its remote control, the window's process-wide images, and where its log lines go. The plug-in layer
// (plugin/) implements it for a host, the headless host (headless/) for the tests and a render
// node; both log as core/HostLog.h says. One object may serve every processor; it must outlive them.
class HostServices
{
public:
    virtual ~HostServices() = default;

    // Message thread; may allocate. The window for `processor`, owned by the caller; null when
    // this host shows none.
    virtual juce::AudioProcessorEditor* createEditor (MarivoAudioProcessor& processor) = 0;

    // Message thread or a loader's thread, in the loaders' turn; may allocate. A new OSC sender,
    // not yet connected; null when this host sends none.
    virtual std::unique_ptr<OscSender> createOscSender() = 0;

    // Message thread; may allocate. The remote control of `sourceCount` sources, closed; null
    // when this host has none.
    virtual std::unique_ptr<RemoteControl> createRemoteControl (int sourceCount) = 0;

    // Message thread, as a processor goes away; may block. Frees the window's process-wide
    // images unless a window still shows them.
    virtual void releaseEditorResources() = 0;

    // What a log line is: the loader's progress, or something that could not be done.
    enum class LogKind
    {
        progress,
        problem
    };

    // Any thread but the audio thread; may block and allocate. One line of the processor's log.
    virtual void log (LogKind kind, const juce::String& line) = 0;
};
} // namespace sorvane
