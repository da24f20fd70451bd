#pragma once

#include "core/HostServices.h"
#include "core/OscSender.h"
#include "core/OutputShares.h"
#include "core/PluginParameters.h"
#include "core/RemoteBridge.h"
#include "core/SceneSnapshot.h"
#include "core/SharedMemoryRegion.h"
#include "core/WfsChangeBroadcaster.h"
#include "engine/Limits.h"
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
// The processor's work apart from the framework's plug-in interface: the layout hand-over, the
// source motion, the renderers, the state, the OSC sender and the remote control's side
// (RemoteBridge). MarivoAudioProcessor adapts it to the plug-in interface; it reaches the rooms
// above the core only through HostServices.
//
// It is not free of the framework, and needs its message thread. It renders juce::AudioBuffers;
// its parameters and settings live in the framework's value tree, whose parameters belong to the
// juce::AudioProcessor given to the constructor (MarivoParameters also runs a
// juce::AsyncUpdater); its remote bridge runs a juce::Timer (draining the receiver) and a
// juce::AsyncUpdater (applying a restored state's settings), which fire only where the
// framework's message loop runs. The publishing timer is its host's: the adapter starts it when
// wantsPublishing() says so and calls publishTick() every publishIntervalMs(); a headless host
// does the same.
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

    // The remote control's side of the processor (core/RemoteBridge.h says which thread may
    // call what): the editor applies its settings and reads its status and the sources' names.
    RemoteBridge& remote() noexcept { return *bridge; }
    const RemoteBridge& remote() const noexcept { return *bridge; }

    // Message thread (or a loader's thread); blocks (takes the loaders' turn, waits for the block
    // in progress). Has every later block mixed on the threads of `threads`, each share of them
    // every s-th group of neighbouring outputs; null mixes on the audio thread alone, as before one is
    // attached. The samples are the same bit for bit either way. `threads` must outlive its
    // attachment: once this returns, no block uses the one attached before. A block that starts
    // while the threads are swapped is silent, as during a load: attach before the audio starts
    // where a gap would be heard.
    void setOutputShares (OutputShares* threads);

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
    // Clears outputs [first, end) and adds the first `sourcesToRender` sources into them, one
    // group of `group` neighbouring outputs after the other.
    void mixOutputRange (float* const* outputs, int first, int end, int group, int sourcesToRender, int n) noexcept;
    // The threads that mix a piece with the audio thread (null: the audio thread alone). Set
    // only with the audio thread held off, read only by it.
    OutputShares* outputShares = nullptr;

    // The remote control's side (made once, kept until the end): the audio thread hands it each
    // motion step, and a follower's motion comes from it.
    std::unique_ptr<RemoteBridge> bridge;
    std::int64_t motionSteps = 0; // audio thread: steps since the last preparation
    // The motion step of a follower: takes the steps received, applies those now due, and sets
    // the targets from them; sources (and fields) never received stay at their parameters.
    void followMotion() noexcept;
    // The motion's outcome for source `i`, standing at its current position: its renderer's
    // target and the step the remote sender gets.
    void setHeard (size_t i, double gainDb, bool silent) noexcept;

    JUCE_DECLARE_NON_COPYABLE (ProcessorCore)
};
} // namespace sorvane
