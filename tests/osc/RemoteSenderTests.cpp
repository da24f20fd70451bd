#include "osc/RemoteSender.h"
#include "tests/support/RemoteOsc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The remote-control sender: time tags from the audio clock, the queue the audio thread hands
// steps over in, and the bundles on the wire, read by a liblo server and by oscdump.

// Beside liblo's time tag, in the global namespace, where the comparisons look for them.
static bool operator== (lo_timetag a, lo_timetag b) { return a.sec == b.sec && a.frac == b.frac; }

static std::ostream& operator<< (std::ostream& o, lo_timetag t) { return o << t.sec << "." << t.frac; }

namespace
{
using namespace sorvane::remote;
using namespace sorvane::test;

// A step at `sample` (48 kHz) with `count` sources.
MotionStep step (std::int64_t sample, int count)
{
    MotionStep s;
    s.samplePosition = sample;
    s.sampleRate = 48000.0;
    s.sourceCount = count;
    return s;
}

constexpr double stepSeconds = 2048.0 / 48000.0;
} // namespace

TEST (RemoteSenderClock, TimeTagsFollowTheAudioClockInNtpTime)
{
    const struct
    {
        lo_timetag origin;
        std::int64_t originSample, sample;
        double rate;
        lo_timetag expected;
    } rows[] = {
        { { 100, 0 }, 0, 48000, 48000.0, { 101, 0 } },
        { { 100, 0 }, 0, 24000, 48000.0, { 100, 0x80000000u } },
        { { 100, 0 }, 0, -24000, 48000.0, { 99, 0x80000000u } },
        { { 100, 0 }, 1000, 1000 + 2048, 48000.0, { 100, 183251938u } }, // 2048/48000 s, rounded to the tick
        { { 100, 0 }, 0, 44100, 44100.0, { 101, 0 } },
        { { 100, 0xC0000000u }, 0, 24000, 48000.0, { 101, 0x40000000u } },       // the fraction carries
        { { 0xFFFFFFFFu, 0x80000000u }, 0, 48000, 48000.0, { 0, 0x80000000u } }, // NTP's era wraps
        { { 0, 0x40000000u }, 0, -24000, 48000.0, { 0xFFFFFFFFu, 0xC0000000u } },
        { { 3900000000u, 0 }, 5, 5 + 48000LL * 86400, 48000.0, { 3900086400u, 0 } }, // a day on
        { { 100, 7 }, 0, 48000, 0.0, { 100, 7 } },                                   // no rate: the origin
        { { 100, 7 }, 0, 48000, -48000.0, { 100, 7 } },
        { { 100, 7 }, 0, 48000, std::numeric_limits<double>::quiet_NaN(), { 100, 7 } },
        { { 100, 7 }, 0, 48000, std::numeric_limits<double>::infinity(), { 100, 7 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ (timetagAt (row.origin, row.originSample, row.sample, row.rate), row.expected) << row.sample << " @ " << row.rate;

    EXPECT_DOUBLE_EQ (secondsBetween ({ 100, 0 }, { 101, 0x80000000u }), 1.5);
    EXPECT_DOUBLE_EQ (secondsBetween ({ 101, 0x80000000u }, { 100, 0 }), -1.5);
    EXPECT_DOUBLE_EQ (secondsBetween ({ 0xFFFFFFFFu, 0 }, { 0, 0 }), 1.0);
}

TEST (RemoteSenderClock, TheClockStartsFromTheWallClockAndFollowsTheAudioFromThere)
{
    StepClock clock;
    const lo_timetag t0 { 1000, 0 };
    const auto later = [] (lo_timetag t, double seconds) {
        return timetagAt (t, 0, (std::int64_t) std::llround (seconds * 48000.0), 48000.0);
    };

    // The first step is tagged with the time it is sent.
    EXPECT_EQ (clock.tagFor (96000, 48000.0, t0), t0);
    // The next ones with the audio clock, whatever the jitter of the thread that sends them.
    EXPECT_EQ (clock.tagFor (96000 + 2048, 48000.0, later (t0, 0.030)), timetagAt (t0, 96000, 98048, 48000.0));
    EXPECT_EQ (clock.tagFor (96000 + 4096, 48000.0, later (t0, 0.100)), timetagAt (t0, 96000, 100096, 48000.0));
    EXPECT_EQ (clock.tagFor (96000 + 4096, 48000.0, later (t0, 0.101)), timetagAt (t0, 96000, 100096, 48000.0));

    // Back to the wall clock when the audio clock steps back,
    const auto t1 = later (t0, 1.0);
    EXPECT_EQ (clock.tagFor (0, 48000.0, t1), t1);
    EXPECT_EQ (clock.tagFor (2048, 48000.0, later (t1, 0.01)), timetagAt (t1, 0, 2048, 48000.0));
    // when the rate changes,
    const auto t2 = later (t1, 1.0);
    EXPECT_EQ (clock.tagFor (4096, 44100.0, t2), t2);
    // and when the two clocks are more than half a second apart (a jump, an offline render).
    const auto t3 = later (t2, 0.2);
    EXPECT_EQ (clock.tagFor (4096 + 44100, 44100.0, t3), t3); // a second of audio in 0.2 s
    EXPECT_EQ (clock.tagFor (4096 + 44100 + 441, 44100.0, later (t3, 0.01)), timetagAt (t3, 0, 441, 44100.0));
}

// Half a second apart either way, the clocks are taken as one; further apart, the wall clock
// is taken again, whichever of the two ran ahead.
TEST (RemoteSenderClock, TheWallClockIsTakenAgainWhenTheAudioClockRunsAheadOrFallsBehind)
{
    const struct
    {
        double wallSeconds, audioSeconds;
        bool anew;
    } rows[] = {
        { 0.2, 1.0, true },   // audio 0.8 s ahead (an offline render, a jump forward)
        { 1.0, 0.2, true },   // audio 0.8 s behind (a stalled host, a paused transport)
        { 0.6, 0.0, true },   // the same sample, 0.6 s later
        { 0.0, 0.55, true },  // just over half a second ahead
        { 0.55, 0.0, true },  // and behind
        { 0.0, 0.45, false }, // within half a second: the audio clock goes on
        { 0.45, 0.0, false }, { 0.3, 0.7, false }, { 0.7, 0.3, false }, { 10.0, 10.0, false }, // the two running together, however long
    };
    const lo_timetag t0 { 5000, 0 };
    for (const auto& row : rows)
    {
        StepClock clock;
        ASSERT_EQ (clock.tagFor (0, 48000.0, t0), t0);
        const auto sample = (std::int64_t) std::llround (row.audioSeconds * 48000.0);
        const auto now = timetagAt (t0, 0, (std::int64_t) std::llround (row.wallSeconds * 48000.0), 48000.0);
        const auto expected = row.anew ? now : timetagAt (t0, 0, sample, 48000.0);
        EXPECT_EQ (clock.tagFor (sample, 48000.0, now), expected) << "wall " << row.wallSeconds << " s, audio " << row.audioSeconds << " s";
        // And the next step follows the audio clock from the tag just given.
        EXPECT_EQ (clock.tagFor (sample + 2048, 48000.0, now), timetagAt (expected, sample, sample + 2048, 48000.0));
    }
}

TEST (RemoteSenderQueue, FirstInFirstOutAndAFullQueueRefuses)
{
    sorvane::SpscQueue<int, 4> queue;
    int out = 0;
    EXPECT_FALSE (queue.pop (out));
    // Many times round the ring.
    for (int round = 0; round < 10; ++round)
    {
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE (queue.push (round * 10 + i));
        EXPECT_FALSE (queue.push (99));
        for (int i = 0; i < 4; ++i)
        {
            ASSERT_TRUE (queue.pop (out));
            EXPECT_EQ (out, round * 10 + i);
        }
        EXPECT_FALSE (queue.pop (out));
    }
}

TEST (RemoteSenderDestination, HostColonPort)
{
    const struct
    {
        const char* text;
        bool good;
        const char* host;
        int port;
    } rows[] = {
        { "127.0.0.1:4001", true, "127.0.0.1", 4001 },
        { "239.255.0.1:4001", true, "239.255.0.1", 4001 },
        { "show-control.local:9000", true, "show-control.local", 9000 },
        { "h:65535", true, "h", 65535 },
        { "h:1", true, "h", 1 },
        { "127.0.0.1", false, "", 0 },
        { ":4001", false, "", 0 },
        { "h:", false, "", 0 },
        { "h:0", false, "", 0 },
        { "h:65536", false, "", 0 },
        { "h:123456", false, "", 0 },
        { "h:-1", false, "", 0 },
        { "h:40 01", false, "", 0 },
        { "", false, "", 0 },
    };
    for (const auto& row : rows)
    {
        std::string host, error;
        int port = 0;
        EXPECT_EQ (parseDestination (row.text, host, port, error), row.good) << row.text;
        if (row.good)
        {
            EXPECT_EQ (host, row.host) << row.text;
            EXPECT_EQ (port, row.port) << row.text;
        }
        else
            EXPECT_EQ (error, std::string ("not a destination \"host:port\" with a port from 1 to 65535: \"") + row.text + "\"");
    }

    RemoteSender sender (4);
    EXPECT_FALSE (sender.start ("127.0.0.1", 1));
    EXPECT_FALSE (sender.isRunning());
    EXPECT_NE (sender.errorText().find ("not a destination"), std::string::npos);
    EXPECT_FALSE (sender.start ("127.0.0.1:4001", 0));
    EXPECT_EQ (sender.errorText(), "first object 0 is below 1");
    EXPECT_FALSE (sender.push (step (0, 4)));
}

namespace
{
// A liblo server on a loopback port that records each bundle: its time tag and its messages.
struct BundleRecorder
{
    struct Bundle
    {
        lo_timetag tag {};
        lo_timetag arrived {}; // the wall clock when it was read
        std::vector<std::string> messages;
    };
    std::vector<Bundle> bundles;
    int port = freeUdpPort();
    lo_server server = lo_server_new_with_proto (std::to_string (port).c_str(), LO_UDP, nullptr);

    BundleRecorder()
    {
        lo_server_enable_queue (server, 0, 1);
        lo_server_add_bundle_handlers (
            server,
            [] (lo_timetag t, void* data) {
                lo_timetag now;
                lo_timetag_now (&now);
                static_cast<BundleRecorder*> (data)->bundles.push_back ({ t, now, {} });
                return 0;
            },
            [] (void*) { return 0; }, this);
        lo_server_add_method (
            server, nullptr, nullptr,
            [] (const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* data) -> int {
                auto& r = *static_cast<BundleRecorder*> (data);
                std::ostringstream line;
                line << path << " " << types;
                for (int i = 0; i < argc; ++i)
                {
                    if (types[i] == LO_FLOAT)
                    {
                        float f;
                        std::memcpy (&f, argv[i], 4);
                        char text[32];
                        std::snprintf (text, sizeof (text), " %.4f", f);
                        line << text;
                    }
                    else if (types[i] == LO_INT32)
                    {
                        std::int32_t n;
                        std::memcpy (&n, argv[i], 4);
                        line << " " << n;
                    }
                }
                if (r.bundles.empty())
                    r.bundles.push_back ({});
                r.bundles.back().messages.push_back (line.str());
                return 0;
            },
            this);
    }

    ~BundleRecorder() { lo_server_free (server); }
    BundleRecorder (const BundleRecorder&) = delete;
    BundleRecorder& operator= (const BundleRecorder&) = delete;

    bool receive (std::size_t count)
    {
        return waitFor ([&] {
            lo_server_recv_noblock (server, 5);
            return bundles.size() >= count;
        });
    }
};
} // namespace

TEST (RemoteSender, EachStepIsOneBundleOfAudibleSourcesWithGainAndMuteWhenTheyChange)
{
    BundleRecorder recorder;
    ASSERT_NE (recorder.server, nullptr);
    RemoteSender sender (3);
    ASSERT_TRUE (sender.start ("127.0.0.1:" + std::to_string (recorder.port), 5)) << sender.errorText();
    EXPECT_TRUE (sender.isRunning());

    // Objects 5, 6 and 7: 6 muted at first, 7 at the floor.
    auto s = step (480000, 4); // one more source than the sender sends
    s.xPos[0] = 75, s.yPos[0] = 25, s.gainDb[0] = 0;
    s.xPos[1] = 0, s.yPos[1] = 100, s.gainDb[1] = -6, s.mute[1] = true;
    s.xPos[2] = 50, s.yPos[2] = 50, s.gainDb[2] = -72;
    s.xPos[3] = 10, s.yPos[3] = 10;
    ASSERT_TRUE (sender.push (s));
    ASSERT_TRUE (recorder.receive (1));

    // Source 0 moves and gets quieter; 6 and 7 stay.
    s.samplePosition += 2048;
    s.xPos[0] = 100, s.gainDb[0] = -20;
    ASSERT_TRUE (sender.push (s));
    // 6 is unmuted; 7 is muted; 7 moves, unheard.
    s.samplePosition += 2048;
    s.mute[1] = false, s.mute[2] = true, s.xPos[2] = 0;
    ASSERT_TRUE (sender.push (s));
    // Source 7's position is no number (the parameters never hold one): not sent.
    s.samplePosition += 2048;
    s.mute[2] = false, s.xPos[2] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE (sender.push (s));
    ASSERT_TRUE (recorder.receive (4));
    sender.stop();
    EXPECT_FALSE (sender.isRunning());
    EXPECT_FALSE (sender.push (s));

    const std::vector<std::vector<std::string>> expected {
        { "/adm/obj/5/mute i 0", "/adm/obj/5/gain f 1.0000", "/adm/obj/5/xy ff 0.5000 -0.5000", "/adm/obj/6/mute i 1",
          "/adm/obj/6/gain f 0.5012", "/adm/obj/7/mute i 0", "/adm/obj/7/gain f 0.0000", "/adm/obj/7/xy ff 0.0000 0.0000" },
        { "/adm/obj/5/gain f 0.1000", "/adm/obj/5/xy ff 1.0000 -0.5000", "/adm/obj/7/xy ff 0.0000 0.0000" },
        { "/adm/obj/5/xy ff 1.0000 -0.5000", "/adm/obj/6/mute i 0", "/adm/obj/6/xy ff -1.0000 1.0000", "/adm/obj/7/mute i 1" },
        { "/adm/obj/5/xy ff 1.0000 -0.5000", "/adm/obj/6/xy ff -1.0000 1.0000", "/adm/obj/7/mute i 0" },
    };
    ASSERT_EQ (recorder.bundles.size(), expected.size());
    for (std::size_t b = 0; b < expected.size(); ++b)
        EXPECT_EQ (recorder.bundles[b].messages, expected[b]) << "bundle " << b;

    // Tagged one motion step apart, to the tick.
    for (std::size_t b = 1; b < expected.size(); ++b)
        EXPECT_NEAR (secondsBetween (recorder.bundles[b - 1].tag, recorder.bundles[b].tag), stepSeconds, 1e-9) << b;
    // And the first one with the wall clock.
    lo_timetag now;
    lo_timetag_now (&now);
    EXPECT_LT (std::abs (secondsBetween (recorder.bundles[0].tag, now)), 5.0);

    const auto c = sender.counts();
    EXPECT_EQ (c.stepsTaken, 4u);
    EXPECT_EQ (c.bundlesSent, 4u);
    EXPECT_EQ (c.stepsDropped, 0u);
    EXPECT_EQ (c.sendFailures, 0u);
}

namespace
{
// What reaches a socket on the wire: each datagram's bytes, in order.
struct WireRecorder
{
    int port = freeUdpPort();
    int fd = -1;
    std::vector<std::vector<char>> datagrams;

    WireRecorder()
    {
        fd = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((std::uint16_t) port);
        a.sin_addr.s_addr = htonl (loopback);
        if (fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&a), sizeof (a)) != 0)
        {
            ::close (fd);
            fd = -1;
        }
    }
    ~WireRecorder()
    {
        if (fd >= 0)
            ::close (fd);
    }
    WireRecorder (const WireRecorder&) = delete;
    WireRecorder& operator= (const WireRecorder&) = delete;

    // Until `done` holds for what came (true), or `timeout` has passed (false).
    template <typename Done>
    bool receiveUntil (Done&& done, std::chrono::milliseconds timeout = std::chrono::milliseconds (3000))
    {
        return waitFor (
            [&] {
                char buffer[65536];
                for (ssize_t n; (n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT)) >= 0;)
                    datagrams.emplace_back (buffer, buffer + n);
                return done();
            },
            timeout);
    }

    bool contains (std::size_t index, const char* text) const
    {
        const auto& d = datagrams[index];
        return std::search (d.begin(), d.end(), text, text + std::strlen (text)) != d.end();
    }
};
} // namespace

