/*
 * Checks how a layout XML file becomes a WFSlayout model, and how a processor takes that model
 * over. The reader tests write text to a temporary file, read it back through LayoutFile::read and
 * compare the model, or the reason in parseError when the content is refused. The processor tests
 * go through LoadConfiguration or prepareToPlay and then compare the shared model, the renderers'
 * statics, the mute counter and the stored path, which have to agree after a load. Most of them
 * prepare the processor first, because the engine is built from its rate and block size. What a
 * load prints is captured too, both as a result and as a sign of whether a load took place.
 */
#include "core/LayoutFile.h"
#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "core/StateFormat.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <malloc.h>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer run-time's own count; declared here because GCC installs no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
// Ties a file on disk to a scope: written on construction, deleted on destruction. A test that
// compares paths or loads the file again has to keep the object alive until then.
struct TempFile
{
    // createTempFile picks an unused name in the temporary directory; the file itself appears when
    // the constructor writes the text.
    juce::File file = juce::File::createTempFile (".xml");
    explicit TempFile (const juce::String& text) { file.replaceWithText (text); }
    ~TempFile() { file.deleteFile(); }
};

// Joins `count` channel elements, asking `attributes` for the text of each by its zero-based
// index. With count 3 and xpos = i + 1 the positions are 1, 2 and 3. The caller writes the
// enclosing list, so its nchannel can differ from the number of elements on purpose.
juce::String channels (int count, const std::function<juce::String (int)>& attributes)
{
    juce::String s;
    for (int i = 0; i < count; ++i)
        s << "<channel " << attributes (i) << "/>";
    return s;
}

// A 4 m square with one loudspeaker at the middle of each side, listed clockwise (y up).
const char* squareLayout = R"(<WFSLayout speakerDistance="0.5" maxDistance="10" addDistance="3">
  <chanlist nchannel="4">
    <channel xpos="0" ypos="2" port="1"/> <channel xpos="2" ypos="0" port="2"/>
    <channel xpos="0" ypos="-2" port="3"/> <channel xpos="-2" ypos="0" port="4"/>
  </chanlist>
  <segmlist nsegment="4">
    <segment channelRef="0"/> <segment channelRef="1"/> <segment channelRef="2"/> <segment channelRef="3"/>
  </segmlist>
  <room nwalls="4"> <wall x="-5" y="5"/> <wall x="5" y="5"/> <wall x="5" y="-5"/> <wall x="-5" y="-5"/> </room>
</WFSLayout>)";

// The temporary file is gone by the time the caller gets the model, so the checks work on what was
// read into memory. A filePath in the result names a file that no longer exists.
std::unique_ptr<WFSlayout> readText (const juce::String& text)
{
    TempFile f (text);
    return LayoutFile::read (f.file);
}

} // namespace

TEST (LayoutFile, SquareModel)
{
    const auto layout = readText (squareLayout);
    ASSERT_TRUE (layout->parseError.empty()) << layout->parseError;

    // 0.5, 10 and 3 are exact in a float, so these compare without a tolerance.
    EXPECT_EQ (layout->speakerDistance, 0.5f);
    EXPECT_EQ (layout->maxDistance, 10.0f);
    EXPECT_EQ (layout->addDistance, 3.0f);
    // The sizes are asserted rather than expected: a wrong size ends the test here, before the
    // fixed indices below reach past the end of a vector.
    ASSERT_EQ (layout->nchannel, 4);
    ASSERT_EQ (layout->nsegment, 4);
    ASSERT_EQ (layout->walls.size(), 4u);
    EXPECT_EQ (layout->walls[2].x, 5.0f);
    EXPECT_EQ (layout->walls[2].y, -5.0f);

    // Normals point from each loudspeaker to the centre of the square.
    for (const auto& c : layout->channels)
    {
        // The layout text gives neither a renderer nor a weight, so both ones are filled in by the
        // reader. A list entry with no element behind it keeps renderer 0 instead, as ReadingRules
        // checks.
        EXPECT_EQ (c.renderer, 1);
        EXPECT_EQ (c.weight, 1.0f);
        // Each loudspeaker is 2 m from the centre, so halving and negating its position gives the
        // unit vector inwards: (0, 2) has the normal (0, -1).
        EXPECT_NEAR (c.nx, -c.x / 2.0f, 1e-6f);
        EXPECT_NEAR (c.ny, -c.y / 2.0f, 1e-6f);
    }

    // Directions run to the next vertex and wrap from the last to the first.
    const float h = std::sqrt (0.5f);
    // The first segment runs from (0, 2) to (2, 0): the difference (2, -2) over its length 2.83 is
    // (h, -h). The last runs from (-2, 0) back to (0, 2): (2, 2) becomes (h, h).
    const float expected[4][2] = { { h, -h }, { -h, -h }, { -h, h }, { h, h } };
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR (layout->segments[(size_t) k].ux, expected[k][0], 1e-6f) << k;
        EXPECT_NEAR (layout->segments[(size_t) k].uy, expected[k][1], 1e-6f) << k;
    }
}

