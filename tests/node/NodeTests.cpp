// The render node (`sorvane node`) as a user runs it, on JACK servers of the tests' own: the
// samples it plays against the built plug-in's render of the same state and input, a cluster
// of two nodes against the reference renderer of the whole array, a node fed over the network
// bridge, what it keeps of remote changes through signals, kills and a server gone, a buffer
// size changed while it plays, and the start-up input it refuses.
//
// The node's sources fade in after it starts, as the plug-in's do after it loads a layout (the
// tool's render plays that pre-roll and throws it away): every comparison plays its signals
// after `settle` samples of silence, longer than that pre-roll.

#include "core/LayoutFile.h"
#include "engine/Gain.h"
#include "engine/Renderers.h"
#include "engine/Units.h"
#include "tests/node/NodeTestSupport.h"
#include "tests/support/ReferenceRenderer.h"
#include "tests/support/RendererHarness.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
using namespace sorvane::test;
using namespace std::chrono_literals;

constexpr int rate = 48000;
constexpr int settle = 3 * rate; // more than the pre-roll: the layout's muted blocks and the fade-in
constexpr int outputs = 192;

#if SORVANE_SANITIZED
constexpr auto patience = 600s; // the sanitized node renders many times slower
#else
constexpr auto patience = 120s;
#endif

struct Folder
{
    juce::File dir = juce::File::createTempFile ("sorvane-node-test");
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
    std::string file (const std::string& name) const { return dir.getChildFile (name).getFullPathName().toStdString(); }
    juce::StringArray names() const
    {
        juce::StringArray found;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
            found.add (f.getFileName());
        found.sort (false);
        return found;
    }
};

// A node started and waited for: its ports registered and its client active (it says so).
std::unique_ptr<Process> runNode (const JackServer& server, const JackClient& probe, const std::vector<std::string>& args,
                                  const std::string& client, size_t ports)
{
    auto node = startNode (server, args);
    if (! node->waitForOutput ("JACK client " + client, patience) || ! waitForPorts (probe, "^" + client + ":", ports, 10s))
        ADD_FAILURE() << "the node did not come up: " << node->output();
    return node;
}

// Connects player outputs 1..n to the node's sources and the node's loudspeakers (K from
// `firstSpeaker`) to recorder inputs 1.., as many as the recorder has.
void wire (JackClient& player, JackClient& recorder, const std::string& node, int sources, int firstSpeaker, int speakers)
{
    for (int n = 1; n <= sources; ++n)
        ASSERT_TRUE (player.connect (player.playPort (n), node + ":source_" + std::to_string (n)));
    for (int k = 0; k < speakers; ++k)
        ASSERT_TRUE (recorder.connect (node + ":speaker_" + std::to_string (firstSpeaker + k), recorder.recordPort (k + 1)))
            << "speaker_" << firstSpeaker + k;
}

std::vector<std::string> defaultScene()
{
    // Positions on the grid of 1/32 of the layout's 24 m area, which a parameter value holds
    // exactly: one source beyond the top of the array, one focused inside it.
    return { "--layout", layoutFile ("default-192.xml"), "--source", "1:-3,6,0", "--source", "2:4.5,-1.5,-6" };
}

//==============================================================================
// Same samples as the plug-in: an impulse train and noise into the node's two sources, and
// every one of its 192 outputs equals, sample for sample, the built plug-in's render of the
// same state and inputs, after the latency the node reports on its outputs (none: JACK runs
// player, node and recorder within one period). Freewheeling, so that no period is late; on
// two threads the same; and once in real time, where the comparison holds as well if no
// period was late (the server counts them; a take with one is played again, three at most).
//
// Equal but for one residue: the renderer adds 1e-8 to its input to keep its filters out of
// the denormal range (Source::silenceOffset), and what of that offset its filters pass still
// decays when the signal starts, by how long the renderer has run: the tool's pre-roll is
// fixed, a node's run before the signal is not. Measured: below 1e-9 on every output (a
// constant of about 1e-10 before the first arrival); allowed: the offset itself, 1e-8, 130 dB
// below the scene's loudest outputs. An arrival a sample off, or a gain off by 0.01 dB,
// differs by 1e-4 or more.
constexpr float residue = 1e-8f;
struct Exact
{
    const char* name;
    const char* what;
    std::vector<std::string> extra;
    bool freewheel;
    int period; // the server's, and the block the tool renders with
};

const Exact exactCases[] = {
    { "Freewheeling", "freewheeling", {}, true, 512 },
    { "FreewheelingAt128", "freewheeling, periods of 128", {}, true, 128 },
    { "FreewheelingOnTwoThreads", "freewheeling, on two threads", { "--threads", "2" }, true, 512 },
    { "InRealTime", "in real time", {}, false, 512 },
};

// The default scene, rendered by the tool in blocks of the server's period.
std::vector<std::string> sceneInBlocksOf (int period, std::vector<std::string> more = {})
{
    auto scene = defaultScene();
    scene.insert (scene.end(), { "--block", std::to_string (period) });
    scene.insert (scene.end(), more.begin(), more.end());
    return scene;
}

