#pragma once

#include <juce_core/juce_core.h>

class ScenePublisher;

// What the processor needs of its OSC sender. The sender lives in the room above the core
// (osc/); the plug-in layer makes it (HostServices::createOscSender).
class OscSender
{
public:
    virtual ~OscSender() = default;

    // The sender cannot describe more than this many loudspeakers per message: the window
    // offers it only to plug-ins with at most this many outputs.
    static constexpr int maxOutputs = 64;

    // Creates the socket, remembers the destination and starts sending. False when the sender
    // cannot run at all.
    virtual bool connect (int port, const juce::String& address) = 0;

    // Whether the sender's thread is running.
    virtual bool isRunning() const = 0;

    // From the next cycle on, broadcasts the scene `scene` publishes (message thread or the
    // loader's thread). `scene` must stay alive until detachParameters.
    virtual void attachParameters (const ScenePublisher& scene) = 0;

    // Queues a "/wfs_load" announcement of the layout file at `path` for the next cycle.
    virtual void announceLayout (const juce::String& path) = 0;

    // Forgets the scene: called before it is destroyed.
    virtual void detachParameters() = 0;
};
