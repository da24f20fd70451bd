// The remote control inside a processor: the state's settings open it (a restored project
// listens again), what arrives over the network reaches the parameters on the message thread
// as host-visible changes with gestures, names reach the strips, two instances share a port
// with their own objects, and each motion step is sent as a time-tagged bundle.

#include "core/PluginProcessor.h"
#include "core/StateFormat.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/RemoteOsc.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace
{
using namespace sorvane::test;

// Counts the host-visible changes and gestures a processor reports, as a host does.
struct HostRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }
    std::vector<int> changed, begun, ended;
};

float plain (MarivoAudioProcessor& p, const juce::String& id)
{
    auto* parameter = p.parameters().valueTreeState.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

// A state chunk of `p` with the given settings, restored into it as a host restores a project.
void restoreWith (MarivoAudioProcessor& p, const std::vector<std::pair<const char*, juce::var>>& settings)
{
    auto state = p.parameters().copyState();
    for (const auto& [name, value] : settings)
        state.setProperty (name, value, nullptr);
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), chunk);
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

bool pumpUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 300 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}
} // namespace

TEST (RemoteProcessor, ARestoredPortListensAndValuesBecomeHostVisibleChangesWithGestures)
{
    TestProcessor processor;
    HostRecorder host;
    processor.addListener (&host);
    const auto port = freeUdpPort();
    restoreWith (processor, { { sorvane::stored::remotePort, port } });
    ASSERT_TRUE (pumpUntil ([&] { return processor.core().remoteStatus().receiving; })) << processor.core().remoteStatus().receiveError;
    EXPECT_EQ (processor.core().remoteStatus().port, port);

    sendTo (port,
            bundle ({ floats ("/adm/obj/1/xy", { 0.5f, -0.5f }), floats ("/adm/obj/2/gain", { 0.5f }), ints ("/adm/obj/3/mute", { 1 }),
                      text ("/adm/obj/2/name", "vox") }));
    ASSERT_TRUE (pumpUntil ([&] { return processor.core().sourceName (1) == "vox"; }));

    EXPECT_FLOAT_EQ (plain (processor, "XPos0"), 75.0f);
    EXPECT_FLOAT_EQ (plain (processor, "YPos0"), 25.0f);
    EXPECT_NEAR (plain (processor, "Gain1"), 20.0 * std::log10 (0.5), 1e-3);
    EXPECT_FLOAT_EQ (plain (processor, "Mute2"), 1.0f);

    // Each value a host-visible change inside its own gesture: a host in touch or write mode
    // records it as automation.
    const auto index = [] (int source, int slot) { return sorvane::stored::parameterIndex (source, slot); };
    for (const auto expected : { index (0, 0), index (0, 1), index (1, 7), index (2, 8) })
    {
        EXPECT_EQ (std::count (host.changed.begin(), host.changed.end(), expected), 1) << expected;
        EXPECT_EQ (std::count (host.begun.begin(), host.begun.end(), expected), 1) << expected;
        EXPECT_EQ (std::count (host.ended.begin(), host.ended.end(), expected), 1) << expected;
    }
    EXPECT_EQ (processor.core().remoteStatus().accepted, 4u);

    // A lone azimuth keeps the distance the source is at now: (75, 25) is 0.707 from the centre.
    sendTo (port, floats ("/adm/obj/1/azim", { 90.0f }));
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (plain (processor, "YPos0") - 50.0f) < 0.01f; }));
    EXPECT_NEAR (plain (processor, "XPos0"), 50.0f - 50.0f * std::sqrt (0.5f), 0.01f);

    // Switched off in the state, it stops listening.
    restoreWith (processor, { { sorvane::stored::remotePort, 0 } });
    EXPECT_TRUE (pumpUntil ([&] { return ! processor.core().remoteStatus().receiving; }));
    processor.removeListener (&host);
}