class NodeSamples : public testing::TestWithParam<Exact>
{};

TEST_P (NodeSamples, EqualThePlugInsRenderOfTheSameStateAndInput)
{
    const auto& c = GetParam();
    Folder folder;
    const auto scene = sceneInBlocksOf (c.period);
    const auto state = folder.file ("scene.state");
    ASSERT_EQ (writeState (scene, state), "");

    constexpr int length = rate / 2;
    const Signals inputs { impulses (length, { 0, 1000, 12345 }), noise (length, 21u) };
    std::string problem;
    const auto expected = renderScene (scene, inputs, folder.dir.getFullPathName().toStdString(), 0.5, problem);
    ASSERT_EQ (expected.size(), (size_t) outputs) << problem;

    JackServer server (c.period);
    ASSERT_TRUE (server.ready()) << server.problem();
    JackClient player (server.name(), "player", 2, 0), recorder (server.name(), "recorder", 0, outputs);
    ASSERT_TRUE (player.ready() && recorder.ready()) << player.problem() << recorder.problem();
    ASSERT_TRUE (player.activate() && recorder.activate());

    auto args = std::vector<std::string> { "--state", state, "--sources", "2", "--name", "node", "--read-only" };
    args.insert (args.end(), c.extra.begin(), c.extra.end());
    const auto node = runNode (server, player, args, "node", 2 + outputs);

    // What the node reports: no latency of its own on its outputs.
    const auto reported = recorder.latency ("node:speaker_1", JackCaptureLatency);
    EXPECT_EQ (reported.max, 0u);
    const auto lag = (int) reported.max;

    for (int take = 1; take <= 3; ++take)
    {
        JackClient takePlayer (server.name(), "take-player", 2, 0), takeRecorder (server.name(), "take-recorder", 0, outputs);
        ASSERT_TRUE (takePlayer.ready() && takeRecorder.ready());
        takePlayer.prepare (inputs, 0, settle);
        takeRecorder.prepare ({}, length + lag);
        takeRecorder.recordAlong (takePlayer);
        ASSERT_TRUE (takePlayer.activate() && takeRecorder.activate());
        ASSERT_NO_FATAL_FAILURE (wire (takePlayer, takeRecorder, "node", 2, 1, outputs));
        if (c.freewheel)
        {
            ASSERT_TRUE (takePlayer.setFreewheel (true));
        }
        const auto xrunsBefore = takeRecorder.xruns();
        takePlayer.start();
        ASSERT_TRUE (takeRecorder.waitRecorded (patience)) << node->output();
        takePlayer.setFreewheel (false);
        if (! c.freewheel && takeRecorder.xruns() != xrunsBefore)
        {
            std::cout << "[          ] take " << take << ": " << takeRecorder.xruns() - xrunsBefore << " late periods, played again"
                      << std::endl;
            continue;
        }

        int differing = 0, first = -1;
        long at = -1;
        for (int m = 0; m < outputs; ++m)
            if (const auto d = firstDifference (takeRecorder.recorded()[(size_t) m], expected[(size_t) m], lag, residue); d >= 0)
            {
                if (differing++ == 0)
                {
                    first = m;
                    at = d;
                }
            }
        EXPECT_EQ (differing, 0) << c.what << ": " << differing << " outputs differ, the first speaker_" << first + 1 << " at sample " << at
                                 << " (" << takeRecorder.recorded()[(size_t) std::max (first, 0)][(size_t) std::max (at, 0L) + (size_t) lag]
                                 << " against " << expected[(size_t) std::max (first, 0)][(size_t) std::max (at, 0L)] << ")";
        EXPECT_GT (energy (takeRecorder.recorded()[0]) + energy (takeRecorder.recorded()[100]), 0.0) << "the node plays";
        EXPECT_TRUE (node->running()) << node->output();
        return;
    }
#if SORVANE_SANITIZED
    // The sanitized node may not keep up with real time at all: the freewheeling cases
    // compare the same samples.
    GTEST_SKIP() << "three takes in real time, each with a late period, under the sanitizers";
#else
    FAIL() << "three takes in real time, each with a late period: the machine is too busy to compare in real time";
#endif
}

INSTANTIATE_TEST_SUITE_P (Node, NodeSamples, testing::ValuesIn (exactCases),
                          [] (const testing::TestParamInfo<Exact>& p) { return std::string (p.param.name); });

// The same for a moving scene: source 2 circles while both play. The sources move on the node's
// own audio clock from its first period, as the plug-in's do from its first block, so the
// signals start where the tool's first written sample stands on that clock: the node's first
// period (it says its frame) plus the tool's pre-roll. Until then the server runs in real time
// (the node's sources are silent after their layout loads for about that long); from then on
// it freewheels. A take whose node missed a period before the freewheeling (the server counts
// it late) has its clock behind and is played again, with a new node, three times at most.
struct Moving
{
    const char* name;
    int threads, period;
};