// Input that is odd but accepted: every row has to read without a parseError, and its own check
// then states what the model holds.
TEST (LayoutFile, ReadingRules)
{
    struct Case
    {
        const char* what;
        juce::String text;
        // Run on the model after the read. An ASSERT inside it leaves this function alone, so the
        // loop goes on to the next row.
        std::function<void (const WFSlayout&)> check;
    };

    const Case cases[] = {
        { "root and list tags ignore case, attribute names do not",
          R"(<wfslayout SpeakerDistance="4" maxDistance="6"><CHANLIST nchannel="1"><Channel xpos="1" ypos="2"/></CHANLIST></wfslayout>)",
          [] (const WFSlayout& l) {
              // The capital S makes SpeakerDistance an unknown attribute, so the distance stays at
              // zero, while maxDistance on the same element is read.
              EXPECT_EQ (l.speakerDistance, 0.0f);
              EXPECT_EQ (l.maxDistance, 6.0f);
              ASSERT_EQ (l.channels.size(), 1u);
              EXPECT_EQ (l.channels[0].y, 2.0f);
              EXPECT_FALSE (l.filePath.empty());
          } },
        { "entries without a matching element stay zero and out of the mapping",
          "<WFSLayout maxDistance=\"10\"><chanlist nchannel=\"4\">" +
              channels (3, [] (int i) { return "xpos=\"" + juce::String (i + 1) + "\" ypos=\"1\""; }) + "</chanlist></WFSLayout>",
          [] (const WFSlayout& l) {
              // nchannel sets the size of the list, not the number of elements: three elements
              // fill entries 0 to 2 with x = 1, 2, 3, and entry 3 keeps its zeros.
              ASSERT_EQ (l.channels.size(), 4u);
              EXPECT_EQ (l.channels[2].x, 3.0f);
              EXPECT_EQ (l.channels[3].x, 0.0f);
              EXPECT_EQ (l.channels[3].y, 0.0f);
              // Renderer IDs that drive outputs start at 1, so 0 leaves the entry out.
              EXPECT_EQ (l.channels[3].renderer, 0);
          } },
        { "a segment copies the position its loudspeaker has when it is read",
          R"(<WFSLayout maxDistance="10"><chanlist nchannel="3"><channel xpos="1" ypos="1"/><channel xpos="2" ypos="2"/><channel xpos="7" ypos="-3"/></chanlist>
             <segmlist nsegment="1"><segment channelRef="2"/></segmlist>
             <chanlist nchannel="3"><channel xpos="9" ypos="9"/></chanlist></WFSLayout>)",
          [] (const WFSlayout& l) {
              // channelRef counts from zero: 2 is the third loudspeaker, at (7, -3).
              EXPECT_EQ (l.segments[0].x, 7.0f);
              EXPECT_EQ (l.segments[0].y, -3.0f);
              // The second list refills entry 0 and keeps entries that fit.
              EXPECT_EQ (l.channels[0].x, 9.0f);
              EXPECT_EQ (l.channels[2].x, 7.0f);
          } },
        { "numbers read the way C reads them",
          R"(<WFSLayout speakerDistance="1.5e1m" maxDistance=" +2.25" addDistance="nan">
             <chanlist nchannel=" 2 loudspeakers"><channel xpos="-.5" ypos="0x10" port=" -3x"/><channel xpos="1e-400" ypos="inf"/></chanlist></WFSLayout>)",
          [] (const WFSlayout& l) {
              // Reading stops at the first character that cannot belong to the number: "1.5e1m" is
              // 15 and the unit is dropped. Leading space and a plus sign are accepted, as
              // maxDistance shows.
              EXPECT_EQ (l.speakerDistance, 15.0f);
              EXPECT_EQ (l.maxDistance, 2.25f);
              // Not a number becomes 0 here, whereas the same text in maxDistance refuses the
              // whole file, as the next test checks.
              EXPECT_EQ (l.addDistance, 0.0f);
              ASSERT_EQ (l.nchannel, 2);
              EXPECT_EQ (l.channels[0].x, -0.5f);
              // Hexadecimal is not taken as such: "0x10" gives 0, not 16.
              EXPECT_EQ (l.channels[0].y, 0.0f);
              // 1e-400 is too small for a double and comes out as 0; the infinite ypos next to it
              // is turned into 0 as well, so no infinity reaches the geometry.
              EXPECT_EQ (l.channels[1].x, 0.0f);
              EXPECT_EQ (l.channels[1].y, 0.0f);
          } },
        { "one loudspeaker and one segment have no direction, and give zero instead of NaN",
          R"(<WFSLayout maxDistance="10"><chanlist nchannel="1"><channel xpos="1" ypos="1"/></chanlist><segmlist nsegment="1"><segment channelRef="0"/></segmlist></WFSLayout>)",
          [] (const WFSlayout& l) {
              EXPECT_EQ (l.channels[0].nx, 0.0f);
              EXPECT_EQ (l.channels[0].ny, 0.0f);
              // With a single segment the wrap makes the next vertex the segment itself. The
              // difference is (0, 0), and dividing it by its length would give NaN.
              EXPECT_EQ (l.segments[0].ux, 0.0f);
              EXPECT_EQ (l.segments[0].uy, 0.0f);
          } },
        { "another root gives an empty model that names the file",
          R"(<SpeakerSetup maxDistance="5"><chanlist nchannel="2"/></SpeakerSetup>)",
          [] (const WFSlayout& l) {
              // A foreign root is not an error: parseError stays empty, so a caller has to look at
              // the counts to see that there is nothing to play. filePath is set here, unlike
              // after a refusal.
              EXPECT_EQ (l.nchannel, 0);
              EXPECT_EQ (l.maxDistance, 0.0f);
              EXPECT_TRUE (l.parseError.empty());
              EXPECT_FALSE (l.filePath.empty());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto layout = readText (c.text);
        // Ends the whole test at the first row that is refused, so the rows after it are not run.
        ASSERT_TRUE (layout->parseError.empty()) << layout->parseError;
        c.check (*layout);
    }
}

