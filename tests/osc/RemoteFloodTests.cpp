#include "engine/Gain.h"
#include "osc/RemoteReceiver.h"
#include "osc/RemoteSender.h"
#include "osc/ReplyBudget.h"
#include "tests/support/RemoteOsc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A flood on loopback: about 20,000 datagrams a second for 5 s, good and bad mixed (with
// datagrams of crafted object patterns as large as the decoder takes, and bundles of repeated
// queries for every object), at one receiver, while a simulated audio thread hands motion steps to a sender and a simulated
// message thread drains the inbox and publishes the parameters. Nothing may stop, grow or let a
// value out of range through, and a valid message sent after the flood must win.

namespace
{
using namespace sorvane::remote;
using sorvane::RemoteField;
using namespace sorvane::test;

constexpr int sources = 32;

// Resident memory of this process, in bytes.
long residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf (_SC_PAGESIZE);
}

std::vector<Bytes> goodPackets()
{
    return {
        floats ("/adm/obj/1/xy", { 0.3f, 0.4f }),
        floats ("/adm/obj/17/xyz", { -0.5f, 0.25f, 0.0f }),
        doubles ("/adm/obj/*/gain", { 0.5 }),
        ints ("/adm/obj/[1-8]/mute", { 0 }),
        floats ("/adm/obj/5/azim", { 45.0f }),
        floats ("/adm/obj/6/dist", { 3.0f }), // clamped
        floats ("/adm/obj/{9,10,11}/aed", { -30.0f, 0.0f, 0.8f }),
        text ("/adm/obj/7/name", "flood"),
        bundle ({ floats ("/adm/obj/2/x", { 0.9f }), floats ("/adm/obj/2/y", { -2.0f }), ints ("/adm/obj/3/mute", { 1 }) }),
        noArguments ("/adm/obj/2/xy"), // a query: answered within the rate limit
    };
}

std::vector<Bytes> badPackets()
{
    auto truncated = floats ("/adm/obj/1/xy", { 0.5f, 0.5f });
    truncated.resize (truncated.size() - 4);
    Bytes garbage (64);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = (std::uint8_t) (i * 37 + 11);
    auto deep = floats ("/adm/obj/1/x", { 1.0f });
    for (int d = 0; d < 12; ++d)
        deep = bundle ({ deep });
    return {
        floats ("/adm/obj/1/xy", { std::numeric_limits<float>::quiet_NaN(), 0.0f }),
        doubles ("/adm/obj/2/gain", { std::numeric_limits<double>::infinity() }),
        truncated,
        garbage,
        deep,
        floats ("/adm/obj/99/x", { 1.0f }),
        floats ("/foo/bar", { 1.0f }),
        text ("/adm/obj/1/xy", "nonsense"),
        bundle ({ floats ("/adm/obj/1/x", { 1.0f }), Bytes { 0, 0, 0, 0 } }),
        repeatedQueryDatagram(),
    };
}

bool inRange (RemoteField p, float v)
{
    switch (p)
    {
        case RemoteField::xPos:
        case RemoteField::yPos:
            return v >= 0.0f && v <= 100.0f;
        case RemoteField::gain:
            return v >= (float) sorvane::gain::floorDb && v <= 0.0f;
        case RemoteField::mute:
            return v == 0.0f || v == 1.0f;
    }
    return false;
}
} // namespace

