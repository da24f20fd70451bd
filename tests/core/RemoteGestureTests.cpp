// Values from outside reach the host the way a fader on a control surface does: one gesture per
// movement, the parameter set at every value, the host told at a bounded rate with the last
// value always among what it hears.

#include "core/RemoteGestures.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using sorvane::RemoteGestures;

// What a host records: every change with its value, and the gestures.
struct Recorder : juce::AudioProcessorListener
{
    struct Change
    {
        int index;
        float value;
    };
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { changes.push_back ({ index, value }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }
    std::vector<Change> changes;
    std::vector<int> begun, ended;
};

struct RemoteGestureTest : ::testing::Test
{
    RemoteGestureTest() { processor.addListener (&host); }
    ~RemoteGestureTest() override { processor.removeListener (&host); }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.core().parameters().valueTreeState().getParameter (id); }
    float plain (const char* id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }

    TestProcessor processor;
    Recorder host;
};
} // namespace

TEST_F (RemoteGestureTest, ABusyStreamIsOneGestureToldAtTheBoundedRateEndingWithItsLastValue)
{
    RemoteGestures gestures;
    auto& x = parameter ("XPos0");
    const auto index = x.getParameterIndex();

    // A tracker sending 200 values a second for two seconds, drained every 10 ms.
    std::uint32_t now = 1000;
    float last = 0.0f;
    for (int i = 0; i < 400; ++i, now += 5)
    {
        last = 10.0f + 0.2f * (float) i;
        gestures.set (x, last, now);
        // The renderer follows every value at once, whatever the host is told.
        ASSERT_FLOAT_EQ (plain ("XPos0"), last);
        if (i % 2 == 1)
            gestures.tick (now);
    }
    EXPECT_EQ (host.begun, std::vector<int> ({ index }));
    EXPECT_TRUE (host.ended.empty()) << "the gesture lasts while the stream does";

    // Two seconds at 25 a second, and the first value at once.
    const auto told = host.changes.size();
    EXPECT_GE (told, 45u);
    EXPECT_LE (told, 2u * RemoteGestures::notificationsPerSecond + 1u);

    // Quiet: the last value is told, then the gesture ends.
    gestures.tick (now + RemoteGestures::quietMilliseconds - 10);
    EXPECT_TRUE (host.ended.empty());
    gestures.tick (now + RemoteGestures::quietMilliseconds);
    EXPECT_EQ (host.ended, std::vector<int> ({ index }));
    ASSERT_FALSE (host.changes.empty());
    EXPECT_NEAR (x.convertFrom0to1 (host.changes.back().value), last, 1e-3);
    for (const auto& c : host.changes)
        EXPECT_EQ (c.index, index);
    EXPECT_FALSE (gestures.anyOpen());

    // The next movement is a gesture of its own.
    gestures.set (x, 50.0f, now + 1000);
    EXPECT_EQ (host.begun.size(), 2u);
    EXPECT_NEAR (x.convertFrom0to1 (host.changes.back().value), 50.0f, 1e-3);
}

TEST_F (RemoteGestureTest, EachParameterHasItsOwnGestureAndEndingAllTellsWhatWasHeldBack)
{
    RemoteGestures gestures;
    auto& x = parameter ("XPos0");
    auto& gain = parameter ("Gain1");
    gestures.set (x, 20.0f, 0);
    gestures.set (gain, -6.0f, 0);
    gestures.set (x, 30.0f, 5); // held back: within the interval
    EXPECT_EQ (host.begun.size(), 2u);
    EXPECT_EQ (host.changes.size(), 2u);
    EXPECT_FLOAT_EQ (plain ("XPos0"), 30.0f);

    // Closing the remote control (or the processor going) tells the held value and ends both.
    gestures.endAll();
    EXPECT_EQ (host.ended.size(), 2u);
    ASSERT_EQ (host.changes.size(), 3u);
    EXPECT_EQ (host.changes.back().index, x.getParameterIndex());
    EXPECT_NEAR (x.convertFrom0to1 (host.changes.back().value), 30.0f, 1e-3);
}

TEST_F (RemoteGestureTest, AValueTheWindowSetMeanwhileIsNotOverwrittenInTheHostsEars)
{
    RemoteGestures gestures;
    auto& x = parameter ("XPos0");
    gestures.set (x, 20.0f, 0);
    gestures.set (x, 25.0f, 10); // held back
    // The window moves it (and tells the host itself) before the remote's value is told.
    x.setValueNotifyingHost (x.convertTo0to1 (70.0f));
    gestures.tick (RemoteGestures::quietMilliseconds + 10);
    EXPECT_NEAR (x.convertFrom0to1 (host.changes.back().value), 70.0f, 1e-3);
    EXPECT_FLOAT_EQ (plain ("XPos0"), 70.0f);
}
