/*
 * Hands a windowless processor its services: a new sender or remote control, owned by the caller,
 * on each request, and the shared log.
 */
#include "headless/HeadlessHost.h"

#include "core/HostLog.h"
#include "osc/RemoteLink.h"
#include "osc/WfsOscCodec.h"

namespace sorvane::headless
{
juce::AudioProcessorEditor* HeadlessHost::createEditor (MarivoAudioProcessor&) { return nullptr; }

std::unique_ptr<OscSender> HeadlessHost::createOscSender() { return std::make_unique<WfsOscCodecBroadcaster>(); }

std::unique_ptr<RemoteControl> HeadlessHost::createRemoteControl (int sourceCount)
{
    return std::make_unique<remote::RemoteLink> (sourceCount);
}

void HeadlessHost::releaseEditorResources() {}

void HeadlessHost::log (LogKind kind, const juce::String& line) { writeHostLog (kind, line); }

HostServices& services()
{
    // Built on the first call; the language makes concurrent first calls wait for that one
    // construction.
    static HeadlessHost shared;
    return shared;
}
} // namespace sorvane::headless
