#include "core/PluginProcessor.h"

#include "core/BuildVariant.h"
#include "core/LayoutFile.h"
#include "core/PluginState.h"

#include <cmath>
#include <iostream>
#include <thread>

using sorvane::build::outputCount;
using sorvane::build::sourceCount;

namespace
{
// Other processes on the machine follow the running sample count (modulo 2^20) through
// one aligned 32-bit word, written in a single store.
void publishSampleCounter (SharedMemoryRegion& region, std::uint32_t counter)
{
    auto* word = reinterpret_cast<std::atomic<std::uint32_t>*> (static_cast<char*> (region.address) + SharedMemoryRegion::sampleCounterOffset);
    word->store (counter & 0xFFFFFu, std::memory_order_relaxed);
}

// The outputs mixed together, for pieces of n samples: their rows take about 16 KiB, so that
// they and the stretches of the lines they read fit the first-level cache (48 KiB here).
constexpr int outputGroupSamples = 4096;
constexpr int fewestOutputsPerGroup = 4;

int outputsPerGroup (int n)
{
    return juce::jlimit (fewestOutputsPerGroup, maxOutputs, outputGroupSamples / juce::jmax (1, n));
}
} // namespace

juce::AudioProcessor::BusesProperties MarivoAudioProcessor::busLayout()
{
    return BusesProperties()
        .withInput ("WfsSources", juce::AudioChannelSet::discreteChannels (sourceCount), true)
        .withInput ("SyncIn", juce::AudioChannelSet::mono(), true)
        .withOutput ("WfsOutputs", juce::AudioChannelSet::discreteChannels (outputCount), true)
        .withOutput ("SynchOut", juce::AudioChannelSet::mono(), true);
}

// While the buses are being built every bus is active, so the processor counts the sources
// plus the sync input; the parameter set is created for that count.
MarivoAudioProcessor::MarivoAudioProcessor()
    : juce::AudioProcessor (busLayout()),
      parameters (*this)
{
    numParameters = parametersPerSource * getTotalNumInputChannels();
    muteBlocks.store (0);

    sharedMemory = SharedMemoryRegion::open (sharedMemoryName);
}

MarivoAudioProcessor::~MarivoAudioProcessor()
{
    // No motion tick may reach members that are about to go.
    stopTimer();

    // The sender's thread reads the published scene under its state lock: it lets go of the
    // scene before anything it points to is destroyed, then the thread is stopped.
    stopOsc();

    sources.clear();
    // The process-wide image cache goes with a processor unless an editor still shows it.
    releaseEditorResources();
    sharedMemory.reset();
}

const juce::String MarivoAudioProcessor::getName() const { return sorvane::build::pluginName; }

bool MarivoAudioProcessor::canRenderAt (double rate, int block) noexcept
{
    return std::isfinite (rate) && rate >= lowestSampleRate && rate <= highestSampleRate && block > 0;
}

void MarivoAudioProcessor::prepareToPlay (double newSampleRate, int newSamplesPerBlock)
{
    const std::lock_guard<std::mutex> turn (loaderMutex);
    const auto what = "Cannot prepare for " + juce::String (newSampleRate) + " Hz and " + juce::String (newSamplesPerBlock) + " samples";

    // A rate or block size the engine cannot render with (no rate, NaN, a block of nothing)
    // leaves every output silent until a preparation it can, rather than filters and delay
    // lines computed from nonsense. The renderers and the layout are kept.
    if (! canRenderAt (newSampleRate, newSamplesPerBlock))
    {
        const auto wasLoaded = layoutLoaded.load();
        holdAudioThread();
        prepared.store (false);
        layoutLoaded.store (wasLoaded);
        reportFailure (what, "the rate must be from " + juce::String (lowestSampleRate, 0) + " to " + juce::String (highestSampleRate, 0) + " Hz and the block at least one sample");
        return;
    }

    // Nothing thrown may reach the host: a preparation that cannot be completed (memory for
    // the renderers of an enormous block, say) leaves the processor as it was.
    const auto previousRate = sampleRate.load();
    const int previousBlock = samplesPerBlock;
    const auto previousStatics = statics;
    const auto wasLoaded = layoutLoaded.load();
    const auto wasPrepared = prepared.load();

    try
    {
        prepareEngine (newSampleRate, newSamplesPerBlock);
        return;
    }
    catch (const std::exception& e)
    {
        reportFailure (what, e.what());
    }
    catch (...)
    {
        reportFailure (what, "unknown error");
    }

    restorePreparation (previousRate, previousBlock, previousStatics, wasLoaded, wasPrepared);
}

