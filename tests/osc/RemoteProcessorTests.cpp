// The remote control inside a processor: the state's settings open it (a restored project
// listens again), what arrives over the network reaches the parameters on the message thread
// as host-visible changes with gestures, names reach the strips, two instances share a port
// with their own objects, and each motion step is sent as a time-tagged bundle.

#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "core/RemoteGestures.h"
#include "core/StateFormat.h"
#include "engine/Follow.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/RemoteOsc.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace sorvane::test;

// Counts the host-visible changes and gestures a processor reports, as a host does.
struct HostRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changed.push_back (index);
        lastValue = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }
    std::vector<int> changed, begun, ended;
    float lastValue = 0.0f;
};

float plain (MarivoAudioProcessor& p, const juce::String& id)
{
    auto* parameter = p.core().parameters().valueTreeState().getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

// A state chunk of `p` with the given settings, restored into it as a host restores a project.
void restoreWith (MarivoAudioProcessor& p, const std::vector<std::pair<const char*, juce::var>>& settings)
{
    auto state = p.core().parameters().copyState();
    for (const auto& [name, value] : settings)
        state.setProperty (name, value, nullptr);
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), chunk);
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

// Resident memory of this process, in bytes.
long residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf (_SC_PAGESIZE);
}

bool pumpUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 300 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

// Restores `p` listening on a free port, as a project that sets one; the port once it listens,
// 0 when it does not.
int listenOnAFreePort (MarivoAudioProcessor& p)
{
    const auto port = freeUdpPort();
    restoreWith (p, { { sorvane::stored::remotePort, port } });
    return pumpUntil ([&] { return p.core().remote().status().receiving; }) ? port : 0;
}
} // namespace

TEST (RemoteProcessor, ARestoredPortListensAndValuesBecomeHostVisibleChangesWithGestures)
{
    TestProcessor processor;
    HostRecorder host;
    processor.addListener (&host);
    const auto port = listenOnAFreePort (processor);
    ASSERT_NE (port, 0) << processor.core().remote().status().receiveError;
    EXPECT_EQ (processor.core().remote().status().port, port);

    sendTo (port,
            bundle ({ floats ("/adm/obj/1/xy", { 0.5f, -0.5f }), floats ("/adm/obj/2/gain", { 0.5f }), ints ("/adm/obj/3/mute", { 1 }),
                      text ("/adm/obj/2/name", "vox") }));
    ASSERT_TRUE (pumpUntil ([&] { return processor.core().remote().sourceName (1) == "vox"; }));

    EXPECT_FLOAT_EQ (plain (processor, "XPos0"), 75.0f);
    EXPECT_FLOAT_EQ (plain (processor, "YPos0"), 25.0f);
    EXPECT_NEAR (plain (processor, "Gain1"), 20.0 * std::log10 (0.5), 1e-3);
    EXPECT_FLOAT_EQ (plain (processor, "Mute2"), 1.0f);

    // Each value a host-visible change inside a gesture, which ends once the stream is quiet:
    // a host in touch or write mode records it as automation.
    const auto index = [] (int source, int slot) { return sorvane::stored::parameterIndex (source, slot); };
    ASSERT_TRUE (pumpUntil ([&] { return host.ended.size() >= 4; }));
    for (const auto expected : { index (0, 0), index (0, 1), index (1, 7), index (2, 8) })
    {
        EXPECT_EQ (std::count (host.changed.begin(), host.changed.end(), expected), 1) << expected;
        EXPECT_EQ (std::count (host.begun.begin(), host.begun.end(), expected), 1) << expected;
        EXPECT_EQ (std::count (host.ended.begin(), host.ended.end(), expected), 1) << expected;
    }
    EXPECT_EQ (processor.core().remote().status().accepted, 4u);

    // A lone azimuth keeps the distance the source is at now: (75, 25) is 0.707 from the centre.
    sendTo (port, floats ("/adm/obj/1/azim", { 90.0f }));
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (plain (processor, "YPos0") - 50.0f) < 0.01f; }));
    EXPECT_NEAR (plain (processor, "XPos0"), 50.0f - 50.0f * std::sqrt (0.5f), 0.01f);

    // Switched off in the state, it stops listening.
    restoreWith (processor, { { sorvane::stored::remotePort, 0 } });
    EXPECT_TRUE (pumpUntil ([&] { return ! processor.core().remote().status().receiving; }));
    processor.removeListener (&host);
}

