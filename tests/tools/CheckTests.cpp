// `sorvane check`, run as a user runs it, on small layouts with one fault each: what it says,
// what its JSON report says, and its exit status.

#include "tests/support/ToolRun.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace
{
using namespace sorvane::test;

// A layout as a file says it: loudspeakers in list order, the array vertices as indices into
// them, the three distances, and the counts the lists declare (their sizes unless overridden).
struct Layout
{
    std::vector<std::pair<double, double>> speakers;
    std::vector<int> vertices;
    double speakerDistance = 0.5, maxDistance = 10.0, addDistance = 3.0;
    juce::String nchannel, nsegment;

    juce::String xml() const
    {
        juce::String text;
        text << "<WFSLayout speakerDistance=\"" << speakerDistance << "\" maxDistance=\"" << maxDistance << "\" addDistance=\""
             << addDistance << "\">\n";
        text << "  <chanlist nchannel=\"" << (nchannel.isNotEmpty() ? nchannel : juce::String ((int) speakers.size())) << "\">\n";
        for (size_t i = 0; i < speakers.size(); ++i)
            text << "    <channel xpos=\"" << speakers[i].first << "\" ypos=\"" << speakers[i].second << "\" port=\"" << (int) i + 1
                 << "\"/>\n";
        text << "  </chanlist>\n";
        text << "  <segmlist nsegment=\"" << (nsegment.isNotEmpty() ? nsegment : juce::String ((int) vertices.size())) << "\">\n";
        for (auto v : vertices)
            text << "    <segment channelRef=\"" << v << "\"/>\n";
        text << "  </segmlist>\n";
        text << "  <room nwalls=\"4\"><wall x=\"-4\" y=\"4\"/><wall x=\"4\" y=\"4\"/><wall x=\"4\" y=\"-4\"/><wall x=\"-4\" "
                "y=\"-4\"/></room>\n";
        text << "</WFSLayout>\n";
        return text;
    }
};

// `perSide` loudspeakers `spacing` apart on each side of a square centred on the origin,
// half a spacing in from the corners, listed clockwise with y up (top side left to right,
// then down the right side, ...); the array polygon runs through the first and last
// loudspeaker of each side. With 4 and 1 m this is layouts/square-16.xml.
Layout square (int perSide, double spacing)
{
    Layout layout;
    const auto h = perSide * spacing / 2.0;
    const std::pair<double, double> starts[] = { { -h, h }, { h, h }, { h, -h }, { -h, -h } };
    const std::pair<double, double> directions[] = { { 1, 0 }, { 0, -1 }, { -1, 0 }, { 0, 1 } };

    for (int side = 0; side < 4; ++side)
    {
        layout.vertices.push_back ((int) layout.speakers.size());
        layout.vertices.push_back ((int) layout.speakers.size() + perSide - 1);
        for (int i = 0; i < perSide; ++i)
            layout.speakers.push_back ({ starts[side].first + directions[side].first * spacing * (i + 0.5),
                                         starts[side].second + directions[side].second * spacing * (i + 0.5) });
    }

    return layout;
}

// The file of `layout` with one change.
juce::String xmlWith (Layout layout, const std::function<void (Layout&)>& change)
{
    change (layout);
    return layout.xml();
}

// The findings of the text report: its "error: " and "warning: " lines.
juce::StringArray linesStartingWith (const juce::String& output, const juce::String& prefix)
{
    juce::StringArray found;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith (prefix))
            found.add (line.substring (prefix.length()));
    return found;
}

juce::StringArray strings (const juce::var& array)
{
    juce::StringArray items;
    if (const auto* a = array.getArray())
        for (const auto& item : *a)
            items.add (item.toString());
    return items;
}

// Each expected text is part of exactly one finding, and there are no other findings.
void expectFindings (const juce::StringArray& findings, const std::vector<const char*>& expected, const juce::String& what)
{
    EXPECT_EQ (findings.size(), (int) expected.size()) << what << ":\n" << findings.joinIntoString ("\n");
    for (const auto* text : expected)
    {
        int matches = 0;
        for (const auto& finding : findings)
            matches += finding.contains (text) ? 1 : 0;
        EXPECT_EQ (matches, 1) << what << " should say \"" << text << "\" once:\n" << findings.joinIntoString ("\n");
    }
}
} // namespace