// Two sources, both muted: the first bundle says so, the next steps have nothing to say and
// send nothing, and the step that unmutes one sends again. On loopback the datagrams keep
// their order, so an empty bundle would come before the last one.
TEST (RemoteSender, AStepWithNothingToSaySendsNothing)
{
    WireRecorder wire;
    ASSERT_GE (wire.fd, 0);
    RemoteSender sender (2);
    ASSERT_TRUE (sender.start ("127.0.0.1:" + std::to_string (wire.port), 1));

    auto s = step (0, 2);
    s.mute[0] = s.mute[1] = true;
    for (int i = 0; i < 4; ++i, s.samplePosition += 2048)
        ASSERT_TRUE (sender.push (s));
    s.mute[0] = false;
    ASSERT_TRUE (sender.push (s));
    ASSERT_TRUE (wire.receiveUntil ([&] { return ! wire.datagrams.empty() && wire.contains (wire.datagrams.size() - 1, "/xy"); }));
    sender.stop();

    ASSERT_EQ (wire.datagrams.size(), 2u);
    EXPECT_TRUE (wire.contains (0, "/adm/obj/2/mute"));
    EXPECT_FALSE (wire.contains (0, "/xy"));
    EXPECT_TRUE (wire.contains (1, "/adm/obj/1/mute"));
    EXPECT_TRUE (wire.contains (1, "/adm/obj/1/xy"));
    EXPECT_FALSE (wire.contains (1, "/adm/obj/2/"));
    EXPECT_EQ (sender.counts().stepsTaken, 5u);
    EXPECT_EQ (sender.counts().bundlesSent, 2u);
}

