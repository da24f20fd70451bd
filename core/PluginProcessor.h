#pragma once

#include "core/HostServices.h"
#include "core/ProcessorCore.h"
#include "core/Product.h"
#include "core/WfsChangeBroadcaster.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>

// The object a host creates for every instance of the plug-in: every input channel is one
// virtual source, every output channel one loudspeaker of the array.
//
// It adapts sorvane::ProcessorCore, which does the work, to the framework's plug-in interface,
// and knows nothing of the rooms above the core: its window, its OSC sender and the window's
// images come through the HostServices it is given. The plug-in layer (plugin/) gives it the
// variant (the source and output counts, the name) and its services.
class MarivoAudioProcessor :
    public juce::AudioProcessor,
    public juce::AudioProcessorParameter::Listener,
    public juce::ModalComponentManager::Callback,
    public juce::Timer,
    public WfsChangeBroadcaster
{
public:
    // Message thread; allocates. `host` outlives the processor.
    MarivoAudioProcessor (const sorvane::product::Variant& variant, sorvane::HostServices& host);
    // Message thread; blocks until the OSC sender's thread has stopped.
    ~MarivoAudioProcessor() override;

    // The framework's interface; the threads are the framework's (processBlock: the audio
    // thread, which it never blocks; prepareToPlay and the state: the host's threads).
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

    // Message thread: the publishing timer (see ProcessorCore::publishTick). It never advances
    // the motion, which follows the audio clock.
    void timerCallback() override;

    // The processor's work: the editor, the tests and the tools reach the parameters, the
    // layout, the OSC sender and the remote control here, and only here. Any thread; each
    // method of the core says which may call it.
    sorvane::ProcessorCore& core() noexcept { return processorCore; }
    const sorvane::ProcessorCore& core() const noexcept { return processorCore; }

    // Message thread or a loader's thread; blocks and allocates. Reads a loudspeaker layout
    // file and makes it the one the engine renders with (ProcessorCore::loadLayout), then runs
    // the publishing timer the load asks for: the editor loads layouts here, not on the core.
    void LoadConfiguration (const juce::File& file);

    // Message thread. How many parameters the host sees (ten per input channel).
    int numParameters() const noexcept { return parameterCount; }

private:
    const sorvane::product::Variant& variant;
    sorvane::HostServices& host;
    sorvane::ProcessorCore processorCore;
    int parameterCount = 0;

    static BusesProperties busLayout (const sorvane::product::Variant& variant);

    // Runs the publishing timer at the core's period once a preparation or a load asked for it.
    void followPublishing();
    std::mutex publishingTurn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarivoAudioProcessor)
};