class NodeMovingSamples : public testing::TestWithParam<Moving>
{};

TEST_P (NodeMovingSamples, EqualThePlugInsRenderOfTheSameMotion)
{
    const auto threads = GetParam().threads;
    Folder folder;
    const auto scene = sceneInBlocksOf (GetParam().period, { "--move", "2:0,0,2,1.5" });
    const auto state = folder.file ("moving.state");
    ASSERT_EQ (writeState (scene, state), "");

    constexpr int length = rate / 2;
    const Signals inputs { impulses (length, { 0, 1000, 12345, 20000 }), noise (length, 22u) };
    std::string problem;
    long long preRoll = -1;
    const auto expected = renderScene (scene, inputs, folder.dir.getFullPathName().toStdString(), 0.5, problem, &preRoll);
    ASSERT_EQ (expected.size(), (size_t) outputs) << problem;

    JackServer server (GetParam().period);
    ASSERT_TRUE (server.ready()) << server.problem();
    for (int take = 1; take <= 3; ++take)
    {
        JackClient player (server.name(), "player", 2, 0), recorder (server.name(), "recorder", 0, outputs);
        ASSERT_TRUE (player.ready() && recorder.ready()) << player.problem() << recorder.problem();
        player.prepare (inputs, 0);
        recorder.prepare ({}, length);
        recorder.recordAlong (player);
        ASSERT_TRUE (player.activate() && recorder.activate());

        const auto node = runNode (
            server, player, { "--state", state, "--sources", "2", "--name", "node", "--read-only", "--threads", std::to_string (threads) },
            "node", 2 + outputs);
        ASSERT_NO_FATAL_FAILURE (wire (player, recorder, "node", 2, 1, outputs));
        ASSERT_TRUE (node->waitForOutput ("playing from JACK frame ", patience)) << node->output();
        const auto firstFrame =
            juce::String (node->output()).fromFirstOccurrenceOf ("playing from JACK frame ", false, false).getLargeIntValue();
        const auto xrunsBefore = recorder.xruns();
        player.startAt (firstFrame + preRoll);
        // Freewheeling from a little before the signals start, so that no period of theirs is late.
        for (int wait = 0; wait < 3000 && recorder.xruns() == xrunsBefore && recorder.frameTime() + rate / 2 < firstFrame + preRoll; ++wait)
            std::this_thread::sleep_for (10ms);
        const auto lateBeforeFreewheeling = recorder.xruns() != xrunsBefore;
        ASSERT_TRUE (player.setFreewheel (true));
        ASSERT_TRUE (recorder.waitRecorded (patience)) << node->output();
        player.setFreewheel (false);
        if (lateBeforeFreewheeling || recorder.xruns() != xrunsBefore)
        {
            std::cout << "[          ] take " << take << ": a late period before the signals, played again" << std::endl;
            continue;
        }

        int differing = 0, first = -1;
        long at = -1;
        for (int m = 0; m < outputs; ++m)
            if (const auto d = firstDifference (recorder.recorded()[(size_t) m], expected[(size_t) m], 0, residue); d >= 0)
                if (differing++ == 0)
                {
                    first = m;
                    at = d;
                }
        EXPECT_EQ (differing, 0) << threads << " threads: " << differing << " outputs differ, the first speaker_" << first + 1
                                 << " at sample " << at;
        EXPECT_GT (energy (recorder.recorded()[0]) + energy (recorder.recorded()[100]), 0.0) << "the node plays";
        return;
    }
    FAIL() << "three takes, each with a late period before the signals started: the machine is too busy";
}

INSTANTIATE_TEST_SUITE_P (Node, NodeMovingSamples,
                          testing::Values (Moving { "OnOneThread", 1, 512 }, Moving { "OnTwoThreadsAt128", 2, 128 }),
                          [] (const testing::TestParamInfo<Moving>& p) { return std::string (p.param.name); });

//==============================================================================
// Ports: a source input per source, a loudspeaker output per loudspeaker the layout has, named
// by the loudspeaker's number in the whole array; --connect-inputs / --connect-outputs connect
// them in the order of the matches, and a loudspeaker the layout lacks leaves its match free.
struct Ports
{
    const char* what;
    const char* layout;
    int rendererId, firstSpeaker, speakers;
};

const Ports portCases[] = {
    { "192 loudspeakers, renderer 1", "default-192.xml", 1, 1, 192 },
    { "384 loudspeakers, renderer 2: its first output drives loudspeaker 193", "rectangle-384.xml", 2, 193, 192 },
    { "16 loudspeakers: outputs 17-192 have none", "square-16.xml", 1, 1, 16 },
};

