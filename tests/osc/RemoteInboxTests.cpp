#include "osc/RemoteInbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The remote-control inbox: the latest value per source and parameter wins, nothing grows,
// "now" is pending-else-published, names are cut at a character, and a consumer draining while
// the producer posts never sees half a position.

using sorvane::bitOf;
using sorvane::RemoteField;
using sorvane::remote::RemoteInbox;
using sorvane::remote::SourceValues;

namespace
{
struct Drained
{
    std::map<std::pair<int, RemoteField>, float> values;
    std::map<int, std::string> names;
    int handed = 0;
};

Drained drainAll (RemoteInbox& inbox)
{
    Drained d;
    d.handed = inbox.drain (
        [&d] (int s, RemoteField p, float v) {
            d.values[{ s, p }] = v;
        },
        [&d] (int s, std::string_view name) { d.names[s] = std::string (name); });
    return d;
}

SourceValues values (float x, float y, float gain, float mute)
{
    SourceValues v;
    v.xPos = x;
    v.yPos = y;
    v.gainDb = gain;
    v.mute = mute;
    return v;
}

constexpr unsigned everything = 0b1111;
} // namespace

TEST (RemoteInbox, TheLatestValueOfEachParameterWinsAndIsHandedOnce)
{
    RemoteInbox inbox (4);
    inbox.post (1, bitOf (RemoteField::xPos), values (10, 0, 0, 0));
    inbox.post (1, bitOf (RemoteField::xPos), values (20, 0, 0, 0));
    inbox.post (1, bitOf (RemoteField::gain), values (0, 0, -6, 0));
    inbox.post (3, bitOf (RemoteField::yPos) | bitOf (RemoteField::mute), values (0, 80, 0, 1));
    inbox.postName (2, "Cello");
    inbox.postName (2, "Viola");

    const auto first = drainAll (inbox);
    const std::map<std::pair<int, RemoteField>, float> expected {
        { { 1, RemoteField::xPos }, 20.0f },
        { { 1, RemoteField::gain }, -6.0f },
        { { 3, RemoteField::yPos }, 80.0f },
        { { 3, RemoteField::mute }, 1.0f },
    };
    EXPECT_EQ (first.values, expected);
    EXPECT_EQ (first.names, (std::map<int, std::string> { { 2, "Viola" } }));
    EXPECT_EQ (first.handed, 5);

    const auto second = drainAll (inbox);
    EXPECT_TRUE (second.values.empty());
    EXPECT_TRUE (second.names.empty());
    EXPECT_EQ (second.handed, 0);
}

TEST (RemoteInbox, AFloodCoalescesIntoOneValuePerSlot)
{
    RemoteInbox inbox (8);
    for (int i = 0; i < 100000; ++i)
    {
        inbox.post (i % 8, everything, values ((float) i, (float) -i, (float) (i % 72) - 72.0f, (float) (i % 2)));
        inbox.postName (i % 8, "n" + std::to_string (i));
    }
    const auto d = drainAll (inbox);
    EXPECT_EQ (d.handed, 8 * 5);
    for (int s = 0; s < 8; ++s)
    {
        const auto last = 100000 - 8 + s;
        EXPECT_EQ (d.values.at ({ s, RemoteField::xPos }), (float) last);
        EXPECT_EQ (d.values.at ({ s, RemoteField::yPos }), (float) -last);
        EXPECT_EQ (d.names.at (s), "n" + std::to_string (last));
    }
}

TEST (RemoteInbox, NowIsWhatWasPostedAndNotDrainedElseWhatWasPublished)
{
    RemoteInbox inbox (2);
    const auto now = [&inbox] { return inbox.current (0); };

    // Fresh: the centre, 0 dB, unmuted.
    EXPECT_EQ (now().xPos, 50.0f);
    EXPECT_EQ (now().gainDb, 0.0f);

    inbox.publishCurrent (0, 10, 20, -3, 0);
    EXPECT_EQ (now().xPos, 10.0f);
    EXPECT_EQ (now().yPos, 20.0f);
    EXPECT_EQ (now().gainDb, -3.0f);

    // Posted X wins over the published X until it is drained; Y is still the published one.
    inbox.post (0, bitOf (RemoteField::xPos), values (70, 0, 0, 0));
    inbox.publishCurrent (0, 11, 21, -4, 1);
    EXPECT_EQ (now().xPos, 70.0f);
    EXPECT_EQ (now().yPos, 21.0f);
    EXPECT_EQ (now().mute, 1.0f);

    // A drain publishes what it hands over, so "now" does not fall back to the older value in
    // the moment before the consumer publishes the parameters again.
    drainAll (inbox);
    EXPECT_EQ (now().xPos, 70.0f);

    // From then on the consumer's publication is "now" again.
    inbox.publishCurrent (0, 33, 21, -4, 1);
    EXPECT_EQ (now().xPos, 33.0f);

    // Source 1 was never touched.
    EXPECT_EQ (inbox.current (1).xPos, 50.0f);
}

