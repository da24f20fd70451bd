// A master and a follower, each the built plug-in hosted by the tool in a process of its own,
// paced as live, on loopback: the master's source circles and it sends its steps over ADM-OSC;
// the follower, with no motion of its own, renders them. Sent straight, and through a relay
// that holds each packet back by a random 0 to 10 ms, the follower renders what the master
// renders, shifted by whole motion periods, to within 60 dB on every loudspeaker, and a
// listener hears the same motion from both.

#include "tests/support/RemoteOsc.h"
#include "tests/support/ToolRun.h"
#include "tools/Doppler.h"
#include "tools/SoundField.h"

#include "core/LayoutFile.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace sorvane::test;
namespace field = sorvane::field;

constexpr double rate = 48000.0;
constexpr int period = 2048;
// 22 cycles in a motion period: the tone repeats every period, so a follower that renders the
// master's steps some periods later, from the same tone, renders the same samples.
constexpr double tone = 22.0 * rate / period;
// The follower's hold-back, set as a site sets it: 100 ms, more than the period it takes by
// default, so that a step the master's process sends late on a busy machine is still on time.
constexpr double followLatencyMs = 100.0;

// Under the sanitizers, a shorter scene, whose timing is not judged (see the test).
#if SORVANE_SANITIZED
constexpr double masterSeconds = 3.5, followerSeconds = 5.5;
const std::vector<field::Point> listeners { { 0.0, 0.0 } };
#else
constexpr double masterSeconds = 6.0, followerSeconds = 9.0;
const std::vector<field::Point> listeners { { 0.0, 0.0 }, { -2.0, -1.5 }, { 2.5, 1.0 } };
#endif

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Forwards every datagram that comes to its port to `to`, each held back by a random 0 to
// 10 ms of its own (so that packets may also overtake each other), until stopped. It sends from
// the socket it listens on, as a router forwards from one address and port: the follower
// follows one sender.
class Relay
{
public:
    explicit Relay (int to)
        : destination (to)
    {
        socket = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (loopback);
        a.sin_port = 0;
        bind (socket, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        socklen_t length = sizeof (a);
        getsockname (socket, reinterpret_cast<sockaddr*> (&a), &length);
        listening = ntohs (a.sin_port);
        thread = std::thread ([this] { run(); });
    }
    ~Relay()
    {
        stopping = true;
        thread.join();
        ::close (socket);
    }
    int port() const { return listening; }
    int forwarded() const { return count.load(); }

private:
    void run()
    {
        using clock = std::chrono::steady_clock;
        std::mt19937 random (11);
        std::uniform_int_distribution<int> delayMicros (0, 10000);
        std::multimap<clock::time_point, Bytes> held;
        const auto deadline = clock::now() + std::chrono::seconds (120);
        while (! stopping && clock::now() < deadline)
        {
            pollfd fd { socket, POLLIN, 0 };
            poll (&fd, 1, 1);
            for (int i = 0; i < 64 && (fd.revents & POLLIN) != 0; ++i)
            {
                Bytes packet (65536);
                const auto n = recv (socket, packet.data(), packet.size(), MSG_DONTWAIT);
                if (n <= 0)
                    break;
                packet.resize ((std::size_t) n);
                held.emplace (clock::now() + std::chrono::microseconds (delayMicros (random)), std::move (packet));
            }
            while (! held.empty() && held.begin()->first <= clock::now())
            {
                sockaddr_in to {};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl (loopback);
                to.sin_port = htons ((std::uint16_t) destination);
                const auto& packet = held.begin()->second;
                sendto (socket, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
                held.erase (held.begin());
                ++count;
            }
        }
    }

    int destination, listening = 0;
    int socket = -1;
    std::atomic<bool> stopping { false };
    std::atomic<int> count { 0 };
    std::thread thread;
};

struct Played
{
    juce::AudioBuffer<float> master, follower;
    std::string followerLog;
};

// The master circles one turn a second round (0, 6 m), 1 m across, outside the default array,
// playing the tone; the follower starts first and runs longer, so that it hears every step of
// the master's render.
Played play (bool throughRelay, const juce::File& folder)
{
    Played played;
    const auto followerPort = freeUdpPort();
    std::unique_ptr<Relay> relay;
    if (throughRelay)
        relay = std::make_unique<Relay> (followerPort);
    const auto sendPort = relay != nullptr ? relay->port() : followerPort;
    const auto layout = std::string (SORVANE_LAYOUTS_DIR) + "/default-192.xml";
    const auto masterFile = folder.getChildFile ("master.wav"), followerFile = folder.getChildFile ("follower.wav");
    const auto common = [&] (double seconds, const juce::File& out) {
        return std::vector<std::string> { SORVANE_TOOL,
                                          "render",
                                          SORVANE_PLUGIN_I32,
                                          "--layout",
                                          layout,
                                          "--source",
                                          "1:0,6,0",
                                          "--signal",
                                          "1:sine:" + std::to_string (tone),
                                          "--seconds",
                                          std::to_string (seconds),
                                          "--paced",
                                          "--out",
                                          out.getFullPathName().toStdString() };
    };

    auto followerArgs = common (followerSeconds, followerFile);
    followerArgs.insert (followerArgs.end(),
                         { "--remote", "RemotePort=" + std::to_string (followerPort), "--remote", "RemoteFollow=1", "--remote",
                           "RemoteFollowLatency=" + std::to_string ((int) followLatencyMs) });
    auto masterArgs = common (masterSeconds, masterFile);
    masterArgs.insert (masterArgs.end(), { "--move", "1:0,0,6.283,1", "--remote", "RemoteSendTo=127.0.0.1:" + std::to_string (sendPort) });

    Child follower, master;
    EXPECT_TRUE (follower.start (followerArgs));
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_TRUE (master.start (masterArgs));
    EXPECT_EQ (master.wait (std::chrono::milliseconds (120000)), 0) << master.output (std::chrono::milliseconds (100));
    EXPECT_EQ (follower.wait (std::chrono::milliseconds (120000)), 0);
    played.followerLog = follower.output (std::chrono::milliseconds (100));
    if (relay != nullptr)
    {
        EXPECT_GT (relay->forwarded(), 50);
    }
    played.master = readWav (masterFile);
    played.follower = readWav (followerFile);
    return played;
}

// The whole periods by which the follower trails the master in its file, found as the shift
// that makes the two agree best on a few loudspeakers; -1 when none is found.
int periodsBehind (const Played& p, int from, int length)
{
    double best = -1.0;
    int bestShift = -1;
    for (int shift = -p.master.getNumSamples() / period; shift * period + from + length <= p.follower.getNumSamples(); ++shift)
    {
        if (shift * period + from < 0)
            continue;
        double error = 0.0;
        for (const int channel : { 20, 60, 100, 140 })
            for (int t = from; t < from + length; t += 4)
            {
                const auto d = p.follower.getSample (channel, t + shift * period) - p.master.getSample (channel, t);
                error += d * d;
            }
        if (best < 0.0 || error < best)
        {
            best = error;
            bestShift = shift;
        }
    }
    return bestShift;
}

struct Heard
{
    double spuriousDb, relativeError;
};

Heard hear (const WFSlayout& layout, const juce::AudioBuffer<float>& outputs, field::Point at)
{
    field::DopplerOptions options;
    options.tone = tone;
    options.start = 0.5;
    options.duration = masterSeconds - 2.0;
    // One turn a second: a lag of up to a turn covers wherever the circle was when the file began.
    options.longestLag = 1.0;
    options.speedSearch = 0.03;
    const field::Path path = [] (double t) { return field::Point { std::cos (2.0 * M_PI * t), 6.0 + std::sin (2.0 * M_PI * t) }; };
    const auto pressure = field::pressureAt (layout, outputs, rate, at);
    const auto a = field::analyseDoppler (pressure, rate, at, path, options);
    EXPECT_GT (a.meanShift, 1.0) << "the listener must hear the source move";
    return { a.spuriousDb, a.meanError / std::max (a.meanShift, 1e-9) };
}
} // namespace

TEST (Follower, RendersItsMastersCircleAFixedNumberOfPeriodsLateWithOrWithoutJitter)
{
    const auto layout = LayoutFile::read (juce::File (std::string (SORVANE_LAYOUTS_DIR) + "/default-192.xml"));
    ASSERT_TRUE (layout != nullptr && layout->parseError.empty());

    for (const bool relay : { false, true })
    {
        SCOPED_TRACE (relay ? "through a relay adding 0-10 ms of jitter" : "sent straight");
        TempDir temp;
        const auto p = play (relay, temp.dir);
        ASSERT_EQ (p.master.getNumChannels(), 192);
        ASSERT_EQ (p.follower.getNumChannels(), 192);

        // The follower says its latency once (it stays put) and has no step late.
        // Its lines: "Following: latency X ms, N steps late of M; ...".
        std::vector<double> latencies;
        int late = 0;
        const std::string marker = "Following: latency ";
        for (auto at = p.followerLog.find (marker); at != std::string::npos; at = p.followerLog.find (marker, at + 1))
        {
            std::size_t used = 0;
            const auto rest = p.followerLog.substr (at + marker.size(), 80);
            latencies.push_back (std::stod (rest, &used));
            const auto comma = rest.find (" ms, ");
            if (comma != std::string::npos)
                late = std::stoi (rest.substr (comma + 5));
        }
        ASSERT_FALSE (latencies.empty()) << p.followerLog;
        if (SORVANE_SANITIZED)
        {
            // Instrumented, both processes run slower than live play can always bear on a
            // small machine: here the steps travel, the follower renders them, and every
            // sample stays finite; the timing is the release build's to prove.
            bool finite = true;
            for (int c = 0; c < 192; ++c)
                for (int t = 0; t < p.follower.getNumSamples(); ++t)
                    finite = finite && std::isfinite (p.follower.getSample (c, t));
            EXPECT_TRUE (finite);
            EXPECT_GT (p.follower.getMagnitude (0, p.follower.getNumSamples()), 0.0f);
            continue;
        }
        EXPECT_EQ (latencies.size(), 1u) << p.followerLog;
        // The hold-back set, and up to a period more; less by up to the master's block (512
        // samples), whose steps are computed before their time.
        EXPECT_GE (latencies.front(), followLatencyMs - 1000.0 * 512 / rate - 0.5);
        EXPECT_LE (latencies.front(), followLatencyMs + 1000.0 * period / rate + 0.5);
        EXPECT_EQ (late, 0) << p.followerLog;

        // From a second in (the lines full of the tone) to half a second before the master's end.
        const int from = (int) rate, length = p.master.getNumSamples() - from - (int) (0.5 * rate);
        const auto shift = periodsBehind (p, from, (int) (0.5 * rate));
        ASSERT_GE (shift, 0);
        juce::AudioBuffer<float> aligned (192, p.master.getNumSamples());
        aligned.clear();
        for (int c = 0; c < 192; ++c)
            for (int t = 0; t < p.master.getNumSamples() && t + shift * period < p.follower.getNumSamples(); ++t)
                aligned.setSample (c, t, p.follower.getSample (c, t + shift * period));

        int driven = 0;
        double worst = 0.0;
        for (int c = 0; c < 192; ++c)
        {
            double signal = 0.0, difference = 0.0;
            for (int t = from; t < from + length; ++t)
            {
                const double s = p.master.getSample (c, t), d = aligned.getSample (c, t) - s;
                signal += s * s;
                difference += d * d;
            }
            if (signal < 1e-12 * length)
                continue; // a loudspeaker the source does not drive
            ++driven;
            const auto db = 10.0 * std::log10 ((difference + 1e-30) / signal);
            worst = std::max (worst == 0.0 ? -400.0 : worst, db);
        }
        EXPECT_GT (driven, 20);
        EXPECT_LT (worst, -60.0) << "the follower's worst loudspeaker, against its signal";

        // A listener hears the same motion from both: the off-tone level within 2 dB, the
        // frequency error within a percentage point.
        std::cout << (relay ? "relayed" : "straight") << ": latency " << latencies.back() << " ms, " << shift
                  << " periods behind in the file, worst loudspeaker " << worst << " dB\n";
        for (const auto at : listeners)
        {
            const auto master = hear (*layout, p.master, at);
            const auto follower = hear (*layout, aligned, at);
            std::cout << "  at (" << at.x << ", " << at.y << "): off-tone " << master.spuriousDb << " / " << follower.spuriousDb
                      << " dB, frequency error " << 100.0 * master.relativeError << " / " << 100.0 * follower.relativeError
                      << " % (master / follower)\n";
            EXPECT_NEAR (follower.spuriousDb, master.spuriousDb, 2.0) << at.x << ", " << at.y;
            EXPECT_NEAR (100.0 * follower.relativeError, 100.0 * master.relativeError, 1.0) << at.x << ", " << at.y;
        }
    }
}