TEST (NodePorts, AreNamedByTheLoudspeakersTheyDriveAndConnectedInOrder)
{
    JackServer server;
    ASSERT_TRUE (server.ready()) << server.problem();
    for (const auto& c : portCases)
    {
        SCOPED_TRACE (c.what);
        Folder folder;
        const auto state = folder.file ("scene.state");
        ASSERT_EQ (writeState ({ "--layout", layoutFile (c.layout), "--source", "1:0,0,0" }, state), "");

        // The recorder has 4 inputs more than the node has loudspeakers (up to 192).
        const auto recorded = std::min (c.speakers + 4, outputs);
        JackClient player (server.name(), "player", 3, 0), recorder (server.name(), "recorder", 0, recorded);
        ASSERT_TRUE (player.activate() && recorder.activate());
        auto node = runNode (server, player,
                             { "--state", state, "--sources", "3", "--renderer-id", std::to_string (c.rendererId), "--name", "node",
                               "--read-only", "--connect-inputs", "^player:play_", "--connect-outputs", "^recorder:record_" },
                             "node", (size_t) (3 + c.speakers));
        // It says what it connected, the last loudspeaker last.
        const auto last = std::min (c.speakers, recorded);
        EXPECT_TRUE (node->waitForOutput (
            "connected node:speaker_" + std::to_string (c.firstSpeaker + last - 1) + " -> recorder:record_" + std::to_string (last), 10s))
            << node->output();

        const auto ports = player.ports ("^node:");
        std::vector<std::string> expected;
        for (int n = 1; n <= 3; ++n)
            expected.push_back ("node:source_" + std::to_string (n));
        for (int k = 0; k < c.speakers; ++k)
            expected.push_back ("node:speaker_" + std::to_string (c.firstSpeaker + k));
        auto sorted = ports;
        std::sort (sorted.begin(), sorted.end());
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (sorted, expected);

        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ (player.connections (player.playPort (n)), std::vector<std::string> { "node:source_" + std::to_string (n) });
        for (int k = 1; k <= recorded; ++k)
        {
            const auto wanted = k <= c.speakers ? std::vector<std::string> { "node:speaker_" + std::to_string (c.firstSpeaker + k - 1) }
                                                : std::vector<std::string> {};
            EXPECT_EQ (recorder.connections (recorder.recordPort (k)), wanted) << "record_" << k;
        }
        EXPECT_NE (node->output().find ("connected player:play_1 -> node:source_1"), std::string::npos) << node->output();
        EXPECT_EQ (node->stop(), 0) << node->output();
    }
}

//==============================================================================
// A cluster in one box: two nodes on one server, renderer IDs 1 and 2, each reading the whole
// 384-loudspeaker layout from one state (written for renderer 1; node 2 is given
// --renderer-id 2), their 384 outputs against the reference renderer of the whole array by
// the criterion of tests/tools/ClusterTests.cpp: every sample within 1e-5 of its
// loudspeaker's level around that moment, or 1e-7 where that is (nearly) silent.
namespace
{
const StandingSource clusterSources[] = { { 11.25, -9.0, 0.0 }, { -9.0, 11.25, -6.0 }, { 4.5, -2.25, 0.0 } };

std::vector<int> mismatchedAgainstReference (const Signals& heard, const Signals& reference)
{
    constexpr int frame = 1024;
    std::vector<int> mismatched;
    for (size_t m = 0; m < reference.size(); ++m)
    {
        const auto& expected = reference[m];
        const auto samples = (int) expected.size();
        const auto frames = (samples + frame - 1) / frame;
        std::vector<float> peak ((size_t) frames, 0.0f);
        for (int t = 0; t < samples; ++t)
            peak[(size_t) (t / frame)] = std::max (peak[(size_t) (t / frame)], std::abs (expected[(size_t) t]));
        for (int t = 0; t < samples; ++t)
        {
            const auto f = t / frame;
            auto level = peak[(size_t) f];
            if (f > 0)
                level = std::max (level, peak[(size_t) f - 1]);
            if (f + 1 < frames)
                level = std::max (level, peak[(size_t) f + 1]);
            const auto got = m < heard.size() && (size_t) t < heard[m].size() ? heard[m][(size_t) t] : 0.0f;
            if (! (std::abs (got - expected[(size_t) t]) <= std::max (1e-5f * level, 1e-7f)))
            {
                mismatched.push_back ((int) m);
                break;
            }
        }
    }
    return mismatched;
}
} // namespace