// A busy tracker (here 400 positions a second) is recorded the way a fader on a control
// surface is: the renderer follows every value, the host hears a bounded rate inside one
// gesture per movement, and the last value it hears is the last one sent.
TEST (RemoteProcessor, NamesGivenFromOutsideAreSavedWithTheStateAndComeBackWithIt)
{
    juce::MemoryBlock saved;
    {
        TestProcessor processor;
        const auto port = listenOnAFreePort (processor);
        ASSERT_NE (port, 0) << processor.core().remote().status().receiveError;
        sendTo (port, bundle ({ text ("/adm/obj/1/name", "lead \"vocal\""), text ("/adm/obj/3/name", "Gitarre ü") }));
        ASSERT_TRUE (pumpUntil ([&] { return processor.core().remote().sourceName (2) == juce::CharPointer_UTF8 ("Gitarre \xc3\xbc"); }));
        processor.getStateInformation (saved);
    }

    // A new instance restoring the project has the names, with no remote controller about.
    TestProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return reopened.core().remote().sourceName (0) == "lead \"vocal\""; }));
    EXPECT_EQ (reopened.core().remote().sourceName (1), "");
    EXPECT_EQ (reopened.core().remote().sourceName (2), juce::String (juce::CharPointer_UTF8 ("Gitarre \xc3\xbc")));

    // A project of another instance, without names, leaves none.
    juce::MemoryBlock unnamed;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement (sorvane::stored::stateType), unnamed);
    reopened.setStateInformation (unnamed.getData(), (int) unnamed.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return reopened.core().remote().sourceName (0).isEmpty(); }));
    EXPECT_EQ (reopened.core().remote().sourceName (2), "");
}

