// A follower inside a processor, on a clock the test drives: the master's steps reach it when
// the test says they arrive, its audio clock is tied to a wall clock the test keeps, and what is
// heard is read from what it renders, the position its renderer is given and the sound on its
// outputs. The time a step is heard is the follower's sample that first renders it, on that
// wall clock, against the time the master meant it for.

#include "core/HostServices.h"
#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "core/StateFormat.h"
#include "engine/Follow.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
namespace follow = sorvane::follow;
using sorvane::RemoteField;

constexpr double rate = 48000.0;
constexpr int period = 2048;

// The remote control of a follower whose steps the test hands over: each is popped once the
// wall clock (`now`) has reached its arrival.
class ScriptedRemote final : public sorvane::RemoteControl
{
public:
    bool configure (const sorvane::RemoteSetup& s) override
    {
        setup = s;
        return true;
    }
    sorvane::RemoteStatus status() const override
    {
        sorvane::RemoteStatus st;
        st.receiving = setup.port > 0;
        st.port = setup.port;
        return st;
    }
    void publishCurrent (int, float, float, float, bool) override {}
    int drain (const std::function<void (int, sorvane::RemoteField, float)>&,
               const std::function<void (int, const juce::String&)>&) override
    {
        return 0;
    }
    void pushStep (std::int64_t, double, const float*, const float*, const float*, const bool*, int) noexcept override {}
    bool popFollowStep (follow::Step& step) noexcept override
    {
        if (next >= steps.size() || follow::ticksBetween (steps[next].arrival, now) < 0)
            return false;
        step = steps[next++];
        return true;
    }

    sorvane::RemoteSetup setup;
    std::vector<follow::Step> steps; // in the order they arrive
    std::size_t next = 0;
    std::uint64_t now = 0;
};

struct ScriptedHost final : sorvane::HostServices
{
    juce::AudioProcessorEditor* createEditor (MarivoAudioProcessor&) override { return nullptr; }
    std::unique_ptr<OscSender> createOscSender() override { return nullptr; }
    std::unique_ptr<sorvane::RemoteControl> createRemoteControl (int) override
    {
        auto made = std::make_unique<ScriptedRemote>();
        remote = made.get();
        return made;
    }
    void releaseEditorResources() override {}
    void log (LogKind, const juce::String& line) override { lines.add (line); }

    ScriptedRemote* remote = nullptr;
    juce::StringArray lines;
};

std::uint64_t wallNow()
{
    return follow::tagFromUnixSeconds (std::chrono::duration<double> (std::chrono::system_clock::now().time_since_epoch()).count());
}

// A follower with a layout, following, with the given latency setting (none when empty). Its
// sample s sounds at `start` + s / rate: the test ties its clock so, block by block.
struct Follower
{
    ScriptedHost host;
    std::unique_ptr<MarivoAudioProcessor> processor;
    int block;
    std::uint64_t start;
    std::int64_t rendered = 0;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    Follower (int blockSize, const juce::String& latency, std::uint64_t startTag)
        : block (blockSize),
          start (startTag),
          buffer (192, blockSize)
    {
        processor = std::make_unique<MarivoAudioProcessor> (sorvane::plugin::variant(), host);
        prepareLikeAHost (*processor, rate, block);
        loadQuietly (*processor, exampleLayout ("square-16.xml"));
        sorvane::ProcessorCoreTesting (processor->core()).setMuteBlocks (0);
        auto& p = processor->core().parameters();
        p.setSetting (sorvane::stored::remotePort, 4001);
        p.setSetting (sorvane::stored::remoteFollow, 1);
        if (latency.isNotEmpty())
            p.setSetting (sorvane::stored::remoteFollowLatency, latency);
        // Applied here, and the message loop never runs: the remote timer, which would tie the
        // clock to the real wall clock, never fires.
        processor->core().remote().applySettings();
    }

    // One block, rendered when its first sample sounds; the clock observed after it. Noise on
    // source 1's input.
    void render (juce::Random& noise)
    {
        host.remote->now = follow::tagAfter (start, rendered, rate);
        buffer.clear();
        for (int t = 0; t < block; ++t)
            buffer.setSample (0, t, noise.nextFloat() - 0.5f);
        processor->processBlock (buffer, midi);
        rendered += block;
        sorvane::ProcessorCoreTesting (processor->core()).observeFollowerClock (follow::tagAfter (start, rendered, rate));
    }

    float x (int source) const { return processor->core().parameters().sourceControls()[(size_t) source].currentX; }