TEST (NodeCluster, TwoNodesOnOneServerPlayAsOneRendererOfTheWholeArray)
{
    const auto layout = LayoutFile::read (juce::File (layoutFile ("rectangle-384.xml")));
    ASSERT_TRUE (layout->parseError.empty()) << layout->parseError;
    const auto speakers = (int) layout->channels.size();
    ASSERT_EQ (speakers, 2 * outputs);
    constexpr int length = rate / 2;

    Folder folder;
    std::vector<std::string> scene { "--layout", layoutFile ("rectangle-384.xml"), "--renderer-id", "1" };
    Signals inputs;
    for (size_t i = 0; i < std::size (clusterSources); ++i)
    {
        const auto& s = clusterSources[i];
        scene.insert (scene.end(),
                      { "--source",
                        std::to_string (i + 1) + ":" + juce::String (s.x).toStdString() + "," + juce::String (s.y).toStdString() + "," +
                            juce::String (s.gainDb).toStdString() });
        inputs.push_back (programme (length, 500u + (std::uint32_t) i));
    }
    const auto state = folder.file ("cluster.state");
    ASSERT_EQ (writeState (scene, state), "");

    JackServer server;
    ASSERT_TRUE (server.ready()) << server.problem();
    JackClient player (server.name(), "player", 3, 0), recorder (server.name(), "recorder", 0, speakers);
    ASSERT_TRUE (player.ready() && recorder.ready());
    player.prepare (inputs, 0, settle);
    recorder.prepare ({}, length);
    recorder.recordAlong (player);
    ASSERT_TRUE (player.activate() && recorder.activate());

    std::array<std::unique_ptr<Process>, 2> nodes;
    for (int id = 1; id <= 2; ++id)
    {
        const auto name = "node" + std::to_string (id);
        nodes[(size_t) id - 1] = runNode (
            server, player, { "--state", state, "--sources", "3", "--renderer-id", std::to_string (id), "--name", name, "--read-only" },
            name, 3 + outputs);
        for (int n = 1; n <= 3; ++n)
            ASSERT_TRUE (player.connect (player.playPort (n), name + ":source_" + std::to_string (n)));
        for (int k = 0; k < outputs; ++k)
        {
            const auto speaker = (id - 1) * outputs + k + 1;
            ASSERT_TRUE (recorder.connect (name + ":speaker_" + std::to_string (speaker), recorder.recordPort (speaker)));
        }
    }
    ASSERT_TRUE (player.setFreewheel (true));
    player.start();
    ASSERT_TRUE (recorder.waitRecorded (patience)) << nodes[0]->output() << nodes[1]->output();
    player.setFreewheel (false);

    // The reference: each source where the plug-in places it, fed silence until it holds its
    // record, then the same input.
    const auto standing =
        renderStandingReference (*layout, (float) rate, { std::begin (clusterSources), std::end (clusterSources) }, inputs, length);
    const auto& reference = standing.outputs;
    const auto& sources = standing.sources;
    for (const auto& source : sources)
        ASSERT_EQ (source->rampMode, Source::Hold);
    EXPECT_GT (energy (reference[191]), 0.0) << "a source drives node 1's side of the seam";
    EXPECT_GT (energy (reference[192]), 0.0) << "and node 2's";

    const auto mismatched = mismatchedAgainstReference (recorder.recorded(), reference);
    EXPECT_TRUE (mismatched.empty()) << mismatched.size() << " loudspeakers differ, the first "
                                     << (mismatched.empty() ? 0 : mismatched.front() + 1) << " (from 1)";
}

//==============================================================================
// Over the network: the player on one server, its signal carried by zita-j2n / zita-n2j over
// 127.0.0.1 to a second server, where the node renders it (16 loudspeakers). The node's
// loudest output matches the plug-in's render of the same scene from the signal as played,
// after the bridge's delay, within what the bridge changes of a signal (bridgeToleranceDb,
// -33 dB: measured -37 to -42 dB here, -40 to -44 dB for the bridge alone in
// JackHarness.TwoServersJoinedByTheNetworkBridgeCarryASignal).
TEST (NodeOverTheNetwork, RendersInputsFromAnotherServerAsTheyWerePlayed)
{
    if (! installed ("zita-j2n") || ! installed ("zita-n2j"))
        GTEST_SKIP() << "zita-j2n and zita-n2j (Debian package zita-njbridge) are not installed";

    Folder folder;
    const std::vector<std::string> scene { "--layout", layoutFile ("square-16.xml"), "--source", "1:0,3.75,0" };
    const auto state = folder.file ("scene.state");
    ASSERT_EQ (writeState (scene, state), "");
    constexpr int played = 2 * rate, length = rate / 2;
    constexpr std::uint32_t seed = 40u;
    std::string problem;
    const auto direct = renderScene (scene, { programme (played, seed + 1) }, folder.dir.getFullPathName().toStdString(), 2.0, problem);
    ASSERT_FALSE (direct.empty()) << problem;
    const auto loudestSpeaker = loudest (direct);
    ASSERT_GE (loudestSpeaker, 0);

    JackServer sending, receiving;
    ASSERT_TRUE (sending.ready() && receiving.ready()) << sending.problem() << receiving.problem();
    JackClient recorder (receiving.name(), "recorder", 0, 1);
    ASSERT_TRUE (recorder.ready());
    recorder.prepare ({}, length);
    ASSERT_TRUE (recorder.activate());
    const auto node = runNode (receiving, recorder, { "--state", state, "--sources", "1", "--name", "node", "--read-only" }, "node", 17);
    ASSERT_TRUE (recorder.connect ("node:speaker_" + std::to_string (loudestSpeaker + 1), recorder.recordPort (1)));
    std::this_thread::sleep_for (std::chrono::milliseconds (1000 * settle / rate)); // the node's sources fade in

    Fit fit;
    std::string reports;
    for (int take = 1; take <= 3; ++take)
    {
        // Each take through a bridge of its own (a dropout of the bridge on a busy machine is
        // not what is measured).
        Bridge bridge (sending, receiving, freeUdpPort(), 1);
        ASSERT_TRUE (bridge.ready()) << bridge.output();
        ASSERT_TRUE (bridge.waitLocked (15s)) << bridge.output();
        ASSERT_TRUE (recorder.connect (bridge.receivePort (1), "node:source_1"));
        const auto player = startPlayer (sending, 1, seed, played, bridge.sendPrefix());
        ASSERT_TRUE (player->waitForOutput ("playing", 15s)) << player->output();
        std::this_thread::sleep_for (300ms);
        JackClient takeRecorder (receiving.name(), "take-recorder", 0, 1);
        takeRecorder.prepare ({}, length);
        ASSERT_TRUE (takeRecorder.activate());
        ASSERT_TRUE (takeRecorder.connect ("node:speaker_" + std::to_string (loudestSpeaker + 1), takeRecorder.recordPort (1)));
        takeRecorder.start();
        ASSERT_TRUE (takeRecorder.waitRecorded (20s)) << bridge.output();
        fit = alignLoosely (takeRecorder.recorded()[0], direct[(size_t) loudestSpeaker], 0, rate / 2);
        std::cout << "[          ] over the bridge, take " << take << ": error " << fit.errorDb << " dB, correlation " << fit.correlation
                  << std::endl;
        reports += bridge.output();
        if (fit.errorDb < bridgeToleranceDb)
            break;
    }
    EXPECT_LT (fit.errorDb, bridgeToleranceDb) << reports;
    EXPECT_GT (fit.correlation, 0.9);
    EXPECT_TRUE (node->running()) << node->output();
}