void MarivoAudioProcessor::restorePreparation (double rate, int block, const Source::Settings& settings, bool wasLoaded, bool wasPrepared)
{
    // The renderers read the settings while they render: they are put back only while the
    // audio thread is held off.
    holdAudioThread();
    sampleRate = rate;
    samplesPerBlock = block;
    statics = settings;
    prepared.store (wasPrepared);
    layoutLoaded.store (wasLoaded);
}

void MarivoAudioProcessor::prepareEngine (double newSampleRate, int newSamplesPerBlock)
{
    const bool settingsChanged = newSampleRate != sampleRate.load() || newSamplesPerBlock != samplesPerBlock;
    const auto model = currentLayout();

    // Prepared again as before (hosts do so at every start of the transport): the renderers
    // are kept, but start clean, so that nothing of what played before (the lines' content,
    // queued records, a glide under way) sounds in what is rendered next. The motion steps at
    // the first sample rendered from here.
    if (! settingsChanged && model != nullptr && layoutLoaded.load())
    {
        holdAudioThread();
        for (auto& source : sources)
            source->reset();
        samplesToNextTick = 0;
        prepared.store (true);
        layoutLoaded.store (true);
        startMotionTimer();
        return;
    }

    // The input copy is allocated before anything changes, so that a failure changes nothing.
    juce::AudioBuffer<float> newInputCopy (sourceCount, juce::jmax (0, newSamplesPerBlock));

    // Filter coefficients, delay-line lengths and the input copy follow the rate and the block
    // size: the audio thread stays out of the engine until the renderers are rebuilt for them.
    holdAudioThread();

    sampleRate = newSampleRate;
    samplesPerBlock = newSamplesPerBlock;
    samplesToNextTick = 0;
    std::swap (inputCopy, newInputCopy);
    statics._fsamp = (float) newSampleRate;
    statics._fsize = newSamplesPerBlock;
    statics._delta = parameters.parameterPeriod;

    if (model != nullptr)
    {
        try
        {
            buildRenderers (*model);
        }
        catch (...)
        {
            // The previous renderers go on with the input copy they were made for.
            std::swap (inputCopy, newInputCopy);
            throw;
        }
        prepared.store (true);
        layoutLoaded.store (true);
        startMotionTimer();
        return;
    }

    prepared.store (true);
    const auto path = parameters.setting (sorvane::stored::layoutFilePath).toString();
    loadLayoutGuarded (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());
}

void MarivoAudioProcessor::releaseResources() {}

void MarivoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Filter memories decaying towards silence stay out of the slow denormal range.
    const juce::ScopedNoDenormals noDenormals;
    inBlock.store (true);

    if (! layoutLoaded.load() || ! prepared.load())
    {
        // No loudspeaker layout yet, a load in progress, or no rate to render at: nothing is
        // rendered or counted.
        buffer.clear();
        inBlock.store (false);
        return;
    }

    if (auto* region = sharedMemory.get(); region != nullptr && region->address != nullptr)
        publishSampleCounter (*region, sampleCounter);

    const auto n = buffer.getNumSamples();

    // After a load the new renderers stay silent for two seconds while their lines fill.
    bool muted = false;
    if (muteBlocks.load() > 0)
    {
        muteBlocks.fetch_sub (1);
        muted = true;
    }

    // The block is rendered in pieces. A piece is at most the prepared size (hosts may deliver
    // longer blocks than they prepared for; the input copy and the delay lines hold the
    // prepared size), and at most half the parameter period: the renderers take one parameter
    // record per piece and ramp to it over that many samples, so a longer piece would outrun
    // its records and fade the sources out in mid-block (hosts prepare 4096 or 8192 samples
    // for offline bounces).
    const auto pieceLength = juce::jmax (1, juce::jmin (inputCopy.getNumSamples(), statics._delta / 2));

    // The motion follows the audio clock, live as offline: it advances at the first sample
    // rendered after a preparation and then every parameter period, a piece ending where the
    // next period starts. So each record of a long block is computed at its own place in the
    // block, from the motion as it stands there.
    for (int start = 0; start < n;)
    {
        auto length = juce::jmin (pieceLength, n - start);

        if (samplesToNextTick <= 0 && tryAdvanceMotion())
            samplesToNextTick += statics._delta;
        length = juce::jmin (length, juce::jmax (1, samplesToNextTick));
        samplesToNextTick -= length;

        renderPiece (buffer, start, length, muted);
        start += length;
    }

    sampleCounter += (std::uint32_t) n;
    blocksRendered.fetch_add (1, std::memory_order_relaxed);
    inBlock.store (false);
}

