#include "core/PluginProcessor.h"
#include "core/PluginState.h"
#include "core/ProcessorCoreTesting.h"
#include "core/StateFormat.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

// The motion law itself is tested on its own in tests/engine/MotionLawTests.cpp; these tests
// check what the processor's motion step does with it: the targets the renderers read, in
// metres, the gains after mute and solo, the change it announces, and its recovery from values
// that are not numbers.
namespace
{
// A processor at 48 kHz (the rate it assumes until a host prepares it; T = 2048 / 48000 s per
// tick) with an area `width` metres wide.
struct Motion : testing::Test
{
    TestProcessor processor;
    const double T = 2048.0 / 48000.0;

    void useArea (float width)
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.core().parameters().setPositionScale (width);
    }

    void set (int source, const char* stem, float plainValue)
    {
        auto* p = processor.core().parameters().valueTreeState().getParameter (stem + juce::String (source));
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    const SourceControl& control (int source) { return processor.core().parameters().sourceControls()[(size_t) source]; }
    float targetX (int source) { return sorvane::ProcessorCoreTesting (processor.core()).sourceTarget (source).x.load(); }
    float targetY (int source) { return sorvane::ProcessorCoreTesting (processor.core()).sourceTarget (source).y.load(); }
    float gain (int source) { return sorvane::ProcessorCoreTesting (processor.core()).sourceTarget (source).gain.load(); }
};
} // namespace

TEST_F (Motion, StandstillKeepsTheBasePosition)
{
    useArea (10.0f);
    set (0, "XPos", 80.0f);
    set (0, "YPos", 25.0f);

    for (int tick = 0; tick < 5; ++tick)
        sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();
    processor.timerCallback();

    EXPECT_FLOAT_EQ (control (0).currentX, 80.0f);
    EXPECT_FLOAT_EQ (control (0).currentY, 25.0f);
    EXPECT_FLOAT_EQ (targetX (0), 3.0f); // (80 - 50) × 0.01 × 10
    EXPECT_FLOAT_EQ (targetY (0), -2.5f);
    EXPECT_FLOAT_EQ (targetX (1), 0.0f); // every other source sits at the centre
    EXPECT_EQ (processor.changeCode.load(), 1);
}

TEST_F (Motion, GainMuteAndSolo)
{
    useArea (10.0f);
    set (0, "Gain", -72.0f);
    set (1, "Gain", -6.0f);
    set (2, "Gain", 0.0f);
    sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();
    EXPECT_EQ (gain (0), 0.0f);
    EXPECT_NEAR (gain (1), 0.501187, 1e-6);
    EXPECT_FLOAT_EQ (gain (2), 1.0f);

    set (2, "Solo", 1.0f);
    sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();
    EXPECT_EQ (gain (1), 0.0f);
    EXPECT_FLOAT_EQ (gain (2), 1.0f);
    for (int i = 3; i < sorvane::plugin::variant().sources; ++i)
        EXPECT_EQ (gain (i), 0.0f) << i;

    // Mute wins over solo: with the soloed source muted every source is silent.
    set (2, "Mute", 1.0f);
    sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();
    for (int i = 0; i < sorvane::plugin::variant().sources; ++i)
        EXPECT_EQ (gain (i), 0.0f) << i;
}

TEST_F (Motion, ValuesThatAreNotNumbersCountAsDefaultsAndTheSourceRecovers)
{
    useArea (10.0f);
    set (0, "XPos", 80.0f);
    set (0, "YPos", 25.0f);
    const auto expectAtItsPlace = [this] {
        sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();
        EXPECT_FLOAT_EQ (targetX (0), 3.0f); // (80 - 50) × 0.01 × 10
        EXPECT_FLOAT_EQ (targetY (0), -2.5f);
        EXPECT_NEAR (gain (0), std::pow (10.0, -3.0 / 20.0), 1e-6);
    };
    expectAtItsPlace();

    // Each of the ten parameters, as a host sets it: a value that is not a finite number
    // becomes the parameter's default at once, the motion and the renderer's targets never see
    // it, and once the host sets the value back the source is where it was.
    for (const auto& spec : sourceParameterSpecs)
    {
        SCOPED_TRACE (spec.idStem);
        auto* p = processor.core().parameters().valueTreeState().getParameter (spec.idStem + juce::String (0));
        const auto before = p->getValue();

        for (const auto bad :
             { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        {
            p->setValueNotifyingHost (bad);
            EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << bad;
            for (int tick = 0; tick < 3; ++tick)
            {
                sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();
                EXPECT_TRUE (std::isfinite (targetX (0)) && std::isfinite (targetY (0)) && std::isfinite (gain (0))) << bad;
            }
        }

        p->setValueNotifyingHost (before);
        expectAtItsPlace();
    }

    // Motion state that is not finite, however it got there, starts again from the base.
    auto& c = processor.core().parameters().sourceControls()[0];
    c.offsetX = std::numeric_limits<float>::quiet_NaN();
    c.angle = std::numeric_limits<float>::infinity();
    expectAtItsPlace();
    EXPECT_EQ (control (0).offsetX, 0.0f);
}

TEST_F (Motion, AChunkSayingNanOrInfinityOrBeyondAFloatRestoresDefaults)
{
    useArea (10.0f);
    juce::XmlElement state (sorvane::stored::stateType);
    const std::pair<const char*, const char*> values[] = { { "XPos0", "nan" },
                                                           { "YPos0", "inf" },
                                                           { "Gain0", "-inf" },
                                                           { "XSpeed0", "inf" },
                                                           { "Mute0", "nan" },
                                                           { "XPos1", "80" },
                                                           // beyond a float, with exponents that overflow the framework's own reader
                                                           { "YSpeed0", "1e3095555555" },
                                                           { "AngSpeed0", "-2E+30955555550" },
                                                           // beyond a float, well within a double
                                                           { "Radius0", "1e300" },
                                                           { "MaxSpeed0", "-3.5e38" } };
    for (const auto& [id, value] : values)
    {
        // The framework finds a parameter's element by its id, whatever the element's tag.
        auto* param = state.createNewChildElement (juce::String (id) == "Gain0" ? "OTHER" : sorvane::stored::parameterTag);
        param->setAttribute (sorvane::stored::idAttribute, id);
        param->setAttribute (sorvane::stored::valueAttribute, value);
    }
    juce::MemoryBlock chunk;
    PluginState::writeChunk (state, chunk);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());

    for (const auto& spec : sourceParameterSpecs)
    {
        auto* p = processor.core().parameters().valueTreeState().getParameter (spec.idStem + juce::String (0));
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << spec.idStem;
    }
    EXPECT_FLOAT_EQ (plainValue (*processor.core().parameters().sourceControls()[1].XPos), 80.0f);

    sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();
    EXPECT_FLOAT_EQ (targetX (0), 0.0f);
    EXPECT_FLOAT_EQ (targetX (1), 3.0f);
}
