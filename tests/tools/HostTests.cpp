// The built plug-in binaries as a host sees them: loaded through their VST2 entry point,
// queried and driven through the effect dispatcher, by the framework's VST2 hosting.

#include "core/PluginState.h"
#include "core/Product.h"
#include "core/StateFormat.h"
#include "tests/support/RemoteOsc.h"
#include "tests/support/ToolRun.h"
#include "tools/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace
{
struct Build
{
    const char* path;
    const char* name;
    std::int32_t uniqueId;
    int inputs;
    const char* lastParameterName;
};

// What each binary must report, from the product table the build generates them from.
const Build builds[] = {
    { SORVANE_PLUGIN_I32, sorvane::product::variants[0].pluginName, (std::int32_t) sorvane::product::variants[0].uniqueId,
      sorvane::product::variants[0].sources, "Solo33" },
    { SORVANE_PLUGIN_I8, sorvane::product::variants[1].pluginName, (std::int32_t) sorvane::product::variants[1].uniqueId,
      sorvane::product::variants[1].sources, "Solo9" },
};

// "2.0.3" as the VST2 ABI carries a version: 0x00020003.
std::int32_t abiVersion (const char* version)
{
    const auto parts = juce::StringArray::fromTokens (version, ".", "");
    return (parts[0].getIntValue() << 16) | (parts[1].getIntValue() << 8) | parts[2].getIntValue();
}

std::unique_ptr<PluginHost> load (const Build& build)
{
    juce::String error;
    auto host = PluginHost::load (juce::File (build.path), error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

class HostView : public testing::TestWithParam<Build>
{};
} // namespace

TEST_P (HostView, WhatTheHostSees)
{
    const auto& build = GetParam();
    auto host = load (build);
    ASSERT_NE (host, nullptr);

    const auto f = host->facts();
    EXPECT_EQ (f.effectName, build.name);
    EXPECT_EQ (f.productName, build.name);
    EXPECT_EQ (f.vendor, sorvane::product::vendor);
    EXPECT_EQ (f.vendorVersion, abiVersion (sorvane::product::version));
    EXPECT_EQ (f.effectVersion, abiVersion (sorvane::product::version));
    EXPECT_EQ (f.uniqueId, build.uniqueId);
    EXPECT_EQ (f.inputs, build.inputs);
    EXPECT_EQ (f.outputs, 192);
    EXPECT_EQ (f.parameters, 10 * (build.inputs + 1));
    EXPECT_EQ (f.programs, 1);
    EXPECT_EQ (f.category, 1); // effect
    EXPECT_TRUE (f.programChunks);
    EXPECT_TRUE (f.hasEditor);
    EXPECT_FALSE (f.isSynth);
    EXPECT_TRUE (f.noSoundInStop);
    EXPECT_TRUE (f.canReplacing);
    EXPECT_FALSE (f.canDoubleReplacing);
    EXPECT_EQ (f.initialDelay, 0);
    EXPECT_EQ (f.firstInputLabel, "WfsSources 0");
    EXPECT_EQ (f.lastOutputLabel, "WfsOutputs 191");

    const auto first = host->parameter (0);
    const auto last = host->parameter (f.parameters - 1);
    EXPECT_EQ (first.id, "0");
    EXPECT_EQ (first.name, "X position1");
    EXPECT_FLOAT_EQ (first.value, 0.5f);
    EXPECT_EQ (last.id, juce::String (f.parameters - 1));
    EXPECT_EQ (last.name, build.lastParameterName);
    EXPECT_FLOAT_EQ (last.value, 0.0f);
}

TEST_P (HostView, ChunkReadThroughTheAbiRestoresInAFreshInstance)
{
    const auto& build = GetParam();
    juce::MemoryBlock chunk;

    {
        auto host = load (build);
        ASSERT_NE (host, nullptr);
        ASSERT_TRUE (host->setParameter (7, 0.25f));  // Gain1
        ASSERT_TRUE (host->setParameter (10, 0.75f)); // X position2

        const auto read = host->getChunk();
        ASSERT_TRUE (read.has_value());
        chunk = *read;
    }

    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (std::memcmp (chunk.getData(), "VC2!", 4), 0);
    EXPECT_NE (PluginState::readChunk (chunk.getData(), (int) chunk.getSize()), nullptr);

    auto fresh = load (build);
    ASSERT_NE (fresh, nullptr);
    EXPECT_FLOAT_EQ (fresh->parameter (7).value, juce::jmap (-3.0f, -72.0f, 0.0f, 0.0f, 1.0f));

    fresh->setChunk (chunk);
    EXPECT_FLOAT_EQ (fresh->parameter (7).value, 0.25f);
    EXPECT_FLOAT_EQ (fresh->parameter (10).value, 0.75f);

    const auto again = fresh->getChunk();
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (*again, chunk);
}

TEST_P (HostView, MalformedChunkThroughTheAbiChangesNothing)
{
    auto host = load (GetParam());
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->setParameter (3, 0.125f));
    const auto before = host->getChunk();
    ASSERT_TRUE (before.has_value());

    for (const char* junk : { "VC2!", "VC2!\x05\x00\x00\x00<oops", "garbage that is long enough" })
        host->setChunk (juce::MemoryBlock (junk, std::strlen (junk)));

    EXPECT_EQ (host->getChunk(), before);
}

INSTANTIATE_TEST_SUITE_P (BothBuilds, HostView, testing::ValuesIn (builds),
                          [] (const auto& testInfo) { return testInfo.param.inputs == 32 ? std::string ("i32") : std::string ("i8"); });

// The command-line tool, run as a user runs it.
namespace
{
using namespace sorvane::test;

// A command line the tool must refuse: its exit status and a part of what it says.
struct ErrorCase
{
    juce::StringArray args;
    int exitCode;
    juce::String message;
};

Run expectClearError (const ErrorCase& c)
{
    const auto run = runTool (c.args);
    EXPECT_EQ (run.exitCode, c.exitCode) << c.args.joinIntoString (" ") << "\n" << run.output;
    EXPECT_TRUE (run.output.contains (c.message)) << c.args.joinIntoString (" ") << "\n" << run.output;
    return run;
}
} // namespace

TEST (Tool, InfoPrintsWhatTheHostSees)
{
    for (const auto& build : builds)
    {
        const auto run = runTool ({ "info", build.path });
        EXPECT_EQ (run.exitCode, 0) << run.output;

        const auto expected = juce::StringArray {
            juce::String ("name:             ") + build.name,
            juce::String ("vendor:           ") + sorvane::product::vendor,
            juce::String ("vendor version:   ") + sorvane::product::version + " (0x" +
                juce::String::toHexString (abiVersion (sorvane::product::version)).paddedLeft ('0', 8).toUpperCase() + ")",
            "unique id:        0x" + juce::String::toHexString (build.uniqueId).toUpperCase(),
            "inputs:           " + juce::String (build.inputs),
            "outputs:          192",
            "parameters:       " + juce::String (10 * (build.inputs + 1)),
            "first parameter:  id 0 \"X position1\"",
            "last parameter:   id " + juce::String (10 * (build.inputs + 1) - 1) + " \"" + build.lastParameterName + "\"",
            "programs:         1",
        };

        for (const auto& line : expected)
            EXPECT_TRUE (run.output.contains (line + "\n")) << "missing: " << line << "\n" << run.output;
    }
}

TEST (Tool, StateSetAndReadBackAcrossProcesses)
{
    TempDir temp;
    const auto plugin = builds[0].path;
    const auto original = temp.dir.getChildFile ("original.chunk");

    ASSERT_EQ (runTool ({ "state", "get", plugin, original.getFullPathName() }).exitCode, 0);
    juce::MemoryBlock block;
    ASSERT_TRUE (original.loadFileAsData (block));

    auto xml = PluginState::readChunk (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute (sorvane::stored::layoutFilePath, "/studio/hall.xml");
    xml->getChildByAttribute (sorvane::stored::idAttribute, "Radius5")->setAttribute (sorvane::stored::valueAttribute, 80.0);

    juce::MemoryBlock edited;
    PluginState::writeChunk (*xml, edited);
    const auto input = temp.dir.getChildFile ("edited.chunk");
    ASSERT_TRUE (input.replaceWithData (edited.getData(), edited.getSize()));

    const auto readback = temp.dir.getChildFile ("readback.chunk");
    const auto run = runTool ({ "state", "set", plugin, input.getFullPathName(), "--readback", readback.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::MemoryBlock back;
    ASSERT_TRUE (readback.loadFileAsData (back));
    EXPECT_EQ (back, edited);
}

TEST (Tool, ErrorsAreClear)
{
    TempDir temp;
    const auto text = temp.dir.getChildFile ("notes.so");
    text.replaceWithText ("not a shared object");
    const auto library = temp.dir.getChildFile ("libplain.so");
    juce::File ("/lib/x86_64-linux-gnu/libz.so.1").copyFileTo (library);

    const ErrorCase cases[] = {
        { { "--help" }, 0, "usage: sorvane <command>" },
        { {}, 2, "usage: sorvane <command>" },
        { { "frobnicate" }, 2, "sorvane: unknown command 'frobnicate'" },
        { { "info" }, 2, "sorvane: info takes exactly one plug-in path" },
        { { "info", "/no/such/plugin.so" }, 1, "sorvane: no such file: /no/such/plugin.so" },
        { { "info", text.getFullPathName() }, 1, "is not a VST2 plug-in" },
        { { "info", library.getFullPathName() }, 1, "is not a VST2 plug-in" },
        { { "state", "put", builds[0].path, "x" }, 2, "expected 'state get PLUGIN FILE'" },
        { { "state", "set", builds[0].path, "/no/such/chunk" }, 1, "sorvane: cannot read /no/such/chunk" },
        // Pacing is render's alone.
        { { "state", "scene", builds[0].path, "--layout", "x.xml", "--source", "1:0,0", "--paced", "--out", "x" },
          2,
          "unknown state scene option '--paced'" },
        { { "screenshot", builds[0].path, "--layout", "x.xml", "--source", "1:0,0", "--load", "1", "--out", "x" },
          2,
          "unknown screenshot option '--load'" },
    };

    for (const auto& c : cases)
        expectClearError (c);
}

// Offline renders through the tool, on the 16 loudspeakers of layouts/square-16.xml: a 4 m
// square centred on the origin, outputs 0-3 along the top side (y = 2 m), 4-7 the right side,
// 8-11 the bottom side and 12-15 the left side, each listed clockwise.
namespace
{
const juce::String squareLayout = juce::File (SORVANE_LAYOUTS_DIR).getChildFile ("square-16.xml").getFullPathName();

double energy (const juce::AudioBuffer<float>& audio, int firstChannel, int count)
{
    double sum = 0.0;
    for (int c = firstChannel; c < firstChannel + count; ++c)
        for (int t = 0; t < audio.getNumSamples(); ++t)
            sum += (double) audio.getSample (c, t) * (double) audio.getSample (c, t);
    return sum;
}
} // namespace

TEST (ToolRender, SourceBehindOneSidePlaysOnThatSide)
{
    struct Case
    {
        const char* source;
        const char* signal;
        int nearSide, farSide; // first output of the four on each side
    };

    // Each source stands 3 m outside the middle of one side; the second one is fed to the
    // plug-in's second input.
    const Case cases[] = {
        { "1:0,5", "1:noise", 0, 8 },
        { "2:5,0", "2:impulse", 4, 12 },
    };

    TempDir temp;
    const auto out = temp.dir.getChildFile ("scene.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        const auto run = runTool ({ "render", builds[0].path, "--layout", squareLayout, "--source", c.source, "--signal", c.signal,
                                    "--rate", "44100", "--block", "256", "--seconds", "0.5", "--out", out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("outside the array")) << run.output;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 192u);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        ASSERT_EQ (reader->lengthInSamples, 22050);

        juce::AudioBuffer<float> audio (192, 22050);
        ASSERT_TRUE (reader->read (&audio, 0, 22050, 0, true, true));

        const auto nearSide = energy (audio, c.nearSide, 4);
        EXPECT_GT (nearSide, 0.0);
        EXPECT_GT (nearSide, 4.0 * energy (audio, c.farSide, 4)); // at least 6 dB louder

        for (int channel = 16; channel < 192; ++channel)
            EXPECT_EQ (audio.getMagnitude (channel, 0, 22050), 0.0f) << "output " << channel;
    }
}

TEST (ToolRender, AMovingSceneRendersTheSameSamplesEveryTime)
{
    // The tool bounces offline, so the plug-in moves its sources with the audio: the same
    // scene gives the same file, however fast the machine ran it. One source drifts and
    // circles, another circles, both through the side that plays them.
    TempDir temp;
    juce::MemoryBlock renders[2];
    for (auto& bytes : renders)
    {
        const auto out = temp.dir.getChildFile ("moving.wav");
        const auto run =
            runTool ({ "render", builds[0].path, "--layout", squareLayout, "--source", "1:0,4", "--move", "1:2,0,3,1", "--source", "2:3,-3",
                       "--signal", "2:sine:500", "--move", "2:0,0,-6,0.5", "--seconds", "3", "--out", out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        ASSERT_TRUE (out.loadFileAsData (bytes));
        out.deleteFile();
    }
    EXPECT_GT (renders[0].getSize(), 3u * 48000u * 192u * 4u);
    EXPECT_TRUE (renders[0] == renders[1]) << "two renders of one moving scene differ";
}

// Paced renders: the tool plays the scene as a DAW plays live, not reporting offline processing
// and asking for one block per block duration. The plug-in moves its sources with the audio
// whether or not the host renders offline, so a paced render must give, bit for bit, the
// samples of an offline render of the same scene at the same block size.
namespace
{
// Every output of a render, checked to be the 32-bit float file the tool writes.
juce::AudioBuffer<float> readRender (const juce::File& file, int channels, int samples)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }

    EXPECT_EQ (reader->numChannels, (unsigned int) channels);
    EXPECT_EQ (reader->lengthInSamples, samples);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    EXPECT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
    return audio;
}
} // namespace

TEST (ToolPaced, APacedRenderGivesTheSamplesOfAnOfflineOne)
{
    // Short, since the paced renders take real time (with the pre-roll, about 3.5 s each). One
    // source drifts and circles, another circles fast; the 4096-sample blocks are longer than
    // the plug-in's 2048-sample motion step, and that render runs on a busy machine.
    struct Case
    {
        const char* block;
        const char* load;
    };
    const Case cases[] = { { "512", "0" }, { "4096", "1" } };

    const double seconds = 1.5;
    const int samples = 72000; // at 48 kHz
    const juce::StringArray scene { "render", builds[0].path, "--layout",  squareLayout, "--source", "1:0,4",
                                    "--move", "1:2,0,3,1",    "--source",  "2:3,-3",     "--signal", "2:sine:500",
                                    "--move", "2:0,0,-6,0.5", "--seconds", "1.5" };

    TempDir temp;
    const auto offlineFile = temp.dir.getChildFile ("offline.wav");
    const auto pacedFile = temp.dir.getChildFile ("paced.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("blocks of ") + c.block + ", load " + c.load);

        auto offlineArgs = scene;
        offlineArgs.addArray ({ "--block", c.block, "--out", offlineFile.getFullPathName() });
        const auto offline = runTool (offlineArgs);
        ASSERT_EQ (offline.exitCode, 0) << offline.output;
        EXPECT_FALSE (offline.output.contains ("\npaced ")) << offline.output;

        auto pacedArgs = scene;
        pacedArgs.addArray ({ "--block", c.block, "--paced", "--load", c.load, "--out", pacedFile.getFullPathName() });
        const auto began = std::chrono::steady_clock::now();
        const auto paced = runTool (pacedArgs);
        const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
        ASSERT_EQ (paced.exitCode, 0) << paced.output;
        const auto summary = paced.output.fromFirstOccurrenceOf ("\npaced ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (summary.contains (juce::String (" blocks of ") + c.block + " samples")) << paced.output;
        EXPECT_TRUE (summary.endsWith (" late")) << paced.output;

        // Played in real time: at least the written seconds and the two seconds the plug-in
        // stays silent in the pre-roll.
        EXPECT_GE (took, seconds + 2.0) << paced.output;

        const auto expected = readRender (offlineFile, 192, samples);
        const auto actual = readRender (pacedFile, 192, samples);
        ASSERT_EQ (expected.getNumChannels(), 192);
        ASSERT_EQ (actual.getNumChannels(), 192);
        ASSERT_EQ (expected.getNumSamples(), samples);
        ASSERT_EQ (actual.getNumSamples(), samples);

        // A scene that plays: the loudspeakers of the array sound.
        EXPECT_GT (energy (expected, 0, 16), 0.0);

        // Every sample of every output, bit for bit.
        int differingOutputs = 0;
        juce::String firstDifference;
        for (int m = 0; m < 192; ++m)
        {
            const auto* e = expected.getReadPointer (m);
            const auto* a = actual.getReadPointer (m);
            if (std::memcmp (e, a, sizeof (float) * (size_t) samples) == 0)
                continue;

            if (differingOutputs++ == 0)
                for (int t = 0; t < samples && firstDifference.isEmpty(); ++t)
                    if (std::memcmp (e + t, a + t, sizeof (float)) != 0)
                        firstDifference = "output " + juce::String (m) + ", sample " + juce::String (t) + ": offline " +
                            juce::String (e[t], 9) + ", paced " + juce::String (a[t], 9);
        }
        EXPECT_EQ (differingOutputs, 0) << "first difference at " << firstDifference;

        offlineFile.deleteFile();
        pacedFile.deleteFile();
    }
}

TEST (ToolRender, ErrorsAreClear)
{
    TempDir temp;
    const auto out = temp.dir.getChildFile ("never.wav");
    const auto at44k = temp.dir.getChildFile ("at44k.wav");

    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (at44k.createOutputStream().release(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> silence (1, 441);
        silence.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, 441));
    }

    // Well-formed, but its array polygon names a loudspeaker the file does not list.
    const auto refused = temp.dir.getChildFile ("refused.xml");
    ASSERT_TRUE (
        refused.replaceWithText ("<WFSLayout maxDistance=\"10\"><chanlist nchannel=\"1\"><channel xpos=\"1\" ypos=\"1\"/></chanlist>"
                                 "<segmlist nsegment=\"1\"><segment channelRef=\"5\"/></segmlist></WFSLayout>"));

    const auto source = juce::StringArray { "--source", "1:0,5" };
    const ErrorCase cases[] = {
        { { "--layout", "/no/such/layout.xml", "--out", out.getFullPathName() }, 1, "no such layout file: /no/such/layout.xml" },
        { { "--layout", refused.getFullPathName(), "--out", out.getFullPathName() },
          1,
          "cannot use layout " + refused.getFullPathName() + ": a <segment> names channelRef 5" },
        { { "--layout", squareLayout, "--loudness", "3", "--out", out.getFullPathName() }, 2, "unknown render option '--loudness'" },
        { { "--layout", squareLayout, "--signal", "1:chirp", "--out", out.getFullPathName() }, 2, "--signal 1:chirp: expected" },
        { { "--layout", squareLayout }, 2, "render needs --out" },
        { { "--layout", squareLayout, "--input", "1:/no/such/input.wav", "--out", out.getFullPathName() },
          1,
          "cannot read /no/such/input.wav" },
        { { "--layout", squareLayout, "--input", "1:" + at44k.getFullPathName(), "--out", out.getFullPathName() },
          1,
          "is at 44100 Hz but the render runs at 48000 Hz" },
        { { "--layout", squareLayout, "--out", "/no/such/folder/out.wav" }, 1, "cannot write /no/such/folder/out.wav" },
        { { "--layout", squareLayout, "--block", "8193", "--out", out.getFullPathName() },
          2,
          "--block 8193: expected a whole block size from 16 to 8192 samples" },
        { { "--layout", squareLayout, "--load", "2", "--out", out.getFullPathName() },
          2,
          "--load loads the machine of a paced render: it needs --paced" },
        { { "--layout", squareLayout, "--paced", "--load", "9", "--out", out.getFullPathName() },
          2,
          "--load 9: expected a whole number of busy threads from 0 to 8" },
    };

    for (const auto& c : cases)
    {
        juce::StringArray args { "render", builds[0].path };
        args.addArray (source);
        args.addArray (c.args); // the options after the plug-in and its source
        const auto run = expectClearError ({ args, c.exitCode, c.message });
        EXPECT_TRUE (run.output.contains ("sorvane: ")) << run.output;
    }

    EXPECT_FALSE (out.exists());
}

// The plug-in's own window, opened by the tool as a host opens it, on a real X server.
TEST (ToolScreenshot, TheEditorOpensInAHostWindowAndShowsTheScene)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X server";

    TempDir temp;
    const auto out = temp.dir.getChildFile ("editor.png");
    const auto defaultLayout = juce::File (SORVANE_LAYOUTS_DIR).getChildFile ("default-192.xml").getFullPathName();
    const auto run = runTool ({ "screenshot", builds[0].path, "--layout", defaultLayout, "--source", "1:-3,2", "--source", "2:4,-4",
                                "--move", "2:0,0,1,1", "--seconds", "1.5", "--out", out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("captured 1250 x 600 pixels")) << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (out);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1250);
    EXPECT_EQ (image.getHeight(), 600);
    EXPECT_EQ (image.getPixelAt (4, 300), juce::Colour (0xff26272a)); // the window's background

    // Source 1 at (-3, 2) m on the 24 m view of the 480-pixel canvas at (10, 30): 20 px/m.
    EXPECT_EQ (image.getPixelAt (10 + 240 - 60, 30 + 240 - 40), juce::Colour (0xff008000));

    const auto missing = runTool ({ "screenshot", builds[0].path, "--layout", defaultLayout, "--source", "1:0,0" });
    EXPECT_EQ (missing.exitCode, 2);
    EXPECT_TRUE (missing.output.contains ("screenshot needs --out FILE.png")) << missing.output;
}

TEST (Tool, StateSceneWritesTheChunkThePluginReportsForTheScene)
{
    TempDir temp;
    const auto out = temp.dir.getChildFile ("scene.chunk");
    const auto layout = juce::File (SORVANE_LAYOUTS_DIR).getChildFile ("square-16.xml").getFullPathName();
    const auto run =
        runTool ({ "state", "scene", builds[1].path, "--layout", layout, "--source", "2:2.5,-1", "--out", out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::MemoryBlock chunk;
    ASSERT_TRUE (out.loadFileAsData (chunk));
    const auto xml = PluginState::readChunk (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute (sorvane::stored::layoutFilePath), layout);
    // Source 2 at 2.5 m right, 1 m down on the 10 m wide area; the sources not named are muted.
    EXPECT_DOUBLE_EQ (
        xml->getChildByAttribute (sorvane::stored::idAttribute, "XPos1")->getDoubleAttribute (sorvane::stored::valueAttribute), 75.0);
    EXPECT_DOUBLE_EQ (
        xml->getChildByAttribute (sorvane::stored::idAttribute, "YPos1")->getDoubleAttribute (sorvane::stored::valueAttribute), 40.0);
    EXPECT_DOUBLE_EQ (
        xml->getChildByAttribute (sorvane::stored::idAttribute, "Mute0")->getDoubleAttribute (sorvane::stored::valueAttribute), 1.0);
}

TEST (ToolField, ErrorsAreClear)
{
    TempDir temp;
    const auto out = temp.dir.getChildFile ("field.png").getFullPathName();
    const auto layout = juce::File (SORVANE_LAYOUTS_DIR).getChildFile ("square-16.xml").getFullPathName();
    const auto stereo = temp.dir.getChildFile ("stereo.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stereo.createOutputStream().release(), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> silence (2, 480);
        silence.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, 480));
    }

    const ErrorCase cases[] = {
        { { "field", "--layout", layout, "--signals", stereo.getFullPathName(), "--freq", "400" }, 2, "field needs --out FILE.png" },
        { { "field", "--layout", layout, "--signals", stereo.getFullPathName(), "--freq", "400", "--time", "3", "--out", out },
          2,
          "field needs either --freq HZ or --time MS" },
        { { "field", "--layout", layout, "--plugin", builds[0].path, "--freq", "400", "--out", out },
          2,
          "field --plugin needs --source X,Y" },
        { { "field", "--layout", layout, "--signals", stereo.getFullPathName(), "--at", "0,0", "--time", "3", "--out", out },
          2,
          "field --at writes the pressure over time: it takes neither --freq nor --time" },
        { { "field", "--layout", layout, "--signals", stereo.getFullPathName(), "--at", "0" }, 2, "--at 0: expected X,Y in metres" },
        { { "field", "--layout", layout, "--signals", stereo.getFullPathName(), "--time", "3", "--area", "1,0,0,1", "--out", out },
          2,
          "--area 1,0,0,1: expected LEFT,RIGHT,BOTTOM,TOP" },
        { { "field", "--layout", "/no/such.xml", "--signals", stereo.getFullPathName(), "--time", "3", "--out", out },
          1,
          "no such layout file" },
        { { "field", "--layout", layout, "--signals", stereo.getFullPathName(), "--time", "3", "--out", out },
          1,
          "the signals have 2 channels but the layout lists 16 loudspeakers" },
        { { "accuracy", builds[0].path, "--layout", layout }, 2, "accuracy needs a plug-in path, --layout FILE and --source X,Y" },
        { { "accuracy", builds[0].path, "--layout", layout, "--source", "0,1", "--step", "2" },
          2,
          "expected a grid step from 0.01 to 0.5 m" },
    };

    for (const auto& c : cases)
        expectClearError (c);
    EXPECT_FALSE (juce::File (out).exists());
}

//==============================================================================
// The remote control through the built binary, played in real time by the tool, with liblo's
// own command-line client and dump: a source moved with oscsend moves in the rendered signals,
// a query is answered, and the stream the instance sends is received and decoded.
namespace
{
// The first two numbers after `address ff` on each line of an oscdump transcript.
std::vector<std::pair<float, float>> dumpedPairs (const std::string& transcript, const std::string& address)
{
    std::vector<std::pair<float, float>> pairs;
    std::istringstream lines (transcript);
    for (std::string line; std::getline (lines, line);)
    {
        const auto at = line.find (address + " ff ");
        if (at == std::string::npos)
            continue;
        std::istringstream numbers (line.substr (at + address.size() + 4));
        float x = 0.0f, y = 0.0f;
        if (numbers >> x >> y)
            pairs.emplace_back (x, y);
    }
    return pairs;
}

// Where the loudspeakers' energy is, over samples [from, to): the mean of their positions
// weighted by it.
std::pair<double, double> energyCentre (const juce::AudioBuffer<float>& audio, const juce::File& layout, int from, int to)
{
    const auto xml = juce::parseXML (layout);
    double x = 0.0, y = 0.0, total = 0.0;
    int m = 0;
    for (auto* channel : xml->getChildByName ("chanlist")->getChildIterator())
    {
        if (m >= audio.getNumChannels())
            break;
        double energy = 0.0;
        for (int i = from; i < to; ++i)
            energy += (double) audio.getSample (m, i) * audio.getSample (m, i);
        x += energy * channel->getDoubleAttribute ("xpos");
        y += energy * channel->getDoubleAttribute ("ypos");
        total += energy;
        ++m;
    }
    return total > 0.0 ? std::pair { x / total, y / total } : std::pair { 0.0, 0.0 };
}
} // namespace

TEST (ToolPaced, SourcesSteeredAndSentOverAdmOscThroughTheBuiltBinary)
{
    ASSERT_TRUE (installed ("oscsend") && installed ("oscdump")) << "liblo's tools (scripts/setup.sh installs liblo-tools)";
    TempDir temp;
    const auto listen = freeUdpPort(), reply = freeUdpPort(), stream = freeUdpPort();
    const auto out = temp.dir.getChildFile ("remote.wav");

    Child streamDump, replyDump, render;
    ASSERT_TRUE (streamDump.start ({ "oscdump", "-L", std::to_string (stream) }));
    ASSERT_TRUE (replyDump.start ({ "oscdump", "-L", std::to_string (reply) }));

    // Source 1 at (-1.5, 1.5) m in the 4 m square (10 m of position range: ADM (-0.3, 0.3)),
    // played live for 4 s after the tool's pre-roll of about 2 s.
    ASSERT_TRUE (render.start ({ SORVANE_TOOL,
                                 "render",
                                 builds[0].path,
                                 "--layout",
                                 squareLayout.toStdString(),
                                 "--source",
                                 "1:-1.5,1.5",
                                 "--signal",
                                 "1:noise",
                                 "--seconds",
                                 "4",
                                 "--paced",
                                 "--remote",
                                 "RemotePort=" + std::to_string (listen),
                                 "--remote",
                                 "RemoteReplyPort=" + std::to_string (reply),
                                 "--remote",
                                 "RemoteSendTo=127.0.0.1:" + std::to_string (stream),
                                 "--out",
                                 out.getFullPathName().toStdString() }));

    // About 1.5 s into the scene it is moved to ADM (0.3, -0.3), (1.5, -1.5) m, and asked where
    // it is. The stream tells how far the render is, whatever its start cost: a step every 2048
    // samples, about 48 in the pre-roll and 35 in 1.5 s.
    for (int i = 0; i < 600; ++i)
        if (dumpedPairs (streamDump.output (std::chrono::milliseconds (100)), "/adm/obj/1/xy").size() >= 83)
            break;
    Child send, ask;
    ASSERT_TRUE (send.start ({ "oscsend", "127.0.0.1", std::to_string (listen), "/adm/obj/1/xy", "ff", "0.3", "-0.3" }));
    EXPECT_EQ (send.wait (std::chrono::milliseconds (5000)), 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    ASSERT_TRUE (ask.start ({ "oscsend", "127.0.0.1", std::to_string (listen), "/adm/obj/1/xy" }));
    EXPECT_EQ (ask.wait (std::chrono::milliseconds (5000)), 0);

    EXPECT_EQ (render.wait (std::chrono::milliseconds (30000)), 0) << render.output (std::chrono::milliseconds (100));
    const auto streamed = streamDump.output (std::chrono::milliseconds (500));
    const auto answered = replyDump.output (std::chrono::milliseconds (500));
    streamDump.kill();
    replyDump.kill();

    // The answer: where the source now stands.
    const auto answers = dumpedPairs (answered, "/adm/obj/1/xy");
    ASSERT_EQ (answers.size(), 1u) << answered;
    EXPECT_NEAR (answers[0].first, 0.3f, 1e-4);
    EXPECT_NEAR (answers[0].second, -0.3f, 1e-4);

    // The stream: one position per motion step (about 23 a second at 48 kHz), first where the
    // source started, last where it was moved.
    const auto positions = dumpedPairs (streamed, "/adm/obj/1/xy");
    ASSERT_GT (positions.size(), 60u) << streamed.substr (0, 2000);
    EXPECT_NEAR (positions.front().first, -0.3f, 1e-4);
    EXPECT_NEAR (positions.front().second, 0.3f, 1e-4);
    EXPECT_NEAR (positions.back().first, 0.3f, 1e-4);
    EXPECT_NEAR (positions.back().second, -0.3f, 1e-4);

    // The rendered signals follow: a focused source plays on the loudspeakers beyond it as seen
    // from the centre, so their energy moves from the upper left to the lower right.
    const auto audio = readRender (out, 192, 4 * 48000);
    const auto before = energyCentre (audio, juce::File (squareLayout), 0, 48000);
    const auto after = energyCentre (audio, juce::File (squareLayout), 3 * 48000, 4 * 48000);
    EXPECT_LT (before.first, -0.5);
    EXPECT_GT (before.second, 0.5);
    EXPECT_GT (after.first, 0.5);
    EXPECT_LT (after.second, -0.5);
}
