#include "core/PluginProcessor.h"

juce::AudioProcessor::BusesProperties MarivoAudioProcessor::busLayout (const sorvane::product::Variant& variant)
{
    return BusesProperties()
        .withInput ("WfsSources", juce::AudioChannelSet::discreteChannels (variant.sources), true)
        .withInput ("SyncIn", juce::AudioChannelSet::mono(), true)
        .withOutput ("WfsOutputs", juce::AudioChannelSet::discreteChannels (variant.outputs), true)
        .withOutput ("SynchOut", juce::AudioChannelSet::mono(), true);
}

// While the buses are being built every bus is active, so the processor counts the sources
// plus the sync input; the parameter set is created for that count.
MarivoAudioProcessor::MarivoAudioProcessor (const sorvane::product::Variant& v, sorvane::HostServices& services)
    : juce::AudioProcessor (busLayout (v)),
      variant (v),
      host (services),
      processorCore (*this, *this, services, v.sources)
{
    parameterCount = parametersPerSource * getTotalNumInputChannels();
}

MarivoAudioProcessor::~MarivoAudioProcessor()
{
    // No timer tick may reach the core, which is about to go.
    stopTimer();
    processorCore.stopOsc();

    // The process-wide image cache goes with a processor unless an editor still shows it.
    host.releaseEditorResources();
}

const juce::String MarivoAudioProcessor::getName() const { return variant.pluginName; }

void MarivoAudioProcessor::prepareToPlay (double newSampleRate, int newSamplesPerBlock)
{
    processorCore.prepare (newSampleRate, newSamplesPerBlock);
    followPublishing();
}

void MarivoAudioProcessor::LoadConfiguration (const juce::File& file)
{
    processorCore.loadLayout (file);
    followPublishing();
}

void MarivoAudioProcessor::followPublishing()
{
    if (! processorCore.wantsPublishing())
        return;

    // A host may prepare on its thread while a load runs on another: they take turns at the
    // timer, as they do at the core.
    const std::lock_guard<std::mutex> turn (publishingTurn);
    const auto interval = processorCore.publishIntervalMs();
    if (! isTimerRunning() || getTimerInterval() != interval)
        startTimer (interval);
}

void MarivoAudioProcessor::timerCallback() { processorCore.publishTick(); }

void MarivoAudioProcessor::releaseResources() {}

void MarivoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processorCore.process (buffer, getTotalNumInputChannels());
}

juce::AudioProcessorEditor* MarivoAudioProcessor::createEditor() { return host.createEditor (*this); }
bool MarivoAudioProcessor::hasEditor() const { return true; }

void MarivoAudioProcessor::getStateInformation (juce::MemoryBlock& destData) { processorCore.saveState (destData); }
void MarivoAudioProcessor::setStateInformation (const void* data, int sizeInBytes) { processorCore.restoreState (data, sizeInBytes); }

double MarivoAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool MarivoAudioProcessor::acceptsMidi() const { return false; }
bool MarivoAudioProcessor::producesMidi() const { return false; }

int MarivoAudioProcessor::getNumPrograms() { return 0; }
int MarivoAudioProcessor::getCurrentProgram() { return 0; }
void MarivoAudioProcessor::setCurrentProgram (int) {}
const juce::String MarivoAudioProcessor::getProgramName (int) { return {}; }
void MarivoAudioProcessor::changeProgramName (int, const juce::String&) {}

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
int MarivoAudioProcessor::getNumParameters() { return parameterCount; }
const juce::String MarivoAudioProcessor::getInputChannelName (int channelIndex) const { return juce::String (channelIndex + 1); }
const juce::String MarivoAudioProcessor::getOutputChannelName (int channelIndex) const { return juce::String (channelIndex + 1); }
bool MarivoAudioProcessor::isInputChannelStereoPair (int) const { return false; }
bool MarivoAudioProcessor::isOutputChannelStereoPair (int) const { return false; }
bool MarivoAudioProcessor::silenceInProducesSilenceOut() const { return false; }
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

// The processor registers itself with no parameter or modal component, so these are never
// called; they exist because the listener interfaces require them.
void MarivoAudioProcessor::parameterValueChanged (int, float) {}
void MarivoAudioProcessor::parameterGestureChanged (int, bool) {}
void MarivoAudioProcessor::modalStateFinished (int) {}
