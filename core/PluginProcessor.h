#pragma once

#include "core/BuildVariant.h"
#include "core/OscSender.h"
#include "core/PluginParameters.h"
#include "core/SceneSnapshot.h"
#include "core/SharedMemoryRegion.h"
#include "core/WfsChangeBroadcaster.h"
#include "engine/source.h"
#include "engine/wfslayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

// The object a host creates for every instance of the plug-in: every input channel is one
// virtual source, every output channel one loudspeaker of the array.
//
// The processor lives in the core and knows nothing of the rooms above it: the members that
// need them (createEditor, createOscSender, releaseEditorResources) are defined by the plug-in
// layer (plugin/), which every program that creates a processor links.
class MarivoAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorParameter::Listener, public juce::ModalComponentManager::Callback, public juce::Timer, public WfsChangeBroadcaster
{
public:
    MarivoAudioProcessor();
    ~MarivoAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The VST2 client still asks these of every processor; the framework marks them deprecated.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    int getNumParameters() override;
    const juce::String getInputChannelName (int channelIndex) const override;
    const juce::String getOutputChannelName (int channelIndex) const override;
    bool isInputChannelStereoPair (int index) const override;
    bool isOutputChannelStereoPair (int index) const override;
    bool silenceInProducesSilenceOut() const override;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void modalStateFinished (int returnValue) override;

    // The publishing timer (message thread): hands where the sources are to the OSC sender and
    // tells the editor; it never advances the motion, which follows the audio clock. While the
    // host renders nothing, it refreshes the sources'
    // positions from their base and motion state without advancing them, so that a source
    // moved in the editor or by the host is shown where it now stands. Idle means no block for
    // `idleTicksBeforeRefresh` ticks and for at least two of the host's blocks.
    void timerCallback() override;

    // One parameter period of motion for every source, and the targets the renderers read: the
    // audio thread calls it at the first sample rendered after a preparation and every
    // parameter period of audio after that, live or offline, so every speed is exact at every
    // rate and block size, and a scene renders the same samples live as offline. Neither
    // allocates, locks nor posts. tryAdvanceMotion skips it, returning false, while the idle
    // refresh is in it (the audio thread then advances at its next piece).
    void advanceMotion() noexcept;
    bool tryAdvanceMotion() noexcept;
    static constexpr int idleTicksBeforeRefresh = 4;

    // Reads a loudspeaker layout file and makes it the one the engine renders with.
    void LoadConfiguration (const juce::File& file);

    // The OSC sender (message thread). startOsc replaces any running sender with one sending to
    // `address`:`port` and attaches the scene when a layout is loaded; false when it cannot run.
    bool startOsc (int port, const juce::String& address);
    void stopOsc();
    bool oscRunning() const;

    // Layout loads announced so far, and why the last one was refused (empty when it was
    // not): the editor shows both, whatever motion notices came after the announcement.
    std::atomic<std::uint32_t> layoutAnnouncements { 0 };
    WfsChangeBroadcaster::SharedText layoutProblem;

    // Copies every source's position, gain, mute and solo into `scene` for the OSC sender
    // (message thread: the motion tick, the loader, startOsc).
    void publishScene();

    // The current model, kept alive for as long as the caller holds it even when a load on
    // another thread replaces it meanwhile. Null before the first load.
    std::shared_ptr<const WFSlayout> currentLayout() const { return std::atomic_load (&layout); }