void MarivoAudioProcessor::renderPiece (juce::AudioBuffer<float>& buffer, int start, int n, bool muted)
{
    // The host's buffer carries the inputs in its first channels and the outputs in all of
    // them: the inputs are copied before the outputs are cleared for the renderers to add into.
    const auto sourcesToRender = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels(),
                                             inputCopy.getNumChannels(), (int) sources.size());

    for (int c = 0; c < sourcesToRender; ++c)
        inputCopy.copyFrom (c, 0, buffer, c, start, n);

    if (muted)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, start, n);
        return;
    }

    std::array<float*, maxOutputs> outputs {};
    const auto numOutputs = juce::jmin (buffer.getNumChannels(), maxOutputs);
    for (int m = 0; m < numOutputs; ++m)
        outputs[(size_t) m] = buffer.getWritePointer (m, start);

    for (int c = numOutputs; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, start, n);

    for (int i = 0; i < sourcesToRender; ++i)
        sources[(size_t) i]->beginPiece (sourceTargets[(size_t) i], inputCopy.getReadPointer (i), numOutputs, n);

    // Every source adds into one group of neighbouring outputs before the next group: their
    // delays into one source's lines are close, so the group's rows and its stretch of each line
    // stay in the nearest cache while every source adds in, where a pass of every source over
    // all the outputs would fetch the rows again for each. A row is cleared just before its
    // group is mixed, for the same reason.
    const auto group = outputsPerGroup (n);

    for (int first = 0; first < numOutputs; first += group)
    {
        const auto end = juce::jmin (first + group, numOutputs);

        for (int m = first; m < end; ++m)
            juce::FloatVectorOperations::clear (outputs[(size_t) m], n);

        for (int i = 0; i < sourcesToRender; ++i)
            sources[(size_t) i]->mixOutputs (outputs.data(), first, end);
    }

    // A piece of at most half the parameter period (all the processor makes) is mixed in one
    // plan; whatever a longer one leaves is added over all the outputs at once.
    for (bool pending = true; pending;)
    {
        pending = false;
        for (int i = 0; i < sourcesToRender; ++i)
            pending = sources[(size_t) i]->planMore() || pending;

        if (pending)
            for (int i = 0; i < sourcesToRender; ++i)
                sources[(size_t) i]->mixOutputs (outputs.data(), 0, numOutputs);
    }
}

double MarivoAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool MarivoAudioProcessor::acceptsMidi() const { return false; }
bool MarivoAudioProcessor::producesMidi() const { return false; }

bool MarivoAudioProcessor::hasEditor() const { return true; }

int MarivoAudioProcessor::getNumPrograms() { return 0; }
int MarivoAudioProcessor::getCurrentProgram() { return 0; }
void MarivoAudioProcessor::setCurrentProgram (int) {}
const juce::String MarivoAudioProcessor::getProgramName (int) { return {}; }
void MarivoAudioProcessor::changeProgramName (int, const juce::String&) {}

void MarivoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        const auto state = parameters.copyState();

        if (const auto xml = state.createXml())
            PluginState::writeChunk (*xml, destData);
    }
    catch (const std::exception& e)
    {
        // The host gets no chunk rather than half of one.
        destData.reset();
        reportFailure ("Cannot save the plug-in's state", e.what());
    }
    catch (...)
    {
        destData.reset();
        reportFailure ("Cannot save the plug-in's state", "unknown error");
    }
}

void MarivoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The state is replaced whole or not at all: a chunk that cannot be read changes nothing.
    try
    {
        const auto xml = PluginState::readChunk (data, sizeInBytes);

        if (xml == nullptr)
            return;

        // The state's type is a constant: the current tree, which a restore on another thread
        // may replace meanwhile, is not read for it.
        if (! xml->getTagName().equalsIgnoreCase (MarivoParameters::stateType.toString()))
            return;

        replaceNonFiniteValues (*xml, parameters.valueTreeState);
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
    }
    catch (const std::exception& e)
    {
        reportFailure ("Cannot restore the plug-in's state", e.what());
    }
    catch (...)
    {
        reportFailure ("Cannot restore the plug-in's state", "unknown error");
    }
}

void MarivoAudioProcessor::reportDelayReach (const WFSlayout& model, const juce::String& path) const
{
    auto planned = statics;
    planned._layout = &model;
    planned.mapOutputs (model, parameters.rendererId());
    const auto context = planned.drivingContext();

    const auto reach = delayReach (context, model.maxDistance, delayReachStep (model.maxDistance));

    if (reach.shortest >= context.shortestDelay && reach.longest <= context.longestDelay)
        return;

    std::cerr << "Layout file " << path << ": some source positions need delays from " << reach.shortest << " to "
              << reach.longest << " samples, beyond the " << context.shortestDelay << " to " << context.longestDelay
              << " the delay lines hold; those loudspeakers play at the nearest delay there is (a focused source needs"
                 " addDistance at least its distance from the loudspeakers that make it)"
              << std::endl;
}

void MarivoAudioProcessor::reportFailure (const juce::String& what, const juce::String& reason)
{
    std::cerr << what << ": " << reason << std::endl;
}

double MarivoAudioProcessor::effectiveSampleRate() const
{
    // A layout may be chosen in the editor before the host has prepared the processor.
    const auto rate = sampleRate.load();
    return rate > 0.0 ? rate : 48000.0;
}

