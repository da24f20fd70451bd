// What a user can hand the built plug-in that it must survive: layout files whose numbers the
// renderer cannot honour, and parameter values that are not numbers. Everything goes through
// the VST2 ABI as a host sends it; the plug-in must say what is wrong, keep answering, keep its
// output finite and play again as soon as it is given something it can use.

#include "core/PluginParameters.h"
#include "core/PluginState.h"
#include "core/StateFormat.h"
#include "tests/support/RemoteOsc.h"
#include "tests/support/ToolRun.h"
#include "tools/PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const juce::File squareLayout = juce::File (SORVANE_LAYOUTS_DIR).getChildFile ("square-16.xml");

std::unique_ptr<PluginHost> loadPlugin()
{
    juce::String error;
    auto host = PluginHost::load (juce::File (SORVANE_PLUGIN_I32), error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

// The state a host restores: the layout to load, and source 1 at (x, y) parameter units with
// every other source muted.
juce::MemoryBlock sceneChunk (const juce::File& layout, float x, float y)
{
    juce::XmlElement root (sorvane::stored::stateType);
    root.setAttribute (sorvane::stored::layoutFilePath, layout.getFullPathName());
    auto param = [&root] (const juce::String& id, double value) {
        auto* p = root.createNewChildElement (sorvane::stored::parameterTag);
        p->setAttribute (sorvane::stored::idAttribute, id);
        p->setAttribute (sorvane::stored::valueAttribute, value);
    };
    param ("XPos0", x);
    param ("YPos0", y);
    for (int i = 1; i < 32; ++i)
        param ("Mute" + juce::String (i), 1.0);
    juce::MemoryBlock chunk;
    PluginState::writeChunk (root, chunk);
    return chunk;
}

// Level per side of the square-16 array (outputs 0-3 top, 4-7 right, 8-11 bottom, 12-15 left)
// over `blocks` blocks of noise on input 1, after the plug-in's two-second start.
struct Sides
{
    double top = 0, right = 0, bottom = 0, left = 0;
    bool finite = true;
};

Sides play (PluginHost& host, int blocks)
{
    juce::AudioBuffer<float> buffer (192, 512);
    juce::Random noise (3);
    Sides sides;
    double* side[] = { &sides.top, &sides.right, &sides.bottom, &sides.left };
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int t = 0; t < 512; ++t)
            buffer.setSample (0, t, noise.nextFloat() - 0.5f);
        host.processBlock (buffer);
        for (int c = 0; c < 192; ++c)
            for (int t = 0; t < 512; ++t)
            {
                const auto v = buffer.getSample (c, t);
                sides.finite = sides.finite && std::isfinite (v);
                if (c < 16)
                    *side[c / 4] += (double) v * v;
            }
    }
    return sides;
}

constexpr int twoSeconds = 190; // blocks of 512 at 48 kHz, the start's muted stretch and a little more

// The plug-in's publishing timer ticks every 42 ms on the plug-in's own message thread, in real
// time, and shows the window and the OSC sender where the sources are; a test that changes a
// parameter lets a few ticks pass before it listens, as a host that plays on would.
void letThePublishingTimerTick() { juce::Thread::sleep (200); }

struct TempLayout
{
    explicit TempLayout (const juce::String& text) { file.replaceWithText (text); }
    ~TempLayout() { file.deleteFile(); }
    juce::File file = juce::File::createTempFile (".xml");
};

// The square-16 layout with one attribute's text replaced.
juce::String squareWith (const juce::String& from, const juce::String& to)
{
    const auto text = squareLayout.loadFileAsString();
    EXPECT_TRUE (text.contains (from)) << from;
    return text.replace (from, to);
}
} // namespace

