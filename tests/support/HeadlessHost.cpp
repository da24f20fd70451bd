// A host without a window: the processor's OSC sender is the real one, its log lines go where
// the plug-in's go (so that a test can read them), and it has no editor to show or release.

#include "core/OscSender.h"
#include "osc/RemoteLink.h"
#include "osc/WfsOscCodec.h"
#include "tests/support/TestProcessor.h"

#include <iostream>

namespace sorvane::test
{
namespace
{
class HeadlessHost final : public HostServices
{
public:
    juce::AudioProcessorEditor* createEditor (MarivoAudioProcessor&) override { return nullptr; }
    std::unique_ptr<OscSender> createOscSender() override { return std::make_unique<WfsOscCodecBroadcaster>(); }
    std::unique_ptr<RemoteControl> createRemoteControl (int sourceCount) override
    {
        return std::make_unique<remote::RemoteLink> (sourceCount);
    }
    void releaseEditorResources() override {}

    void log (LogKind kind, const juce::String& line) override
    {
        auto& stream = kind == LogKind::progress ? std::cout : std::cerr;
        stream << line << std::endl;
    }
};
} // namespace

HostServices& host()
{
    static HeadlessHost shared;
    return shared;
}
} // namespace sorvane::test