TEST (RemoteProcessor, ATrackersStreamIsRecordedAsOneThinnedGestureEndingOnItsLastValue)
{
    TestProcessor processor;
    HostRecorder host;
    processor.addListener (&host);
    const auto port = listenOnAFreePort (processor);
    ASSERT_NE (port, 0) << processor.core().remote().status().receiveError;

    const auto started = std::chrono::steady_clock::now();
    constexpr int values = 400;
    float last = 0.0f;
    for (int i = 0; i < values; ++i)
    {
        last = -0.8f + 1.6f * (float) i / values;
        sendTo (port, floats ("/adm/obj/1/x", { last }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto x = sorvane::stored::parameterIndex (0, 0);
    ASSERT_TRUE (
        pumpUntil ([&] { return std::count (host.ended.begin(), host.ended.end(), x) > 0 && host.begun.size() == host.ended.size(); }));

    // The renderer's parameter holds the last value; so does the last change the host heard.
    EXPECT_FLOAT_EQ (plain (processor, "XPos0"), 50.0f + 50.0f * last);
    ASSERT_FALSE (host.changed.empty());
    EXPECT_EQ (host.changed.back(), x);
    EXPECT_NEAR (host.lastValue, (50.0f + 50.0f * last) / 100.0f, 1e-4);

    // One gesture per movement: a machine too busy to drain for 200 ms may split it, never into
    // one per value. And the host hears at most the bounded rate (plus each gesture's first
    // and last value), not 400 a second.
    const auto gestures = std::count (host.begun.begin(), host.begun.end(), x);
    EXPECT_GE (gestures, 1);
    EXPECT_LE (gestures, 4);
    const auto heard = std::count (host.changed.begin(), host.changed.end(), x);
    EXPECT_LE (heard, (long) (seconds * sorvane::RemoteGestures::notificationsPerSecond) + 2 * gestures + 1) << seconds << " s";
    EXPECT_LT (heard, values / 4);
    processor.removeListener (&host);
}

TEST (RemoteProcessor, TwoInstancesOnOnePortEachTakeTheirObjects)
{
    TestProcessor first, second;
    const auto port = freeUdpPort();
    const auto sources = first.core().parameters().sourceCount();
    restoreWith (first, { { sorvane::stored::remotePort, port } });
    restoreWith (second, { { sorvane::stored::remotePort, port }, { sorvane::stored::remoteFirstObject, sources + 1 } });
    ASSERT_TRUE (pumpUntil ([&] { return first.core().remote().status().receiving && second.core().remote().status().receiving; }))
        << second.core().remote().status().receiveError;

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
            // liblo places arguments 4 bytes apart: each float is copied out, not read through the
            // 8-byte aligned union.
            for (int i = 0; i < argc; ++i)
                if (types[i] == 'f')
                {
                    float f = 0.0f;
                    std::memcpy (&f, argv[i], sizeof (f));
                    values.push_back (f);
                }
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
    ASSERT_TRUE (pumpUntil ([&] { return processor.core().remote().status().sending; })) << processor.core().remote().status().sendError;

    // Source 1 at (75, 50), every other source muted: only source 1's position is sent.
    const auto sources = processor.core().parameters().sourceCount();
    for (int i = 0; i < sources; ++i)
    {
        auto* mute = processor.core().parameters().valueTreeState().getParameter ("Mute" + juce::String (i));
        mute->setValueNotifyingHost (i == 0 ? 0.0f : 1.0f);
    }
    processor.core().parameters().valueTreeState().getParameter ("XPos0")->setValueNotifyingHost (0.75f);

    for (int step = 0; step < 3; ++step)
        sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();

    for (int i = 0; i < 200; ++i)
    {
        lo_server_recv_noblock (server, 10);
        const std::lock_guard<std::mutex> guard (received.lock);
        if (received.tags.size() >= 3)
            break;
    }
    // The sender stops (its thread joined) before the socket it sends to goes away.
    processor.core().parameters().setSetting (sorvane::stored::remoteSendTo, juce::String());
    processor.core().remote().applySettings();
    EXPECT_FALSE (processor.core().remote().status().sending);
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

// A flood at a playing processor: about 20,000 datagrams a second for 5 s on loopback, good
// and bad mixed, while the audio thread renders and the message thread applies what arrives.
// Every output sample stays finite, memory stays put, every block is rendered, and a valid
// message sent after the flood, and waited for, wins.
TEST (RemoteProcessor, AFloodAtAPlayingProcessorStopsNothing)
{
    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);
    loadQuietly (processor, exampleLayout ("square-16.xml"));
    sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);
    const auto port = freeUdpPort();
    restoreWith (processor, { { sorvane::stored::remotePort, port } });
    ASSERT_TRUE (pumpUntil ([&] { return processor.core().remote().status().receiving; }));

    const std::vector<Bytes> packets {
        floats ("/adm/obj/1/xy", { 0.5f, -0.5f }),
        floats ("/adm/obj/*/xy", { std::numeric_limits<float>::quiet_NaN(), 0.0f }),
        floats ("/adm/obj/2/x", { 1e30f }),
        floats ("/adm/obj/{1,3}/gain", { std::numeric_limits<float>::infinity() }),
        doubles ("/adm/obj/[1-4]/aed", { 720.0, 0.0, -5.0 }),
        ints ("/adm/obj/9999/mute", { 1 }),
        noArguments ("/adm/obj/*/gain"), // a query of every source, answered within the rate limit
        text ("/adm/obj/5/name", "a name longer than the inbox keeps for a source, which is cut where it must be"),
        Bytes { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 1, 2 }, // a cut bundle
        Bytes (40000, 0x2f),                                  // oversized
        bundle ({ bundle ({ bundle (
            { bundle ({ bundle ({ bundle ({ bundle ({ bundle ({ bundle ({ floats ("/adm/obj/1/x", { 0.0f }) }) }) }) }) }) }) }) }) }),
    };

    const auto residentBefore = residentBytes();
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, nonFinite { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        juce::Random random (7);
        while (! stop.load())
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, c < processor.getTotalNumInputChannels() ? random.nextFloat() - 0.5f : 0.0f);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });
    std::thread flood ([&] {
        // 20 datagrams every millisecond, for 5 s.
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; tick < 5000; ++tick)
        {
            for (int k = 0; k < 20; ++k)
                sendTo (port, packets[(size_t) (tick * 20 + k) % packets.size()]);
            std::this_thread::sleep_until (start + std::chrono::milliseconds (tick + 1));
        }
    });

    // The message thread goes on applying what arrives.
    const auto floodEnds = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (std::chrono::steady_clock::now() < floodEnds)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    flood.join();

    sendTo (port, floats ("/adm/obj/1/xy", { -0.25f, 0.75f }));
    EXPECT_TRUE (pumpUntil ([&] { return plain (processor, "XPos0") == 37.5f && plain (processor, "YPos0") == 87.5f; }))
        << plain (processor, "XPos0") << ", " << plain (processor, "YPos0");
    stop.store (true);
    audio.join();

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_GT (blocks.load(), 50); // all through the flood: a block every 100 ms at least, even under the sanitizers
    const auto status = processor.core().remote().status();
    EXPECT_TRUE (status.receiving);
    EXPECT_GT (status.accepted, 1000u);
    EXPECT_GT (status.ignored, 1000u);
    for (int i = 0; i < processor.core().parameters().sourceCount(); ++i)
        for (const auto* id : { "XPos", "YPos", "Gain" })
        {
            auto* parameter = processor.core().parameters().valueTreeState().getParameter (id + juce::String (i));
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << id << i;
        }
#if ! SORVANE_SANITIZED
    // The sanitizers keep freed memory aside; elsewhere the flood leaves no growth behind.
    EXPECT_LT (residentBytes() - residentBefore, 16L << 20);
#else
    (void) residentBefore;
#endif
}

