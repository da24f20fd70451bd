// The JACK harness on its own, with JACK's clients and the network bridge's: what the render
// node's tests stand on. A server of the test's own joins and goes; the test clients play and
// record sample-exactly, freewheeling and in real time; a child process (jack_thru) on the
// test's server is found by its ports and passes the signals untouched; and two servers joined
// by zita-j2n / zita-n2j on 127.0.0.1 carry a signal with a delay and an error measured here.

#include "tests/node/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

namespace
{
using namespace sorvane::test;
using namespace std::chrono_literals;

// Frees the test's own server, and nothing of it is left: its jackd has ended.
TEST (JackHarness, AServerOfTheTestsOwnStartsAndEndsWithIt)
{
    pid_t pid = -1;
    std::string name;
    {
        JackServer server;
        ASSERT_TRUE (server.ready()) << server.problem();
        name = server.name();
        JackClient probe (server.name(), "probe", 0, 0);
        ASSERT_TRUE (probe.ready()) << probe.problem();
        EXPECT_EQ (probe.sampleRate(), 48000);
        EXPECT_EQ (probe.bufferSize(), 512);
        pid = findProcess ("jackd", name);
        EXPECT_GT (pid, 0) << "a jackd named " << name;
    }
    EXPECT_EQ (findProcess ("jackd", name), -1) << "jackd " << name << " still runs";

    // A second server in the same test process has a name of its own.
    JackServer first, second (128);
    ASSERT_TRUE (first.ready() && second.ready()) << first.problem() << second.problem();
    EXPECT_NE (first.name(), second.name());
    JackClient probe (second.name(), "probe", 0, 0);
    EXPECT_EQ (probe.bufferSize(), 128);
}

// Player to recorder, directly: the recording is the signals, sample for sample, from the
// frame the player chose, both freewheeling and in real time.
TEST (JackHarness, APlayerAndARecorderMeetSampleForSample)
{
    JackServer server;
    ASSERT_TRUE (server.ready()) << server.problem();

    for (const bool freewheel : { true, false })
    {
        SCOPED_TRACE (freewheel ? "freewheeling" : "in real time");
        const auto played = std::vector<std::vector<float>> { impulses (12000, { 0, 511, 512, 7777 }), noise (12000, 7u) };
        JackClient player (server.name(), "player", 2, 0), recorder (server.name(), "recorder", 0, 2);
        ASSERT_TRUE (player.ready() && recorder.ready());
        player.prepare (played, 0, 1000);
        recorder.prepare ({}, 12000);
        recorder.recordAlong (player);
        ASSERT_TRUE (player.activate() && recorder.activate());
        ASSERT_TRUE (player.connect (player.playPort (1), recorder.recordPort (1)));
        ASSERT_TRUE (player.connect (player.playPort (2), recorder.recordPort (2)));
        if (freewheel)
        {
            ASSERT_TRUE (player.setFreewheel (true));
        }
        player.start();
        ASSERT_TRUE (recorder.waitRecorded (20s));
        player.setFreewheel (false);

        for (size_t p = 0; p < played.size(); ++p)
            EXPECT_EQ (firstDifference (recorder.recorded()[p], played[p], 0), -1) << "port " << p + 1;
    }
}

// A child process on the test's server: JACK_DEFAULT_SERVER leads jack_thru there, its ports
// appear, the signals pass through it untouched (JACK runs player, jack_thru and recorder
// within one period, so without delay), and it ends with the test.
TEST (JackHarness, AChildOnTheTestsServerIsFoundByItsPortsAndPlaysThrough)
{
    if (! installed ("jack_thru"))
        GTEST_SKIP() << "jack_thru (Debian package jackd2's example clients) is not installed";
    JackServer server;
    ASSERT_TRUE (server.ready()) << server.problem();
    JackClient player (server.name(), "player", 2, 0), recorder (server.name(), "recorder", 0, 2);
    ASSERT_TRUE (player.ready() && recorder.ready());

    pid_t child = -1;
    {
        Process thru ({ "jack_thru" }, server.environment());
        ASSERT_TRUE (thru.started()) << thru.output();
        ASSERT_TRUE (waitForPorts (player, "^jack_thru:", 4, 10s)) << thru.output();
        child = thru.id();

        const auto played = std::vector<std::vector<float>> { noise (9600, 11u), impulses (9600, { 3, 4000 }) };
        player.prepare (played, 0, 512);
        recorder.prepare ({}, 9600);
        recorder.recordAlong (player);
        ASSERT_TRUE (player.activate() && recorder.activate());
        for (int n = 1; n <= 2; ++n)
        {
            ASSERT_TRUE (player.connect (player.playPort (n), "jack_thru:input_" + std::to_string (n)));
            ASSERT_TRUE (player.connect ("jack_thru:output_" + std::to_string (n), recorder.recordPort (n)));
        }
        ASSERT_TRUE (player.setFreewheel (true));
        player.start();
        ASSERT_TRUE (recorder.waitRecorded (20s));
        player.setFreewheel (false);
        for (size_t p = 0; p < played.size(); ++p)
            EXPECT_EQ (firstDifference (recorder.recorded()[p], played[p], 0), -1) << "port " << p + 1;
        EXPECT_TRUE (thru.running());
    }
    EXPECT_NE (::kill (child, 0), 0) << "jack_thru still runs";
}

// Two servers on one machine, a signal carried from one to the other by zita-j2n and
// zita-n2j over 127.0.0.1. The bridge resamples to follow the two servers' clocks, so what
// arrives is the signal delayed (by what the bridge buffers) and slightly changed, its delay
// wandering by up to about a sample (zita-n2j's own report). Measured on band-limited noise
// like the scenes' (ProgrammeSignal), aligned to a twentieth of a sample in each 50 ms: the
// RMS error is -40 to -44 dB of the signal in the worst window of a take; bridgeToleranceDb
// (NodeTestSupport.h) allows -33 dB, and the node's test over the bridge allows the same.
TEST (JackHarness, TwoServersJoinedByTheNetworkBridgeCarryASignal)
{
    if (! installed ("zita-j2n") || ! installed ("zita-n2j"))
        GTEST_SKIP() << "zita-j2n and zita-n2j (Debian package zita-njbridge) are not installed";

    JackServer sending, receiving;
    ASSERT_TRUE (sending.ready() && receiving.ready()) << sending.problem() << receiving.problem();

    // The player on the sending server, in a process of its own; the recorder here, on the
    // receiving one, starts once the player plays, so the recording lies inside what was
    // played, the bridge's delay and the start's later. A dropout (a late period of either
    // dummy backend on a busy machine, after which the receiver syncs again) is not what is
    // measured: up to three takes, each through a bridge of its own, the first without one
    // counts.
    constexpr int length = 48000;
    constexpr std::uint32_t seed = 5u;
    const auto played = programme (3 * length, seed + 1);
    Fit fit;
    std::string reports;
    for (int take = 1; take <= 3; ++take)
    {
        Bridge bridge (sending, receiving, freeUdpPort(), 1);
        ASSERT_TRUE (bridge.ready()) << bridge.output();
        ASSERT_TRUE (bridge.waitLocked (15s)) << bridge.output();
        JackClient recorder (receiving.name(), "recorder", 0, 1);
        ASSERT_TRUE (recorder.ready()) << recorder.problem();
        recorder.prepare ({}, length);
        ASSERT_TRUE (recorder.activate());
        ASSERT_TRUE (recorder.connect (bridge.receivePort (1), recorder.recordPort (1)));
        const auto player = startPlayer (sending, 1, seed, 3 * length, bridge.sendPrefix());
        ASSERT_TRUE (player->waitForOutput ("playing", 15s)) << player->output();
        std::this_thread::sleep_for (200ms);
        recorder.start();
        ASSERT_TRUE (recorder.waitRecorded (20s)) << bridge.output();

        fit = alignLoosely (recorder.recorded()[0], played, 0, length / 2);
        std::cout << "[          ] bridge, take " << take << ": " << fit.lag << " samples after the player's start, error " << fit.errorDb
                  << " dB, correlation " << fit.correlation << std::endl;
        reports += bridge.output();
        if (fit.errorDb < bridgeToleranceDb)
            break;
    }
    RecordProperty ("bridgeErrorDb", std::to_string (fit.errorDb));
    EXPECT_LT (fit.errorDb, bridgeToleranceDb) << "the bridge changed the signal more than measured before\n" << reports;
    // The whole recording at one whole-sample lag: the wandering delay leaves it below 1,
    // another part of the signal (a wrong alignment) near 0.
    EXPECT_GT (fit.correlation, 0.9);
}

// Not a test: the player startPlayer() runs in a process of its own (see NodeTestSupport.h),
// told what to play by SORVANE_TEST_PLAYER ("channels seed length prefix").
TEST (JackHelper, DISABLED_Play)
{
    const auto* what = std::getenv ("SORVANE_TEST_PLAYER");
    const auto* server = std::getenv ("JACK_DEFAULT_SERVER");
    if (what == nullptr || server == nullptr)
        GTEST_SKIP() << "run by startPlayer()";
    std::istringstream fields (what);
    int channels = 0, length = 0;
    std::uint32_t seed = 0;
    std::string prefix;
    fields >> channels >> seed >> length >> prefix;
    ASSERT_TRUE (channels > 0 && length > 0 && ! prefix.empty()) << what;

    Signals signals;
    for (int c = 1; c <= channels; ++c)
        signals.push_back (programme (length, seed + (std::uint32_t) c));
    JackClient player (server, "player", channels, 0);
    ASSERT_TRUE (player.ready()) << player.problem();
    player.prepare (signals, 0, 0);
    ASSERT_TRUE (player.activate());
    for (int c = 1; c <= channels; ++c)
        ASSERT_TRUE (player.connect (player.playPort (c), prefix + std::to_string (c))) << prefix << c;
    player.start();
    std::cout << "playing" << std::endl;
    std::this_thread::sleep_for (std::chrono::milliseconds (1000 + length / 48));
}
} // namespace