// One bad value refuses the whole file: the model that comes back carries the reason and none of
// the entries read before the bad one.
TEST (LayoutFile, ContentThatCannotBeRepresentedIsRefusedAsAWhole)
{
    struct Case
    {
        const char* text;
        // A part of the expected message, so a row pins the cause and the figures without
        // repeating the full wording.
        const char* reason;
        // Set for the maxDistance rows, whose message also has to give the file's name. The
        // default lets the other rows leave it out.
        bool namesTheFile = false;
    };

    // Several rows lie just past a limit: 4097 entries against 4096, 480 + 20.5 = 500.5 m against
    // 500 m, -1000.5 m against 1000 m. The two channelRef rows show that a reference is checked
    // against the loudspeakers read so far: 2 is one past the end of a list of two, and 0 is
    // refused when the segments come before the loudspeaker list.
    const Case cases[] = {
        { "this is not XML", "" },
        { R"(<WFSLayout maxDistance="10"><chanlist nchannel="-2"/></WFSLayout>)", "declares -2 entries" },
        { R"(<WFSLayout maxDistance="10"><room nwalls="1"><wall x="1"/><wall x="2"/></room></WFSLayout>)", "holds more <wall> elements" },
        { R"(<WFSLayout maxDistance="10"><chanlist nchannel="2"><channel/><channel/></chanlist><segmlist nsegment="1"><segment channelRef="2"/></segmlist></WFSLayout>)",
          "channelRef 2 but 2 loudspeakers" },
        { R"(<WFSLayout maxDistance="10"><segmlist nsegment="1"><segment channelRef="0"/></segmlist><chanlist nchannel="1"><channel/></chanlist></WFSLayout>)",
          "channelRef 0 but 0 loudspeakers" },
        { R"(<WFSLayout maxDistance="10"><chanlist nchannel="99999999999"/></WFSLayout>)", "\"nchannel\" of <chanlist> is out of range" },
        // Beyond what the renderer can honour: memory and time without end.
        { R"(<WFSLayout maxDistance="10"><chanlist nchannel="2000000000"/></WFSLayout>)",
          "declares 2000000000 entries, more than the 4096" },
        { R"(<WFSLayout maxDistance="10"><segmlist nsegment="4097"/></WFSLayout>)", "declares 4097 entries, more than the 4096" },
        { R"(<WFSLayout maxDistance="10"><room nwalls="100000"/></WFSLayout>)", "declares 100000 entries, more than the 4096" },
        { R"(<WFSLayout maxDistance="10000000" addDistance="3"><chanlist nchannel="1"><channel/></chanlist></WFSLayout>)",
          "maxDistance + addDistance is 10000003 m, longer than the 500 m" },
        { R"(<WFSLayout maxDistance="480" addDistance="20.5"/>)", "maxDistance + addDistance is 500.5 m" },
        { R"(<WFSLayout maxDistance="10" addDistance="-600"/>)", "\"addDistance\" of <WFSLayout> is -600 m, beyond the 500 m" },
        { R"(<WFSLayout maxDistance="10"><chanlist nchannel="1"><channel xpos="-1500"/></chanlist></WFSLayout>)",
          "\"xpos\" of <channel> is -1500 m, farther than the 1000 m" },
        { R"(<WFSLayout maxDistance="10"><chanlist nchannel="1"><channel ypos="3e30"/></chanlist></WFSLayout>)",
          "\"ypos\" of <channel> is " },
        { R"(<WFSLayout maxDistance="10"><room nwalls="1"><wall y="-1000.5"/></room></WFSLayout>)",
          "farther than the 1000 m from the centre" },
        // The width of the area the source positions span: given, finite and positive.
        { R"(<WFSLayout addDistance="3"><chanlist nchannel="1"><channel/></chanlist></WFSLayout>)",
          "is missing: it gives the width in metres", true },
        { R"(<wfslayout MaxDistance="10"/>)", "\"maxDistance\" of <wfslayout> in ", true },
        { R"(<WFSLayout maxDistance="0"/>)", "is \"0\", not a width of more than 0 m", true },
        { R"(<WFSLayout maxDistance="-3"/>)", "is \"-3\", not a width of more than 0 m", true },
        { R"(<WFSLayout maxDistance="-2147483647.2" addDistance="3"/>)", "is \"-2147483647.2\", not a width", true },
        { R"(<WFSLayout maxDistance=""/>)", "is \"\", not a width", true },
        { R"(<WFSLayout maxDistance="nan"/>)", "is \"nan\", not a width", true },
        { R"(<WFSLayout maxDistance="inf"/>)", "is \"inf\", not a width", true },
        { R"(<WFSLayout maxDistance="1e999"/>)", "is \"1e999\", beyond any finite width", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Kept here instead of going through readText, because the message is compared with the
        // name of this very file.
        TempFile file (c.text);
        const auto layout = LayoutFile::read (file.file);
        EXPECT_FALSE (layout->parseError.empty());
        EXPECT_THAT (layout->parseError, testing::HasSubstr (c.reason));
        if (c.namesTheFile)
        {
            // The opening part ends at the tag's angle bracket, since the message repeats the root
            // tag as the file spells it: one row has it in lower case.
            EXPECT_THAT (layout->parseError,
                         testing::AllOf (testing::HasSubstr ("\"maxDistance\" of <"),
                                         testing::HasSubstr ("> in " + file.file.getFileName().toStdString() + " is ")));
        }
        // The row with channelRef 2 has two good loudspeakers before the bad segment, and they
        // have to be gone too. The empty filePath tells a refused file from one with another root,
        // which keeps its path.
        EXPECT_TRUE (layout->filePath.empty());
        EXPECT_EQ (layout->nchannel, 0);
        EXPECT_TRUE (layout->channels.empty());
        EXPECT_TRUE (layout->segments.empty());
        EXPECT_TRUE (layout->walls.empty());
    }
}

// The content is the same square in both encodings, so any difference between the two models comes
// from decoding.
TEST (LayoutFile, AFileSavedAsUtf16ReadsLikeItsUtf8Form)
{
    TempFile file ("");
    ASSERT_TRUE (file.file.replaceWithText (squareLayout, true, true)); // UTF-16 with its byte-order mark
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.file.loadFileAsData (bytes));
    // Makes sure there are four bytes to compare below.
    ASSERT_GT (bytes.getSize(), 4u);
    // Proves that the file on disk really is UTF-16 before the reader is tried on it: FF FE marks
    // little-endian order, and the opening bracket follows as two bytes, the second zero. The
    // explicit length 4 is needed because a string built from a plain literal would end at that
    // zero.
    EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), 4), std::string ("\xff\xfe<\0", 4));

    const auto utf16 = LayoutFile::read (file.file);
    const auto utf8 = readText (squareLayout);
    ASSERT_TRUE (utf16->parseError.empty()) << utf16->parseError;
    EXPECT_EQ (utf16->maxDistance, utf8->maxDistance);
    ASSERT_EQ (utf16->channels.size(), utf8->channels.size());
    for (size_t i = 0; i < utf8->channels.size(); ++i)
        EXPECT_EQ (utf16->channels[i].x, utf8->channels[i].x) << i;
    EXPECT_EQ (utf16->walls.size(), 4u);
}