TEST (RemoteFlood, ThousandsOfPacketsASecondStopNothingAndTheLastValidMessageWins)
{
    const auto port = freeUdpPort();
    RemoteReceiver receiver (sources);
    RemoteSettings settings;
    settings.port = port;
    settings.replyPort = freeUdpPort(); // nobody listens there
    ASSERT_TRUE (receiver.open (settings)) << receiver.errorText();

    // The sender's stream goes to a socket that is never read.
    const auto sinkPort = freeUdpPort();
    RemoteSender sender (sources);
    ASSERT_TRUE (sender.start ("127.0.0.1:" + std::to_string (sinkPort), 1));

    const auto good = goodPackets();
    const auto bad = badPackets();
    const auto oversized = text ("/adm/obj/1/name", std::string (RemoteDecoder::maxPacketBytes, 'a').c_str());
    const auto crafted = patternFloodDatagrams();
    const auto memoryBefore = residentBytes();

    std::atomic<bool> running { true };
    std::atomic<long> pushes { 0 }, pushesTaken { 0 }, drains { 0 }, outOfRange { 0 };

    // The audio thread: a step every millisecond (faster than 2048 samples at any rate).
    std::thread audio ([&] {
        MotionStep step;
        step.sampleRate = 48000.0;
        step.sourceCount = sources;
        for (int k = 0; k < sources; ++k)
            step.xPos[k] = step.yPos[k] = 50.0f;
        for (int i = 0; running.load() && i < 20000; ++i)
        {
            step.samplePosition += 2048;
            step.xPos[i % sources] = (float) (i % 100);
            pushesTaken += sender.push (step) ? 1 : 0;
            ++pushes;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // The message thread: drains into its parameters and publishes them back.
    SourceValues parameters[sources];
    std::thread message ([&] {
        for (int i = 0; running.load() && i < 20000; ++i)
        {
            receiver.inbox().drain (
                [&] (int s, RemoteField p, float v) {
                    outOfRange += inRange (p, v) ? 0 : 1;
                    parameters[s][p] = v;
                },
                [] (int, std::string_view) {});
            for (int s = 0; s < sources; ++s)
                receiver.inbox().publishCurrent (s, parameters[s].xPos, parameters[s].yPos, parameters[s].gainDb, parameters[s].mute);
            ++drains;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // The flood: 20 datagrams a millisecond for 5 s, one good in two, one oversized in a thousand
    // and one of crafted patterns in a hundred.
    const int fd = socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons ((std::uint16_t) port);
    to.sin_addr.s_addr = htonl (loopback);
    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    for (int ms = 0; ms < 5000; ++ms)
    {
        for (int k = 0; k < 20; ++k, ++sent)
        {
            const auto& packet = sent % 1000 == 999 ? oversized
                : sent % 100 == 49                  ? crafted[(std::size_t) (sent / 100) % crafted.size()]
                : sent % 2 == 0                     ? good[(std::size_t) (sent / 2) % good.size()]
                                                    : bad[(std::size_t) (sent / 2) % bad.size()];
            sendto (fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
        }
        std::this_thread::sleep_until (start + std::chrono::milliseconds (ms + 1));
    }
    close (fd);

    running.store (false);
    audio.join();
    message.join();

    // What the system kept is decoded (a flood it could not keep up with was dropped by it):
    // wait for the counts to settle.
    const auto total = [&receiver] {
        const auto c = receiver.counters();
        return c.accepted + c.ignoredTotal();
    };
    auto settled = total();
    waitFor (
        [&] {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            const auto now = total();
            const auto same = now == settled;
            settled = now;
            return same;
        },
        std::chrono::milliseconds (20000));

    // A valid message after the flood wins. This thread is the inbox's consumer now.
    sendTo (port, floats ("/adm/obj/1/xy", { 0.125f, -0.5f }));
    float x = -1.0f, y = -1.0f;
    EXPECT_TRUE (waitFor (
        [&] {
            receiver.inbox().drain (
                [&] (int s, RemoteField p, float v) {
                    if (s == 0 && p == RemoteField::xPos)
                        x = v;
                    if (s == 0 && p == RemoteField::yPos)
                        y = v;
                },
                [] (int, std::string_view) {});
            return x == 56.25f && y == 25.0f;
        },
        std::chrono::milliseconds (5000)))
        << x << " " << y;

    const auto c = receiver.counters();
    EXPECT_GT (c.accepted, 0u);
    EXPECT_GT (c.clamped, 0u);
    for (const auto reason : { Ignored::malformed, Ignored::oversized, Ignored::nestedTooDeep, Ignored::unknownAddress,
                               Ignored::noSuchObject, Ignored::badArguments, Ignored::notFinite })
        EXPECT_GT (c.ignoredFor (reason), 0u) << describe (reason);
    EXPECT_GT (c.replies, 0u);
    // One asker, whatever it asks for: its budget's worth of answers.
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    EXPECT_LE ((double) c.replies, ReplyBudget::perAsker.answers * (1.0 + seconds) + 1.0);
    EXPECT_EQ (outOfRange.load(), 0);
    EXPECT_TRUE (receiver.isOpen());

    // The other threads went on all along: blocked, they would have done a fraction of this.
    EXPECT_GT (pushes.load(), 1000);
    EXPECT_GT (drains.load(), 1000);
    sender.stop();
    const auto s = sender.counts();
    EXPECT_EQ ((long) (s.stepsDropped) + pushesTaken.load(), pushes.load());
    EXPECT_GT (s.stepsTaken, 0u);

#if ! SORVANE_SANITIZED
    // Fixed-size inbox and queue: the flood leaves no mark on memory (the sanitizers keep freed
    // memory aside, so this is measured in the plain build only).
    EXPECT_LT (residentBytes() - memoryBefore, 16L << 20);
#else
    (void) memoryBefore;
#endif
}