//==============================================================================
// Nothing lost. A source moved by oscsend to the node's remote port; SIGTERM; the state file
// holds the new position: a node restarted from it renders the source there (the loudest
// loudspeaker is the one the plug-in's render of the new position makes loudest, not the one
// of the old).
namespace
{
std::string sceneAt (double x, double y) { return "1:" + juce::String (x).toStdString() + "," + juce::String (y).toStdString() + ",0"; }

// The loudest of the node's 192 outputs for noise into source 1, freewheeling.
int loudestOfNode (const std::string& state)
{
    JackServer server;
    EXPECT_TRUE (server.ready()) << server.problem();
    JackClient player (server.name(), "player", 1, 0), recorder (server.name(), "recorder", 0, outputs);
    player.prepare ({ noise (rate / 4, 3u) }, 0, settle);
    recorder.prepare ({}, rate / 4);
    recorder.recordAlong (player);
    if (! player.activate() || ! recorder.activate())
        return -1;
    const auto node =
        runNode (server, player, { "--state", state, "--sources", "1", "--name", "node", "--read-only" }, "node", 1 + outputs);
    wire (player, recorder, "node", 1, 1, outputs);
    player.setFreewheel (true);
    player.start();
    const auto whole = recorder.waitRecorded (patience);
    player.setFreewheel (false);
    EXPECT_TRUE (whole) << node->output();
    EXPECT_EQ (node->stop(), 0) << node->output();
    return loudest (recorder.recorded());
}

void oscMove (int port, float x, float y)
{
    const auto sent =
        runToEnd ({ "oscsend", "127.0.0.1", std::to_string (port), "/adm/obj/1/xy", "ff", std::to_string (x), std::to_string (y) });
    EXPECT_EQ (sent.exitCode, 0) << sent.output;
}
} // namespace

TEST (NodeSaving, ARemoteMoveIsInTheStateAfterSigtermAndARestartedNodeRendersItThere)
{
    if (! installed ("oscsend"))
        GTEST_SKIP() << "oscsend (Debian package liblo-tools) is not installed";
    Folder folder;
    const auto layout = layoutFile ("default-192.xml");
    const auto state = folder.file ("scene.state");
    // Beyond the top of the array; moved to beyond its right side: normalised (0.75, 0) on the
    // 24 m area is (9, 0) m.
    ASSERT_EQ (writeState ({ "--layout", layout, "--source", sceneAt (0.0, 6.0) }, state), "");
    const auto before = contents (state);

    std::string problem;
    Folder renders;
    const auto at = [&] (double x, double y) {
        const auto render = renderScene ({ "--layout", layout, "--source", sceneAt (x, y) }, { noise (rate / 4, 3u) },
                                         renders.dir.getFullPathName().toStdString(), 0.25, problem);
        EXPECT_FALSE (render.empty()) << problem;
        return loudest (render);
    };
    const auto loudestBefore = at (0.0, 6.0), loudestAfter = at (9.0, 0.0);
    ASSERT_NE (loudestBefore, loudestAfter);
    EXPECT_EQ (loudestOfNode (state), loudestBefore) << "the node renders the state as the plug-in does";

    {
        JackServer server;
        ASSERT_TRUE (server.ready()) << server.problem();
        JackClient probe (server.name(), "probe", 0, 0);
        const auto port = freeUdpPort();
        const auto node = runNode (
            server, probe, { "--state", state, "--sources", "1", "--name", "node", "--remote", "RemotePort=" + std::to_string (port) },
            "node", 1 + outputs);
        std::this_thread::sleep_for (500ms); // the remote control listens once the restored settings are applied
        oscMove (port, 0.75f, 0.0f);
        EXPECT_TRUE (node->waitForOutput ("remote 1 accepted", 10s)) << node->output();
        node->signal (SIGTERM);
        EXPECT_EQ (node->wait (patience), 0) << node->output();
        EXPECT_NE (node->output().find ("saved"), std::string::npos) << node->output();
    }
    EXPECT_NE (contents (state), before) << "the state file holds the move";
    EXPECT_EQ (folder.names(), juce::StringArray ({ "scene.state" })) << "nothing else is left in the folder";
    EXPECT_EQ (loudestOfNode (state), loudestAfter) << "a restarted node renders the source where it was moved";
}