// A source's own circle goes on around a base position set from outside, as around one set by
// a drag on the canvas.
TEST (RemoteProcessor, ASourcesCircleGoesOnAroundARemoteBase)
{
    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);
    loadQuietly (processor, exampleLayout ("square-16.xml"));
    const auto port = freeUdpPort();
    restoreWith (processor, { { sorvane::stored::remotePort, port } });
    ASSERT_TRUE (pumpUntil ([&] { return processor.core().remote().status().receiving; }));

    auto& tree = processor.core().parameters().valueTreeState();
    tree.getParameter ("AngSpeed0")->setValueNotifyingHost (0.9f);
    tree.getParameter ("Radius0")->setValueNotifyingHost (0.3f);
    sendTo (port, floats ("/adm/obj/1/xy", { 0.5f, -0.5f }));
    ASSERT_TRUE (pumpUntil ([&] { return plain (processor, "XPos0") == 75.0f; }));

    const auto& control = processor.core().parameters().sourceControls()[0];
    std::vector<std::pair<float, float>> places;
    for (int step = 0; step < 8; ++step)
    {
        sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();
        places.emplace_back (control.currentX.load(), control.currentY.load());
    }
    const auto radius = std::hypot (places[0].first - 75.0f, places[0].second - 25.0f);
    EXPECT_GT (radius, 1.0f);
    for (size_t k = 1; k < places.size(); ++k)
    {
        EXPECT_NEAR (std::hypot (places[k].first - 75.0f, places[k].second - 25.0f), radius, 1e-3f) << k;
        EXPECT_NE (places[k], places[k - 1]) << k;
    }
}

// A follower: the master's steps reach the renderers by their time tags, a fixed latency
// later, and never the parameters, so that its host records nothing; what the master never
// named stays at its parameters.
TEST (RemoteProcessor, AFollowerRendersItsMastersStepsAndItsHostRecordsNothing)
{
    TestProcessor processor;
    HostRecorder host;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    prepareLikeAHost (processor, rate, block);
    loadQuietly (processor, exampleLayout ("square-16.xml"));
    sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);
    const auto port = freeUdpPort();
    restoreWith (processor,
                 { { sorvane::stored::remotePort, port },
                   { sorvane::stored::remoteFollow, 1 },
                   { sorvane::stored::layoutFilePath, exampleLayout ("square-16.xml").getFullPathName() } });
    ASSERT_TRUE (pumpUntil ([&] { return processor.core().remote().status().following; }))
        << processor.core().remote().status().receiveError;
    processor.addListener (&host);

    const auto wallNow = [] {
        return sorvane::follow::tagFromUnixSeconds (
            std::chrono::duration<double> (std::chrono::system_clock::now().time_since_epoch()).count());
    };
    // The master: a step every 2048 samples on its clock, sent at its time from one socket (a
    // follower follows one sender); source 1 walks right, source 2 is muted once.
    juce::DatagramSocket master;
    ASSERT_TRUE (master.bindToPort (0));
    juce::AudioBuffer<float> buffer (16, block);
    juce::MidiBuffer midi;
    const auto start = std::chrono::steady_clock::now();
    const auto origin = wallNow();
    int sent = 0, blocks = 0;
    constexpr int steps = 40;
    constexpr double period = 2048.0 / rate;
    for (int loops = 0; loops < 2000 && (sent < steps || blocks < (steps + 12) * 4); ++loops)
    {
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (sent < steps && elapsed >= sent * period)
        {
            const auto tag = sorvane::follow::tagAfter (origin, (std::int64_t) sent * 2048, rate);
            const auto packet = bundleAt (tag,
                                          { floats ("/adm/obj/1/xy", { -0.9f + 0.04f * (float) sent, 0.0f }),
                                            ints ("/adm/obj/2/mute", { sent >= steps / 2 ? 1 : 0 }) });
            master.write ("127.0.0.1", port, packet.data(), (int) packet.size());
            ++sent;
        }
        // Blocks at the pace of the audio.
        if (elapsed >= blocks * block / rate)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            ++blocks;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    processor.removeListener (&host);

    const auto status = processor.core().remote().status();
    EXPECT_EQ (status.followSteps, (std::uint64_t) steps);
    EXPECT_EQ (status.followRefused, 0u);
    // Between one and two periods, with the block size of 512 (half a millisecond of slack for
    // the wall clock's reading).
    EXPECT_GE (status.followLatencyMs, 1000.0 * period - 0.5);
    EXPECT_LE (status.followLatencyMs, 2000.0 * period + 0.5);

    const auto& controls = processor.core().parameters().sourceControls();
    EXPECT_NEAR ((float) controls[0].currentX, 50.0f * (1.0f + (-0.9f + 0.04f * (steps - 1))), 1e-3f);
    EXPECT_FLOAT_EQ ((float) controls[0].currentY, 50.0f);
    // Never a parameter: the base position is where it was.
    EXPECT_FLOAT_EQ (plain (processor, "XPos0"), 50.0f);
    EXPECT_FLOAT_EQ (plain (processor, "Mute1"), 0.0f);
    EXPECT_TRUE (host.changed.empty());
    EXPECT_TRUE (host.begun.empty());
}
