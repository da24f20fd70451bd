#include "core/ProcessorCore.h"

#include "core/LayoutFile.h"
#include "core/PluginState.h"

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace sorvane
{
namespace
{
// Other processes on the machine follow the running sample count (modulo 2^20) through
// one aligned 32-bit word, written in a single store.
void publishSampleCounter (SharedMemoryRegion& region, std::uint32_t counter)
{
    auto* word =
        reinterpret_cast<std::atomic<std::uint32_t>*> (static_cast<char*> (region.address) + SharedMemoryRegion::sampleCounterOffset);
    word->store (counter & 0xFFFFFu, std::memory_order_relaxed);
}

// The outputs mixed together, for pieces of n samples: their rows take about 16 KiB, so that
// they and the stretches of the lines they read fit the first-level cache (48 KiB here).
constexpr int outputGroupSamples = 4096;
constexpr int fewestOutputsPerGroup = 4;

int outputsPerGroup (int n) { return juce::jlimit (fewestOutputsPerGroup, maxOutputs, outputGroupSamples / juce::jmax (1, n)); }
} // namespace

ProcessorCore::ProcessorCore (juce::AudioProcessor& parameterOwner, WfsChangeBroadcaster& noticesTo, HostServices& services,
                              int sourceCount)
    : host (services),
      notices (noticesTo),
      numSources (sourceCount),
      params (parameterOwner, sourceCount),
      targets (new SourceTarget[(size_t) juce::jmax (0, sourceCount)])
{
    region = SharedMemoryRegion::open (sharedMemoryName);
    bridge = std::make_unique<RemoteBridge> (host, notices, params, sourceCount, currentRate, blockSize);
}

ProcessorCore::~ProcessorCore()
{
    bridge.reset();

    // The sender's thread reads the published scene under its state lock: it lets go of the
    // scene before anything it points to is destroyed, then the thread is stopped.
    stopOsc();

    sources.clear();
    region.reset();
}

bool ProcessorCore::canRenderAt (double rate, int block) noexcept
{
    return std::isfinite (rate) && rate >= lowestSampleRate && rate <= highestSampleRate && block > 0;
}

void ProcessorCore::prepare (double newSampleRate, int newSamplesPerBlock)
{
    const std::lock_guard<std::mutex> turn (loaderMutex);
    const auto what = "Cannot prepare for " + juce::String (newSampleRate) + " Hz and " + juce::String (newSamplesPerBlock) + " samples";

    // A rate or block size the engine cannot render with (no rate, NaN, a block of nothing)
    // leaves every output silent until a preparation it can, rather than filters and delay
    // lines computed from nonsense. The renderers and the layout are kept.
    if (! canRenderAt (newSampleRate, newSamplesPerBlock))
    {
        const auto wasLoaded = loaded.load();
        holdAudioThread();
        isPrepared.store (false);
        loaded.store (wasLoaded);
        reportFailure (what,
                       "the rate must be from " + juce::String (lowestSampleRate, 0) + " to " + juce::String (highestSampleRate, 0) +
                           " Hz and the block at least one sample");
        return;
    }

    // Nothing thrown may reach the host: a preparation that cannot be completed (memory for
    // the renderers of an enormous block, say) leaves the processor as it was.
    const auto previousRate = currentRate.load();
    const int previousBlock = blockSize;
    const auto previousStatics = settings;
    const auto wasLoaded = loaded.load();
    const auto wasPrepared = isPrepared.load();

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

void ProcessorCore::restorePreparation (double rate, int block, const Source::Settings& previousSettings, bool wasLoaded, bool wasPrepared)
{
    // The renderers read the settings while they render: they are put back only while the
    // audio thread is held off.
    holdAudioThread();
    currentRate = rate;
    blockSize = block;
    settings = previousSettings;
    isPrepared.store (wasPrepared);
    loaded.store (wasLoaded);
}

void ProcessorCore::prepareEngine (double newSampleRate, int newSamplesPerBlock)
{
    const bool settingsChanged = newSampleRate != currentRate.load() || newSamplesPerBlock != blockSize;
    const auto model = currentLayout();

    // Prepared again as before (hosts do so at every start of the transport): the renderers
    // are kept, but start clean, so that nothing of what played before (the lines' content,
    // queued records, a glide under way) sounds in what is rendered next. The motion steps at
    // the first sample rendered from here.
    if (! settingsChanged && model != nullptr && loaded.load())
    {
        holdAudioThread();
        for (auto& source : sources)
            source->reset();
        samplesToNextTick = 0;
        motionSteps = 0;
        bridge->restartClock();
        isPrepared.store (true);
        loaded.store (true);
        publishing.store (true);
        return;
    }

    // The input copy is allocated before anything changes, so that a failure changes nothing.
    juce::AudioBuffer<float> newInputCopy (numSources, juce::jmax (0, newSamplesPerBlock));

    // Filter coefficients, delay-line lengths and the input copy follow the rate and the block
    // size: the audio thread stays out of the engine until the renderers are rebuilt for them.
    holdAudioThread();

    currentRate = newSampleRate;
    blockSize = newSamplesPerBlock;
    samplesToNextTick = 0;
    motionSteps = 0;
    bridge->restartClock();
    std::swap (inputs, newInputCopy);
    settings._fsamp = (float) newSampleRate;
    settings._fsize = newSamplesPerBlock;
    settings._delta = params.parameterPeriod;

    if (model != nullptr)
    {
        try
        {
            buildRenderers (*model);
        }
        catch (...)
        {
            // The previous renderers go on with the input copy they were made for.
            std::swap (inputs, newInputCopy);
            throw;
        }
        isPrepared.store (true);
        loaded.store (true);
        publishing.store (true);
        return;
    }

    isPrepared.store (true);
    const auto path = params.setting (sorvane::stored::layoutFilePath).toString();
    loadLayoutGuarded (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());
}

void ProcessorCore::process (juce::AudioBuffer<float>& buffer, int inputChannels)
{
    // Filter memories decaying towards silence stay out of the slow denormal range.
    const juce::ScopedNoDenormals noDenormals;
    rendering.store (true);

    if (! loaded.load() || ! isPrepared.load())
    {
        // No loudspeaker layout yet, a load in progress, or no rate to render at: nothing is
        // rendered or counted.
        buffer.clear();
        rendering.store (false);
        return;
    }

    if (auto* memory = region.get(); memory != nullptr && memory->address != nullptr)
        publishSampleCounter (*memory, samples);

    const auto n = buffer.getNumSamples();

    // After a load the new renderers stay silent for two seconds while their lines fill.
    bool muted = false;
    if (mutedBlocks.load() > 0)
    {
        mutedBlocks.fetch_sub (1);
        muted = true;
    }

    // The block is rendered in pieces. A piece is at most the prepared size (hosts may deliver
    // longer blocks than they prepared for; the input copy and the delay lines hold the
    // prepared size), and at most half the parameter period: the renderers take one parameter
    // record per piece and ramp to it over that many samples, so a longer piece would outrun
    // its records and fade the sources out in mid-block (hosts prepare 4096 or 8192 samples
    // for offline bounces).
    const auto pieceLength = juce::jmax (1, juce::jmin (inputs.getNumSamples(), settings._delta / 2));

    // The motion follows the audio clock, live as offline: it advances at the first sample
    // rendered after a preparation and then every parameter period, a piece ending where the
    // next period starts. So each record of a long block is computed at its own place in the
    // block, from the motion as it stands there.
    for (int start = 0; start < n;)
    {
        auto length = juce::jmin (pieceLength, n - start);

        if (samplesToNextTick <= 0 && tryAdvanceMotion())
            samplesToNextTick += settings._delta;
        length = juce::jmin (length, juce::jmax (1, samplesToNextTick));
        samplesToNextTick -= length;

        renderPiece (buffer, start, length, muted, inputChannels);
        start += length;
    }

    samples += (std::uint32_t) n;
    bridge->rendered (n);
    blocksRendered.fetch_add (1, std::memory_order_relaxed);
    rendering.store (false);
}

void ProcessorCore::renderPiece (juce::AudioBuffer<float>& buffer, int start, int n, bool muted, int inputChannels)
{
    // The host's buffer carries the inputs in its first channels and the outputs in all of
    // them: the inputs are copied before the outputs are cleared for the renderers to add into.
    const auto sourcesToRender = juce::jmin (inputChannels, buffer.getNumChannels(), inputs.getNumChannels(), (int) sources.size());

    for (int c = 0; c < sourcesToRender; ++c)
        inputs.copyFrom (c, 0, buffer, c, start, n);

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
        sources[(size_t) i]->beginPiece (targets[(size_t) i], inputs.getReadPointer (i), numOutputs, n);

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

void ProcessorCore::saveState (juce::MemoryBlock& destData)
{
    try
    {
        const auto state = params.copyState();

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

void ProcessorCore::restoreState (const void* data, int sizeInBytes)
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

        replaceNonFiniteValues (*xml, params.valueTreeState);
        params.replaceState (juce::ValueTree::fromXml (*xml));

        // A reopened project listens again: the remote settings are applied on the message
        // thread.
        bridge->applySettingsSoon();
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

void ProcessorCore::reportDelayReach (const WFSlayout& model, const juce::String& path) const
{
    auto planned = settings;
    planned._layout = &model;
    planned.mapOutputs (model, params.rendererId());
    const auto context = planned.drivingContext();

    const auto reach = delayReach (context, model.maxDistance, delayReachStep (model.maxDistance));

    if (reach.shortest >= context.shortestDelay && reach.longest <= context.longestDelay)
        return;

    std::ostringstream line;
    line << "Layout file " << path << ": some source positions need delays from " << reach.shortest << " to " << reach.longest
         << " samples, beyond the " << context.shortestDelay << " to " << context.longestDelay
         << " the delay lines hold; those loudspeakers play at the nearest delay there is (a focused source needs"
            " addDistance at least its distance from the loudspeakers that make it)";
    host.log (HostServices::LogKind::problem, line.str());
}

void ProcessorCore::reportFailure (const juce::String& what, const juce::String& reason) const
{
    host.log (HostServices::LogKind::problem, what + ": " + reason);
}

double ProcessorCore::effectiveSampleRate() const
{
    // A layout may be chosen in the editor before the host has prepared the processor.
    const auto rate = currentRate.load();
    return rate > 0.0 ? rate : 48000.0;
}

void ProcessorCore::holdAudioThread()
{
    loaded.store (false);

    while (rendering.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

void ProcessorCore::buildRenderers (const WFSlayout& model)
{
    // Called with the audio thread held off. The renderers read `settings` as they are built and
    // while they render; if building fails, `settings` and the renderers stay as they were.
    auto previous = settings;

    try
    {
        settings._layout = &model;
        settings.mapOutputs (model, params.rendererId());

        std::vector<std::unique_ptr<Source>> renderers;
        renderers.reserve ((size_t) numSources);
        for (int i = 0; i < numSources; ++i)
            renderers.push_back (std::make_unique<Source> (settings));

        // The previous renderers are freed here, on the loading thread, never on the audio thread.
        sources.swap (renderers);
    }
    catch (...)
    {
        settings = std::move (previous);
        throw;
    }
}

void ProcessorCore::announceLayout (const juce::String& path, const juce::String& problem)
{
    // The outcome is kept apart from the motion's notices, which may arrive after it and
    // before the editor reads it: each load counts one, so the editor misses none.
    refusal = problem;
    notices.changeText = path;
    announcements.fetch_add (1);
    notices.changeCode = WfsChangeBroadcaster::layoutLoaded;
    notices.sendChangeMessage();
}

int ProcessorCore::publishIntervalMs() const noexcept
{
    // The scene is published about once per parameter period of audio at the current rate
    // (42 ms at 48 kHz); the motion itself follows the audio clock.
    return (int) (params.parameterPeriod * 1000.0 / effectiveSampleRate());
}

void ProcessorCore::loadLayout (const juce::File& file)
{
    const std::lock_guard<std::mutex> turn (loaderMutex);
    loadLayoutGuarded (file);
}

void ProcessorCore::loadLayoutGuarded (const juce::File& file)
{
    // Nothing thrown may reach the host or the editor: a layout that cannot be loaded (one
    // the memory does not hold, say) leaves the previous one playing.
    const auto wasLoaded = loaded.load();

    try
    {
        loadLayoutFile (file);
    }
    catch (const std::exception& e)
    {
        reportFailure ("Layout file " + file.getFullPathName() + " cannot be used", e.what());
        loaded.store (wasLoaded && currentLayout() != nullptr);
    }
    catch (...)
    {
        reportFailure ("Layout file " + file.getFullPathName() + " cannot be used", "unknown error");
        loaded.store (wasLoaded && currentLayout() != nullptr);
    }
}

void ProcessorCore::loadLayoutFile (const juce::File& file)
{
    const auto& path = file.getFullPathName();

    if (! file.existsAsFile())
    {
        host.log (HostServices::LogKind::problem, "Configuration file: " + path + " not found.");
        return;
    }

    say ("Unloading Config...");

    // Read while the current layout keeps playing; only the hand-over holds the audio thread.
    std::shared_ptr<const WFSlayout> model = LayoutFile::read (file, [this] { say ("Loading configuration"); });

    if (! model->parseError.empty())
    {
        reportFailure ("Layout file " + path + " cannot be used", juce::String (juce::CharPointer_UTF8 (model->parseError.c_str())));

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
    params.positionScale = model->maxDistance;

    // Two seconds of blocks stay silent while the new renderers fill their delay lines. Before
    // the host has prepared the processor there is no block length to count in yet.
    // The rate and block size are the ones the last preparation set, under the loaders' turn
    // (the framework's own copy of the rate is written by the host's thread at any time).
    const auto rate = currentRate.load();
    const auto blockSeconds = blockSize > 0 && rate > 0.0 ? blockSize / rate : 0.0;
    mutedBlocks.exchange (blockSeconds > 0.0 ? (int) (2.0 / blockSeconds) : 0);

    publishScene();
    if (sender != nullptr)
    {
        sender->attachParameters (publishedScene);
        sender->announceLayout (path);
    }

    std::ostringstream line;
    line << "Sample Rate: " << currentRate.load() << " SamplesPerBlock: " << blockSize << " delta: " << settings._delta;
    say (line.str());

    loaded.store (true);

    params.setSetting (sorvane::stored::layoutFilePath, path);

    announceLayout (path, juce::String (juce::CharPointer_UTF8 (model->parseError.c_str())));

    publishing.store (true);
}

bool ProcessorCore::startOsc (int port, const juce::String& address)
{
    // A load on the host's thread tells the sender about the layout: the sender is replaced
    // only in the loaders' turn.
    const std::lock_guard<std::mutex> turn (loaderMutex);
    stopOscInTurn();

    auto created = host.createOscSender();
    if (created == nullptr)
        return false;

    // Attached before its thread starts when a layout is loaded, so that the first datagram
    // already describes the sources.
    if (currentLayout() != nullptr)
    {
        publishScene();
        created->attachParameters (publishedScene);
    }

    if (! created->connect (port, address))
    {
        created->detachParameters();
        return false;
    }

    sender = std::move (created);
    return true;
}

void ProcessorCore::stopOsc()
{
    const std::lock_guard<std::mutex> turn (loaderMutex);
    stopOscInTurn();
}

void ProcessorCore::stopOscInTurn()
{
    if (sender == nullptr)
        return;

    // Deleting the sender waits for its thread to finish the current cycle.
    sender->detachParameters();
    sender.reset();
}

bool ProcessorCore::oscRunning() const { return sender != nullptr && sender->isRunning(); }
} // namespace sorvane