void MarivoAudioProcessor::holdAudioThread()
{
    layoutLoaded.store (false);

    while (inBlock.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

void MarivoAudioProcessor::buildRenderers (const WFSlayout& model)
{
    // Called with the audio thread held off. The renderers read `statics` as they are built and
    // while they render; if building fails, `statics` and the renderers stay as they were.
    auto previous = statics;

    try
    {
        statics._layout = &model;
        statics.mapOutputs (model, parameters.rendererId());

        std::vector<std::unique_ptr<Source>> renderers;
        renderers.reserve ((size_t) sourceCount);
        for (int i = 0; i < sourceCount; ++i)
            renderers.push_back (std::make_unique<Source> (statics));

        // The previous renderers are freed here, on the loading thread, never on the audio thread.
        sources.swap (renderers);
    }
    catch (...)
    {
        statics = std::move (previous);
        throw;
    }
}

void MarivoAudioProcessor::announceLayout (const juce::String& path, const juce::String& problem)
{
    // The outcome is kept apart from the motion's notices, which may arrive after it and
    // before the editor reads it: each load counts one, so the editor misses none.
    layoutProblem = problem;
    changeText = path;
    layoutAnnouncements.fetch_add (1);
    changeCode = WfsChangeBroadcaster::layoutLoaded;
    sendChangeMessage();
}

void MarivoAudioProcessor::startMotionTimer()
{
    // The scene is published about once per parameter period of audio at the current rate
    // (42 ms at 48 kHz); the motion itself follows the audio clock.
    const auto interval = (int) (parameters.parameterPeriod * 1000.0 / effectiveSampleRate());

    if (! isTimerRunning() || getTimerInterval() != interval)
        startTimer (interval);
}

void MarivoAudioProcessor::LoadConfiguration (const juce::File& file)
{
    const std::lock_guard<std::mutex> turn (loaderMutex);
    loadLayoutGuarded (file);
}

void MarivoAudioProcessor::loadLayoutGuarded (const juce::File& file)
{
    // Nothing thrown may reach the host or the editor: a layout that cannot be loaded (one
    // the memory does not hold, say) leaves the previous one playing.
    const auto wasLoaded = layoutLoaded.load();

    try
    {
        loadLayoutFile (file);
    }
    catch (const std::exception& e)
    {
        reportFailure ("Layout file " + file.getFullPathName() + " cannot be used", e.what());
        layoutLoaded.store (wasLoaded && currentLayout() != nullptr);
    }
    catch (...)
    {
        reportFailure ("Layout file " + file.getFullPathName() + " cannot be used", "unknown error");
        layoutLoaded.store (wasLoaded && currentLayout() != nullptr);
    }
}

void MarivoAudioProcessor::loadLayoutFile (const juce::File& file)
{
    const auto& path = file.getFullPathName();

    if (! file.existsAsFile())
    {
        std::cerr << "Configuration file: " << path << " not found.\n"
                  << std::flush;
        return;
    }

    std::cout << "Unloading Config..." << std::endl;

    // Read while the current layout keeps playing; only the hand-over holds the audio thread.
    std::shared_ptr<const WFSlayout> model = LayoutFile::read (file, [] { std::cout << "Loading configuration" << std::endl; });

    if (! model->parseError.empty())
    {
        std::cerr << "Layout file " << path << " cannot be used: " << model->parseError << std::endl;

        // A layout that plays goes on playing; without one the empty model is installed, so
        // that the processor stays silent and remembers the file it was given. Either way the
        // editor is told why.
        if (const auto current = currentLayout(); current != nullptr && current->parseError.empty())
        {
            announceLayout (current->filePath, juce::String (juce::CharPointer_UTF8 (model->parseError.c_str())));
            return;
        }
    }

    reportDelayReach (*model, path);

    holdAudioThread();

    // The renderers are built before anything is installed: if that fails, the previous
    // layout and renderers are still in place.
    buildRenderers (*model);

    // Install. A reader elsewhere (the editor, on the message thread) may still hold the old
    // model; it is freed when the last holder lets go.
    std::atomic_store (&layout, model);
    parameters.positionScale = model->maxDistance;

    // Two seconds of blocks stay silent while the new renderers fill their delay lines. Before
    // the host has prepared the processor there is no block length to count in yet.
    // The rate and block size are the ones the last preparation set, under the loaders' turn
    // (the framework's own copy of the rate is written by the host's thread at any time).
    const auto rate = sampleRate.load();
    const auto blockSeconds = samplesPerBlock > 0 && rate > 0.0 ? samplesPerBlock / rate : 0.0;
    muteBlocks.exchange (blockSeconds > 0.0 ? (int) (2.0 / blockSeconds) : 0);

    publishScene();
    if (oscCodec != nullptr)
    {
        oscCodec->attachParameters (scene);
        oscCodec->announceLayout (path);
    }

    std::cout << "Sample Rate: " << sampleRate.load() << " SamplesPerBlock: " << samplesPerBlock.load() << " delta: " << statics._delta << std::endl;

    layoutLoaded.store (true);

    parameters.setSetting (sorvane::stored::layoutFilePath, path);

    announceLayout (path, juce::String (juce::CharPointer_UTF8 (model->parseError.c_str())));

    startMotionTimer();
}

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
int MarivoAudioProcessor::getNumParameters() { return numParameters; }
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

bool MarivoAudioProcessor::startOsc (int port, const juce::String& address)
{
    // A load on the host's thread tells the sender about the layout: the sender is replaced
    // only in the loaders' turn.
    const std::lock_guard<std::mutex> turn (loaderMutex);
    stopOscInTurn();

    auto sender = createOscSender();
    if (sender == nullptr)
        return false;

    // Attached before its thread starts when a layout is loaded, so that the first datagram
    // already describes the sources.
    if (currentLayout() != nullptr)
    {
        publishScene();
        sender->attachParameters (scene);
    }

    if (! sender->connect (port, address))
    {
        sender->detachParameters();
        return false;
    }

    oscCodec = std::move (sender);
    return true;
}

void MarivoAudioProcessor::stopOsc()
{
    const std::lock_guard<std::mutex> turn (loaderMutex);
    stopOscInTurn();
}

void MarivoAudioProcessor::stopOscInTurn()
{
    if (oscCodec == nullptr)
        return;

    // Deleting the sender waits for its thread to finish the current cycle.
    oscCodec->detachParameters();
    oscCodec.reset();
}

bool MarivoAudioProcessor::oscRunning() const { return oscCodec != nullptr && oscCodec->isRunning(); }
