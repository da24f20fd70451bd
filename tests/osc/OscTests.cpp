// The OSC sender on the wire: datagrams received on a loopback socket and compared byte for
// byte with hand-built messages, the same datagrams parsed by a real OSC receiver (oscdump,
// from liblo), the message sequences around layout loads, and the sender's lifecycle.

#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "osc/WfsOscCodec.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

const int sourceCount = sorvane::plugin::variant().sources;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Hand-built OSC: a padded string, big-endian words.
void putString (Bytes& b, const std::string& s)
{
    b.insert (b.end(), s.begin(), s.end());
    do
        b.push_back (0);
    while (b.size() % 4 != 0);
}

void putInt (Bytes& b, std::int32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back ((std::uint8_t) ((std::uint32_t) v >> shift));
}

void putFloat (Bytes& b, float f)
{
    std::int32_t v;
    std::memcpy (&v, &f, 4);
    putInt (b, v);
}

// A UDP socket on 127.0.0.1 that collects what the sender writes to it.
struct Receiver
{
    juce::DatagramSocket socket { false };
    int port = 0;

    Receiver()
    {
        EXPECT_TRUE (socket.bindToPort (0, "127.0.0.1"));
        port = socket.getBoundPort();
    }

    // The next datagram, or an empty one after `timeoutMs`.
    Bytes next (int timeoutMs = 1000)
    {
        if (socket.waitUntilReady (true, timeoutMs) != 1)
            return {};
        Bytes b (4096);
        const auto n = socket.read (b.data(), (int) b.size(), false);
        b.resize ((size_t) juce::jmax (0, n));
        return b;
    }

    static std::string address (const Bytes& b) { return b.size() >= 12 ? std::string ((const char*) b.data()) : std::string(); }
};

struct Osc : testing::Test
{
    TestProcessor processor;

    void SetUp() override { prepareLikeAHost (processor, 48000.0, 512); }
    void load (const juce::File& file) { loadQuietly (processor, file); }

    // What the editor does when the user switches OSC on.
    WfsOscCodecBroadcaster& switchOn (int port, const juce::String& address = "127.0.0.1")
    {
        // The processor attaches the scene before the thread starts, so that its very first
        // cycle already sends the render message.
        EXPECT_TRUE (processor.core().startOsc (port, address));
        return dynamic_cast<WfsOscCodecBroadcaster&> (*sorvane::ProcessorCoreTesting (processor.core()).oscSender());
    }

    void set (int source, const char* stem, float plainValue)
    {
        auto* p = processor.core().parameters().valueTreeState().getParameter (stem + juce::String (source));
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }
};
} // namespace

TEST_F (Osc, ANewBroadcaster)
{
    WfsOscCodecBroadcaster b;
    EXPECT_EQ (b.threadName(), "oscCodecThread1");
    EXPECT_EQ (WfsOscCodecBroadcaster::sendIntervalMs, 100);
    EXPECT_EQ (b.destinationPort(), 0);
    EXPECT_TRUE (b.destinationAddress().isEmpty());
    EXPECT_FALSE (b.isRunning());
    EXPECT_EQ (b.attachedScene(), nullptr);
    EXPECT_EQ (b.renderTypeTags(), "");
    EXPECT_EQ (b.pendingAnnouncement(), "");
}