// A first successful load, followed into each place that has to change with it: the output, the
// mute counter, the parameters, the stored path, the timer and the renderers' statics.
TEST (LoadConfiguration, LoadsAtFortyEightKilohertz)
{
    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);
    TempFile file (squareLayout);

    testing::internal::CaptureStdout();
    processor.LoadConfiguration (file.file);
    const auto out = testing::internal::GetCapturedStdout();

    // Compared as a whole, so an added, missing or reordered line fails. Other tests rely on this
    // output to tell whether a load ran.
    EXPECT_EQ (out, "Unloading Config...\nLoading configuration\nSample Rate: 48000 SamplesPerBlock: 512 delta: 2048\n");
    // A load sets the mute counter, to 187 at this rate and block size. Tests that expect no
    // change set it to 0 beforehand, so that a load would show.
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).muteBlocks(), 187);
    EXPECT_TRUE (processor.core().layoutLoaded());
    // The scale of the source positions is the layout's maxDistance, 10 m here.
    EXPECT_EQ (processor.core().parameters().positionScale(), 10.0f);
    // The path goes into the state tree, from which prepareToPlay can load the layout again.
    EXPECT_EQ (processor.core().parameters().valueTreeState().state[sorvane::stored::layoutFilePath].toString(),
               file.file.getFullPathName());
    EXPECT_EQ (processor.changeCode.load(), 2);
    EXPECT_EQ (processor.changeText.get(), file.file.getFullPathName());
    EXPECT_TRUE (processor.isTimerRunning());
    EXPECT_EQ (processor.getTimerInterval(), 42);

    ASSERT_NE (processor.core().currentLayout(), nullptr);
    // The statics hold a plain pointer, so it has to be the very object the processor keeps alive,
    // not a copy of it.
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._layout, processor.core().currentLayout().get());
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._noutp, 4);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._fsamp, 48000.0f);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._fsize, 512);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._delta, 2048);
}

