#pragma once

#include "core/RemoteDefaults.h"
#include "engine/Follow.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace sorvane
{
// What the remote control is set to: the state properties "RemotePort", "RemoteFirstObject",
// "RemoteReplyPort", "RemoteAllow", "RemoteGroup", "RemoteGroupInterface", "RemoteSendTo" and
// "RemoteFollow" ("RemoteFollowLatency" is the processor's own: RemoteBridge::applySettings).
struct RemoteSetup
{
    int port = RemoteDefaults::port.fallback;               // 0: the receiver is off
    int firstObject = RemoteDefaults::firstObject.fallback; // the object number of source 1
    int replyPort = RemoteDefaults::replyPort;
    juce::String allow, group, groupInterface;
    juce::String sendTo; // "host:port"; empty: the sender is off
    // A follower: what the receiver takes goes, step by step with its time tags, to the audio
    // thread (popFollowStep) instead of the parameters.
    bool follow = false;

    bool operator== (const RemoteSetup& o) const
    {
        return port == o.port && firstObject == o.firstObject && replyPort == o.replyPort && allow == o.allow && group == o.group &&
            groupInterface == o.groupInterface && sendTo == o.sendTo && follow == o.follow;
    }
    bool operator!= (const RemoteSetup& o) const { return ! (*this == o); }
};

// What the window shows of it.
struct RemoteStatus
{
    bool receiving = false;
    int port = 0;
    juce::String receiveError; // why the receiver is closed, when it should be open
    juce::String lastSender;   // "address:port"; empty before the first message
    std::uint64_t accepted = 0, ignored = 0;
    bool sending = false;
    juce::String sendError;   // why nothing is sent now (a bad destination; a lookup or the network failing, retried)
    juce::String sendAddress; // the IPv4 address sent to ("a.b.c.d"); empty while the name is looked up
    std::uint64_t bundlesSent = 0, stepsDropped = 0;
    // A follower's: steps received, steps that came after their time, steps refused (beyond
    // its window, or from a second master), the hold-back in use, and the latency from a step's
    // time tag to its sound (negative before the first step is rendered).
    bool following = false;
    std::uint64_t followSteps = 0, followLate = 0, followRefused = 0;
    double followHoldBackMs = 0.0;
    double followLatencyMs = -1.0;
    double followDelayMs = 0.0; // how late after their time tags steps arrive, at the least
};

// Sources steered from outside, and the sources' positions sent out, over the network (osc/
// implements it; the processor owns one through HostServices). The receiving thread only
// decodes into an inbox; the message thread drains it and applies the values; the audio thread
// hands each motion step to the sender without waiting.
class RemoteControl
{
public:
    virtual ~RemoteControl() = default;

    // Message thread; may block briefly (closing a socket, stopping the sender's thread), never
    // on the network: a host name is looked up by the sender's thread. Opens,
    // moves or closes the receiver and the sender as `setup` says. False when a part that was
    // asked for could not be opened (status() says why); the rest still runs.
    virtual bool configure (const RemoteSetup& setup) = 0;

    // Any thread but the audio thread.
    virtual RemoteStatus status() const = 0;

    // Message thread: where each source now is, for partial messages (a lone azimuth) and for
    // the answers to queries.
    virtual void publishCurrent (int source, float xPos, float yPos, float gainDb, bool mute) = 0;

    // Message thread; never waits or allocates in the inbox. Hands every value that arrived
    // since the last call to `onValue` (the latest per source and field) and every new name to
    // `onName`; returns how many.
    virtual int drain (const std::function<void (int source, RemoteField field, float value)>& onValue,
                       const std::function<void (int source, const juce::String& name)>& onName) = 0;

    // The audio thread, at each motion step; never blocks, allocates or calls the system.
    // Positions in parameter units, gains in dB, for `count` sources.
    virtual void pushStep (std::int64_t samplePosition, double sampleRate, const float* xPos, const float* yPos, const float* gainDb,
                           const bool* mute, int count) noexcept = 0;

    // The audio thread, in a follower: the next step received, in the order received; false
    // when there is none. Never blocks, allocates or calls the system.
    virtual bool popFollowStep (follow::Step& step) noexcept = 0;
};
} // namespace sorvane
