// Sources presets: round trip, files that are not presets, and failed writes.

#include "core/CheckedXml.h"
#include "core/StateFormat.h"
#include "editor/SourcesPreset.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Saves and loads sources presets on a live processor and judges the outcome by the processor's
// own state bytes. A test usually takes one path: scramble() puts parameters and OSC port into a
// repeatable state, chunk() takes the reference bytes, a save or load runs, and the state is
// compared again. Where a load should succeed, a second scramble() with another seed comes before
// it, since otherwise a load that did nothing would pass. GoogleTest builds a new fixture for each
// test, so processor and folder are not shared between tests.
struct Preset : testing::Test
{
    TestProcessor processor;
    // createTempFile picks an unused name and creates nothing, so SetUp() must turn it into a
    // directory before a test writes below it.
    juce::File folder = juce::File::createTempFile ("presets");

    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::AudioProcessorValueTreeState& state() { return processor.core().parameters().valueTreeState(); }

    juce::MemoryBlock chunk()
    {
        juce::MemoryBlock b;
        processor.getStateInformation (b);
        return b;
    }

    // The seed fixes the random sequence, so equal seeds give equal values. About half the
    // parameters land on the normalised maximum 1.0, the rest somewhere below it. The port becomes
    // 9000 + seed: seed 1 stores "9001".
    void scramble (int seed)
    {
        juce::Random random (seed);
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost (random.nextBool() ? 1.0f : random.nextFloat());
        state().state.setProperty (sorvane::stored::oscPort, juce::String (9000 + seed), nullptr);
    }
};
} // namespace

TEST_F (Preset, SavingAndLoadingRestoresEveryParameterAndSetting)
{
    scramble (1);
    const auto saved = chunk();
    const auto file = folder.getChildFile ("hall.wfslayout");
    ASSERT_EQ (SourcesPreset::save (processor.core().parameters(), file), "");

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("<PARAMETERS"));

    scramble (2);
    ASSERT_TRUE (SourcesPreset::load (processor.core().parameters(), file));
    EXPECT_EQ (chunk(), saved);
    // scramble (2) had set the port to 9002, so 9001 must have come from the file.
    EXPECT_EQ (processor.core().parameters().oscPort(), 9001);
}

TEST_F (Preset, FilesThatAreNotPresetsChangeNothing)
{
    scramble (3);
    const auto before = chunk();

    const auto layout = exampleLayout ("square-16.xml");
    const auto text = folder.getChildFile ("notes.wfslayout");
    text.replaceWithText ("not XML at all");

    for (const auto& f : { layout, text, folder.getChildFile ("missing.wfslayout") })
    {
        EXPECT_FALSE (SourcesPreset::load (processor.core().parameters(), f)) << f.getFullPathName();
        EXPECT_EQ (chunk(), before) << f.getFullPathName();
    }
}

TEST_F (Preset, AnOlderPresetLeavesMissingParametersAtTheirDefaults)
{
    scramble (4);
    const auto file = folder.getChildFile ("old.wfslayout");
    ASSERT_EQ (SourcesPreset::save (processor.core().parameters(), file), "");
    auto xml = juce::XmlDocument::parse (file);
    // The flag deletes the detached element too; the rewritten file then has no entry for Radius2.
    xml->removeChildElement (xml->getChildByAttribute (sorvane::stored::idAttribute, "Radius2"), true);
    ASSERT_TRUE (xml->writeTo (file));

    // Moves Radius2 away from its old value, so that the 25 below shows a reset to the default and
    // not a value left alone.
    scramble (5);
    ASSERT_TRUE (SourcesPreset::load (processor.core().parameters(), file));
    auto* radius = state().getParameter ("Radius2");
    EXPECT_FLOAT_EQ (radius->convertFrom0to1 (radius->getValue()), 25.0f);
}

TEST_F (Preset, AFailedSaveIsReportedAndLeavesTheOldFile)
{
    // A path below a regular file cannot be written, whoever runs the test; an existing
    // directory in the way cannot be replaced and stays as it was.
    const auto blocker = folder.getChildFile ("plain-file");
    blocker.replaceWithText ("x");
    const auto below = blocker.getChildFile ("preset.wfslayout");
    const auto error = SourcesPreset::save (processor.core().parameters(), below);
    EXPECT_TRUE (error.contains (below.getFullPathName())) << error;

    const auto directory = folder.getChildFile ("taken.wfslayout");
    directory.createDirectory();
    // The file inside makes the directory non-empty, and its text shows afterwards that the failed
    // save removed nothing.
    directory.getChildFile ("inside").replaceWithText ("kept");
    EXPECT_NE (SourcesPreset::save (processor.core().parameters(), directory), "");
    EXPECT_EQ (directory.getChildFile ("inside").loadFileAsString(), "kept");
}

TEST_F (Preset, EveryPresetThatBrokeTheReaderIsRefusedOrLoadsOnlyNumbers)
{
    // The inputs that once broke the preset fuzz target, kept beside its seeds. Markup the
    // reader refuses is refused whole and changes nothing; a well-formed preset whose values
    // broke the framework's number reader loads, every value a number a float holds.
    const auto files =
        juce::File (SORVANE_SOURCE_DIR).getChildFile ("fuzz/regressions/fuzz_preset").findChildFiles (juce::File::findFiles, false);
    // With an empty list the loop below would check nothing and the test would still pass.
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        // Repeated for each file, because a preset that loaded in the previous round has changed
        // the state.
        scramble (6);
        const auto before = chunk();
        const bool wellFormed = CheckedXml::parse (file).root != nullptr;

        // GoogleTest allows one stderr capture at a time, so it is ended right after the load,
        // before the branch that may continue.
        testing::internal::CaptureStderr();
        const bool loaded = SourcesPreset::load (processor.core().parameters(), file);
        const auto said = testing::internal::GetCapturedStderr();

        if (! wellFormed)
        {
            EXPECT_FALSE (loaded);
            EXPECT_THAT (said, testing::HasSubstr ("cannot be loaded: "));
            EXPECT_EQ (chunk(), before);
            continue;
        }

        EXPECT_TRUE (loaded) << said;
        for (auto* parameter : processor.getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << parameter->getName (40);
    }
}
