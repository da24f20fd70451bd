#pragma once

#include "node/NodeRenderer.h"
#include "node/SharePool.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace sorvane::node
{
// The render node's JACK client: joins the server JACK's conventions select (JACK_DEFAULT_SERVER,
// else the default one) and never starts one; registers a port per source and per loudspeaker
// output; hands every period to a NodeRenderer; follows the server's buffer size, freewheeling,
// xruns and shutdown.
//
// Threads: everything but the callbacks on the program's main thread. The process callback runs
// on JACK's real-time thread (NodeRenderer::process); the buffer size, freewheel, xrun and
// shutdown callbacks on JACK's other threads.
class JackNode
{
public:
    // Joins the server as client `name` (exactly that name). Null, with `error` saying why, when
    // no server runs or it refuses the client.
    static std::unique_ptr<JackNode> open (const juce::String& name, juce::String& error);
    ~JackNode();

    double sampleRate() const;
    int bufferSize() const;
    juce::String clientName() const;

    // Registers `source_1`..`source_N` and, for every output m whose `speakerOfOutput[m]` is
    // positive, `speaker_K` with K = that number. False, with `error`, when a port cannot be made.
    bool registerPorts (int sources, const std::vector<int>& speakerOfOutput, juce::String& error);

    // How a worker pool (node/SharePool.h) starts its threads on this client: each a thread of
    // JACK's (jack_client_create_thread) at the server's real-time priority when the server runs
    // in real time, as the process callback does. The client outlives the threads.
    ThreadHooks realtimeThreads() const;

    // Sets the callbacks and starts processing through `renderer` (which outlives this).
    bool activate (NodeRenderer& renderer, juce::String& error);

    // Connects input n to the n-th port of another client matching `regex` (its outputs), or
    // output m to the m-th matching input port; returns the lines saying what was connected.
    // False, with `error`, when nothing matches or a connection fails.
    bool connectInputs (const juce::String& regex, juce::StringArray& done, juce::String& error);
    bool connectOutputs (const juce::String& regex, juce::StringArray& done, juce::String& error);

    // Any thread. The server's DSP load in percent, the xruns since the start, and whether the
    // server went away (with why).
    double cpuLoad() const;
    std::uint64_t xruns() const noexcept { return xrunCount.load (std::memory_order_relaxed); }
    bool serverGone() const noexcept { return gone.load(); }
    // Any thread. The server's frame at which the first period was rendered (where the sources'
    // motion, on the audio clock, starts), or -1 before it.
    long long firstPeriodFrame() const noexcept { return firstFrame.load (std::memory_order_relaxed); }
    juce::String goneReason() const;

private:
    JackNode() = default;

    _jack_client* client = nullptr;
    NodeRenderer* renderer = nullptr;
    std::vector<_jack_port*> inputPorts, outputPorts; // outputPorts: null where no port is registered
    std::vector<const float*> inputBuffers;
    std::vector<float*> outputBuffers;
    bool active = false;

    std::atomic<std::uint64_t> xrunCount { 0 };
    std::atomic<bool> gone { false };
    std::atomic<long long> firstFrame { -1 };
    char goneText[256] = {};

    std::vector<juce::String> matches (const juce::String& regex, unsigned long flags) const;

    static int onProcess (unsigned int frames, void* self) noexcept;
    static int onBufferSize (unsigned int frames, void* self) noexcept;
    static void onFreewheel (int starting, void* self) noexcept;
    static int onXrun (void* self) noexcept;
    static void onShutdown (int code, const char* reason, void* self) noexcept;
};
} // namespace sorvane::node