TEST_F (Osc, MessagesByteForByte)
{
    Receiver receiver;
    auto& broadcaster = switchOn (receiver.port);

    Bytes idle;
    putString (idle, "/wfs_idle");
    putString (idle, ",");
    EXPECT_EQ (receiver.next(), idle);

    // Source 0 at known coordinates, -6 dB, mute exactly at the switch point; source 1 just
    // below it and soloed.
    load (exampleLayout ("square-16.xml"));
    auto& c0 = processor.core().parameters().sourceControls()[0];
    auto& c1 = processor.core().parameters().sourceControls()[1];
    set (0, "Gain", -6.0f);
    set (1, "Gain", -72.0f);
    processor.core().parameters().valueTreeState().getParameter ("Mute0")->setValueNotifyingHost (0.5f);
    processor.core().parameters().valueTreeState().getParameter ("Mute1")->setValueNotifyingHost (0.49f);
    set (1, "Solo", 1.0f);
    c0.currentX = 12.5f;
    c0.currentY = 101.25f;
    c1.currentX = -0.5f;
    c1.currentY = 50.0f;
    sorvane::ProcessorCoreTesting (processor.core()).publishScene(); // as the publishing timer does

    Bytes load;
    putString (load, "/wfs_load");
    putString (load, ",is");
    putInt (load, 1);
    putString (load, exampleLayout ("square-16.xml").getFullPathName().toStdString());
    EXPECT_EQ (receiver.next(), load);

    std::string tags = ",isf";
    for (int i = 0; i < sourceCount; ++i)
        tags += "fffii";
    tags += "i";

    Bytes render;
    putString (render, "/wfs_rend");
    putString (render, tags);
    putInt (render, 1);
    putString (render, "test");
    putFloat (render, 10.0f); // the layout's maxDistance
    for (int i = 0; i < sourceCount; ++i)
    {
        const auto& c = processor.core().parameters().sourceControls()[(size_t) i];
        putFloat (render, c.currentX);
        putFloat (render, c.currentY);
        putFloat (render, i == 0 ? -6.0f : i == 1 ? -72.0f : -3.0f);
        putInt (render, i == 0 ? 1 : 0);
        putInt (render, i == 1 ? 1 : 0);
    }
    putInt (render, receiver.port);

    const auto received = receiver.next();
    EXPECT_EQ (received.size(), sourceCount == 32 ? 840u : 240u);
    EXPECT_EQ (tags.size(), (size_t) (5 * sourceCount + 5));
    EXPECT_EQ (received, render);
    EXPECT_EQ (broadcaster.renderTypeTags(), tags);
}

// The messages as composed for the wire, byte for byte against the OSC 1.0 layout written out
// by hand: the idle message, announcements of paths around the four-byte padding, and render
// messages of scenes of several sizes, the tags built for them as the broadcaster builds them.
TEST (OscWire, ComposedMessagesAreTheOscLayoutByteForByte)
{
    struct Row
    {
        std::string what;
        std::function<int (char*)> compose;
        Bytes expected;
    };
    std::vector<Row> rows;

    Bytes idle;
    putString (idle, "/wfs_idle");
    putString (idle, ",");
    rows.push_back ({ "idle", [] (char* b) { return WfsOscCodecBroadcaster::composeIdle (b); }, idle });

    for (const std::string& path : std::vector<std::string> { "", "/", "/abc", "/abcdefg", "/" + std::string (254, 'p') })
    {
        Bytes load;
        putString (load, "/wfs_load");
        putString (load, ",is");
        putInt (load, 1);
        putString (load, path);
        rows.push_back ({ "load of " + std::to_string (path.size()) + " bytes",
                          [path] (char* b) { return WfsOscCodecBroadcaster::composeLoad (b, path.c_str()); }, load });
    }

    for (const int sources : { 0, 1, 3, 32 })
    {
        SceneSnapshot scene;
        scene.areaWidth = 12.5f;
        for (int i = 0; i < sources; ++i)
            scene.sources.push_back ({ (float) i * 3.25f, 100.0f - (float) i, -3.0f - (float) i, i % 2 == 1, i % 3 == 2 });

        Bytes render;
        std::string tags = ",isf";
        for (int i = 0; i < sources; ++i)
            tags += "fffii";
        tags += "i";
        putString (render, "/wfs_rend");
        putString (render, tags);
        putInt (render, 1);
        putString (render, "test");
        putFloat (render, scene.areaWidth);
        for (const auto& c : scene.sources)
        {
            putFloat (render, c.x);
            putFloat (render, c.y);
            putFloat (render, c.gainDb);
            putInt (render, c.mute ? 1 : 0);
            putInt (render, c.solo ? 1 : 0);
        }
        putInt (render, 4003);
        rows.push_back ({ "render of " + std::to_string (sources) + " sources",
                          [scene, sources] (char* b) {
                              char built[256];
                              WfsOscCodecBroadcaster::buildTypeTags (built, sources);
                              return WfsOscCodecBroadcaster::composeRender (b, built, scene, 4003);
                          },
                          render });
    }

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<char> buffer (WfsOscCodecBroadcaster::bufferSize, '\x55');
        const auto length = row.compose (buffer.data());
        ASSERT_EQ ((size_t) length, row.expected.size());
        EXPECT_EQ (Bytes (buffer.begin(), buffer.begin() + length), row.expected);
    }
}