TEST (LoadConfiguration, OutputMapping)
{
    struct Case
    {
        int loudspeakers;
        int rendererId;
        int expectedOutputs;
    };

    // Each renderer serves a block of 192 loudspeakers. With 200 of them, renderer 1 fills its 192
    // outputs and renderer 2 gets the remaining 200 - 192 = 8. Ten loudspeakers leave nothing for
    // renderer 2, and ID 0 has no block at all.
    for (const auto& c : { Case { 200, 1, 192 }, Case { 10, 1, 10 }, Case { 10, 2, 0 }, Case { 200, 2, 8 }, Case { 200, 0, 0 } })
    {
        SCOPED_TRACE (juce::String (c.loudspeakers) + " loudspeakers, renderer " + juce::String (c.rendererId));
        TestProcessor processor;
        prepareLikeAHost (processor, 48000.0, 512);
        // Set before the load, so that the mapping the load builds already uses this ID.
        processor.core().parameters().valueTreeState().state.setProperty (sorvane::stored::rendererId, c.rendererId, nullptr);
        TempFile file ("<WFSLayout maxDistance=\"10\"><chanlist nchannel=\"" + juce::String (c.loudspeakers) + "\">" +
                       channels (c.loudspeakers, [] (int i) { return "xpos=\"" + juce::String (i) + "\""; }) + "</chanlist></WFSLayout>");

        loadQuietly (processor, file.file);

        EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._noutp, c.expectedOutputs);
        // The table has an entry for all 192 outputs, however few are driven; asserted because the
        // loop indexes it.
        ASSERT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._cindex.size(), 192u);
        for (int m = 0; m < 192; ++m)
        {
            // Output m drives loudspeaker (ID - 1) * 192 + m; outputs beyond the layout stay silent.
            const int expected = m < c.expectedOutputs ? (c.rendererId - 1) * 192 + m : -1;
            // For 200 loudspeakers and renderer 2, output 0 drives loudspeaker 192, output 7
            // drives 199, and output 8 onwards holds -1.
            EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._cindex[(size_t) m], expected) << m;
        }
    }
}

