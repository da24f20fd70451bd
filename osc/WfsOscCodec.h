#pragma once

#include "core/OscSender.h"
#include "core/SceneSnapshot.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <memory>

// A thread that sends OSC 1.0 messages over UDP to one destination, one datagram per cycle: an
// encoder and sender only. The product's design names it a codec, but it never decodes;
// nothing is received.
class WfsOscCodec : public juce::Thread, public OscSender
{
public:
    // No codec of this system receives or dispatches messages; the type exists for listeners.
    struct Message
    {};

    struct Listener
    {
        virtual void oscMessageDispatched (Message& message) = 0;
        virtual ~Listener() = default;
    };

    // Stops the thread (waiting for its current cycle, sleep included, to end), then closes
    // the socket.
    ~WfsOscCodec() override;

    void run() override = 0;

    // Creates the socket, remembers the destination and starts the thread. True even when the
    // socket could not be created: the thread then runs without sending.
    bool connect (int port, const juce::String& address) override = 0;

    bool isRunning() const override { return running.load(); }

    std::unique_ptr<juce::DatagramSocket> socket;
    int sendIntervalMs = 100;
    int port = 0;
    juce::String address;
    std::atomic<bool> running { false };
    juce::ReadWriteLock stateLock;

protected:
    explicit WfsOscCodec (const juce::String& name);
    bool socketIsOpen() const;
};

// Broadcasts the renderer's state: "/wfs_idle" while no layout is known, "/wfs_load" once
// after each layout load, and otherwise "/wfs_rend" with every source's position, gain, mute
// and solo as the processor last published them, every 100 ms.
class WfsOscCodecBroadcaster : public WfsOscCodec
{
public:
    WfsOscCodecBroadcaster();
    ~WfsOscCodecBroadcaster() override;

    void run() override;
    bool connect (int port, const juce::String& address) override;

    // Points the broadcaster at the processor's published scene and builds the render
    // message's type tags for its source count.
    void attachParameters (const ScenePublisher& scene) override;
    // Queues a "/wfs_load" announcement of `path` (cut to 255 bytes) for the next cycle.
    void announceLayout (const juce::String& path) override;
    // Forgets the scene: called before it is destroyed.
    void detachParameters() override;

    static constexpr int bufferSize = 2048;

    // Message composition, exposed for the wire-format tests. Each writes from offset 0 of a
    // `bufferSize`-byte buffer and returns the message length.
    static int composeIdle (char* buffer);
    static int composeLoad (char* buffer, const char* path);
    static int composeRender (char* buffer, const char* tags, const SceneSnapshot& scene, int destinationPort);
    static void buildTypeTags (char (&tags)[256], int sourceCount);

    const ScenePublisher* parameters = nullptr; // the scene broadcast, while attached
    SceneSnapshot latest;                       // the thread's copy of it
    char typeTags[256] {};
    std::atomic<bool> loadPending { false };
    char loadText[256] {};
};