TEST_F (Osc, LoadMessageLengths)
{
    struct Row
    {
        size_t pathLength;
        size_t expectedLength;
    };

    char buffer[WfsOscCodecBroadcaster::bufferSize];

    for (const auto& row : { Row { 1, 24 }, Row { 3, 24 }, Row { 4, 28 }, Row { 255, 276 }, Row { 300, 276 } })
    {
        SCOPED_TRACE (row.pathLength);
        WfsOscCodecBroadcaster b;
        const auto path = "/" + std::string (row.pathLength - 1, 'p');
        b.announceLayout (path);

        const auto pending = b.pendingAnnouncement();
        EXPECT_EQ (pending.size(), std::min<size_t> (row.pathLength, 255));
        EXPECT_EQ ((size_t) WfsOscCodecBroadcaster::composeLoad (buffer, pending.c_str()), row.expectedLength);
        EXPECT_EQ (std::string (buffer + 20), path.substr (0, 255));
    }
}

TEST_F (Osc, SequencesAroundLayoutLoads)
{
    Receiver receiver;
    auto& broadcaster = switchOn (receiver.port);

    EXPECT_EQ (Receiver::address (receiver.next()), "/wfs_idle");
    EXPECT_EQ (Receiver::address (receiver.next()), "/wfs_idle");

    // A load: one announcement of its path, then the sources.
    const auto copy = juce::File::createTempFile (".xml");
    exampleLayout ("square-16.xml").copyFileTo (copy);
    load (copy);
    copy.deleteFile();
    std::vector<Bytes> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back (receiver.next());
    EXPECT_EQ (std::count_if (seen.begin(), seen.end(), [] (const Bytes& d) { return Receiver::address (d) == "/wfs_load"; }), 1);
    EXPECT_EQ (Receiver::address (seen.back()), "/wfs_rend");

    // Two announcements within one cycle, as two quick loads make them: one datagram, with the
    // newer path. They are made here the way a load makes them, right after a datagram went
    // out, so that both surely fall into the sender's pause however long a load takes.
    receiver.next();
    broadcaster.announceLayout (copy.getFullPathName());
    broadcaster.announceLayout (exampleLayout ("square-16.xml").getFullPathName());

    seen.clear();
    for (int i = 0; i < 6; ++i)
        seen.push_back (receiver.next());

    int loads = 0;
    for (const auto& d : seen)
        if (Receiver::address (d) == "/wfs_load")
        {
            ++loads;
            EXPECT_EQ (std::string ((const char*) d.data() + 20), exampleLayout ("square-16.xml").getFullPathName().toStdString());
        }
    EXPECT_EQ (loads, 1);
    EXPECT_EQ (Receiver::address (seen.back()), "/wfs_rend");

    // A later load while running: exactly one more announcement, then renders again. The
    // sender goes on rendering the old layout while the load builds the new one, which takes
    // several cycles on a busy machine or under a sanitizer: what it sent meanwhile is read
    // first, up to the announcement, then two more.
    load (exampleLayout ("default-192.xml"));
    seen.clear();
    for (int i = 0; i < 50 && (seen.empty() || Receiver::address (seen.back()) != "/wfs_load"); ++i)
        seen.push_back (receiver.next());
    for (int i = 0; i < 2; ++i)
        seen.push_back (receiver.next());
    loads = 0;
    for (const auto& d : seen)
        loads += Receiver::address (d) == "/wfs_load" ? 1 : 0;
    EXPECT_EQ (loads, 1);
    EXPECT_EQ (Receiver::address (seen.back()), "/wfs_rend");
    EXPECT_TRUE (broadcaster.isRunning());
}

TEST_F (Osc, AttachedAtActivationSendsNoLoadMessage)
{
    load (exampleLayout ("square-16.xml"));
    Receiver receiver;
    switchOn (receiver.port);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (Receiver::address (receiver.next()), "/wfs_rend");
}

TEST_F (Osc, UnreachableDestinationsKeepTheThreadAliveAndSendNothing)
{
    Receiver receiver;

    for (const auto& [port, address] :
         { std::pair<int, juce::String> { 0, "127.0.0.1" }, std::pair<int, juce::String> { receiver.port, "no-such-host.invalid" },
           std::pair<int, juce::String> { receiver.port, "" } })
    {
        SCOPED_TRACE (address + ":" + juce::String (port));
        auto& broadcaster = switchOn (port, address);
        juce::Thread::sleep (350);
        EXPECT_TRUE (broadcaster.isRunning());
        EXPECT_TRUE (receiver.next (50).empty());
        processor.core().stopOsc();
    }
}