// A path that is not a file changes nothing: the model, the mute counter and the remembered path
// all stay as the earlier load left them.
TEST (LoadConfiguration, MissingFileKeepsThePreviousLayout)
{
    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);
    TempFile file (squareLayout);
    loadQuietly (processor, file.file);
    const auto before = processor.core().currentLayout();
    // Cleared after the good load, so that a mute started by one of the failed loads would be
    // seen.
    sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);

    // The second path exists but is a directory, and has to be reported in the same way as a
    // missing file.
    for (const auto& missing : { juce::File ("/no/such/layout.xml"), juce::File::getSpecialLocation (juce::File::tempDirectory) })
    {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        processor.LoadConfiguration (missing);
        // No "Unloading Config..." line: the path is turned down before the load starts to unload
        // anything.
        EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ (testing::internal::GetCapturedStderr(),
                   "Configuration file: " + missing.getFullPathName().toStdString() + " not found.\n");
    }

    // Compares pointers: the same model object, not an equal one read again.
    EXPECT_EQ (processor.core().currentLayout(), before);
    EXPECT_TRUE (processor.core().layoutLoaded());
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).muteBlocks(), 0);
    EXPECT_EQ (processor.core().parameters().valueTreeState().state[sorvane::stored::layoutFilePath].toString(),
               file.file.getFullPathName());
}

// Here nothing was loaded before, so the empty model with its reason becomes the current one. With
// a layout already playing, the same kind of file is turned away, as
// AFileThatCannotBeUsedLeavesAPlayingLayoutPlaying checks.
TEST (LoadConfiguration, UnusableFileEmptiesTheLayoutAndSaysWhy)
{
    for (const char* text : { "this is not XML", R"(<WFSLayout maxDistance="10"><chanlist nchannel="-1"/></WFSLayout>)" })
    {
        SCOPED_TRACE (text);
        TestProcessor processor;
        prepareLikeAHost (processor, 48000.0, 512);
        TempFile file (text);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        processor.LoadConfiguration (file.file);
        const auto errors = testing::internal::GetCapturedStderr();
        // Read and dropped: GoogleTest allows one capture per stream at a time, so this one has to
        // end before the next row starts its own.
        testing::internal::GetCapturedStdout();

        const auto layout = processor.core().currentLayout();
        ASSERT_NE (layout, nullptr);
        EXPECT_FALSE (layout->parseError.empty());
        EXPECT_EQ (layout->nchannel, 0);
        // The engine is still set up, with no outputs to drive, and the mute counter starts as
        // after a good load.
        EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._noutp, 0);
        EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).muteBlocks(), 187);
        // The path is remembered even though the file could not be used.
        EXPECT_EQ (processor.core().parameters().valueTreeState().state[sorvane::stored::layoutFilePath].toString(),
                   file.file.getFullPathName());
        EXPECT_THAT (errors, testing::HasSubstr (file.file.getFullPathName().toStdString()));
        EXPECT_THAT (errors, testing::HasSubstr (layout->parseError));
    }
}