    std::shared_ptr<const WFSlayout> layout;
    std::unique_ptr<OscSender> oscCodec; // the OSC sender while OSC is switched on
    MarivoParameters parameters;
    std::atomic<bool> inBlock { false };
    std::atomic<bool> layoutLoaded { false };
    // Set by a preparation the engine can render with (a finite rate from `lowestSampleRate` to
    // `highestSampleRate`, a block of at least one sample); until then, and after one it
    // cannot, every output stays silent.
    std::atomic<bool> prepared { false };
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 768000.0;
    static bool canRenderAt (double rate, int block) noexcept;
    std::atomic<double> sampleRate { 0.0 }; // read by the motion tick on the message thread
    std::atomic<int> samplesPerBlock { 0 }; // read by the publishing timer on the message thread
    int numParameters = 0;
    juce::AudioBuffer<float> inputCopy;
    std::atomic<int> muteBlocks { 0 };
    std::array<SourceTarget, sorvane::build::sourceCount> sourceTargets;
    std::uint32_t sampleCounter = 0;
    std::atomic<std::uint32_t> blocksRendered { 0 }; // for the timer's idle check
    // Audio thread (and loaders while they hold it): samples until the motion advances again.
    int samplesToNextTick = 0;
    std::unique_ptr<SharedMemoryRegion> sharedMemory;
    Source::Settings statics;                     // what the renderers read: rate, block size, layout, output mapping
    ScenePublisher scene;                         // the sources as the motion tick last saw them, for the OSC sender
    std::vector<std::unique_ptr<Source>> sources; // one renderer per source

    static constexpr const char* sharedMemoryName = "wfs";

private:
    static BusesProperties busLayout();

    // Defined by the plug-in layer: a new OSC sender, and the release of the editor's
    // process-wide images when no editor shows them any more.
    std::unique_ptr<OscSender> createOscSender();
    static void releaseEditorResources();

    // Keeps the audio thread out of the engine: clears `layoutLoaded` and waits for the block
    // in progress, if any, to finish. The caller sets `layoutLoaded` again when done.
    void holdAudioThread();
    // Points the renderers at `model` and maps the outputs; throws on failure, leaving the
    // previous renderers and settings in place.
    void buildRenderers (const WFSlayout& model);
    // The two loaders, prepareToPlay (on the host's thread) and LoadConfiguration (on the message
    // thread, or within prepareToPlay), take turns: each holds this while it changes the rate,
    // the renderers or the layout. The audio thread never takes it; it is kept out of the
    // engine by holdAudioThread instead.
    std::mutex loaderMutex;

    // The bodies of prepareToPlay and LoadConfiguration, called with `loaderMutex` held;
    // prepareToPlay and loadLayoutGuarded catch what these throw.
    void prepareEngine (double newSampleRate, int newSamplesPerBlock);
    void loadLayoutGuarded (const juce::File& file);
    void loadLayoutFile (const juce::File& file);
    // Runs the motion timer at the period the current rate gives a parameter period.
    void startMotionTimer();
    // Says on standard error when sources somewhere in the area of `model` would need delays
    // the lines cannot serve (see DrivingContext).
    void reportDelayReach (const WFSlayout& model, const juce::String& path) const;
    // Says on standard error what could not be done and why.
    static void reportFailure (const juce::String& what, const juce::String& reason);
    double effectiveSampleRate() const;
    // The motion's computation for a period of `seconds` (0: the positions where the sources
    // stand now, nothing advanced).
    void stepMotion (double seconds) noexcept;
    // Tells the host the value of every parameter whose non-finite value was replaced by its
    // default, and refreshes the positions while no audio is rendered (message thread).
    void refreshWhileAudioIsIdle();
    std::atomic<bool> motionBusy { false }; // held while the motion is advanced or refreshed
    std::uint32_t blocksAtLastTick = 0;     // message thread: blocksRendered at the last tick
    int idleTicks = 0;                      // message thread: ticks with no block rendered
    // Restores a preparation that failed, with the audio thread held off.
    void restorePreparation (double rate, int block, const Source::Settings& settings, bool wasLoaded, bool wasPrepared);
    // Announces the outcome of a layout load to the editor.
    void announceLayout (const juce::String& path, const juce::String& problem);
    void stopOscInTurn(); // with `loaderMutex` held

    // Copies, clears and renders samples [start, start + n) of the host buffer.
    void renderPiece (juce::AudioBuffer<float>& buffer, int start, int n, bool muted);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarivoAudioProcessor)
};