TEST (RemoteProcessor, TwoInstancesOnOnePortEachTakeTheirObjects)
{
    TestProcessor first, second;
    const auto port = freeUdpPort();
    const auto sources = first.parameters().sourceCount;
    restoreWith (first, { { sorvane::stored::remotePort, port } });
    restoreWith (second, { { sorvane::stored::remotePort, port }, { sorvane::stored::remoteFirstObject, sources + 1 } });
    ASSERT_TRUE (pumpUntil ([&] { return first.core().remoteStatus().receiving && second.core().remoteStatus().receiving; }))
        << second.core().remoteStatus().receiveError;

    sendTo (port, floats ("/adm/obj/1/x", { 1.0f }));
    sendTo (port, floats (("/adm/obj/" + std::to_string (sources + 1) + "/x").c_str(), { -1.0f }));
    ASSERT_TRUE (pumpUntil ([&] { return plain (first, "XPos0") == 100.0f && plain (second, "XPos0") == 0.0f; }));
    EXPECT_FLOAT_EQ (plain (first, "XPos0"), 100.0f);
    EXPECT_FLOAT_EQ (plain (second, "XPos0"), 0.0f);
}

// The sender: each motion step the audio thread advances is one bundle, time-tagged, with the
// audible sources' positions as ADM coordinates.
TEST (RemoteProcessor, EachMotionStepIsSentAsATimeTaggedBundle)
{
    struct Received
    {
        std::mutex lock;
        std::vector<std::pair<std::string, std::vector<float>>> messages;
        std::vector<lo_timetag> tags;
    } received;

    const auto port = freeUdpPort();
    lo_server server = lo_server_new (std::to_string (port).c_str(), nullptr);
    ASSERT_NE (server, nullptr);
    // Bundles are dispatched as they arrive, not held until their time tags.
    lo_server_enable_queue (server, 0, 1);
    lo_server_add_method (
        server, nullptr, nullptr,
        [] (const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* data) {
            auto& r = *static_cast<Received*> (data);
            std::vector<float> values;
            for (int i = 0; i < argc; ++i)
                if (types[i] == 'f')
                    values.push_back (argv[i]->f);
            const std::lock_guard<std::mutex> guard (r.lock);
            r.messages.emplace_back (path, values);
            return 0;
        },
        &received);
    lo_server_add_bundle_handlers (
        server,
        [] (lo_timetag tag, void* data) {
            auto& r = *static_cast<Received*> (data);
            const std::lock_guard<std::mutex> guard (r.lock);
            r.tags.push_back (tag);
            return 0;
        },
        [] (void*) { return 0; }, &received);

    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);
    loadQuietly (processor, exampleLayout ("square-16.xml"));
    restoreWith (processor,
                 { { sorvane::stored::remoteSendTo, "127.0.0.1:" + juce::String (port) },
                   { sorvane::stored::layoutFilePath, exampleLayout ("square-16.xml").getFullPathName() } });
    ASSERT_TRUE (pumpUntil ([&] { return processor.core().remoteStatus().sending; })) << processor.core().remoteStatus().sendError;

    // Source 1 at (75, 50), every other source muted: only source 1's position is sent.
    const auto sources = processor.parameters().sourceCount;
    for (int i = 0; i < sources; ++i)
    {
        auto* mute = processor.parameters().valueTreeState.getParameter ("Mute" + juce::String (i));
        mute->setValueNotifyingHost (i == 0 ? 0.0f : 1.0f);
    }
    processor.parameters().valueTreeState.getParameter ("XPos0")->setValueNotifyingHost (0.75f);

    for (int step = 0; step < 3; ++step)
        processor.core().advanceMotion();

    for (int i = 0; i < 200; ++i)
    {
        lo_server_recv_noblock (server, 10);
        const std::lock_guard<std::mutex> guard (received.lock);
        if (received.tags.size() >= 3)
            break;
    }
    lo_server_free (server);

    const std::lock_guard<std::mutex> guard (received.lock);
    ASSERT_GE (received.tags.size(), 3u);
    // Steps 2048 samples apart at 48 kHz, whatever the wall clock did meanwhile.
    EXPECT_NEAR (lo_timetag_diff (received.tags[1], received.tags[0]), 2048.0 / 48000.0, 1e-6);
    EXPECT_NEAR (lo_timetag_diff (received.tags[2], received.tags[1]), 2048.0 / 48000.0, 1e-6);

    int positions = 0;
    for (const auto& [path, values] : received.messages)
    {
        if (path.size() > 3 && path.compare (path.size() - 3, 3, "/xy") == 0)
        {
            EXPECT_EQ (path, "/adm/obj/1/xy");
            ASSERT_EQ (values.size(), 2u);
            EXPECT_NEAR (values[0], 0.5f, 1e-5);
            EXPECT_NEAR (values[1], 0.0f, 1e-5);
            ++positions;
        }
    }
    EXPECT_EQ (positions, 3);
}