// LoadConfiguration is not called in this test: the first prepareToPlay finds the path in the
// state and loads it, and the second has to make do with the model already there.
TEST (LoadConfiguration, PrepareToPlayLoadsTheRememberedLayoutOnceAndFollowsNewSettings)
{
    TestProcessor processor;
    TempFile file (squareLayout);
    processor.core().parameters().valueTreeState().state.setProperty (sorvane::stored::layoutFilePath, file.file.getFullPathName(),
                                                                      nullptr);

    // JUCE keeps the rate and block size in the processor through this call, and a host makes it
    // before prepareToPlay.
    processor.setRateAndBufferSizeDetails (44100.0, 256);
    testing::internal::CaptureStdout();
    processor.prepareToPlay (44100.0, 256);
    testing::internal::GetCapturedStdout();
    const auto first = processor.core().currentLayout();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._fsamp, 44100.0f);

    // A new rate and block size rebuild the engine from the loaded model, without reloading.
    processor.setRateAndBufferSizeDetails (96000.0, 1024);
    testing::internal::CaptureStdout();
    processor.prepareToPlay (96000.0, 1024);
    // A load prints its progress, so silence shows that the file was not read a second time.
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ (processor.core().currentLayout(), first);
    EXPECT_TRUE (processor.core().layoutLoaded());
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._fsamp, 96000.0f);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._fsize, 1024);
    // The rebuilt engine still points at the first model; rate and block size belong to the
    // engine, not to the model.
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._layout, first.get());
    // The copy of the input has to hold a whole block, so it grows with the block size.
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).inputCopy().getNumSamples(), 1024);
}

TEST (LoadConfiguration, ALoadOnAnotherThreadLeavesAHeldModelIntact)
{
    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);
    TempFile square (squareLayout);
    TempFile other (R"(<WFSLayout maxDistance="20"><chanlist nchannel="1"><channel xpos="3"/></chanlist></WFSLayout>)");

    testing::internal::CaptureStdout();
    processor.LoadConfiguration (square.file);
    const auto held = processor.core().currentLayout(); // as the editor holds it while painting
    // The join comes before the checks, so the two threads do not overlap in reading. What is
    // tested is that a load puts a new model in place instead of refilling the one somebody holds.
    std::thread loader ([&] { processor.LoadConfiguration (other.file); });
    loader.join();
    testing::internal::GetCapturedStdout();

    // The square's values, read after it has been replaced: the held pointer keeps the old model
    // alive, while the processor already gives out the new one with its single loudspeaker and a
    // 20 m scale.
    EXPECT_EQ (held->nchannel, 4);
    EXPECT_EQ (held->channels[1].x, 2.0f);
    EXPECT_EQ (processor.core().currentLayout()->nchannel, 1);
    EXPECT_EQ (processor.core().parameters().positionScale(), 20.0f);
}

TEST (LoadConfiguration, AFileThatCannotBeUsedLeavesAPlayingLayoutPlaying)
{
    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);
    TempFile good (squareLayout);
    loadQuietly (processor, good.file);
    const auto playing = processor.core().currentLayout();
    sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);

    // Three ways to fail: no XML at all, a path beyond the length limit, and a count beyond the
    // entry limit. All have to be turned away before the playing model is touched.
    for (const char* text :
         { "this is not XML", R"(<WFSLayout maxDistance="100000"><chanlist nchannel="1"><channel/></chanlist></WFSLayout>)",
           R"(<WFSLayout maxDistance="10"><chanlist nchannel="2000000000"/></WFSLayout>)" })
    {
        SCOPED_TRACE (text);
        TempFile bad (text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        processor.LoadConfiguration (bad.file);
        const auto errors = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();

        EXPECT_THAT (errors, testing::HasSubstr ("Layout file " + bad.file.getFullPathName().toStdString() + " cannot be used: "));
        EXPECT_EQ (processor.core().currentLayout(), playing);
        EXPECT_TRUE (processor.core().layoutLoaded());
        // Still 0, so the refused file has not even interrupted the sound.
        EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).muteBlocks(), 0);
        EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._layout, playing.get());
        // The good file stays the remembered one, so a later prepareToPlay that loads from the
        // state gets the layout that was playing.
        EXPECT_EQ (processor.core().parameters().valueTreeState().state[sorvane::stored::layoutFilePath].toString(),
                   good.file.getFullPathName());
    }
}