    float peak (int first, int last) const
    {
        float p = 0.0f;
        for (int c = first; c <= last; ++c)
            p = std::max (p, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
        return p;
    }
};

// A master's step k: source 1 at x = 5 + k / 10, on its clock (`clockError` samples off the
// true time), arriving 2 ms after the time it is meant for.
follow::Step masterStep (std::uint64_t masterStart, int k, std::int64_t clockError,
                         std::uint64_t sender = follow::senderOf (0x7F000001, 9000))
{
    follow::Step s;
    s.tag = follow::tagAfter (masterStart, (std::int64_t) k * period + clockError, rate);
    s.arrival = follow::tagAfter (masterStart, (std::int64_t) k * period + 96, rate);
    s.sender = sender;
    s.set (0, RemoteField::xPos, 5.0f + 0.1f * (float) k);
    s.set (0, RemoteField::yPos, 95.0f);
    s.set (0, RemoteField::gain, 0.0f);
    return s;
}

int stepOf (float x) { return (int) std::lround ((x - 5.0f) * 10.0f); }
} // namespace

// Whatever the host's block, whether the master's clock is right or half a second early or
// late, the step is heard the hold-back plus the network's least delay after the time the
// master meant it for, and less than a period more: by default the hold-back the block size
// needs (a period for 512-sample blocks, a block and a half period for 2048), and with
// "RemoteFollowLatency" the same on every node. The two clocks are independent: the follower's
// periods fall 3 ms before the earliest the latency allows, so that a step taken a period early,
// or with a hold-back short of what is asked, is heard too soon.
TEST (Following, AStepIsHeardTheHoldBackAfterItsTimeWhateverTheBlockAndTheMastersClock)
{
    struct Case
    {
        int block;
        const char* latency;
        double holdBack; // seconds
    };
    for (const auto& c :
         { Case { 512, "", 2048 / rate }, Case { 2048, "", 3072 / rate }, Case { 512, "100", 0.1 }, Case { 2048, "100", 0.1 } })
        for (const double clockError : { 0.0, -0.5, 0.5 })
        {
            SCOPED_TRACE (::testing::Message() << "blocks of " << c.block << ", latency setting '" << c.latency << "', the master's clock "
                                               << clockError << " s off");
            const auto leastDelay = 96 / rate;
            // The follower starts ten periods after the master, its periods 3 ms before the
            // lattice the latency falls on.
            const auto gap = (std::int64_t) std::llround ((c.holdBack + leastDelay - 0.003) * rate) + 10 * period;
            const auto masterStart = wallNow() + ((std::uint64_t) 10 << 32);
            Follower follower (c.block, c.latency, follow::tagAfter (masterStart, gap, rate));
            for (int k = 0; k < 200; ++k)
                follower.host.remote->steps.push_back (masterStep (masterStart, k, std::llround (clockError * rate)));

            juce::Random noise (3);
            std::vector<double> latencies;
            int lastStep = -1;
            const int blocks = 150 * period / c.block;
            for (int b = 0; b < blocks; ++b)
            {
                follower.render (noise);
                const auto x = follower.x (0);
                if (x == 50.0f) // the base position: nothing received yet
                    continue;
                const auto k = stepOf (x);
                const bool ticked = (follower.rendered - c.block) % period == 0; // a period began in this block
                // The motion step that rendered it: the last period that began in this block.
                const auto heardAt = (follower.rendered - 1) / period * period;
                if (k != lastStep && b >= 80 * period / c.block)
                    latencies.push_back ((double) (gap + heardAt - (std::int64_t) k * period) / rate);
                // One step per period, none held or skipped.
                if (ticked && b >= 80 * period / c.block)
                {
                    EXPECT_EQ (k, lastStep + 1) << "block " << b;
                }
                lastStep = k;
            }
            ASSERT_GT (latencies.size(), 40u);
            for (const auto l : latencies)
            {
                ASSERT_NEAR (l, latencies.front(), 1e-9);
                ASSERT_GE (l, c.holdBack + leastDelay - 1e-6);
                ASSERT_LT (l, c.holdBack + leastDelay + period / rate);
            }
            const auto status = follower.processor->core().remote().status();
            EXPECT_EQ (status.followLate, 0u);
            EXPECT_EQ (status.followRefused, 0u);
        }
}