// A node killed (SIGKILL) at any moment, saving every second while remote moves keep coming,
// leaves a state file a node starts from.
TEST (NodeSaving, ANodeKilledWhileItSavesLeavesAStateThatLoads)
{
    if (! installed ("oscsend"))
        GTEST_SKIP() << "oscsend (Debian package liblo-tools) is not installed";
    Folder folder;
    const auto state = folder.file ("scene.state");
    ASSERT_EQ (writeState ({ "--layout", layoutFile ("square-16.xml"), "--source", "1:0,3.75,0" }, state), "");
    const auto original = contents (state);

    JackServer server;
    ASSERT_TRUE (server.ready()) << server.problem();
    JackClient probe (server.name(), "probe", 0, 0);
    bool everSaved = false;
    for (const auto killAfter : { 1100ms, 1500ms, 2050ms, 2600ms })
    {
        SCOPED_TRACE ("killed after " + std::to_string (killAfter.count()) + " ms");
        const auto port = freeUdpPort();
        auto node = runNode (server, probe,
                             { "--state", state, "--sources", "1", "--name", "node", "--save-every", "1", "--remote",
                               "RemotePort=" + std::to_string (port) },
                             "node", 17);
        const auto started = std::chrono::steady_clock::now();
        for (int step = 0; std::chrono::steady_clock::now() - started < killAfter && step < 100; ++step)
        {
            oscMove (port, (float) ((step % 8) / 8.0 - 0.5), 0.5f);
            std::this_thread::sleep_for (50ms);
        }
        node->signal (SIGKILL);
        node->wait (10s);
        everSaved = everSaved || node->output().find ("saved") != std::string::npos;

        // What is there loads: a node starts from it (once the server has let the killed one go).
        for (int wait = 0; wait < 200 && ! probe.ports ("^node:").empty(); ++wait)
            std::this_thread::sleep_for (50ms);
        auto next = runNode (server, probe, { "--state", state, "--sources", "1", "--name", "node", "--read-only" }, "node", 17);
        EXPECT_TRUE (next->running()) << next->output();
        EXPECT_EQ (next->stop(), 0) << next->output();
    }
    EXPECT_TRUE (everSaved) << "the kills fell while the node saves";
    EXPECT_NE (contents (state), original);
}

// The server killed under the node: it saves what changed, says the server went away and
// exits with status 1.
TEST (NodeSaving, TheServerGoneTheNodeSavesSaysSoAndFails)
{
    if (! installed ("oscsend"))
        GTEST_SKIP() << "oscsend (Debian package liblo-tools) is not installed";
    Folder folder;
    const auto state = folder.file ("scene.state");
    ASSERT_EQ (writeState ({ "--layout", layoutFile ("square-16.xml"), "--source", "1:0,3.75,0" }, state), "");
    const auto original = contents (state);

    JackServer server;
    ASSERT_TRUE (server.ready()) << server.problem();
    const auto port = freeUdpPort();
    std::unique_ptr<Process> node;
    {
        JackClient probe (server.name(), "probe", 0, 0);
        node = runNode (server, probe,
                        { "--state", state, "--sources", "1", "--name", "node", "--remote", "RemotePort=" + std::to_string (port) }, "node",
                        17);
    }
    std::this_thread::sleep_for (500ms);
    oscMove (port, -0.5f, -0.5f);
    EXPECT_TRUE (node->waitForOutput ("remote 1 accepted", 10s)) << node->output();

    server.kill();
    const auto status = node->wait (20s);
    ASSERT_TRUE (status.has_value()) << "the node still runs without its server: " << node->output();
    EXPECT_EQ (*status, 1) << node->output();
    EXPECT_NE (node->output().find ("JACK server went away"), std::string::npos) << node->output();
    EXPECT_NE (contents (state), original) << "the move was saved";
}