TEST (ToolCheck, EachFaultOfALayoutIsReportedAsAnErrorOrAWarning)
{
    const auto clean = square (4, 1.0);

    struct Case
    {
        const char* name;
        juce::String content;
        int exitCode;
        bool refused; // by the plug-in's reader
        std::vector<const char*> errors, warnings;
        std::vector<const char*> facts; // parts of the text report
    };

    const Case cases[] = {
        // The 4 m square less its corners, 1 m between neighbours on a side; the longest path,
        // 13 m, is 1819 samples at 48 kHz, and with a block of 512 the line is 4096 long.
        { "clean",
          clean.xml(),
          0,
          false,
          {},
          {},
          { "array polygon:    8 vertices, clockwise (signed area -15.5 m²), encloses the centre",
            "largest spacing:  1 m (12 pairs of neighbours, the first loudspeakers 1 and 2): aliasing above 172 Hz",
            "outputs:          renderer ID 1 drives 16 loudspeakers, 1-16, on outputs 1-16; an ID of 0 or less drives nothing\n",
            "lines at 48 kHz:  4096 samples (85.3 ms), serving delays 0 to 3584 samples; 32 sources (i32)", "\n0 errors, 0 warnings\n" } },
        { "anticlockwise",
          xmlWith (clean,
                   [] (Layout& l) {
                       std::reverse (l.speakers.begin(), l.speakers.end());
                       std::reverse (l.vertices.begin(), l.vertices.end());
                       for (auto& v : l.vertices)
                           v = 15 - v;
                   }),
          0,
          false,
          {},
          // Sources outside are taken for focused ones, with paths across the whole array.
          { "the array polygon runs anticlockwise (signed area 15.5 m²)", "loudspeakers 1-16 (16 of 16) face out of the listening area",
            "need a negative delay" },
          { "array polygon:    8 vertices, anticlockwise" } },
        { "two loudspeakers at one place",
          xmlWith (clean, [] (Layout& l) { l.speakers[2] = l.speakers[0]; }),
          0,
          false,
          {},
          { "1 pair of loudspeakers stand at the same place: 1 and 3 at (-1.50, 2.00) m",
            "loudspeaker 2 has no normal (the two neighbours in the list stand at the same place): it never plays" },
          {} },
        { "an array vertex repeated",
          xmlWith (clean, [] (Layout& l) { l.vertices.insert (l.vertices.begin() + 1, 0); }),
          0,
          false,
          {},
          { "array segment 1 has zero length" },
          { "array polygon:    9 vertices, clockwise" } },
        { "fewer loudspeakers than declared",
          xmlWith (clean, [] (Layout& l) { l.nchannel = "18"; }),
          0,
          false,
          {},
          // The empty entries at the origin turn the normals of their neighbours 16 and 1, which
          // then take part in focused sources they should not.
          { "<chanlist> nchannel declares 18 loudspeakers but it lists 16 (declared 18, found 16): loudspeakers 17-18 stay at the origin "
            "and no output drives them",
            "need a negative delay" },
          { "lists:            loudspeakers declared 18, found 16; array vertices declared 8, found 8; room corners declared 4, found "
            "4" } },
        { "a vertex naming no loudspeaker",
          xmlWith (clean, [] (Layout& l) { l.vertices.back() = 16; }),
          1,
          true,
          { "the plug-in refuses the file: a <segment> names channelRef 16 but 16 loudspeakers are listed before it" },
          {},
          {} },
        { "an enormous count",
          xmlWith (clean, [] (Layout& l) { l.nchannel = "100000"; }),
          1,
          true,
          { "the plug-in refuses the file: <chanlist> declares 100000 entries, more than the 4096 a layout may have" },
          {},
          { "lists:            loudspeakers declared 100000, found 16" } },
        // Moved 5 m to the right; addDistance long enough for the focused sources far out there.
        { "the centre outside the array",
          xmlWith (clean,
                   [] (Layout& l) {
                       for (auto& s : l.speakers)
                           s.first += 5.0;
                       l.addDistance = 8.0;
                   }),
          0,
          false,
          {},
          { "the array polygon does not enclose the centre (0, 0)" },
          { "does not enclose the centre" } },
        // 50 loudspeakers 0.1 m apart on each side of a 5 m square.
        { "more than 192 loudspeakers",
          xmlWith (square (50, 0.1), [] (Layout& l) { l.addDistance = 5.0; }),
          0,
          false,
          {},
          { "the layout has 200 loudspeakers, more than the 192 outputs of one plug-in instance: it needs 2 instances, with renderer IDs 1 "
            "to 2, each driving its block of loudspeakers" },
          { "outputs:          renderer ID 1 drives 192 loudspeakers, 1-192, on outputs 1-192; renderer ID 2 drives 8 loudspeakers, "
            "193-200, "
            "on outputs 1-8; an ID of 0 or less drives nothing" } },
        // Moved 22 m to the right, far from the 10 m area: a source at the area's left corners
        // is 29.7 m from the farthest loudspeaker, a path of 32.7 m with addDistance, beyond the
        // 3584 samples (25.6 m) the line serves at 48 kHz and the 7680 (27.4 m) at 96 kHz.
        { "paths longer than the lines",
          xmlWith (clean,
                   [] (Layout& l) {
                       for (auto& s : l.speakers)
                           s.first += 22.0;
                   }),
          0,
          false,
          {},
          { "the array polygon does not enclose the centre (0, 0)", "samples, beyond the 3584 the lines hold",
            "samples, beyond the 7680 the lines hold" },
          {} },
        { "focused sources farther from their loudspeakers than addDistance",
          xmlWith (clean, [] (Layout& l) { l.addDistance = 0.5; }),
          0,
          false,
          {},
          { "need a negative delay: their paths to the loudspeakers that focus them exceed addDistance (0.5 m) by up to" },
          {} },
        { "no maxDistance",
          clean.xml().replace ("maxDistance=\"10\" ", ""),
          1,
          true,
          { "the plug-in refuses the file: \"maxDistance\" of <WFSLayout> in no maxDistance.xml is missing" },
          {},
          {} },
        { "a zero maxDistance",
          xmlWith (clean, [] (Layout& l) { l.maxDistance = 0.0; }),
          1,
          true,
          { "the plug-in refuses the file: \"maxDistance\" of <WFSLayout> in a zero maxDistance.xml is \"0" },
          {},
          {} },
        { "no markup", "loudspeakers: 16", 1, true, { "the plug-in refuses the file: " }, {}, {} },
        { "another root element",
          "<Layout nchannel=\"4\"/>",
          1,
          false,
          { "the root element is <Layout>, not <WFSLayout>: the plug-in loads an empty layout and plays nothing" },
          {},
          {} },
    };

    TempDir temp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.dir.getChildFile (juce::File::createLegalFileName (c.name) + ".xml");
        ASSERT_TRUE (file.replaceWithText (c.content));

        const auto text = runTool ({ "check", file.getFullPathName() });
        EXPECT_EQ (text.exitCode, c.exitCode) << text.output;
        const auto errors = linesStartingWith (text.output, "error: ");
        const auto warnings = linesStartingWith (text.output, "warning: ");
        expectFindings (errors, c.errors, "errors");
        expectFindings (warnings, c.warnings, "warnings");
        for (const auto* fact : c.facts)
            EXPECT_TRUE (text.output.contains (fact)) << "missing: " << fact << "\n" << text.output;

        // The JSON report carries the same findings, word for word.
        const auto json = runTool ({ "check", file.getFullPathName(), "--json" });
        EXPECT_EQ (json.exitCode, c.exitCode);
        const auto report = juce::JSON::parse (json.output);
        ASSERT_TRUE (report.isObject()) << json.output;
        EXPECT_EQ (strings (report["errors"]), errors);
        EXPECT_EQ (strings (report["warnings"]), warnings);
        EXPECT_EQ (report["file"].toString(), file.getFullPathName());
        EXPECT_EQ ((bool) report["refused"], c.refused);
    }
}

