#pragma once

#include "core/OscSender.h"
#include "core/SceneSnapshot.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A thread that sends OSC 1.0 messages over UDP to one destination, one datagram per cycle: an
// encoder and sender only. The product's design names it a codec, but it never decodes;
// nothing is received.
//
// Threads: connect, stop and the destructor belong to one thread at a time (the message
// thread, or a loader's in the loaders' turn); the getters are safe from any thread but the
// audio thread (they take the state lock). The sender's own thread runs `run`, and between
// cycles waits on a condition variable, so that stopping wakes it at once instead of waiting
// out the rest of a send interval.
class WfsOscCodec : public OscSender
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

    // One datagram goes out every this many milliseconds.
    static constexpr int sendIntervalMs = 100;

    // Stops the thread (it finishes the cycle under way, never the pause after it), then
    // closes the socket.
    ~WfsOscCodec() override;

    WfsOscCodec (const WfsOscCodec&) = delete;
    WfsOscCodec& operator= (const WfsOscCodec&) = delete;

    // Creates the socket, remembers the destination and starts the thread (stopping first one
    // that runs). True even when the socket could not be created: the thread then runs
    // without sending. False only when the system gives no thread.
    bool connect (int port, const juce::String& address) override = 0;

    // Started and not stopped: true from connect on, false after stop (or once a cycle
    // failed with an exception, which ends the thread).
    bool isRunning() const override { return running.load(); }

    // Tells the thread to stop, wakes it, and waits until it has finished its cycle; returns
    // at once when none runs.
    void stop();

    // The thread's name, as the system shows it ("oscCodecThread1").
    juce::String threadName() const { return name; }
    // The destination connect was given (0 and empty before).
    int destinationPort() const;
    juce::String destinationAddress() const;

protected:
    explicit WfsOscCodec (const juce::String& threadName);

    // The thread's work: a loop of cycles, each ending in waitForNextCycle, until that says
    // to stop.
    virtual void run() = 0;

    // Starts the thread; the caller has stopped any that ran. False when the system gives
    // no thread.
    bool start();
    // The sender's thread, after a cycle: waits out the send interval, or less when stop()
    // wakes it. False when the thread is to stop.
    bool waitForNextCycle();
    // Sets the socket and the destination, while no thread runs.
    void setDestination (std::unique_ptr<juce::DatagramSocket> newSocket, int newPort, const juce::String& newAddress);
    // The sender's thread: sends `length` bytes to the destination, when the socket is open.
    // The framework's socket resolves the destination only when it differs from the last one
    // it resolved; an unresolvable destination drops the datagram.
    void sendDatagram (const char* data, int length);

    // Guards the destination and the subclass's shared state.
    mutable juce::ReadWriteLock stateLock;

private:
    bool socketIsOpen() const;

    const juce::String name;
    std::unique_ptr<juce::DatagramSocket> socket;
    int port = 0;
    juce::String address;
    std::atomic<bool> running { false };

    std::thread thread;
    // Wakes the thread when it is told to stop.
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopping = false; // under wakeMutex
};

// Broadcasts the renderer's state: "/wfs_idle" while no layout is known, "/wfs_load" once
// after each layout load, and otherwise "/wfs_rend" with every source's position, gain, mute
// and solo as the processor last published them, every 100 ms.
class WfsOscCodecBroadcaster : public WfsOscCodec
{
public:
    WfsOscCodecBroadcaster();
    ~WfsOscCodecBroadcaster() override;

    bool connect (int port, const juce::String& address) override;

    // Points the broadcaster at the processor's published scene and builds the render
    // message's type tags for its source count.
    void attachParameters (const ScenePublisher& scene) override;
    // Queues a "/wfs_load" announcement of `path` (cut to 255 bytes) for the next cycle.
    void announceLayout (const juce::String& path) override;
    // Forgets the scene: called before it is destroyed.
    void detachParameters() override;

    // What the next cycles will send, read under the state lock: the scene attached (null
    // while none is), the render message's type tags (empty before a scene was attached), and
    // the path a "/wfs_load" will announce (empty when none is queued).
    const ScenePublisher* attachedScene() const;
    std::string renderTypeTags() const;
    std::string pendingAnnouncement() const;

    static constexpr int bufferSize = 2048;

    // Message composition, exposed for the wire-format tests. Each writes from offset 0 of a
    // `bufferSize`-byte buffer and returns the message length.
    static int composeIdle (char* buffer);
    static int composeLoad (char* buffer, const char* path);
    static int composeRender (char* buffer, const char* tags, const SceneSnapshot& scene, int destinationPort);
    static void buildTypeTags (char (&tags)[256], int sourceCount);

private:
    void run() override;

    // Under stateLock, but for the flag, which announceLayout raises after writing the path.
    const ScenePublisher* parameters = nullptr; // the scene broadcast, while attached
    SceneSnapshot latest;                       // the thread's copy of it
    char typeTags[256] {};
    std::atomic<bool> loadPending { false };
    char loadText[256] {};
};