//==============================================================================
// The buffer size changed while the node plays (jack_bufsize, to 128 and then 1024): it goes
// on playing, every sample finite.
TEST (NodeServerEvents, ABufferSizeChangedWhilePlayingLeavesTheNodePlaying)
{
    Folder folder;
    const auto state = folder.file ("scene.state");
    ASSERT_EQ (writeState ({ "--layout", layoutFile ("square-16.xml"), "--source", "1:0,3.75,0" }, state), "");

    JackServer server;
    ASSERT_TRUE (server.ready()) << server.problem();
    constexpr int length = 3 * rate;
    JackClient player (server.name(), "player", 1, 0), recorder (server.name(), "recorder", 0, 16);
    player.prepare ({ noise (length, 9u) }, 0, settle);
    recorder.prepare ({}, length);
    recorder.recordAlong (player);
    ASSERT_TRUE (player.activate() && recorder.activate());
    const auto node = runNode (server, player, { "--state", state, "--sources", "1", "--name", "node", "--read-only" }, "node", 17);
    ASSERT_NO_FATAL_FAILURE (wire (player, recorder, "node", 1, 1, 16));
    player.start();

    // In real time: the signal starts `settle` after the start; a change in each of its
    // first two seconds.
    std::this_thread::sleep_for (std::chrono::milliseconds (1000 * settle / rate + 500));
    const auto small = runToEnd ({ "jack_bufsize", "128" }, server.environment(), 10s);
    EXPECT_EQ (small.exitCode, 0) << small.output;
    std::this_thread::sleep_for (1000ms);
    EXPECT_EQ (player.bufferSize(), 128);
    const auto large = runToEnd ({ "jack_bufsize", "1024" }, server.environment(), 10s);
    EXPECT_EQ (large.exitCode, 0) << large.output;
    ASSERT_TRUE (recorder.waitRecorded (patience)) << node->output();
    EXPECT_EQ (player.bufferSize(), 1024);

    EXPECT_TRUE (recorder.allFinite());
    const auto& heard = recorder.recorded()[(size_t) loudest (recorder.recorded())];
    for (int second = 0; second < 3; ++second)
    {
        const std::vector<float> part (heard.begin() + second * rate, heard.begin() + (second + 1) * rate);
        EXPECT_GT (energy (part), 0.0) << "second " << second + 1 << " of the signal";
    }
    EXPECT_TRUE (node->running()) << node->output();
    EXPECT_EQ (node->stop(), 0) << node->output();
}

//==============================================================================
// Bad start-up input: each a clear message (naming what is wrong) and a non-zero exit, and
// nothing written: the state file as it was, no other file beside it.
struct Refused
{
    const char* what;
    std::vector<std::string> args; // after the state's; "STATE" is the state file
    const char* stateText;         // the state file's content: nullptr for the scene's, "" for none
    int exitCode;
    const char* says;
    bool withServer;
};

const Refused refusedCases[] = {
    { "a missing state file", { "--state", "STATE" }, "", 1, "absent.state", true },
    { "a damaged state file",
      { "--state", "STATE" },
      "<?xml version=\"1.0\"?>\n<MARIVO_STATE version=\"3\"><PARAM id=",
      1,
      "scene.state",
      true },
    { "a regular expression that matches nothing",
      { "--state", "STATE", "--connect-inputs", "^nothing-here:" },
      nullptr,
      1,
      "nothing-here",
      true },
    { "no sources", { "--state", "STATE", "--sources", "0" }, nullptr, 2, "--sources", true },
    { "65 sources", { "--state", "STATE", "--sources", "65" }, nullptr, 2, "--sources", true },
    { "no JACK server", { "--state", "STATE" }, nullptr, 1, "JACK", false },
};

TEST (NodeStart, RefusesBadInputWithAReasonAndWritesNothing)
{
    JackServer server;
    ASSERT_TRUE (server.ready()) << server.problem();
    for (const auto& c : refusedCases)
    {
        SCOPED_TRACE (c.what);
        Folder folder;
        const std::string fileName = c.stateText != nullptr && std::string (c.stateText).empty() ? "absent.state" : "scene.state";
        const auto state = folder.file (fileName);
        if (c.stateText == nullptr)
        {
            ASSERT_EQ (writeState ({ "--layout", layoutFile ("square-16.xml"), "--source", "1:0,3.75,0" }, state), "");
        }
        else if (! std::string (c.stateText).empty())
        {
            ASSERT_TRUE (juce::File (state).replaceWithText (c.stateText));
        }
        const auto before = contents (state);
        const auto filesBefore = folder.names();

        std::vector<std::string> command { tool(), "node", "--name", "node" };
        for (const auto& a : c.args)
            command.push_back (a == "STATE" ? state : a);
        const auto environment =
            c.withServer ? server.environment() : Environment { { "JACK_DEFAULT_SERVER", server.name() + "-nowhere" } };
        const auto run = runToEnd (command, environment, 60s);

        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_NE (run.output.find (c.says), std::string::npos) << run.output;
        EXPECT_EQ (contents (state), before);
        EXPECT_EQ (folder.names(), filesBefore);
        if (! c.withServer)
        {
            EXPECT_EQ (findProcess ("jackd", server.name() + "-nowhere"), -1) << "the node started a server";
        }
    }
}
} // namespace
