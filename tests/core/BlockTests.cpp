#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "engine/DrivingFunction.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// A processor prepared like a host prepares it, with `layoutName` loaded and the sources
// given one motion step; source 0 sits 3 m outside the square's top side.
struct Block : testing::Test
{
    TestProcessor processor;
    juce::MidiBuffer midi;

    void load (const char* layoutName, int blockSize = 512)
    {
        prepareLikeAHost (processor, 48000.0, blockSize);
        loadQuietly (processor, exampleLayout (layoutName));
    }

    void placeSource (int i, float xMetres, float yMetres)
    {
        const auto scale = processor.core().parameters().positionScale();
        auto set = [&] (const char* stem, float v) {
            auto* p = processor.core().parameters().valueTreeState().getParameter (stem + juce::String (i));
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        };
        set ("XPos", 50.0f + xMetres / scale * 100.0f);
        set ("YPos", 50.0f + yMetres / scale * 100.0f);
        set ("Gain", 0.0f);
        sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();
    }

    // Runs one block with noise on every input and returns the buffer.
    juce::AudioBuffer<float> run (int n, juce::Random& random)
    {
        juce::AudioBuffer<float> buffer (192, n);
        for (int c = 0; c < sorvane::plugin::variant().sources; ++c)
            for (int t = 0; t < n; ++t)
                buffer.setSample (c, t, random.nextFloat() - 0.5f);
        processor.processBlock (buffer, midi);
        return buffer;
    }

    std::uint32_t regionWord()
    {
        std::uint32_t word;
        std::memcpy (&word, static_cast<const char*> (sorvane::ProcessorCoreTesting (processor.core()).sharedMemory()->address) + 8, 4);
        return word;
    }

    static float peak (const juce::AudioBuffer<float>& b, int first, int last)
    {
        float p = 0.0f;
        for (int c = first; c <= last; ++c)
            p = std::max (p, b.getMagnitude (c, 0, b.getNumSamples()));
        return p;
    }
};
} // namespace

TEST_F (Block, NoLayoutMeansSilenceAndNoCounting)
{
    ASSERT_NE (sorvane::ProcessorCoreTesting (processor.core()).sharedMemory(), nullptr);
    std::memset (static_cast<char*> (sorvane::ProcessorCoreTesting (processor.core()).sharedMemory()->address) + 8, 0xAB, 4);
    juce::Random random (1);

    const auto out = run (512, random);

    EXPECT_EQ (peak (out, 0, 191), 0.0f);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).sampleCounter(), 0u);
    EXPECT_EQ (regionWord(), 0xABABABABu);
}

TEST_F (Block, ALoadMutesTwoSecondsThenTheSourcesSound)
{
    load ("square-16.xml");
    placeSource (0, 0.0f, 3.0f + 2.0f);
    juce::Random random (2);

    ASSERT_EQ (sorvane::ProcessorCoreTesting (processor.core()).muteBlocks(), 187);
    for (int b = 0; b < 187; ++b)
        ASSERT_EQ (peak (run (512, random), 0, 191), 0.0f) << "block " << b;

    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).muteBlocks(), 0);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).sampleCounter(), 187u * 512u);

    const auto out = run (512, random);
    EXPECT_GT (peak (out, 0, 3), 0.0f);    // the loudspeakers of the top side
    EXPECT_EQ (peak (out, 16, 191), 0.0f); // outputs beyond the layout's loudspeakers
}

TEST_F (Block, TheRegionShowsTheCounterModuloTwoToTheTwentieth)
{
    load ("square-16.xml");
    juce::Random random (3);

    run (512, random);
    EXPECT_EQ (regionWord(), 0u);
    run (512, random);
    EXPECT_EQ (regionWord(), 512u);

    sorvane::ProcessorCoreTesting (processor.core()).setSampleCounter ((1u << 20) - 512u);
    run (512, random);
    EXPECT_EQ (regionWord(), (1u << 20) - 512u);
    run (512, random);
    EXPECT_EQ (regionWord(), 0u); // 2^20 samples wrap to 0
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).sampleCounter(), (1u << 20) + 512u);
}

