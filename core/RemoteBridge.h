#pragma once

#include "core/HostServices.h"
#include "core/PluginParameters.h"
#include "core/RemoteControl.h"
#include "core/RemoteGestures.h"
#include "core/WfsChangeBroadcaster.h"
#include "engine/Follow.h"
#include "engine/Limits.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane
{
// The processor's side of the remote control (the host's RemoteControl, which osc/ makes):
// what arrives over the network applied to the parameters as a control surface would, the
// sources' motion steps handed to the sender, the names given from outside, and in a
// follower (the state's "RemoteFollow") the master's steps scheduled by their time tags for
// the audio thread. ProcessorCore owns one and hands it the motion.
//
// Threads: the message thread (the editor, the framework timer that drains the receiver every
// 10 ms, the framework async update that applies a restored state's settings); the host's
// thread that restores a state (applySettingsSoon only); the audio thread (the members so
// marked, which never block, allocate, log or post). It needs the framework's message loop:
// its timer and async update are juce::Timer and juce::AsyncUpdater, and run only where one
// runs (a plug-in host, or a headless host that runs the message thread).
class RemoteBridge
{
public:
    // Message thread; allocates. The remote control of `host` for `sourceCount` sources (none
    // when the host has none); `rate` and `block` are the processor's current preparation,
    // read on every thread. Every reference outlives this.
    RemoteBridge (HostServices& host, WfsChangeBroadcaster& notices, MarivoParameters& params, int sourceCount,
                  const std::atomic<double>& rate, const std::atomic<int>& block);
    // Message thread; may block (closing the sockets, stopping the sender's thread). Ends the
    // gestures still open.
    ~RemoteBridge();

    // Message thread; may block (sockets, the sender's thread). Opens, moves or closes the
    // receiver and sender as the state's "Remote..." settings say.
    void applySettings();
    // Any thread but the audio thread; never blocks. Has applySettings run on the message
    // thread soon (a restored state listens again).
    void applySettingsSoon() { settingsUpdater.triggerAsyncUpdate(); }
    // Any thread but the audio thread. What the remote control is doing.
    RemoteStatus status() const;
    // Message thread. The name a remote controller gave source `source`; empty when none.
    juce::String sourceName (int source) const;

    // Any thread; never blocks. Whether this processor follows a master's steps.
    bool following() const noexcept { return isFollowing.load (std::memory_order_relaxed); }

    // The audio thread (or a preparation, with the audio thread held off); never block or
    // allocate. The audio clock a follower ties to the wall clock: started over at a
    // preparation, advanced by every block rendered.
    void restartClock() noexcept { samplesSincePrepare.store (0, std::memory_order_relaxed); }
    void rendered (int samples) noexcept { samplesSincePrepare.fetch_add (samples, std::memory_order_relaxed); }

    // The audio thread, at a motion step of a follower; never blocks or allocates. Takes the
    // steps received, applies those due at `samplePosition` (the step's place on the audio
    // clock), and returns what the master has set so far.
    const follow::Followed& takeSteps (std::int64_t samplePosition) noexcept;
    // The audio thread, at a motion step of a processor that does not follow: a follower that
    // starts again starts afresh.
    void notFollowing() noexcept { follower->active = false; }

    // The audio thread, at every motion step; never block or allocate. Records source `i` as
    // heard (positions in parameter units, the gain in dB, silent when muted or silenced by
    // another's solo), then hands the whole step, at `samplePosition`, to the sender.
    void recordStep (size_t i, float x, float y, float gainDb, bool silent) noexcept;
    void pushStep (std::int64_t samplePosition) noexcept;

private:
    friend class ProcessorCoreTesting;

    HostServices& host;
    WfsChangeBroadcaster& notices;
    MarivoParameters& params;
    const int numSources;
    const std::atomic<double>& currentRate;
    const std::atomic<int>& blockSize;

    // The remote control (null when the host has none), made once and kept until the end.
    std::unique_ptr<RemoteControl> remote;
    RemoteSetup remoteSetup;         // message thread: what was applied last
    std::vector<juce::String> names; // message thread: names given from outside
    RemoteGestures gestures;         // message thread: remote values as the host hears them
    // The last motion step as the sender gets it, written by recordStep (in the motion's turn).
    std::array<float, maxSources> stepX {}, stepY {}, stepGainDb {};
    std::array<bool, maxSources> stepMute {};

    // Message thread: applies what arrived over the network to the parameters, as host-visible
    // changes with gestures (the timer calls it every 10 ms while the receiver is open).
    // Returns how many values and names were applied. A follower's values go to the audio
    // thread instead (takeSteps), and only names arrive here.
    int applyValues();
    // Message thread (the same timer), in a follower: ties the audio clock to the wall clock,
    // whose time tags the master's steps carry. `wallTag` is the time now as an OSC time tag.
    void observeFollowerClock (std::uint64_t wallTag);

    // A follower: the motion step renders what the master sent.
    std::atomic<bool> isFollowing { false };             // set on the message thread
    std::atomic<std::int64_t> samplesSincePrepare { 0 }; // audio thread: at the end of each block
    std::atomic<std::uint64_t> followAnchor { 0 };       // message thread: the wall time of sample 0; 0 while unknown
    follow::ClockAnchor followClock;                     // message thread
    std::atomic<std::uint64_t> followStepsReceived { 0 }, followStepsLate { 0 }, followStepsRefused { 0 };
    std::atomic<double> followLatencyMs { -1.0 }, followDelayMs { 0.0 };
    // The wall time following was last switched on (or its setup changed): the audio thread
    // starts over when it moves, and steps that arrived before it are stale.
    std::atomic<std::uint64_t> followSince { 0 };
    // "RemoteFollowLatency" in seconds; negative: the hold-back from the block size.
    std::atomic<double> followLatencySetting { -1.0 };
    double followHoldBack (double rate) const noexcept; // seconds
    static constexpr double minFollowLatencyMs = 10.0, maxFollowLatencyMs = 2000.0;
    juce::String reportedFollowLatency; // message thread: the setting last read, so that a refusal is said once
    void applyFollowLatency();
    double reportedLatencyMs = -1.0; // message thread: what reportFollowing said last
    std::uint64_t reportedLate = 0;
    juce::uint32 lastFollowReport = 0;
    void reportFollowing();
    // The audio thread's: steps received and not yet due, and what is rendered of each source.
    struct FollowerState
    {
        follow::Follower placement;
        follow::Step incoming;
        std::uint64_t since = 0;
        bool active = false;
    };
    std::unique_ptr<FollowerState> follower;

    void reportFailure (const juce::String& reason) const { host.log (HostServices::LogKind::problem, "Remote control: " + reason); }
    void say (const juce::String& line) const { host.log (HostServices::LogKind::progress, line); }

    struct Timer final : juce::Timer
    {
        explicit Timer (RemoteBridge& b)
            : bridge (b)
        {}
        void timerCallback() override { bridge.applyValues(); }
        RemoteBridge& bridge;
    };
    struct SettingsUpdater final : juce::AsyncUpdater
    {
        explicit SettingsUpdater (RemoteBridge& b)
            : bridge (b)
        {}
        void handleAsyncUpdate() override { bridge.applySettings(); }
        RemoteBridge& bridge;
    };
    Timer timer { *this };
    SettingsUpdater settingsUpdater { *this };

    JUCE_DECLARE_NON_COPYABLE (RemoteBridge)
};
} // namespace sorvane