// On the wire: a step that comes a second of audio early, or late, is tagged with the time it
// is sent, not where the audio clock alone would put it.
TEST (RemoteSender, TheTagsTakeTheWallClockAgainWhenTheAudioRunsAheadOrFallsBehind)
{
    BundleRecorder recorder;
    ASSERT_NE (recorder.server, nullptr);
    RemoteSender sender (1);
    ASSERT_TRUE (sender.start ("127.0.0.1:" + std::to_string (recorder.port), 1));

    auto s = step (0, 1);
    ASSERT_TRUE (sender.push (s));
    ASSERT_TRUE (recorder.receive (1));
    // Two seconds of audio at once: the audio clock alone would tag it 2 s on.
    s.samplePosition += 2 * 48000;
    s.xPos[0] = 10;
    ASSERT_TRUE (sender.push (s));
    ASSERT_TRUE (recorder.receive (2));
    // One step's audio in 0.8 s of wall time: the audio clock alone would tag it 42.7 ms on.
    std::this_thread::sleep_for (std::chrono::milliseconds (800));
    s.samplePosition += 2048;
    s.xPos[0] = 20;
    ASSERT_TRUE (sender.push (s));
    ASSERT_TRUE (recorder.receive (3));
    sender.stop();

    ASSERT_EQ (recorder.bundles.size(), 3u);
    const auto ahead = secondsBetween (recorder.bundles[0].tag, recorder.bundles[1].tag);
    const auto behind = secondsBetween (recorder.bundles[1].tag, recorder.bundles[2].tag);
    EXPECT_GE (ahead, 0.0);
    EXPECT_LT (ahead, 1.0);
    EXPECT_GE (behind, 0.8);
    EXPECT_LT (behind, 5.0);
}