TEST_F (Block, AnyBlockLengthRendersLikeThePreparedOne)
{
    // The same noise through a static source, once in 512-sample blocks and then cut other
    // ways: blocks of random length between 1 and 3000 (longer than prepared, odd sizes,
    // single samples), and the long blocks a host prepares for offline bounces (8192, and
    // random lengths up to 6000 with 4096 prepared), longer than the 1024 samples over which
    // the renderers move from one parameter record to the next.
    constexpr int total = 48000;
    juce::Random noise (4);
    juce::AudioBuffer<float> input (sorvane::plugin::variant().sources, total);
    for (int t = 0; t < total; ++t)
        input.setSample (0, t, noise.nextFloat() - 0.5f);

    auto render = [&] (int prepared, int longest, bool randomBlocks) {
        TestProcessor p;
        prepareLikeAHost (p, 48000.0, prepared);
        loadQuietly (p, exampleLayout ("square-16.xml"));
        sorvane::ProcessorCoreTesting (p.core()).setMuteBlocks (0);
        auto* x = p.core().parameters().valueTreeState().getParameter ("YPos0");
        x->setValueNotifyingHost (x->convertTo0to1 (90.0f));
        sorvane::ProcessorCoreTesting (p.core()).advanceMotion();

        juce::AudioBuffer<float> out (192, total);
        juce::Random sizes (5);
        juce::MidiBuffer noMidi;
        for (int start = 0; start < total;)
        {
            const int n = std::min (total - start, randomBlocks ? 1 + sizes.nextInt (longest) : longest);
            juce::AudioBuffer<float> block (192, n);
            block.clear();
            for (int c = 0; c < sorvane::plugin::variant().sources; ++c)
                block.copyFrom (c, 0, input, c, start, n);
            p.processBlock (block, noMidi);
            for (int c = 0; c < 192; ++c)
                out.copyFrom (c, start, block, c, 0, n);
            start += n;
        }
        return out;
    };

    const auto fixed = render (512, 512, false);

    struct Cut
    {
        int prepared, longest;
        bool random;
    };

    for (const auto& cut : { Cut { 512, 3000, true }, Cut { 8192, 8192, false }, Cut { 4096, 6000, true } })
    {
        const auto varied = render (cut.prepared, cut.longest, cut.random);

        // After the fade-in both renders hold the same delays and gains, so they agree sample
        // for sample however the blocks were cut.
        const int settled = 8192;
        float difference = 0.0f, level = 0.0f;
        for (int c = 0; c < 16; ++c)
            for (int t = settled; t < total; ++t)
            {
                difference = std::max (difference, std::abs (fixed.getSample (c, t) - varied.getSample (c, t)));
                level = std::max (level, std::abs (fixed.getSample (c, t)));
            }

        EXPECT_GT (level, 0.01f);
        EXPECT_LT (difference, 1e-6f * level) << "prepared " << cut.prepared << ", blocks up to " << cut.longest;
    }
}

TEST_F (Block, EveryActiveLoudspeakerSoundsTheLastOutputIncluded)
{
    // The outputs are cleared and mixed group by group: every loudspeaker a source drives must
    // sound, up to the last of the 192 outputs. On the default layout outputs 152-191 are the
    // left side; a source outside it, level with its far end, drives all of them.
    load ("default-192.xml");
    sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);
    placeSource (0, -8.0f, -3.0f);
    juce::Random random (4);
    juce::AudioBuffer<float> out;
    for (int b = 0; b < 8; ++b)
        out = run (512, random);

    const auto& target = sorvane::ProcessorCoreTesting (processor.core()).sourceTarget (0);
    ParameterRecord record;
    computeParameterRecord (target.x.load(), target.y.load(), target.gain.load(),
                            sorvane::ProcessorCoreTesting (processor.core()).statics().drivingContext(), record);
    ASSERT_GT (record.out[191].gainEq, 0.0f) << "the source must drive the last loudspeaker";
    int active = 0;
    for (int m = 0; m < 192; ++m)
        if (record.out[(size_t) m].gainEq > 0.0f || record.out[(size_t) m].gainLow > 0.0f)
        {
            ++active;
            EXPECT_GT (out.getMagnitude (m, 0, 512), 0.0f) << "output " << m;
        }
    EXPECT_GE (active, 40);
}

namespace
{
// Source 1 circling on the square layout, prepared for blocks of `block` samples at 48 kHz.
void circleOnTheSquare (TestProcessor& p, int block)
{
    prepareLikeAHost (p, 48000.0, block);
    loadQuietly (p, exampleLayout ("square-16.xml"));
    auto& tree = p.core().parameters().valueTreeState();
    tree.getParameter ("AngSpeed0")->setValueNotifyingHost (0.9f);
    tree.getParameter ("Radius0")->setValueNotifyingHost (0.3f);
}
} // namespace

// A block that ends just after a motion step's boundary, inside what would otherwise be one
// piece: the step is taken at the boundary, and the block ends with the source where the step
// put it, not where it stood a period before.
TEST_F (Block, ABlockEndingJustAfterAStepBoundaryEndsWithTheStepTaken)
{
    for (const int past : { 1, 32, 64 })
    {
        SCOPED_TRACE (past);
        TestProcessor p;
        // Pieces of 1024 samples, half the period of 2048.
        circleOnTheSquare (p, 1024);
        const auto& control = p.core().parameters().sourceControls()[0];

        juce::AudioBuffer<float> first (192, 1000), second (192, 1048 + past);
        first.clear();
        second.clear();
        p.processBlock (first, midi);
        const std::pair<float, float> afterOneStep { control.currentX, control.currentY };
        // 2048 + past samples: the second step, at 2048, is taken within this block.
        p.processBlock (second, midi);
        const std::pair<float, float> atTheEnd { control.currentX, control.currentY };
        EXPECT_NE (atTheEnd, afterOneStep);

        // Where a processor rendering whole periods stands after its second step.
        TestProcessor reference;
        circleOnTheSquare (reference, 2048);
        juce::AudioBuffer<float> whole (192, 2048);
        for (int b = 0; b < 2; ++b)
        {
            whole.clear();
            reference.processBlock (whole, midi);
        }
        const auto& referenceControl = reference.core().parameters().sourceControls()[0];
        EXPECT_FLOAT_EQ (atTheEnd.first, referenceControl.currentX);
        EXPECT_FLOAT_EQ (atTheEnd.second, referenceControl.currentY);
    }
}