TEST (ToolCheck, TheJsonReportHoldsTheFacts)
{
    TempDir temp;
    const auto file = temp.dir.getChildFile ("square.xml");

    struct Case
    {
        double addDistance;
        bool negativeDelays;
    };

    for (const auto& c : { Case { 3.0, false }, Case { 0.5, true } })
    {
        SCOPED_TRACE (c.addDistance);
        auto layout = square (4, 1.0);
        layout.addDistance = c.addDistance;
        ASSERT_TRUE (file.replaceWithText (layout.xml()));

        const auto run = runTool ({ "check", file.getFullPathName(), "--json" });
        const auto report = juce::JSON::parse (run.output);
        ASSERT_TRUE (report.isObject()) << run.output;

        EXPECT_EQ ((int) report["lists"]["loudspeakers"]["declared"], 16);
        EXPECT_EQ ((int) report["lists"]["loudspeakers"]["found"], 16);
        EXPECT_TRUE ((bool) report["clockwise"]);
        EXPECT_TRUE ((bool) report["enclosesCentre"]);
        // Neighbours 1 m apart along a side, 0.71 m across a corner.
        EXPECT_DOUBLE_EQ ((double) report["largestSpacing"], 1.0);
        EXPECT_DOUBLE_EQ ((double) report["aliasingFrequency"], 171.5);
        EXPECT_DOUBLE_EQ ((double) report["longestPath"], 10.0 + c.addDistance);

        const auto* rates = report["rates"].getArray();
        ASSERT_NE (rates, nullptr);
        ASSERT_EQ (rates->size(), 2);
        for (const auto& rate : *rates)
        {
            const auto fs = (double) rate["sampleRate"];
            SCOPED_TRACE (fs);
            // The line holds the longest path plus a 512-sample block, rounded up to a power of
            // two, and serves delays up to its length less the block.
            const auto length = (int) rate["lineLength"];
            EXPECT_GE (length, (int) ((10.0 + c.addDistance) * fs / 343.0) + 512);
            EXPECT_EQ (length & (length - 1), 0);
            EXPECT_EQ ((int) rate["longestDelay"], length - 512);
            EXPECT_EQ ((int) rate["shortestDelay"], 0);

            const auto* memory = rate["memory"].getArray();
            ASSERT_NE (memory, nullptr);
            const auto& i32 = (*memory)[0];
            EXPECT_EQ (i32["variant"].toString(), "i32");
            EXPECT_EQ ((int) i32["sources"], 32);
            EXPECT_DOUBLE_EQ ((double) i32["bytes"], 32.0 * (double) rate["bytesPerSource"]);
            EXPECT_GT ((double) rate["bytesPerSource"], 2.0 * (length + 1) * 4.0);

            EXPECT_EQ ((int) rate["delaysAskedFrom"] < 0, c.negativeDelays);
            EXPECT_EQ ((int) rate["positionsNeedingNegativeDelay"] > 0, c.negativeDelays);
            EXPECT_EQ ((int) rate["positions"], 65 * 65);
        }
    }
}