// A host whose audio thread stalls once (its blocks then come at once, from the device's
// buffer) hands two steps over late and the next ones on time. The steps after the stall go out
// as soon after their tags as those before it: a stall does not make every later step late.
TEST (RemoteSender, AStallDoesNotMakeTheStepsAfterItLate)
{
    BundleRecorder recorder;
    ASSERT_NE (recorder.server, nullptr);
    RemoteSender sender (1);
    ASSERT_TRUE (sender.start ("127.0.0.1:" + std::to_string (recorder.port), 1));

    constexpr int steps = 40, stalled = 10;
    const auto period = std::chrono::duration<double> (stepSeconds);
    std::thread audio ([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < steps; ++k)
        {
            // Steps 10 and 11 come 80 ms (nearly two periods) after step 10's time.
            const auto due = start +
                std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                 k * period + (k == stalled ? std::chrono::duration<double> (0.080) : std::chrono::duration<double> (0.0)));
            std::this_thread::sleep_until (due);
            auto s = step (k * 2048, 1);
            s.xPos[0] = (float) k;
            sender.push (s);
        }
    });
    const bool all = recorder.receive (steps);
    audio.join();
    sender.stop();
    ASSERT_TRUE (all) << recorder.bundles.size();

    // How late the steps arrive after their tags, as the median of those before the stall and of
    // those in the second after it (from the third step on, once the stall's two are out).
    const auto medianDelay = [&] (std::size_t from, std::size_t to) {
        std::vector<double> delays;
        for (auto i = from; i < to; ++i)
            delays.push_back (secondsBetween (recorder.bundles[i].tag, recorder.bundles[i].arrived));
        std::nth_element (delays.begin(), delays.begin() + (long) delays.size() / 2, delays.end());
        return delays[delays.size() / 2];
    };
    const auto before = medianDelay (1, stalled), after = medianDelay (stalled + 3, stalled + 3 + 20);
    EXPECT_LT (after - before, 0.010) << "before the stall " << 1000.0 * before << " ms, after it " << 1000.0 * after << " ms";
}

