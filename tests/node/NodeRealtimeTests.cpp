// The render node's period on the audio thread: NodeRenderer::process, driven as JACK's process
// callback drives it (port buffers in, port buffers out), neither allocates, frees, locks,
// waits, sleeps nor writes. This binary links the real-time audit (tests/support/RealtimeAudit.h).

#include "core/PluginProcessor.h"
#include "core/PluginState.h"
#include "core/StateFormat.h"
#include "engine/Limits.h"
#include "headless/HeadlessHost.h"
#include "node/NodeRenderer.h"
#include "tests/support/RealtimeAudit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int sources = 40; // more than the framework's 32 channels a buffer may refer to without allocating
constexpr int block = 256;
constexpr double rate = 48000.0;

const sorvane::product::Variant nodeVariant { "node", sources, sorvane::maxOutputs, "\"Sorvane\"_node", "Sorvane_node", 0 };

std::unique_ptr<MarivoAudioProcessor> restoredProcessor()
{
    auto processor = std::make_unique<MarivoAudioProcessor> (nodeVariant, sorvane::headless::services());
    juce::XmlElement state (sorvane::stored::stateType);
    state.setAttribute (sorvane::stored::layoutFilePath,
                        juce::File (SORVANE_SOURCE_DIR).getChildFile ("layouts/default-192.xml").getFullPathName());
    juce::MemoryBlock chunk;
    PluginState::writeChunk (state, chunk);
    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    return processor;
}

// The port buffers of one period: a tone on every source, every output a port but the odd
// ones (as a layout lacking loudspeakers leaves them unregistered).
struct Ports
{
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inputs;
    std::vector<float*> outputs;

    Ports()
        : in ((size_t) sources, std::vector<float> ((size_t) block)),
          out ((size_t) sorvane::maxOutputs, std::vector<float> ((size_t) block, 0.0f))
    {
        for (size_t n = 0; n < in.size(); ++n)
        {
            for (int i = 0; i < block; ++i)
                in[n][(size_t) i] = 0.25f * (float) std::sin (0.05 * (i + 1) * (double) (n + 1));
            inputs.push_back (in[n].data());
        }
        for (size_t m = 0; m < out.size(); ++m)
            outputs.push_back (m % 2 == 0 ? out[m].data() : nullptr);
    }

    double energy() const
    {
        // What the registered ports carry.
        double sum = 0.0;
        for (size_t m = 0; m < out.size(); ++m)
            for (const auto v : out[m])
                sum += outputs[m] != nullptr ? (double) v * v : 0.0;
        return sum;
    }
};
} // namespace

TEST (NodeRealtime, APeriodNeitherAllocatesLocksWaitsNorCallsTheSystemAndItSounds)
{
    ASSERT_TRUE (sorvane::test::realtime::resolved());
    auto processor = restoredProcessor();
    sorvane::node::NodeRenderer renderer (*processor, sources, sorvane::maxOutputs, 1);
    renderer.prepare (rate, block);
    ASSERT_TRUE (processor->core().layoutLoaded()) << processor->core().layoutProblem();

    Ports ports;
    // Past the two seconds a freshly loaded layout stays silent, and through several motion steps.
    const int periods = (int) (3.0 * rate / block);
    sorvane::test::realtime::Counts calls;
    {
        const sorvane::test::realtime::Scope audited;
        for (int p = 0; p < periods; ++p)
            renderer.process (ports.inputs.data(), ports.outputs.data(), block);
        calls = audited.calls();
    }

    EXPECT_EQ (calls.allocations, 0);
    EXPECT_EQ (calls.deallocations, 0);
    EXPECT_EQ (calls.locks, 0);
    EXPECT_EQ (calls.waits, 0);
    EXPECT_EQ (calls.systemCalls, 0);
    EXPECT_EQ (renderer.periods(), (std::uint64_t) periods);
    // The sources reach the loudspeakers' ports.
    EXPECT_GT (ports.energy(), 0.0);
    EXPECT_GT (renderer.takePeakLoad(), 0.0);
}

TEST (NodeRealtime, PeriodsItWasNotPreparedForAreSilentAndStillDoNothingForbidden)
{
    auto processor = restoredProcessor();
    sorvane::node::NodeRenderer renderer (*processor, sources, sorvane::maxOutputs, 1);
    Ports ports;
    for (auto& channel : ports.out)
        std::fill (channel.begin(), channel.end(), 1.0f);

    sorvane::test::realtime::Counts calls;
    {
        const sorvane::test::realtime::Scope audited;
        // Before any preparation, then longer than the preparation.
        renderer.process (ports.inputs.data(), ports.outputs.data(), block);
        calls = audited.calls();
    }
    EXPECT_EQ (ports.energy(), 0.0);

    renderer.prepare (rate, block / 2);
    for (auto& channel : ports.out)
        std::fill (channel.begin(), channel.end(), 1.0f);
    {
        const sorvane::test::realtime::Scope audited;
        renderer.process (ports.inputs.data(), ports.outputs.data(), block);
        const auto longer = audited.calls();
        calls = { calls.allocations + longer.allocations, calls.deallocations + longer.deallocations, calls.locks + longer.locks,
                  calls.waits + longer.waits, calls.systemCalls + longer.systemCalls };
    }
    EXPECT_EQ (ports.energy(), 0.0);
    EXPECT_EQ (calls.allocations + calls.deallocations + calls.locks + calls.waits + calls.systemCalls, 0);
}