TEST (RemoteInbox, NamesAreCutAtACharacterBoundary)
{
    const std::string e (u8"\u00e9");        // 2 bytes
    const std::string euro (u8"\u20ac");     // 3 bytes
    const std::string note (u8"\U0001D11E"); // 4 bytes
    const struct
    {
        std::string posted, kept;
    } rows[] = {
        { "Violin", "Violin" },
        { "", "" },
        { std::string (63, 'a') + e, std::string (63, 'a') + e },
        { std::string (127, 'a') + e, std::string (127, 'a') }, // the 2-byte character would end at 129
        { std::string (126, 'a') + e, std::string (126, 'a') + e },
        // The longest name ADM-OSC allows, 128 bytes, and cuts beyond it.
        { std::string (128, 'a'), std::string (128, 'a') },
        { std::string (200, 'a'), std::string (128, 'a') },
        { std::string (126, 'a') + euro, std::string (126, 'a') },
        { std::string (125, 'a') + euro, std::string (125, 'a') + euro },
        { std::string (125, 'a') + note, std::string (125, 'a') },
        { std::string (124, 'a') + note + e, std::string (124, 'a') + note },
    };
    for (const auto& row : rows)
    {
        RemoteInbox inbox (1);
        inbox.postName (0, row.posted);
        char last[RemoteInbox::maxNameBytes + 1];
        inbox.lastName (0, last);
        EXPECT_EQ (std::string (last), row.kept) << row.posted;
        const auto d = drainAll (inbox);
        EXPECT_EQ (d.names.at (0), row.kept) << row.posted;
        // The name stays after the drain, for queries.
        inbox.lastName (0, last);
        EXPECT_EQ (std::string (last), row.kept) << row.posted;
    }
}

TEST (RemoteInbox, SourcesOutsideTheInboxAreIgnored)
{
    const struct
    {
        int asked, kept;
    } sizes[] = { { 0, 1 }, { -5, 1 }, { 8, 8 }, { 64, 64 }, { 1000, sorvane::maxSources } };
    for (const auto& size : sizes)
        EXPECT_EQ (RemoteInbox (size.asked).sourceCount(), size.kept) << size.asked;

    RemoteInbox inbox (2);
    for (const auto s : { -1, 2, 1000 })
    {
        inbox.post (s, everything, values (1, 2, 3, 1));
        inbox.postName (s, "x");
        inbox.publishCurrent (s, 1, 2, 3, 1);
        EXPECT_EQ (inbox.current (s).xPos, 50.0f) << s;
    }
    EXPECT_EQ (drainAll (inbox).handed, 0);
}

// The producer posts x = y = i, over and over, to a few sources while the consumer drains: no
// drain may hand over an x and a y of one source from two different posts, and once the
// producer stops, the last post is what the consumer ends with.
TEST (RemoteInboxThreads, AConsumerNeverSeesHalfAPositionAndEndsWithTheLastOne)
{
    constexpr int sources = 4;
    constexpr int posts = 200000;
    RemoteInbox inbox (sources);
    std::atomic<bool> producing { true };

    std::thread producer ([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        for (int i = 1; i <= posts && std::chrono::steady_clock::now() < end; ++i)
            inbox.post (i % sources, bitOf (RemoteField::xPos) | bitOf (RemoteField::yPos), values ((float) i, (float) i, 0, 0));
        producing.store (false);
    });

    float x[sources] {}, y[sources] {};
    int torn = 0, drains = 0;
    const auto take = [&] {
        std::map<int, float> xs, ys;
        inbox.drain ([&] (int s, RemoteField p, float v) { (p == RemoteField::xPos ? xs : ys)[s] = v; }, [] (int, std::string_view) {});
        for (const auto& [s, v] : xs)
        {
            torn += ys.count (s) == 0 || ys[s] != v ? 1 : 0;
            x[s] = v;
        }
        for (const auto& [s, v] : ys)
            y[s] = v;
        ++drains;
    };
    while (producing.load())
        take();
    producer.join();
    take();

    EXPECT_EQ (torn, 0);
    EXPECT_GT (drains, 1);
    for (int s = 0; s < sources; ++s)
    {
        const auto last = (float) (posts - (posts - s) % sources);
        EXPECT_EQ (x[s], last) << s;
        EXPECT_EQ (y[s], last) << s;
        EXPECT_EQ (inbox.current (s).xPos, last) << s;
    }
}