namespace
{
// Lookups the test controls: each one is begun (the time is noted), then answers as `outcome`
// says when asked, and notes when it is abandoned before it has finished.
struct Lookups
{
    enum Outcome
    {
        stuck,
        fail,
        loopbackAddress
    };
    std::atomic<int> outcome { stuck };
    std::atomic<int> abandoned { 0 };
    std::mutex lock;
    std::vector<std::string> hosts;
    std::vector<std::chrono::steady_clock::time_point> begun;

    LookupStarter starter()
    {
        return [this] (const std::string& host, int) -> std::unique_ptr<PendingLookup> {
            const std::lock_guard<std::mutex> guard (lock);
            hosts.push_back (host);
            begun.push_back (std::chrono::steady_clock::now());
            return std::make_unique<Lookup> (*this);
        };
    }

    std::size_t count()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return begun.size();
    }

    struct Lookup final : PendingLookup
    {
        explicit Lookup (Lookups& l)
            : lookups (l)
        {}
        ~Lookup() override
        {
            if (! done)
                ++lookups.abandoned;
        }
        bool finished (sockaddr_in& address, std::string& error) override
        {
            switch (lookups.outcome.load())
            {
                case fail:
                    error = "Name or service not known";
                    break;
                case loopbackAddress:
                    address.sin_addr.s_addr = htonl (loopback);
                    break;
                default:
                    return false;
            }
            done = true;
            return true;
        }
        Lookups& lookups;
        bool done = false;
    };
};
} // namespace