TEST (LoadConfiguration, ALayoutWhosePathsTheLinesCannotServeIsReportedOnce)
{
    // The square with addDistance 0.5 m: a focused source near the centre is 2 to 3 m from the
    // loudspeakers that make it.
    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);
    TempFile file (juce::String (squareLayout).replace ("addDistance=\"3\"", "addDistance=\"0.5\""));
    // replace returns the text unchanged when it finds no match. Without this check, a reworded
    // square would be loaded with its 3 m and the test would fail for an unclear reason.
    ASSERT_TRUE (file.file.loadFileAsString().contains ("addDistance=\"0.5\""));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    processor.LoadConfiguration (file.file);
    const auto errors = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // Stops at the minus sign: the delay has to be negative, while its size is left open.
    EXPECT_THAT (errors, testing::HasSubstr ("some source positions need delays from -"));
    EXPECT_THAT (errors, testing::HasSubstr ("play at the nearest delay there is"));
    // The message is a warning, not a refusal: the layout is in use.
    EXPECT_TRUE (processor.core().layoutLoaded());

    // The shipped square needs no such delay and says nothing of it.
    TempFile square (squareLayout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The same processor loads again, so the warning must not carry over from the layout before.
    processor.LoadConfiguration (square.file);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    testing::internal::GetCapturedStdout();
}

namespace
{
// Bytes the process has allocated and not freed, as the allocator in use counts them.
std::size_t bytesInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers replace the allocator, so the count has to come from their own run-time.
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}
} // namespace

TEST (LoadConfiguration, TheLargestLayoutTheLimitsAllowLoadsWithinItsBudget)
{
    // 4096 loudspeakers, vertices and room corners, and the longest path the lines may hold:
    // what the limits let a file ask for. The budget, stated in docs/layout-format.md: the
    // renderers take 1 MiB a source at 48 kHz (two lines of 2^17 samples) and some
    // kilobytes of records; the load takes well under a second (a few under the sanitizers).
    juce::String text;
    // addDistance is the rest up to maxLongestPath, so the sum lands exactly on the limit, which
    // is still accepted: with the 500 m named in the refusals above, 480 + 20.
    text << "<WFSLayout speakerDistance=\"0.25\" maxDistance=\"480\" addDistance=\"" << (LayoutFile::maxLongestPath - 480.0) << "\">";
    const auto n = LayoutFile::maxEntries;
    text << "<chanlist nchannel=\"" << n << "\">";
    for (int i = 0; i < n; ++i)
    {
        // Clockwise round a circle of 100 m radius, y up.
        const auto a = -juce::MathConstants<double>::twoPi * i / n;
        // The negative angle gives the clockwise order: i = 0 is at (100, 0), and a quarter of the
        // way on, i = 1024 of 4096, is at (0, -100).
        text << "<channel xpos=\"" << 100.0 * std::cos (a) << "\" ypos=\"" << 100.0 * std::sin (a) << "\"/>";
    }
    text << "</chanlist><segmlist nsegment=\"" << n << "\">";
    for (int i = 0; i < n; ++i)
        text << "<segment channelRef=\"" << i << "\"/>";
    text << "</segmlist><room nwalls=\"" << n << "\">";
    // 999 m keeps both coordinates within the 1000 m limit. The corners need not close a circle:
    // at 0.001 rad a step, the last of 4096 is at 4.095 rad.
    for (int i = 0; i < n; ++i)
        text << "<wall x=\"" << 999.0 * std::cos (0.001 * i) << "\" y=\"" << 999.0 * std::sin (0.001 * i) << "\"/>";
    text << "</room></WFSLayout>";
    TempFile file (text);

    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);

    // Taken after the text, the file and the prepared processor exist, so that they stay out of
    // the difference.
    const auto before = bytesInUse();
    const auto start = std::chrono::steady_clock::now();
    loadQuietly (processor, file.file);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto taken = (double) (bytesInUse() - before);

    const auto model = processor.core().currentLayout();
    ASSERT_NE (model, nullptr);
    ASSERT_TRUE (model->parseError.empty()) << model->parseError;
    EXPECT_EQ (model->nchannel, n);
    // 500 m at about 340 m/s is some 70600 samples at 48 kHz: more than 2^16 = 65536 and within
    // 2^17 = 131072.
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).renderers()[0]->lineLength, 1 << 17);

    const auto mebibyte = 1024.0 * 1024.0;
    // Two lines of 131072 samples of 4 bytes are 1 MiB a source. The bound gives each source a
    // tenth more, and 2 MiB on top for the model and the other records.
    EXPECT_LT (taken, (sorvane::plugin::variant().sources * 1.1 + 2.0) * mebibyte) << taken / mebibyte << " MiB";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT (seconds, 10.0);
#else
    EXPECT_LT (seconds, 1.0);
#endif
}