TEST (HostileInput, LayoutsBeyondWhatTheRendererHonoursAreRefusedWithTheirReason)
{
    struct Row
    {
        const char* what;
        juce::String layout;
        const char* reason;
    };

    const Row rows[] = {
        { "two billion loudspeakers", squareWith ("nchannel=\"16\"", "nchannel=\"2000000000\""),
          "declares 2000000000 entries, more than the 4096 a layout may have" },
        { "ten thousand kilometres of delay", squareWith ("maxDistance=\"10\"", "maxDistance=\"10000000\""),
          "maxDistance + addDistance is 10000003 m, longer than the 500 m a delay line may hold" },
        { "a hundred kilometres of delay", squareWith ("maxDistance=\"10\"", "maxDistance=\"100000\""),
          "maxDistance + addDistance is 100003 m" },
        { "a loudspeaker beyond the bounds", squareWith ("xpos=\"-1.5\" ypos=\"2\"", "xpos=\"-1.5e7\" ypos=\"2\""),
          "farther than the 1000 m from the centre" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        TempLayout layout (row.layout);
        auto host = loadPlugin();
        ASSERT_NE (host, nullptr);
        host->setChunk (sceneChunk (layout.file, 50.0f, 90.0f));

        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        host->prepareToPlay (48000.0, 512);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        testing::internal::GetCapturedStdout();
        const auto errors = testing::internal::GetCapturedStderr();

        EXPECT_NE (errors.find ("Layout file " + layout.file.getFullPathName().toStdString() + " cannot be used: "), std::string::npos)
            << errors;
        EXPECT_NE (errors.find (row.reason), std::string::npos) << errors;
        EXPECT_LT (seconds, 5.0) << "the load must return at once";

        // It answers, stays silent and finite, and keeps its state.
        const auto sides = play (*host, 8);
        EXPECT_TRUE (sides.finite);
        EXPECT_EQ (sides.top + sides.right + sides.bottom + sides.left, 0.0);
        EXPECT_TRUE (host->getChunk().has_value());
    }

    // The same process goes on hosting plug-ins that play.
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->setChunk (sceneChunk (squareLayout, 50.0f, 90.0f));
    testing::internal::CaptureStdout();
    host->prepareToPlay (48000.0, 512);
    testing::internal::GetCapturedStdout();
    letThePublishingTimerTick();
    const auto sides = play (*host, twoSeconds + 20);
    EXPECT_GT (sides.top, 10.0 * (sides.bottom + 1e-12));
}

TEST (HostileInput, ValuesThatAreNotNumbersNeverSilenceASource)
{
    // Each of source 1's ten parameters, set to NaN and to ±infinity by the host, then back:
    // the source plays again at its place behind the top side.
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->setChunk (sceneChunk (squareLayout, 50.0f, 90.0f));
    testing::internal::CaptureStdout();
    host->prepareToPlay (48000.0, 512);
    testing::internal::GetCapturedStdout();
    letThePublishingTimerTick();
    play (*host, twoSeconds);

    for (int slot = 0; slot < parametersPerSource; ++slot)
    {
        const auto& spec = sourceParameterSpecs[slot];
        SCOPED_TRACE (spec.idStem);
        const auto before = host->parameter (slot).value;
        const auto normalisedDefault = (spec.defaultValue - spec.minimum) / (spec.maximum - spec.minimum);

        for (const auto bad :
             { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        {
            host->setParameter (slot, bad);
            // What the host reads back is a number (the default), and the output stays finite
            // while the motion runs with it.
            EXPECT_FLOAT_EQ (host->parameter (slot).value, normalisedDefault) << bad;
            letThePublishingTimerTick();
            EXPECT_TRUE (play (*host, 12).finite) << bad;
        }

        host->setParameter (slot, before);
        EXPECT_FLOAT_EQ (host->parameter (slot).value, before);
        letThePublishingTimerTick();
        play (*host, 40);
        const auto sides = play (*host, 40);
        EXPECT_TRUE (sides.finite);
        EXPECT_GT (sides.top, 10.0 * (sides.bottom + 1e-12)) << "source 1 must play behind the top side again";
    }
}

TEST (HostileInput, AFocusedSourceBeyondAddDistanceIsReportedAndNeverHeardALineLengthLate)
{
    // The square with addDistance 0.1 m: a source at the centre is focused by loudspeakers up
    // to 2.7 m away, which would need delays of about -365 samples. Read modulo the 2048-sample
    // line, those would come back as a copy ~1683 samples late; the plug-in plays them at delay
    // 0 instead and says so when it loads the layout.
    TempLayout layout (squareWith ("addDistance=\"3\"", "addDistance=\"0.1\""));
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->setChunk (sceneChunk (layout.file, 50.0f, 50.0f));

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    host->prepareToPlay (48000.0, 512);
    testing::internal::GetCapturedStdout();
    const auto errors = testing::internal::GetCapturedStderr();
    EXPECT_NE (errors.find ("some source positions need delays from -"), std::string::npos) << errors;
    EXPECT_NE (errors.find ("play at the nearest delay there is"), std::string::npos) << errors;

    letThePublishingTimerTick();
    play (*host, twoSeconds);

    // One impulse, then silence: every loudspeaker's response, sample by sample.
    constexpr int blocks = 8;
    std::vector<double> energyAt ((size_t) (blocks * 512), 0.0);
    juce::AudioBuffer<float> buffer (192, 512);
    bool finite = true;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        if (b == 0)
            buffer.setSample (0, 0, 1.0f);
        host->processBlock (buffer);
        for (int c = 0; c < 16; ++c)
            for (int t = 0; t < 512; ++t)
            {
                const auto v = (double) buffer.getSample (c, t);
                finite = finite && std::isfinite (v);
                energyAt[(size_t) (b * 512 + t)] += v * v;
            }
    }

    EXPECT_TRUE (finite);
    const auto within = [&] (int from, int to) { return std::accumulate (energyAt.begin() + from, energyAt.begin() + to, 0.0); };
    const auto total = within (0, blocks * 512);
    EXPECT_GT (total, 0.0) << "the focused source must play";
    // The direct sound arrives within the 10 m the paths can take (~1400 samples); the
    // window where a wrapped read would land holds nothing of weight.
    EXPECT_LT (within (1600, 1800), 1e-4 * total);
}

TEST (HostileHost, TheToolHostsEachBuildThroughThreadsAndCallSequences)
{
    // The VST2 client's own threading, which in-process tests skip: the built tool hosts each
    // plug-in with an audio thread while a second thread re-prepares it between blocks and
    // restores chunks at any time.
    const juce::File layouts (SORVANE_LAYOUTS_DIR);
    for (const auto* plugin : { SORVANE_PLUGIN_I32, SORVANE_PLUGIN_I8 })
    {
        SCOPED_TRACE (plugin);
        const auto run =
            sorvane::test::runTool ({ "stress", plugin, "--layout", layouts.getChildFile ("square-16.xml").getFullPathName(), "--layout",
                                      layouts.getChildFile ("default-192.xml").getFullPathName(), "--steps", "150" });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("outputs:  every sample finite")) << run.output;
        EXPECT_TRUE (run.output.contains ("restored: plays again")) << run.output;
    }
}

TEST (HostileInput, AWavInputWithOneBadSampleRendersAsIfItWereSilent)
{
    // A file from a broken upstream chain: noise with one NaN, one infinity or one wild value
    // in it, rendered through the built plug-in by the tool. Every output stays finite, and is
    // what the same file with that sample silent renders, sample for sample.
    using sorvane::test::TempDir;
    TempDir temp;
    auto writeInput = [&temp] (const juce::String& name, float badValue) {
        const auto file = temp.dir.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        juce::AudioBuffer<float> signal (1, 48000);
        juce::Random noise (8);
        for (int t = 0; t < signal.getNumSamples(); ++t)
            signal.setSample (0, t, noise.nextFloat() - 0.5f);
        signal.setSample (0, 12000, badValue);
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
        return file;
    };
    auto render = [&temp] (const juce::File& input) {
        const auto out = temp.dir.getChildFile (input.getFileNameWithoutExtension() + "-out.wav");
        const auto run = sorvane::test::runTool ({ "render", SORVANE_PLUGIN_I32, "--layout", squareLayout.getFullPathName(), "--source",
                                                   "1:0.5,4", "--input", "1:" + input.getFullPathName(), "--out", out.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        juce::WavAudioFormat wav;
        juce::AudioBuffer<float> signals;
        auto stream = out.createInputStream();
        if (stream == nullptr)
            return signals;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
        if (reader != nullptr)
        {
            signals.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&signals, 0, signals.getNumSamples(), 0, true, true);
        }
        return signals;
    };

    const auto expected = render (writeInput ("silent.wav", 0.0f));
    ASSERT_GT (expected.getNumSamples(), 40000);
    ASSERT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.01f);

    const std::pair<const char*, float> rows[] = { { "nan.wav", std::numeric_limits<float>::quiet_NaN() },
                                                   { "inf.wav", std::numeric_limits<float>::infinity() },
                                                   { "wild.wav", -1.0e20f } };
    for (const auto& [name, value] : rows)
    {
        SCOPED_TRACE (name);
        const auto got = render (writeInput (name, value));
        ASSERT_EQ (got.getNumChannels(), expected.getNumChannels());
        ASSERT_EQ (got.getNumSamples(), expected.getNumSamples());
        int nonFinite = 0, different = 0;
        for (int c = 0; c < got.getNumChannels(); ++c)
            for (int t = 0; t < got.getNumSamples(); ++t)
            {
                nonFinite += std::isfinite (got.getSample (c, t)) ? 0 : 1;
                different += got.getSample (c, t) != expected.getSample (c, t) ? 1 : 0;
            }
        EXPECT_EQ (nonFinite, 0);
        EXPECT_EQ (different, 0);
    }
}

namespace
{
// The CPU time a process has used so far (all its threads), in seconds; -1 when unreadable.
double processCpuSeconds (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (! std::getline (stat, line) || line.rfind (')') == std::string::npos)
        return -1.0;
    // After "pid (name)": state and ten more fields, then utime and stime, in clock ticks.
    std::istringstream fields (line.substr (line.rfind (')') + 2));
    std::string field;
    for (int i = 0; i < 11; ++i)
        fields >> field;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return (double) (user + system) / (double) sysconf (_SC_CLK_TCK);
}
} // namespace

// The two datagrams a security review sent to the remote-control port of the built plug-in,
// hosted live by the tool: queries to crafted object patterns, 32 KiB of them, cost the process
// no measurable CPU time, from a sender off the allow-list as from one on it (liblo's matcher
// took 0.33 s each); and one bundle of 63 queries for every object's position draws one answer
// per object (it drew up to 44 times its own size).
TEST (HostileInput, CraftedRemoteDatagramsCostNoCpuAndDrawOneAnswerPerObject)
{
    using namespace sorvane::test;
    TempDir temp;
    const auto listen = freeUdpPort(), reply = freeUdpPort();
    UdpListener answers (reply);
    Child render;
    ASSERT_TRUE (render.start ({ SORVANE_TOOL, "render", SORVANE_PLUGIN_I32, "--layout", squareLayout.getFullPathName().toStdString(),
                                 "--source", "1:0,0", "--seconds", "30", "--paced", "--remote", "RemotePort=" + std::to_string (listen),
                                 "--remote", "RemoteReplyPort=" + std::to_string (reply), "--remote", "RemoteAllow=127.0.0.1", "--out",
                                 temp.dir.getChildFile ("out.wav").getFullPathName().toStdString() }));

    // Listening once a query is answered.
    for (int i = 0; i < 300 && answers.datagrams == 0; ++i)
    {
        sendTo (listen, bareQuery ("/adm/obj/1/x"));
        answers.readUntilQuiet (std::chrono::milliseconds (100), std::chrono::milliseconds (200));
    }
    ASSERT_GT (answers.datagrams, 0u) << render.output (std::chrono::milliseconds (100));
    answers.readUntilQuiet (std::chrono::milliseconds (200));

    // Ten crafted datagrams, half from 127.0.0.2 (refused). Each pair is followed by a query
    // whose answer comes once the pair is decoded (the socket's buffer holds only a few
    // datagrams of 32 KiB). Of the crafted patterns only "{1,}" x 8 matches objects (1 and 11):
    // two answers more, to the admitted sender.
    const auto crafted = patternFloodDatagrams();
    const auto patterns = adversarialObjectPatterns();
    const auto before = processCpuSeconds (render.id());
    ASSERT_GE (before, 0.0);
    for (std::size_t k = 0; k < crafted.size(); ++k)
    {
        ASSERT_LE (crafted[k].size(), 32768u);
        const auto expected = answers.datagrams + (patterns[k] == "{1,}{1,}{1,}{1,}{1,}{1,}{1,}{1,}" ? 3u : 1u);
        sendTo (listen, crafted[k], 0x7F000002u);
        sendTo (listen, crafted[k]);
        sendTo (listen, bareQuery ("/adm/obj/2/x"));
        for (int i = 0; i < 50 && answers.datagrams < expected; ++i)
            answers.readUntilQuiet (std::chrono::milliseconds (100), std::chrono::milliseconds (100));
        EXPECT_EQ (answers.datagrams, expected) << patterns[k];
    }
    const auto spent = processCpuSeconds (render.id()) - before;
    EXPECT_LT (spent, 0.5) << "CPU seconds for 10 crafted datagrams (and the render meanwhile)";
    RecordProperty ("cpuMilliseconds", (int) std::lround (spent * 1000.0));

    // 63 queries for every object's position in one bundle of 1276 bytes: one answer per
    // object, 36 bytes each, less than the bundle's own size.
    const auto query = repeatedQueryDatagram();
    ASSERT_EQ (query.size(), 1276u);
    const auto bytesBefore = answers.bytes, datagramsBefore = answers.datagrams;
    sendTo (listen, query);
    answers.readUntilQuiet (std::chrono::milliseconds (500));
    EXPECT_EQ (answers.datagrams - datagramsBefore, 32u);
    EXPECT_EQ (answers.bytes - bytesBefore, 32u * 36u);
    render.kill();
}