TEST (ToolCheck, UsageAndMissingFiles)
{
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };

    const Case cases[] = {
        { { "check" }, 2, "check takes exactly one layout file" },
        { { "check", "a.xml", "b.xml" }, 2, "check takes exactly one layout file" },
        { { "check", "a.xml", "--verbose" }, 2, "check: unknown option '--verbose'" },
        { { "check", "/no/such/layout.xml" }, 1, "error: no such layout file: /no/such/layout.xml" },
    };

    for (const auto& c : cases)
    {
        const auto run = runTool (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << c.args.joinIntoString (" ") << "\n" << run.output;
    }
}

// The report names the file as the user typed it, relative paths included, as the example in
// docs/layouts.md shows it; the tool still reads the file from the working directory.
TEST (ToolCheck, TheFileIsNamedAsTheUserTypedIt)
{
    TempDir temp;
    ASSERT_TRUE (temp.dir.getChildFile ("square.xml").replaceWithText (square (4, 1.0).xml()));
    ASSERT_TRUE (temp.dir.getChildFile ("sub").createDirectory());

    struct Case
    {
        const char* typed;
        int exitCode;
        const char* line;
    };

    const Case cases[] = {
        { "square.xml", 0, "layout:           square.xml\n" },
        { "sub/../square.xml", 0, "layout:           sub/../square.xml\n" },
        { "missing.xml", 1, "error: no such layout file: missing.xml\n" },
    };

    struct WorkingDirectory
    {
        juce::File before = juce::File::getCurrentWorkingDirectory();
        explicit WorkingDirectory (const juce::File& dir) { dir.setAsCurrentWorkingDirectory(); }
        ~WorkingDirectory() { before.setAsCurrentWorkingDirectory(); }
    } inTemp (temp.dir);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        const auto text = runTool ({ "check", c.typed });
        EXPECT_EQ (text.exitCode, c.exitCode) << text.output;
        EXPECT_TRUE (text.output.contains (c.line)) << text.output;
        EXPECT_FALSE (text.output.contains (temp.dir.getFullPathName())) << text.output;

        const auto json = runTool ({ "check", c.typed, "--json" });
        const auto report = juce::JSON::parse (json.output);
        ASSERT_TRUE (report.isObject()) << json.output;
        EXPECT_EQ (report["file"].toString(), juce::String (c.typed));
    }
}

TEST (ToolCheck, TheShippedLayoutsHaveNoErrors)
{
    for (const auto& file : juce::File (SORVANE_LAYOUTS_DIR).findChildFiles (juce::File::findFiles, false, "*.xml"))
    {
        SCOPED_TRACE (file.getFileName());
        const auto run = runTool ({ "check", file.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (linesStartingWith (run.output, "error: ").isEmpty()) << run.output;
    }
}
