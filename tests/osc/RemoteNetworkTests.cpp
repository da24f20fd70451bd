/*
 * Each test opens one or more receivers on a free port, sends datagrams and then polls, because
 * what was sent shows up in the inbox and the counters some time later. Values travel from the
 * socket into a RemoteInbox, which the test drains into a map keyed by source and field. Queries
 * go the other way: values known to the inbox come back as messages to the reply port. Objects on
 * the wire count from the receiver's first object, sources in the inbox from 0, and a coordinate v
 * from -1 to 1 becomes 50 + 50 * v. Failures are read from errorText() and by probing the port
 * with a second socket.
 */
#include "osc/RemoteReceiver.h"
#include "osc/ReplyBudget.h"
#include "tests/support/RemoteOsc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The remote-control receiver on real UDP sockets, every datagram sent to 127.0.0.1: liblo as a
// client and as the asker of queries, two instances sharing one port, the allow-list, a port
// another socket holds, settings that are refused, and oscsend (liblo's tool) as a user runs it.

namespace
{
using namespace sorvane::remote;
using sorvane::RemoteField;
using namespace sorvane::test;

using Values = std::map<std::pair<int, RemoteField>, float>;

// Drains into `into` (adding to what it holds), the way the message thread will.
void drainInto (RemoteInbox& inbox, Values& into)
{
    // A later value for the same source and field overwrites the earlier one, so the map shows the
    // latest state and not how many messages came. Names go to the second callback and are
    // dropped.
    inbox.drain ([&into] (int s, RemoteField p, float v) { into[{ s, p }] = v; }, [] (int, std::string_view) {});
}

// Waits until the inbox has handed over a value for `source` and `p`; that value, or NaN.
float waitForValue (RemoteInbox& inbox, Values& drained, int source, RemoteField p)
{
    const auto key = std::make_pair (source, p);
    // The result of the wait is ignored, since the lookup below decides. Values for other keys
    // that arrive meanwhile stay in the caller's map, so a test can wait for the last thing it
    // sent and then check the earlier ones.
    waitFor ([&] {
        drainInto (inbox, drained);
        return drained.count (key) != 0;
    });
    // NaN is equal or near to nothing, so a timeout fails the caller's EXPECT_EQ or EXPECT_NEAR
    // and cannot pass for a real value.
    return drained.count (key) != 0 ? drained[key] : std::numeric_limits<float>::quiet_NaN();
}

// Owns the liblo address. Copying is deleted because two copies would free the same address.
struct Client
{
    lo_address address;
    explicit Client (int port)
        : address (lo_address_new ("127.0.0.1", std::to_string (port).c_str()))
    {}
    ~Client() { lo_address_free (address); }
    Client (const Client&) = delete;
    Client& operator= (const Client&) = delete;
};

RemoteSettings on (int port, int firstObject = 1, int replyPort = 4002, const char* allow = "", const char* group = "",
                   const char* groupInterface = "")
{
    RemoteSettings s;
    s.port = port;
    s.firstObject = firstObject;
    s.replyPort = replyPort;
    s.allow = allow;
    s.group = group;
    s.groupInterface = groupInterface;
    return s;
}

// A plain UDP socket bound to `port` on every address, as another program would hold it.
struct Holder
{
    // Initialised before the constructor body runs, which binds it. No reuse option is set on it,
    // so the bind fails while another socket holds the port, even one that is willing to share.
    int fd = socket (AF_INET, SOCK_DGRAM, 0);
    bool bound = false;
    explicit Holder (int port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((std::uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_ANY);
        bound = bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0;
    }
    ~Holder() { close (fd); }
    Holder (const Holder&) = delete;
    Holder& operator= (const Holder&) = delete;
};

// The temporary Holder lives only until the end of the return statement, so its destructor closes
// the socket and the probe does not keep the port it has just tested.
bool portIsFree (int port) { return Holder (port).bound; }
} // namespace

TEST (RemoteReceiver, ALibloClientSteersASource)
{
    const auto port = freeUdpPort();
    RemoteReceiver receiver (4);
    ASSERT_TRUE (receiver.open (on (port))) << receiver.errorText();
    EXPECT_TRUE (receiver.isOpen());
    EXPECT_EQ (receiver.port(), port);
    EXPECT_EQ (receiver.errorText(), "");

    Client client (port);
    lo_send (client.address, "/adm/obj/2/xy", "ff", 0.5f, -0.5f);
    lo_send (client.address, "/adm/obj/3/gain", "d", 0.5);

    Values drained;
    // Gain is sent last, so by the time it has arrived the position is expected in the map too. A
    // linear gain of 0.5 is 20 * log10 (0.5) = -6.0206 dB, and object 3 is source 2.
    EXPECT_NEAR (waitForValue (receiver.inbox(), drained, 2, RemoteField::gain), -6.0206f, 1e-3);
    EXPECT_EQ ((drained[{ 1, RemoteField::xPos }]), 75.0f);
    EXPECT_EQ ((drained[{ 1, RemoteField::yPos }]), 25.0f);
    // Messages are counted, not values: the xy message fills two fields but counts once.
    EXPECT_EQ (receiver.counters().accepted, 2u);
    // rfind with position 0 is a starts-with test. The sender's port is picked by the system, so
    // only the address can be compared.
    EXPECT_EQ (receiver.lastSender().rfind ("127.0.0.1:", 0), 0u) << receiver.lastSender();
}

TEST (RemoteReceiver, AQueryIsAnsweredFromThePortOnTheReplyPort)
{
    const auto port = freeUdpPort();
    const auto replyPort = freeUdpPort();
    RemoteReceiver receiver (4);
    auto settings = on (port);
    settings.replyPort = replyPort;
    ASSERT_TRUE (receiver.open (settings)) << receiver.errorText();
    // Source 1 is object 2, at (25, 75) and muted. Its query answer is (25 - 50) / 50 = -0.5 and
    // (75 - 50) / 50 = 0.5. Nothing is published for object 1, which answers mute 0.
    receiver.inbox().publishCurrent (1, 25, 75, -6, 1);

    // The asker: a liblo server on the reply port, which records what it is sent.
    struct Answers
    {
        std::vector<std::string> lines;
        int from = 0;
    } answers;
    lo_server asker = lo_server_new_with_proto (std::to_string (replyPort).c_str(), LO_UDP, nullptr);
    ASSERT_NE (asker, nullptr);
    // Null for the path and for the types matches every message, so an unexpected answer is
    // recorded as well and breaks the comparison below.
    lo_server_add_method (
        asker, nullptr, nullptr,
        [] (const char* path, const char* types, lo_arg** argv, int argc, lo_message m, void* data) -> int {
            auto& a = *static_cast<Answers*> (data);
            std::string line = std::string (path) + " " + types;
            for (int i = 0; i < argc; ++i)
            {
                if (types[i] == LO_FLOAT)
                {
                    float f;
                    // Copied out because message arguments are only 4-byte aligned, while lo_arg
                    // is a union with 8-byte members.
                    std::memcpy (&f, argv[i], 4);
                    line += " " + std::to_string (f);
                }
                else if (types[i] == LO_INT32)
                {
                    std::int32_t n;
                    std::memcpy (&n, argv[i], 4);
                    line += " " + std::to_string (n);
                }
            }
            a.lines.push_back (line);
            // Kept to check that answers leave from the receiver's own listening port and not from
            // one picked for sending.
            a.from = std::atoi (lo_address_get_port (lo_message_get_source (m)));
            return 0;
        },
        &answers);

    Client client (port);
    lo_send (client.address, "/adm/obj/2/xy", "");
    // The pattern matches objects 1 and 2, so this one query brings two answers. With the xy
    // answer that makes the three waited for.
    lo_send (client.address, "/adm/obj/[12]/mute", "");
    waitFor ([&] {
        lo_server_recv_noblock (asker, 10);
        return answers.lines.size() >= 3;
    });
    lo_server_free (asker);

    const std::vector<std::string> expected {
        "/adm/obj/2/xy ff -0.500000 0.500000",
        "/adm/obj/1/mute i 0",
        "/adm/obj/2/mute i 1",
    };
    EXPECT_EQ (answers.lines, expected);
    EXPECT_EQ (answers.from, port);
    EXPECT_EQ (receiver.counters().replies, 3u);
}

TEST (RemoteReceiver, TwoInstancesShareOnePortEachWithItsObjects)
{
    const auto port = freeUdpPort();
    // With 32 sources each, the first instance covers objects 1 to 32 and the second 33 to 64.
    RemoteReceiver low (32), high (32);
    ASSERT_TRUE (low.open (on (port, 1))) << low.errorText();
    ASSERT_TRUE (high.open (on (port, 33))) << high.errorText();

    Client client (port);
    lo_send (client.address, "/adm/obj/3/x", "f", -1.0f);
    lo_send (client.address, "/adm/obj/40/x", "f", 1.0f);
    // The pattern straddles the border: object 32 is source 31 of the low instance, object 33 is
    // source 0 of the high one. A gain of 1 is 0 dB.
    lo_send (client.address, "/adm/obj/{32,33}/gain", "i", 1);
    lo_send (client.address, "/adm/obj/65/gain", "i", 1);

    Values fromLow, fromHigh;
    EXPECT_EQ (waitForValue (low.inbox(), fromLow, 31, RemoteField::gain), 0.0f);
    EXPECT_EQ (waitForValue (high.inbox(), fromHigh, 0, RemoteField::gain), 0.0f);
    // Only object 65 may raise this count. Object 40 is not one of low's either, but it belongs to
    // the other instance and must not be counted here.
    waitFor ([&] { return low.counters().ignoredFor (Ignored::noSuchObject) == 1; });
    drainInto (low.inbox(), fromLow);
    drainInto (high.inbox(), fromHigh);
    // The whole map is compared, so a value meant for the other instance would fail the test too.
    EXPECT_EQ (fromLow, (Values { { { 2, RemoteField::xPos }, 0.0f }, { { 31, RemoteField::gain }, 0.0f } }));
    EXPECT_EQ (fromHigh, (Values { { { 7, RemoteField::xPos }, 100.0f }, { { 0, RemoteField::gain }, 0.0f } }));
    // Object 65 is neither's: both count it.
    EXPECT_EQ (low.counters().ignoredFor (Ignored::noSuchObject), 1u);
    EXPECT_EQ (high.counters().ignoredFor (Ignored::noSuchObject), 1u);

    // One closes; the other keeps the port.
    low.close();
    EXPECT_FALSE (low.isOpen());
    lo_send (client.address, "/adm/obj/34/y", "f", 1.0f);
    // A fresh map, so that a value drained earlier cannot satisfy the wait.
    Values later;
    EXPECT_EQ (waitForValue (high.inbox(), later, 1, RemoteField::yPos), 100.0f);
    EXPECT_FALSE (portIsFree (port));

    // With the last one closed, the port is free again.
    high.close();
    EXPECT_TRUE (portIsFree (port));
}

TEST (RemoteReceiver, TheAllowListRefusesASender)
{
    const auto port = freeUdpPort();
    RemoteReceiver receiver (4);
    auto settings = on (port);
    settings.allow = "10.9.8.7, 192.168.0.0/16";
    ASSERT_TRUE (receiver.open (settings)) << receiver.errorText();

    Client client (port);
    lo_send (client.address, "/adm/obj/1/x", "f", 1.0f);
    // Waiting for the refusal first makes the empty inbox below a result: without it, the drain
    // could simply run before the datagram was handled.
    EXPECT_TRUE (waitFor ([&] { return receiver.counters().ignoredFor (Ignored::refusedSender) == 1; }));
    Values drained;
    drainInto (receiver.inbox(), drained);
    EXPECT_TRUE (drained.empty());
    EXPECT_EQ (receiver.counters().accepted, 0u);
    // Who was refused shows.
    EXPECT_EQ (receiver.lastSender().rfind ("127.0.0.1:", 0), 0u) << receiver.lastSender();
}

TEST (RemoteReceiver, APortThatIsTakenIsReportedAndTheInstanceGoesOn)
{
    const auto port = freeUdpPort();
    Holder other (port);
    ASSERT_TRUE (other.bound);

    RemoteReceiver receiver (4);
    EXPECT_FALSE (receiver.open (on (port)));
    EXPECT_FALSE (receiver.isOpen());
    EXPECT_EQ (receiver.port(), 0);
    EXPECT_EQ (receiver.errorText(),
               "cannot listen on UDP port " + std::to_string (port) + ": another program (or socket) already uses it");

    // The inbox works on, and the port opens once it is free.
    receiver.inbox().publishCurrent (0, 10, 20, -3, 0);
    EXPECT_EQ (receiver.inbox().current (0).xPos, 10.0f);
    close (other.fd);
    // Closing the descriptor frees the port. The new, unbound socket gives Holder's destructor
    // something of its own to close; otherwise it would close a number that the receiver's socket
    // may have taken over.
    other.fd = socket (AF_INET, SOCK_DGRAM, 0);
    EXPECT_TRUE (receiver.open (on (port))) << receiver.errorText();
    EXPECT_EQ (receiver.errorText(), "");
}

TEST (RemoteReceiver, SettingsOutOfRangeAreRefusedWithAReason)
{
    const auto port = freeUdpPort();
    // Each row breaks one setting and keeps those before it valid, so the error can only come from
    // that one; the interface row therefore needs a proper group. The limit for the first object
    // follows from the 4 sources: 99996 + 3 = 99999, while 99997 would end at 100000.
    const struct
    {
        const char* what;
        RemoteSettings settings;
        const char* error;
    } rows[] = {
        { "port", on (70000), "port 70000 is out of range (1-65535)" },
        { "reply port", on (port, 1, 0), "reply port 0 is out of range (1-65535)" },
        { "first object", on (port, 0), "first object 0 is out of range (1-99996)" },
        { "last object", on (port, 99997), "first object 99997 is out of range (1-99996)" },
        { "allow-list", on (port, 1, 4002, "10.0.0.1, 300.0.0.1"), "allow-list: not an IPv4 address or network: \"300.0.0.1\"" },
        { "group", on (port, 1, 4002, "", "10.0.0.1"), "\"10.0.0.1\" is not an IPv4 multicast group (224.0.0.0 to 239.255.255.255)" },
        { "group interface", on (port, 1, 4002, "", "239.1.1.1", "eth0"), "group interface \"eth0\" is not an IPv4 address" },
    };
    for (const auto& row : rows)
    {
        RemoteReceiver receiver (4);
        EXPECT_FALSE (receiver.open (row.settings)) << row.what;
        EXPECT_FALSE (receiver.isOpen()) << row.what;
        EXPECT_EQ (receiver.errorText(), row.error) << row.what;
    }
    // A refused open must not leave a socket behind on the port.
    EXPECT_TRUE (portIsFree (port));

    // Port 0 is off: nothing to report.
    RemoteReceiver off (4);
    // open() returns true here although nothing listens, so its result means "no error"; isOpen()
    // tells whether there is a socket.
    EXPECT_TRUE (off.open (on (0)));
    EXPECT_FALSE (off.isOpen());
    EXPECT_EQ (off.errorText(), "");
}

TEST (RemoteReceiver, AGroupIsJoinedOnTheInterfaceGivenAndUnicastGoesOn)
{
    const auto port = freeUdpPort();
    RemoteReceiver receiver (4);
    auto settings = on (port);
    settings.group = "239.255.70.1";
    settings.groupInterface = "127.0.0.1"; // the loopback interface: nothing leaves the machine
    EXPECT_TRUE (receiver.open (settings)) << receiver.errorText();
    EXPECT_TRUE (receiver.isOpen());

    // A second instance joins the same group on the same port: one membership, shared.
    RemoteReceiver second (4);
    // The first instance has objects 1 to 4, this one 5 to 8, so the message to object 1 below is
    // for the first alone.
    settings.firstObject = 5;
    EXPECT_TRUE (second.open (settings)) << second.errorText();

    Client client (port);
    lo_send (client.address, "/adm/obj/1/x", "f", 0.0f);
    Values drained;
    EXPECT_EQ (waitForValue (receiver.inbox(), drained, 0, RemoteField::xPos), 50.0f);
}

TEST (RemoteReceiver, ReopeningMovesToTheNewPortAndStartsCountingAgain)
{
    const auto first = freeUdpPort();
    RemoteReceiver receiver (4);
    ASSERT_TRUE (receiver.open (on (first)));
    Client client (first);
    lo_send (client.address, "/adm/obj/1/x", "f", 0.0f);
    // The count must have reached 1 before reopening, or the zero checked afterwards would prove
    // nothing.
    EXPECT_TRUE (waitFor ([&] { return receiver.counters().accepted == 1; }));

    const auto second = freeUdpPort();
    ASSERT_TRUE (receiver.open (on (second)));
    EXPECT_EQ (receiver.port(), second);
    EXPECT_EQ (receiver.counters().accepted, 0u);
    EXPECT_EQ (receiver.lastSender(), "");
    EXPECT_TRUE (portIsFree (first));

    receiver.close();
    EXPECT_TRUE (portIsFree (second));
}

TEST (RemoteReceiver, QueryAnswersAreRateLimited)
{
    const auto port = freeUdpPort();
    RemoteReceiver receiver (64);
    auto settings = on (port);
    settings.replyPort = freeUdpPort(); // nobody listens there
    ASSERT_TRUE (receiver.open (settings));

    // 100 small queries ask for 6400 answers.
    const auto start = std::chrono::steady_clock::now();
    const auto query = noArguments ("/adm/obj/*/xy");
    for (int i = 0; i < 100; ++i)
        sendTo (port, query);
    ASSERT_TRUE (waitFor ([&] { return receiver.counters().accepted == 100; }));
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    // One asker: its own budget is what it gets.
    const auto c = receiver.counters();
    // Each answer asked for is either sent or counted as dropped, 100 * 64 in all.
    EXPECT_EQ (c.replies + c.repliesDropped, 6400u);
    // The bound is one full budget at the start plus one more for each second that passed, with 1
    // for rounding. After half a second that is 1.5 budgets + 1. The time is taken after the wait,
    // so it covers all the sending.
    EXPECT_LE ((double) c.replies, ReplyBudget::perAsker.answers * (1.0 + seconds) + 1.0);
    EXPECT_GT (c.repliesDropped, 0u);
}

// Four instances of 64 sources on one port, every source named with 128 bytes: the smallest
// query for every name (16 bytes) asks for 256 answers of 156 bytes. The asker gets its budget's
// worth, 24 KiB at most (1536 bytes per byte asked), and another asker is still answered.
TEST (RemoteReceiver, TheAnswersToOneDatagramStayWithinTheAskersBudget)
{
    const auto port = freeUdpPort(), replyPort = freeUdpPort();
    std::vector<std::unique_ptr<RemoteReceiver>> receivers;
    for (int i = 0; i < 4; ++i)
    {
        receivers.push_back (std::make_unique<RemoteReceiver> (sorvane::maxSources));
        // The first objects are 1, 65, 129 and 193, so the four instances cover 1 to 256 without a
        // gap or overlap.
        ASSERT_TRUE (receivers.back()->open (on (port, 1 + 64 * i, replyPort))) << receivers.back()->errorText();
    }
    const std::string name (RemoteInbox::maxNameBytes, 'n');
    for (int object = 1; object <= 256; ++object)
        sendTo (port, text (("/adm/obj/" + std::to_string (object) + "/name").c_str(), name.c_str()));
    // Each name is accepted by the one instance that has the object, so the counts add up to 256.
    // The query must wait for this, as answers with shorter names would be smaller.
    ASSERT_TRUE (waitFor ([&] {
        std::uint64_t accepted = 0;
        for (const auto& r : receivers)
            accepted += r->counters().accepted;
        return accepted == 256;
    }));

    // Both listeners use the same port on different loopback addresses, which makes them two
    // askers. They are open before the query goes out, since UDP keeps nothing for a socket that
    // comes later.
    UdpListener asker (replyPort), other (replyPort, loopback + 1);
    const auto query = bareQuery ("/adm/obj/*/name");
    // 15 characters and the terminating zero, with no type tags.
    ASSERT_EQ (query.size(), 16u);
    sendTo (port, query);
    asker.readUntilQuiet (std::chrono::milliseconds (300));
    EXPECT_LE ((double) asker.bytes, ReplyBudget::perAsker.bytes);
    EXPECT_LE ((double) asker.bytes / (double) query.size(), 1536.0);
    // All 256 answers would take 39936 bytes. A budget of 24576 bytes has room for 157 of 156
    // bytes each, so 100 leaves a margin.
    EXPECT_GE (asker.datagrams, 100u); // it is answered, as far as its budget goes

    sendTo (port, bareQuery ("/adm/obj/200/name"), loopback + 1);
    other.readUntilQuiet (std::chrono::milliseconds (300));
    EXPECT_EQ (other.datagrams, 1u);
}

TEST (RemoteReceiver, OscsendSteersASourceAndOscdumpHearsTheAnswerAsAUserWould)
{
    if (! installed ("oscsend") || ! installed ("oscdump"))
        GTEST_SKIP() << "oscsend and oscdump (Debian package liblo-tools) are not installed";

    const auto port = freeUdpPort();
    const auto replyPort = freeUdpPort();
    RemoteReceiver receiver (4);
    ASSERT_TRUE (receiver.open (on (port, 1, replyPort))) << receiver.errorText();
    // True only if the tool starts and exits with 0 within five seconds.
    const auto oscsend = [port] (std::vector<std::string> message) {
        std::vector<std::string> arguments { "oscsend", "127.0.0.1", std::to_string (port) };
        arguments.insert (arguments.end(), message.begin(), message.end());
        Child child;
        return child.start (arguments) && child.wait (std::chrono::milliseconds (5000)) == 0;
    };

    const std::vector<std::vector<std::string>> commands {
        { "/adm/obj/1/aed", "fff", "90", "0", "1" },
        { "/adm/obj/2/gain", "d", "0.5" },
        { "/adm/obj/[3-4]/mute", "T" },
    };
    for (const auto& c : commands)
        EXPECT_TRUE (oscsend (c)) << c[0];

    Values drained;
    EXPECT_EQ (waitForValue (receiver.inbox(), drained, 3, RemoteField::mute), 1.0f);
    // Five values in all: x and y from the aed message, one gain and two mutes.
    waitFor ([&] {
        drainInto (receiver.inbox(), drained);
        return drained.size() == 5;
    });
    const Values expected {
        { { 0, RemoteField::xPos }, 0.0f }, { { 0, RemoteField::yPos }, 50.0f }, { { 1, RemoteField::gain }, 20.0f * std::log10 (0.5f) },
        { { 2, RemoteField::mute }, 1.0f }, { { 3, RemoteField::mute }, 1.0f },
    };
    // The size must be checked before the loop, because drained[key] inserts 0 for a missing key,
    // and 0 is just what is expected for the first source's x.
    ASSERT_EQ (drained.size(), expected.size());
    for (const auto& [key, value] : expected)
        EXPECT_NEAR (drained[key], value, 1e-4) << key.first;

    // A query with no type tags, as oscsend writes an address alone; oscdump on the reply port
    // prints the answer.
    Child oscdump;
    ASSERT_TRUE (oscdump.start ({ "oscdump", "-L", std::to_string (replyPort) }));
    // Reading for 300 ms gives oscdump time to bind its port; an answer sent before that would be
    // lost.
    oscdump.output (std::chrono::milliseconds (300)); // listening
    EXPECT_TRUE (oscsend ({ "/adm/obj/1/xy" }));
    std::string answer;
    waitFor ([&] {
        answer = oscdump.output (std::chrono::milliseconds (50));
        return answer.find ('\n') != std::string::npos;
    });
    // Nothing was published to this inbox, so the answer reflects the aed message sent above:
    // azimuth 90 at distance 1 is x = 0 and y = 50, which is -1 and 0 on the wire.
    EXPECT_NE (answer.find (" /adm/obj/1/xy ff -1.000000 0.000000"), std::string::npos) << answer;
}
