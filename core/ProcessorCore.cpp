// The processor as a whole: what it owns and the order it lets go of it, its state chunk, and
// what its components share (the log, the rate to plan with, the publishing period). The audio
// path, the loading, the motion, the OSC sender and the remote bridge have files of their own.

#include "core/ProcessorCore.h"

#include "core/PluginState.h"
#include "engine/Limits.h"

namespace sorvane
{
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

        replaceNonFiniteValues (*xml, params.valueTreeState());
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

int ProcessorCore::publishIntervalMs() const noexcept
{
    // The scene is published about once per parameter period of audio at the current rate
    // (42 ms at 48 kHz); the motion itself follows the audio clock.
    return (int) (parameterPeriod * 1000.0 / effectiveSampleRate());
}
} // namespace sorvane