// The master's mute silences the source on the follower's outputs; the follower's own solo of
// another source silences it too.
TEST (Following, TheMastersMuteAndTheFollowersOwnSoloAreHeard)
{
    const auto masterStart = wallNow() + ((std::uint64_t) 10 << 32);
    Follower follower (512, "", follow::tagAfter (masterStart, 10 * period, rate));
    for (int k = 0; k < 120; ++k)
    {
        auto step = masterStep (masterStart, k, 0);
        step.set (0, RemoteField::xPos, 50.0f);
        step.set (0, RemoteField::mute, k >= 40 && k < 80 ? 1.0f : 0.0f);
        follower.host.remote->steps.push_back (step);
    }

    juce::Random noise (5);
    const auto loudestOver = [&] (int periods) {
        float loudest = 0.0f;
        for (int b = 0; b < periods * period / 512; ++b)
        {
            follower.render (noise);
            loudest = std::max (loudest, follower.peak (0, 15));
        }
        return loudest;
    };
    // The follower's period j renders the master's step j + 8 or so (it starts ten periods
    // later, and holds a period back); its clock is tied after 15 periods.
    loudestOver (20);
    const auto sounding = loudestOver (8);
    // Muted by the master from step 40 to step 80.
    loudestOver (12);
    const auto mutedByTheMaster = loudestOver (20);
    loudestOver (20);
    const auto unmuted = loudestOver (10);
    // Source 2 soloed on the follower.
    auto* solo = follower.processor->core().parameters().valueTreeState().getParameter ("Solo1");
    solo->setValueNotifyingHost (1.0f);
    loudestOver (4);
    const auto soloedAway = loudestOver (10);

    EXPECT_GT (sounding, 0.01f);
    EXPECT_GT (unmuted, 0.01f);
    EXPECT_LT (mutedByTheMaster, 1e-4f * sounding);
    EXPECT_LT (soloedAway, 1e-4f * sounding);
}

// The latency setting: bounded, said in the log when refused or clamped, or when it is shorter
// than the host's blocks need; and the log says to raise it when steps come later than it allows.
TEST (Following, TheLatencySettingIsBoundedAndTheLogSaysWhenItIsTooSmall)
{
    const auto masterStart = wallNow() + ((std::uint64_t) 10 << 32);
    struct Case
    {
        const char* setting;
        double holdBackMs;
        const char* said; // empty: nothing
    };
    for (const auto& c : { Case { "5000", 2000.0, "RemoteFollowLatency 5000 ms is beyond 10 .. 2000 ms: 2000 ms is used" },
                           Case { "2", 10.0, "RemoteFollowLatency 2 ms is beyond 10 .. 2000 ms: 10 ms is used" },
                           Case { "soon", 3072000.0 / rate, "RemoteFollowLatency \"soon\" is no number of milliseconds" },
                           Case { "-20", 3072000.0 / rate, "RemoteFollowLatency \"-20\" is no number of milliseconds" },
                           Case { "20", 20.0, "RemoteFollowLatency 20 ms is less than the 64.0 ms this host's blocks of 2048 need" },
                           Case { "", 3072000.0 / rate, "" }, Case { "250", 250.0, "" } })
    {
        SCOPED_TRACE (c.setting);
        Follower follower (2048, c.setting, masterStart);
        EXPECT_NEAR (follower.processor->core().remote().status().followHoldBackMs, c.holdBackMs, 1e-9);
        const auto said = follower.host.lines.joinIntoString ("\n");
        if (*c.said != 0)
        {
            EXPECT_TRUE (said.contains (c.said)) << said;
        }
        else
        {
            EXPECT_FALSE (said.contains ("RemoteFollowLatency")) << said;
        }
    }

    // 20 ms with blocks of 2048: the steps the follower's blocks take ahead of their time come
    // late, and the log says to raise the setting.
    const auto gap = (std::int64_t) 10 * period;
    Follower follower (2048, "20", follow::tagAfter (masterStart, gap, rate));
    for (int k = 0; k < 150; ++k)
    {
        auto step = masterStep (masterStart, k, 0);
        // Every other step 60 ms on the way: later than 20 ms allows.
        if (k % 2 == 1)
            step.arrival = follow::tagAfter (step.arrival, 2880, rate);
        follower.host.remote->steps.push_back (step);
    }
    std::stable_sort (follower.host.remote->steps.begin(), follower.host.remote->steps.end(),
                      [] (const follow::Step& a, const follow::Step& b) { return follow::ticksBetween (a.arrival, b.arrival) > 0; });
    juce::Random noise (9);
    for (int b = 0; b < 140; ++b)
        follower.render (noise);
    sorvane::ProcessorCoreTesting (follower.processor->core()).applyRemoteValues(); // the remote timer's report
    EXPECT_GT (follower.processor->core().remote().status().followLate, 0u);
    EXPECT_TRUE (follower.host.lines.joinIntoString ("\n").contains ("raise RemoteFollowLatency"))
        << follower.host.lines.joinIntoString ("\n");
}