// A name whose lookup never finishes: the sender says it is looking it up, takes the steps
// and sends nothing, and stops at once, abandoning the lookup rather than waiting for it.
TEST (RemoteSenderLookup, StoppingDoesNotWaitForALookupThatHangs)
{
    WireRecorder wire;
    Lookups lookups;
    RemoteSender sender (1, lookups.starter());
    ASSERT_TRUE (sender.start ("show-control.local:" + std::to_string (wire.port), 1));
    auto s = step (0, 1);
    for (int i = 0; i < 5; ++i, s.samplePosition += 2048)
        ASSERT_TRUE (sender.push (s));
    EXPECT_TRUE (waitFor ([&] { return sender.counts().stepsTaken == 5; })); // taken while the lookup hangs
    EXPECT_TRUE (sender.isRunning());
    EXPECT_EQ (sender.errorText(), "");
    EXPECT_EQ (sender.address(), "");
    EXPECT_EQ (lookups.count(), 1u);
    EXPECT_EQ (lookups.hosts.at (0), "show-control.local");

    // Stopped from a thread of the test's, so that a sender that waited for the lookup would
    // fail here rather than hang: the lookup is let go only after the bound.
    std::promise<void> stopped;
    auto returned = stopped.get_future();
    std::thread stopper ([&] {
        sender.stop();
        stopped.set_value();
    });
    const auto inTime = returned.wait_for (std::chrono::milliseconds (500)) == std::future_status::ready; // a few ms, even busy
    const auto abandoned = lookups.abandoned.load();
    lookups.outcome = Lookups::fail;
    stopper.join();
    EXPECT_TRUE (inTime) << "stop() waited for the lookup";
    EXPECT_EQ (abandoned, 1);
    EXPECT_FALSE (sender.isRunning());

    EXPECT_FALSE (wire.receiveUntil ([&] { return ! wire.datagrams.empty(); }, std::chrono::milliseconds (200)));
    EXPECT_EQ (sender.counts().bundlesSent, 0u);
}

