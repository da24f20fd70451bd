#pragma once

#include "core/HostServices.h"
#include "core/OscSender.h"
#include "core/PluginParameters.h"
#include "core/RemoteControl.h"
#include "core/RemoteGestures.h"
#include "core/SceneSnapshot.h"
#include "core/SharedMemoryRegion.h"
#include "core/WfsChangeBroadcaster.h"
#include "engine/Source.h"
#include "engine/WFSlayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvane
{
// The processor without the framework: the layout hand-over, the source motion, the renderers
// and the state. MarivoAudioProcessor adapts it to the framework's plug-in interface; it
// reaches the rooms above the core only through HostServices.
//
// Threads: the message thread (the editor, the publishing timer), the host's thread that
// prepares (a loader like the message thread), and the audio thread. Every public method says
// which may call it and whether it may block or allocate; the audio thread's methods do
// neither, take no lock and post nothing.
class ProcessorCore
{
public:
    // Message thread; allocates. `parameterOwner` is the framework processor the parameters
    // belong to (its bus layout already built), `notices` the broadcaster the editor listens
    // to, `host` the services above the core (it outlives this), `sourceCount` the variant's.
    ProcessorCore (juce::AudioProcessor& parameterOwner, WfsChangeBroadcaster& notices, HostServices& host, int sourceCount);
    // Message thread; blocks until the OSC sender's thread has stopped.
    ~ProcessorCore();

    // The host's preparing thread; blocks (takes the loaders' turn, waits for the block in
    // progress) and allocates. Makes the renderers ready for `rate` and `block`, or leaves
    // every output silent when the engine cannot render at them. Throws nothing.
    void prepare (double rate, int block);

    // Message thread or a loader's thread; blocks and allocates. Reads a loudspeaker layout file
    // and hands it to the renderers. Throws nothing: a layout that cannot be used leaves the
    // previous one playing.
    void loadLayout (const juce::File& file);

    // Audio thread; never blocks, allocates, logs or posts. Renders `buffer` (the sources in its
    // first `inputChannels` channels, the loudspeakers in all of them) in place.
    void process (juce::AudioBuffer<float>& buffer, int inputChannels);

    // The host's threads, never the audio thread; may block and allocate. The state chunk; a
    // chunk that cannot be read changes nothing. Throw nothing.
    void saveState (juce::MemoryBlock& destination);
    void restoreState (const void* data, int sizeInBytes);

    // Message thread (the publishing timer, every publishIntervalMs()); may allocate. Tells the host
    // of replaced values, refreshes the positions while no audio is rendered, publishes the
    // scene and tells the editor the sources moved.
    void publishTick();

    // Any thread. Whether a preparation or a load has asked for the publishing timer, and its
    // period in milliseconds (about one parameter period of audio at the current rate).
    bool wantsPublishing() const noexcept { return publishing.load(); }
    int publishIntervalMs() const noexcept;

    // Message thread; block (the loaders' turn; stopping waits for the sender's thread) and
    // allocate. startOsc replaces any running sender with one sending to `address`:`port`;
    // false when it cannot run.
    bool startOsc (int port, const juce::String& address);
    void stopOsc();
    // Message thread. Whether a sender runs.
    bool oscRunning() const;

    // Any thread but the audio thread: std::atomic_load of a shared_ptr takes one of the
    // standard library's pooled mutexes for the length of a copy (brief, but a lock). The
    // current model, kept alive while the caller holds it; null before the first load.
    std::shared_ptr<const WFSlayout> currentLayout() const { return std::atomic_load (&layout); }

    // Any thread; never blocks. Layout loads announced so far, and why the last one was refused
    // (empty when it was not; reading it takes a short spin lock, never taken on the audio
    // thread).
    std::uint32_t layoutAnnouncements() const noexcept { return announcements.load(); }
    juce::String layoutProblem() const { return refusal.get(); }

    // Any thread; never blocks. Whether the renderers may run (a layout handed over and no load
    // in progress).
    bool layoutLoaded() const noexcept { return loaded.load(); }

    // Message thread; may block (sockets, the sender's thread). Opens, moves or closes the
    // remote control's receiver and sender as the state's "Remote..." settings say. A restored
    // state applies them by itself, on the message thread, soon after the restore.
    void applyRemoteSettings();
    // Any thread but the audio thread. What the remote control is doing.
    RemoteStatus remoteStatus() const;
    // Message thread. The name a remote controller gave source `source`; empty when none.
    juce::String sourceName (int source) const;
    // Any thread; the parameters say which of theirs each thread may use.
    MarivoParameters& parameters() noexcept { return params; }
    const MarivoParameters& parameters() const noexcept { return params; }

private:
    // What the tests, benchmarks and fuzzers reach besides the above (core/ProcessorCoreTesting.h).
    friend class ProcessorCoreTesting;

    // Audio thread (tests: any one thread at a time); never blocks or allocates. One parameter
    // period of motion for every source, and the targets the renderers read. tryAdvanceMotion
    // skips it, returning false, while the idle refresh is in it.
    void advanceMotion() noexcept;
    bool tryAdvanceMotion() noexcept;
    static constexpr int idleTicksBeforeRefresh = 4;

    // Message thread or a loader's thread; copies every source's position, gain, mute and solo
    // into the scene the OSC sender reads. May allocate.
    void publishScene();

    // Whether the engine can render at `rate` with blocks of `block` samples.
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 768000.0;
    static bool canRenderAt (double rate, int block) noexcept;

    static constexpr const char* sharedMemoryName = "wfs";

    // Message thread: applies what arrived over the network to the parameters, as host-visible
    // changes with gestures (the remote control's timer calls it every 10 ms while the
    // receiver is open). Returns how many values and names were applied. A follower's values
    // go to the audio thread instead (followMotion), and only names arrive here.
    int applyRemoteValues();
    // Message thread (the same timer), in a follower: ties the audio clock to the wall clock,
    // whose time tags the master's steps carry. `wallTag` is the time now as an OSC time tag.
    void observeFollowerClock (std::uint64_t wallTag);

    HostServices& host;
    WfsChangeBroadcaster& notices;
    const int numSources;
    MarivoParameters params;

    std::shared_ptr<const WFSlayout> layout;
    std::unique_ptr<OscSender> sender; // while OSC is switched on
    std::atomic<bool> rendering { false };
    std::atomic<bool> loaded { false };
    // Set by a preparation the engine can render with; until then, and after one it cannot,
    // every output stays silent.
    std::atomic<bool> isPrepared { false };
    std::atomic<bool> publishing { false };
    std::atomic<double> currentRate { 0.0 }; // read by the publishing timer on the message thread
    std::atomic<int> blockSize { 0 };        // read by the publishing timer on the message thread
    juce::AudioBuffer<float> inputs;
    std::atomic<int> mutedBlocks { 0 };
    std::unique_ptr<SourceTarget[]> targets;
    std::uint32_t samples = 0;
    std::atomic<std::uint32_t> blocksRendered { 0 }; // for the timer's idle check
    // Audio thread (and loaders while they hold it): samples until the motion advances again.
    int samplesToNextTick = 0;
    std::unique_ptr<SharedMemoryRegion> region;
    Source::Settings settings;                    // what the renderers read: rate, block size, layout, output mapping
    ScenePublisher publishedScene;                // the sources as the timer last saw them, for the OSC sender
    std::vector<std::unique_ptr<Source>> sources; // one renderer per source
    std::atomic<std::uint32_t> announcements { 0 };
    WfsChangeBroadcaster::SharedText refusal;

    // Keeps the audio thread out of the engine: clears `loaded` and waits for the block in
    // progress, if any, to finish. The caller sets `loaded` again when done.
    void holdAudioThread();
    // Points the renderers at `model` and maps the outputs; throws on failure, leaving the
    // previous renderers and settings in place.
    void buildRenderers (const WFSlayout& model);
    // The two loaders, prepare (on the host's thread) and loadLayout (on the message thread, or
    // within prepare), take turns: each holds this while it changes the rate, the renderers or
    // the layout. The audio thread never takes it; holdAudioThread keeps it out instead.
    std::mutex loaderMutex;

    // The bodies of prepare and loadLayout, called with `loaderMutex` held; prepare and
    // loadLayoutGuarded catch what these throw.
    void prepareEngine (double newSampleRate, int newSamplesPerBlock);
    void loadLayoutGuarded (const juce::File& file);
    void loadLayoutFile (const juce::File& file);
    // Says when sources somewhere in the area of `model` would need delays the lines cannot
    // serve (see DrivingContext).
    void reportDelayReach (const WFSlayout& model, const juce::String& path) const;
    // Says what could not be done and why.
    void reportFailure (const juce::String& what, const juce::String& reason) const;
    void say (const juce::String& line) const { host.log (HostServices::LogKind::progress, line); }
    double effectiveSampleRate() const;
    // The motion's computation for a period of `seconds` (0: the positions where the sources
    // stand now, nothing advanced).
    void stepMotion (double seconds) noexcept;
    // Refreshes the positions while no audio is rendered (message thread).
    void refreshWhileAudioIsIdle();
    std::atomic<bool> motionBusy { false }; // held while the motion is advanced or refreshed
    std::uint32_t blocksAtLastTick = 0;     // message thread: blocksRendered at the last tick
    int idleTicks = 0;                      // message thread: ticks with no block rendered
    // Restores a preparation that failed, with the audio thread held off.
    void restorePreparation (double rate, int block, const Source::Settings& previousSettings, bool wasLoaded, bool wasPrepared);
    // Announces the outcome of a layout load to the editor.
    void announceLayout (const juce::String& path, const juce::String& problem);
    void stopOscInTurn(); // with `loaderMutex` held

    // Copies, clears and renders samples [start, start + n) of the host buffer.
    void renderPiece (juce::AudioBuffer<float>& buffer, int start, int n, bool muted, int inputChannels);

    // The remote control (null when the host has none), made once and kept until the end: the
    // audio thread hands it each motion step.
    std::unique_ptr<RemoteControl> remote;
    RemoteSetup remoteSetup;         // message thread: what was applied last
    std::vector<juce::String> names; // message thread: names given from outside
    RemoteGestures gestures;         // message thread: remote values as the host hears them
    std::int64_t motionSteps = 0;    // audio thread: steps since the last preparation
    // The last motion step as the sender gets it, written by stepMotion (in the motion's turn).
    std::array<float, 64> stepX {}, stepY {}, stepGainDb {};
    std::array<bool, 64> stepMute {};
    void pushRemoteStep() noexcept;

    // A follower (the state's "RemoteFollow"): the motion step renders what the master sent.
    std::atomic<bool> following { false };               // set on the message thread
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
    // The motion step of a follower: takes the steps received, applies those now due, and sets
    // the targets from them; sources (and fields) never received stay at their parameters.
    void followMotion() noexcept;
    // The motion's outcome for source `i`, standing at its current position: its renderer's
    // target and the step the remote sender gets.
    void setHeard (size_t i, double gainDb, bool silent) noexcept;

    struct RemoteTimer final : juce::Timer
    {
        explicit RemoteTimer (ProcessorCore& c)
            : core (c)
        {}
        void timerCallback() override { core.applyRemoteValues(); }
        ProcessorCore& core;
    };
    struct RemoteSettingsUpdater final : juce::AsyncUpdater
    {
        explicit RemoteSettingsUpdater (ProcessorCore& c)
            : core (c)
        {}
        void handleAsyncUpdate() override { core.applyRemoteSettings(); }
        ProcessorCore& core;
    };
    RemoteTimer remoteTimer { *this };
    RemoteSettingsUpdater remoteSettingsUpdater { *this };

    JUCE_DECLARE_NON_COPYABLE (ProcessorCore)
};
} // namespace sorvane
