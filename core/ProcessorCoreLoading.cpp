// Loading: the host's preparation and the layout loads, which take turns (the loaders' mutex),
// hold the audio thread off while they hand new renderers over, and leave the previous ones
// playing when they fail.

#include "core/LayoutFile.h"
#include "core/ProcessorCore.h"
#include "engine/Limits.h"

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace sorvane
{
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
    settings._delta = parameterPeriod;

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

void ProcessorCore::setOutputShares (OutputShares* threads)
{
    // The audio thread reads the pointer only inside a block: it is swapped in the loaders' turn
    // with the audio thread held off, and whatever was loaded plays on afterwards.
    const std::lock_guard<std::mutex> turn (loaderMutex);
    const auto wasLoaded = loaded.load();
    holdAudioThread();
    outputShares = threads;
    loaded.store (wasLoaded);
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
    params.setPositionScale (model->maxDistance);

    // Two seconds of blocks stay silent while the new renderers fill their delay lines. Before
    // the host has prepared the processor there is no block length to count in yet.
    // The rate and block size are the ones the last preparation set, under the loaders' turn
    // (the framework's own copy of the rate is written by the host's thread at any time).
    const auto rate = currentRate.load();
    mutedBlocks.exchange (layoutMuteBlocks (blockSize, rate));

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
} // namespace sorvane