// A lookup that fails is shown, tried again after the retry interval (not sooner), and once a
// lookup succeeds the stream starts with every gain and mute, as after a start.
TEST (RemoteSenderLookup, AFailedLookupIsShownAndTriedAgainUntilItSucceeds)
{
    BundleRecorder recorder;
    ASSERT_NE (recorder.server, nullptr);
    Lookups lookups;
    lookups.outcome = Lookups::fail;
    constexpr auto retry = std::chrono::milliseconds (100);
    RemoteSender sender (1, lookups.starter(), retry);
    ASSERT_TRUE (sender.start ("show-control.local:" + std::to_string (recorder.port), 1));

    ASSERT_TRUE (waitFor ([&] { return lookups.count() >= 3; }));
    EXPECT_EQ (sender.errorText(), "cannot resolve \"show-control.local\": Name or service not known, retrying every 100 ms");
    EXPECT_EQ (sender.address(), "");
    EXPECT_TRUE (sender.isRunning());
    {
        const std::lock_guard<std::mutex> guard (lookups.lock);
        for (std::size_t i = 1; i < lookups.begun.size(); ++i)
            EXPECT_GE (lookups.begun[i] - lookups.begun[i - 1], retry) << i;
    }
    // Meanwhile the steps are taken and dropped.
    auto s = step (0, 1);
    s.gainDb[0] = -6;
    ASSERT_TRUE (sender.push (s));
    ASSERT_TRUE (waitFor ([&] { return sender.counts().stepsTaken == 1; }));

    lookups.outcome = Lookups::loopbackAddress;
    ASSERT_TRUE (waitFor ([&] { return sender.address() == "127.0.0.1"; }));
    EXPECT_EQ (sender.errorText(), "");
    s.samplePosition += 2048;
    ASSERT_TRUE (sender.push (s));
    ASSERT_TRUE (recorder.receive (1));
    sender.stop();
    ASSERT_EQ (recorder.bundles.size(), 1u);
    EXPECT_EQ (recorder.bundles[0].messages,
               (std::vector<std::string> { "/adm/obj/1/mute i 0", "/adm/obj/1/gain f 0.5012", "/adm/obj/1/xy ff -1.0000 -1.0000" }));
}

// The system's lookup, on a name the machine knows by itself (/etc/hosts): no query leaves it.
TEST (RemoteSenderLookup, TheSystemLookupFindsLocalhost)
{
#if defined(__SANITIZE_THREAD__)
    // glibc starts getaddrinfo_a's thread from inside the C library, where ThreadSanitizer
    // cannot see it, and its first allocation there crashes the sanitizer's allocator.
    GTEST_SKIP() << "getaddrinfo_a's thread is not one ThreadSanitizer knows";
#endif
    BundleRecorder recorder;
    ASSERT_NE (recorder.server, nullptr);
    RemoteSender sender (1);
    ASSERT_TRUE (sender.start ("localhost:" + std::to_string (recorder.port), 1));
    ASSERT_TRUE (waitFor ([&] { return ! sender.address().empty() || ! sender.errorText().empty(); })) << "still looking up";
    EXPECT_EQ (sender.address(), "127.0.0.1") << sender.errorText();
    ASSERT_TRUE (sender.push (step (0, 1)));
    EXPECT_TRUE (recorder.receive (1));
    sender.stop();
}