TEST_F (Osc, StoppingWakesTheSenderFromItsPause)
{
    // Each way the sender is stopped, while its thread waits out the pause after a datagram:
    // the call returns at once, not when the 100 ms pause would have ended, and nothing is
    // sent after it. The bound leaves room for a busy machine; each way gets three tries, and
    // a try is stopped just after a datagram arrived, so the old sleep would have taken over
    // 90 ms in every one.
    using Clock = std::chrono::steady_clock;
    struct Row
    {
        const char* how;
        std::function<void (Osc&, std::unique_ptr<WfsOscCodecBroadcaster>&)> stop;
    };
    for (const auto& row : { Row { "the processor switches OSC off", [] (Osc&t, auto&) { t.processor.core().stopOsc(); } },
                             Row { "stop", [] (Osc&, auto&b) { b->stop(); } }, Row { "destruction", [] (Osc&, auto&b) { b.reset(); } } })
    {
        SCOPED_TRACE (row.how);
        auto fastest = Clock::duration::max();
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            Receiver receiver;
            std::unique_ptr<WfsOscCodecBroadcaster> own;
            if (row.how == std::string ("the processor switches OSC off"))
                switchOn (receiver.port);
            else
            {
                own = std::make_unique<WfsOscCodecBroadcaster>();
                own->connect (receiver.port, "127.0.0.1");
            }
            ASSERT_FALSE (receiver.next().empty());

            const auto start = Clock::now();
            row.stop (*this, own);
            fastest = std::min (fastest, Clock::now() - start);

            EXPECT_FALSE (own != nullptr && own->isRunning());
            EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).oscSender(), nullptr);
            receiver.next (20); // a datagram already in flight
            EXPECT_TRUE (receiver.next (250).empty());
        }
        const auto fastestMs = std::chrono::duration<double, std::milli> (fastest).count();
        EXPECT_LT (fastestMs, 50.0) << "ms";
    }
}

TEST_F (Osc, DestroyingTheProcessorWhileTheSenderRuns)
{
    // Run under ThreadSanitizer in the test command: the sender reads the published scene under
    // its lock until the processor detaches it, and stops before the scene is destroyed.
    Receiver receiver;
    {
        auto processorOnHeap = std::make_unique<TestProcessor>();
        prepareLikeAHost (*processorOnHeap, 48000.0, 512);
        loadQuietly (*processorOnHeap, exampleLayout ("square-16.xml"));

        processorOnHeap->core().startOsc (receiver.port, "127.0.0.1");
        EXPECT_EQ (Receiver::address (receiver.next()), "/wfs_rend");
    }
    receiver.next (50);
    EXPECT_TRUE (receiver.next (300).empty());
}

TEST_F (Osc, ARealOscReceiverParsesEveryMessage)
{
    // oscdump, from liblo, listening on a loopback port of its own.
    Receiver portFinder;
    const auto port = portFinder.port;
    portFinder.socket.shutdown();

    juce::ChildProcess oscdump;
    if (! oscdump.start (juce::StringArray { "oscdump", "-L", juce::String (port) }, juce::ChildProcess::wantStdOut))
        GTEST_SKIP() << "oscdump (Debian package liblo-tools) is not installed";
    juce::Thread::sleep (300);

    set (0, "Gain", -6.0f);
    auto& broadcaster = switchOn (port);
    juce::Thread::sleep (250);
    load (exampleLayout ("square-16.xml"));
    juce::Thread::sleep (450);
    broadcaster.stop();
    processor.core().stopOsc();
    juce::Thread::sleep (100);
    oscdump.kill();

    juce::StringArray lines;
    lines.addLines (oscdump.readAllProcessOutput());

    auto find = [&] (const juce::String& address) {
        for (const auto& line : lines)
            if (line.fromFirstOccurrenceOf (" ", false, false).startsWith (address + " "))
                return line.fromFirstOccurrenceOf (" ", false, false);
        return juce::String();
    };

    EXPECT_EQ (find ("/wfs_idle"), "/wfs_idle ") << lines.joinIntoString ("\n");
    EXPECT_EQ (find ("/wfs_load"), "/wfs_load is 1 \"" + exampleLayout ("square-16.xml").getFullPathName() + "\"")
        << lines.joinIntoString ("\n");

    const auto render = find ("/wfs_rend");
    juce::String tags = "isf";
    for (int i = 0; i < sourceCount; ++i)
        tags << "fffii";
    tags << "i";
    EXPECT_TRUE (render.startsWith ("/wfs_rend " + tags + " 1 \"test\" 10.000000 ")) << render;
    EXPECT_TRUE (render.contains (" -6.000000 0 0 ")) << render; // source 1: gain, mute, solo
    EXPECT_TRUE (render.endsWith (" " + juce::String (port))) << render;
}