TEST (RemoteSender, AFullQueueDropsStepsAndCountsThem)
{
    BundleRecorder recorder; // bound, never read: what it does not take, the system drops
    RemoteSender sender (2);
    ASSERT_TRUE (sender.start ("127.0.0.1:" + std::to_string (recorder.port), 1));

    constexpr int attempts = 100000;
    int accepted = 0;
    auto s = step (0, 2);
    for (int i = 0; i < attempts; ++i)
    {
        s.samplePosition += 2048;
        accepted += sender.push (s) ? 1 : 0;
    }
    // The thread takes from the queue all the while.
    EXPECT_TRUE (waitFor ([&] { return sender.counts().stepsTaken > 0; }));
    sender.stop();

    const auto c = sender.counts();
    EXPECT_EQ ((std::uint64_t) accepted + c.stepsDropped, (std::uint64_t) attempts);
    EXPECT_GT (c.stepsDropped, 0u);
    EXPECT_LE (c.stepsTaken, (std::uint64_t) accepted);
    EXPECT_GT (c.stepsTaken, 0u);

    // A new start begins with an empty queue and fresh counts.
    ASSERT_TRUE (sender.start ("127.0.0.1:" + std::to_string (recorder.port), 1));
    EXPECT_EQ (sender.counts().stepsDropped, 0u);
    sender.stop();
}

TEST (RemoteSender, OscdumpReadsTheStream)
{
    if (! installed ("oscdump"))
        GTEST_SKIP() << "oscdump (Debian package liblo-tools) is not installed";

    const auto port = freeUdpPort();
    Child oscdump;
    ASSERT_TRUE (oscdump.start ({ "oscdump", "-L", std::to_string (port) }));
    oscdump.output (std::chrono::milliseconds (300)); // listening

    RemoteSender sender (2);
    ASSERT_TRUE (sender.start ("127.0.0.1:" + std::to_string (port), 1));
    constexpr int steps = 12;
    auto s = step (0, 2);
    s.yPos[0] = 50.0f;
    s.gainDb[0] = -6;
    s.mute[1] = true;
    for (int i = 0; i < steps; ++i)
    {
        s.xPos[0] = 50.0f + (float) i; // x = 0.02 i
        ASSERT_TRUE (sender.push (s));
        s.samplePosition += 2048;
        // At the pace of the audio clock, so that oscdump, which waits for a bundle's time
        // before it prints it, prints each as it comes.
        std::this_thread::sleep_for (std::chrono::milliseconds (42));
    }
    std::string text;
    waitFor ([&] {
        text = oscdump.output (std::chrono::milliseconds (50));
        return std::count (text.begin(), text.end(), '\n') >= steps + 3;
    });
    sender.stop();
    oscdump.kill();

    // "<sec>.<frac> <path> <types> <values>" per message.
    std::vector<double> tags;
    int positions = 0, gains = 0, mutes = 0, others = 0;
    std::istringstream lines (text);
    std::string line;
    while (std::getline (lines, line))
    {
        unsigned sec = 0, frac = 0;
        char path[64] = {};
        if (std::sscanf (line.c_str(), "%8x.%8x %63s", &sec, &frac, path) != 3)
            continue;
        const std::string p (path);
        if (p == "/adm/obj/1/xy")
        {
            float x = 0, y = 0;
            ASSERT_EQ (std::sscanf (line.c_str() + line.find (" ff ") + 4, "%f %f", &x, &y), 2) << line;
            EXPECT_NEAR (x, 0.02f * (float) positions, 1e-5) << line;
            EXPECT_NEAR (y, 0.0f, 1e-6) << line;
            tags.push_back (sec + frac / 4294967296.0);
            ++positions;
        }
        else if (p == "/adm/obj/1/gain" || p == "/adm/obj/2/gain")
            ++gains;
        else if (p == "/adm/obj/1/mute" || p == "/adm/obj/2/mute")
            ++mutes;
        else
            ++others; // source 2 is muted: no position
    }
    EXPECT_EQ (positions, steps) << text;
    EXPECT_EQ (gains, 2) << text;
    EXPECT_EQ (mutes, 2) << text;
    EXPECT_EQ (others, 0) << text;
    for (std::size_t i = 1; i < tags.size(); ++i)
        EXPECT_NEAR (tags[i] - tags[i - 1], stepSeconds, 1e-6) << i;
}
