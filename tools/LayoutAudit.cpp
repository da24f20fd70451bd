/*
 * Audits a loudspeaker layout file and gathers the findings in a Report: text lines, named facts
 * for JSON, warnings and errors. auditLayout reads the file twice, once through LayoutFile for the
 * layout the plug-in would get and once as bare markup, from which countLists and checkCounts
 * compare declared with listed entries. If the layout is usable, checkGeometry looks at the array
 * polygon and the loudspeakers, checkOutputs at which renderer ID drives what, and auditDelays at
 * the delays. The checks share only the layout and the report. Indices are zero-based in the code,
 * while the loudspeaker numbers spelled out in the texts start at 1.
 */
#include "tools/LayoutAudit.h"

#include "tools/ArrayPolygon.h"
#include "tools/DelayAudit.h"
#include "tools/Numbers.h"

#include "core/CheckedXml.h"
#include "core/LayoutFile.h"
#include "engine/DrivingFunction.h"
#include "engine/Geometry.h"
#include "engine/Renderers.h"
#include "engine/Source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace sorvane::tool::layoutcheck
{
namespace
{
// What the file's lists declare against what they hold, counted from the markup the way the
// reader walks it: tags compared without regard to case, and of several lists of one kind the
// last one sizes the table.
struct ListCount
{
    // The tag of the list, the tag of its entries and the attribute that declares how many there
    // are.
    const char* list;
    const char* entry;
    const char* countName;
    const char* entries; // what the entries are, in the report's words
    const char* key;     // the fact's name in the JSON report
    int lists = 0;
    int declared = 0;
    int found = 0;
};

using ListCounts = std::array<ListCount, 3>;

ListCounts countLists (const juce::XmlElement& root)
{
    // One row per kind of list. checkCounts picks its wording by the entry tag, so a new or
    // renamed row needs a matching branch there.
    ListCounts counts { { { "chanlist", "channel", "nchannel", "loudspeakers", "loudspeakers" },
                          { "segmlist", "segment", "nsegment", "array vertices", "arrayVertices" },
                          { "room", "wall", "nwalls", "room corners", "roomCorners" } } };

    // Only direct children of the root are looked at; a list nested deeper is not counted.
    for (auto* list : root.getChildIterator())
        for (auto& count : counts)
        {
            if (! list->getTagName().equalsIgnoreCase (count.list))
                continue;

            bool ok = true;
            // `lists` adds up while the other two start afresh with each list: a list declaring 8
            // followed by one of the same kind declaring 4 leaves lists 2 and declared 4.
            ++count.lists;
            count.declared = LayoutFile::readInteger (list->getStringAttribute (count.countName), ok);
            count.found = 0;

            for (auto* child : list->getChildIterator())
                if (child->getTagName().equalsIgnoreCase (count.entry))
                    ++count.found;
        }

    return counts;
}

void checkCounts (const ListCounts& counts, Report& report)
{
    auto* listsObject = new juce::DynamicObject();
    juce::StringArray declaredText;

    for (const auto& count : counts)
    {
        // DynamicObject is reference counted: once setProperty has wrapped the pointer in a var,
        // the object is owned there and must not be deleted here.
        auto* fact = new juce::DynamicObject();
        fact->setProperty ("lists", count.lists);
        fact->setProperty ("declared", count.declared);
        fact->setProperty ("found", count.found);
        listsObject->setProperty (count.key, fact);

        declaredText.add (juce::String (count.entries) + " declared " + juce::String (count.declared) + ", found " +
                          juce::String (count.found));

        if (count.lists > 1)
            report.warnings.add ("the file holds " + juce::String (count.lists) + " <" + count.list + "> lists: the last one sizes the " +
                                 count.entries + " and overwrites the entries of the others");

        // More entries than declared, or a count beyond the bounds, is the reader's refusal.
        if (count.found >= count.declared || count.declared > LayoutFile::maxEntries)
            continue;

        // The numbers of the absent entries, counted from 1: 8 found of 10 declared gives "9-10",
        // and 9 found of 10 gives just "10".
        const auto range = count.found + 1 == count.declared ? juce::String (count.declared)
                                                             : juce::String (count.found + 1) + "-" + juce::String (count.declared);
        const auto head = "<" + juce::String (count.list) + "> " + count.countName + " declares " + juce::String (count.declared) + " " +
            count.entries + " but it lists " + juce::String (count.found) + " (declared " + juce::String (count.declared) + ", found " +
            juce::String (count.found) + "): ";
        juce::String consequence;
        // Wrapped in a juce::String so that the text is compared; two bare char pointers would be
        // compared by address.
        if (juce::String (count.entry) == "channel")
            consequence = "loudspeakers " + range + " stay at the origin and no output drives them";
        else if (juce::String (count.entry) == "segment")
            consequence = "array vertices " + range + " stay at the origin and bend the array polygon through the centre";
        else
            consequence = "room corners " + range + " stay at the origin in the editor's drawing of the room";
        report.warnings.add (head + consequence);
    }

    // The lists line and its facts are written even when the counts agree, so a report without
    // warnings still shows what was counted.
    report.line ("lists", declaredText.joinIntoString ("; "));
    report.set ("lists", listsObject);
}

void checkGeometry (const WFSlayout& layout, Report& report)
{
    const auto& channels = layout.channels;
    const auto polygon = geometry::arrayPolygon (layout);

    report.line ("distances",
                 "speakerDistance " + metres (layout.speakerDistance) + ", maxDistance " + metres (layout.maxDistance) + ", addDistance " +
                     metres (layout.addDistance));
    report.set ("speakerDistance", tidy (layout.speakerDistance));
    report.set ("maxDistance", tidy (layout.maxDistance));
    report.set ("addDistance", tidy (layout.addDistance));

    // Errors are for layouts that play nothing at all. The checks go on after either one, so each
    // later step has to cope with an empty list or polygon.
    if (channels.empty())
        report.errors.add ("the layout lists no loudspeakers: nothing plays");
    if (polygon.empty())
        report.errors.add ("the layout has no array polygon (<segmlist>): without an inside and an outside every output stays silent");

    if (layout.maxDistance <= 0.0f)
        report.warnings.add ("maxDistance is " + metres (layout.maxDistance) +
                             ": the position parameters span no area and every source sits at the centre");

    // Orientation: the array must run clockwise with y up, the listening area on its right.
    const auto area = signedArea (polygon);
    // A negative area means clockwise: the unit square (0,0), (0,1), (1,1), (1,0) has -1 m². An
    // area of exactly 0 is neither direction and leaves this false.
    const auto clockwise = area < 0.0;
    report.set ("signedArea", tidy (area));
    report.set ("clockwise", clockwise);

    // An empty polygon already has its error above; warnings about its direction or centre would
    // only repeat it. The fact "enclosesCentre" is therefore absent in that case.
    if (! polygon.empty())
    {
        const auto encloses = geometry::insideArray (layout, { 0.0, 0.0 });
        const juce::String direction = area > 0.0 ? "anticlockwise" : (area < 0.0 ? "clockwise" : "enclosing no area");
        report.line ("array polygon",
                     juce::String ((int) polygon.size()) + " vertices, " + direction + " (signed area " + trimmed (area, 2) + " m²), " +
                         (encloses ? "encloses the centre" : "does not enclose the centre"));
        report.set ("enclosesCentre", encloses);

        if (area > 0.0)
            report.warnings.add ("the array polygon runs anticlockwise (signed area " + trimmed (area, 2) +
                                 " m²): list the vertices clockwise with y up, or sources are rendered on the wrong side of the array");
        else if (area == 0.0)
            report.warnings.add (
                "the array polygon encloses no area: there is no listening area for it to tell sources inside from outside");

        if (! encloses)
            report.warnings.add ("the array polygon does not enclose the centre (0, 0): positions are metres from the centre of the "
                                 "listening area, which must lie inside the array");
    }

    // Loudspeakers: their normals, and places taken twice. The entries the file left empty
    // are reported with the counts.
    std::vector<int> outwards, noNormal;
    for (size_t i = 0; i < channels.size(); ++i)
    {
        const auto& c = channels[i];
        if (c.renderer == 0)
            continue;
        // This test has to come first: a zero vector points nowhere, so asking which way it faces
        // makes no sense. A loudspeaker ends up in one of the two lists at most.
        if (c.nx == 0.0f && c.ny == 0.0f)
            noNormal.push_back ((int) i);
        else if (! polygon.empty() && ! facesInside (polygon, c))
            outwards.push_back ((int) i);
    }

    // Set even when the lists are empty, so that a reader of the JSON finds the same keys for
    // every layout that gets this far.
    report.set ("loudspeakersFacingOut", indexArray (outwards));
    report.set ("loudspeakersWithoutNormal", indexArray (noNormal));

    if (! outwards.empty())
        report.warnings.add (named ("loudspeaker", outwards) + " (" + juce::String ((int) outwards.size()) + " of " +
                             juce::String ((int) channels.size()) + (outwards.size() == 1 ? ") faces" : ") face") +
                             " out of the listening area: their normals point away from the inside of the array polygon; list the "
                             "loudspeakers clockwise with y up");
    if (! noNormal.empty())
        report.warnings.add (subject ("loudspeaker", noNormal, "has", "have") +
                             " no normal (the two neighbours in the list stand at the same place): " +
                             (noNormal.size() == 1 ? "it never plays" : "they never play"));

    juce::StringArray pairs;
    int pairCount = 0;
    // Starting `j` after `i` visits each pair once and never pairs a loudspeaker with itself.
    // Three loudspeakers at exactly the same place count as three pairs.
    for (size_t i = 0; i < channels.size(); ++i)
        for (size_t j = i + 1; j < channels.size(); ++j)
        {
            const auto& a = channels[i];
            const auto& b = channels[j];
            if (a.renderer == 0 || b.renderer == 0 || ! samePosition (a.x, a.y, b.x, b.y))
                continue;
            // Every pair is counted, but only the first few are named; the difference becomes the
            // "and N more" at the end of the warning.
            if (++pairCount <= examplesNamed)
                pairs.add (juce::String ((int) i + 1) + " and " + juce::String ((int) j + 1) + " at " + describePosition (a.x, a.y));
        }

    report.set ("loudspeakerPairsAtOnePlace", pairCount);
    if (pairCount > 0)
        report.warnings.add (juce::String (pairCount) + (pairCount == 1 ? " pair" : " pairs") +
                             " of loudspeakers stand at the same place: " + pairs.joinIntoString ("; ") +
                             (pairCount > examplesNamed ? "; and " + juce::String (pairCount - examplesNamed) + " more" : juce::String()));

    std::vector<int> shortSegments;
    // With a single vertex the "next" one would be the vertex itself, and a segment of zero length
    // would be reported that isn't there.
    if (polygon.size() > 1)
        for (size_t k = 0; k < polygon.size(); ++k)
        {
            const auto& a = polygon[k];
            // The remainder closes the polygon: with four vertices, segment 3 runs from vertex 3
            // back to vertex 0.
            const auto& b = polygon[(k + 1) % polygon.size()];
            if (samePosition (a.x, a.y, b.x, b.y))
                shortSegments.push_back ((int) k);
        }

    report.set ("zeroLengthSegments", indexArray (shortSegments));
    if (! shortSegments.empty())
        report.warnings.add (subject ("array segment", shortSegments, "has", "have") +
                             " zero length (a vertex and the next one at the same place): no direction, so a source near it is placed on "
                             "neither side of it");

    // The largest gap between neighbouring loudspeakers bounds the frequencies the array
    // reproduces as a wave front.
    if (channels.size() > 1)
    {
        const auto spacing = geometry::largestSpacing (layout);
        const auto aliasing = geometry::aliasingFrequency (spacing);
        // Where: the first pair of neighbours that far apart, and how many more are as far.
        size_t widest = channels.size();
        int asWide = 0;
        // The loudspeakers are taken as a ring, so the last and the first in the list count as
        // neighbours too.
        for (size_t m = 0; m < channels.size(); ++m)
        {
            const auto& a = channels[m];
            const auto& b = channels[(m + 1) % channels.size()];
            // The tolerance lets gaps that differ from the largest only by rounding count as
            // equally wide; an exact comparison could miss some of them in an evenly spaced array.
            if (std::hypot ((double) a.x - b.x, (double) a.y - b.y) < spacing - samePlace)
                continue;
            ++asWide;
            // `widest` starts one past the last index, so the first match replaces it and later
            // ones leave it alone.
            widest = std::min (widest, m);
        }

        // Wraps like the loop above: if the gap after the last of 8 loudspeakers is the widest,
        // the text says "8 and 1".
        const auto next = (widest + 1) % channels.size();
        const auto pair = "loudspeakers " + juce::String ((int) widest + 1) + " and " + juce::String ((int) next + 1);
        report.line (
            "largest spacing",
            metres (spacing) +
                (asWide == 1 ? ", between " + pair : " (" + juce::String (asWide) + " pairs of neighbours, the first " + pair + ")") +
                ": aliasing above " + trimmed (aliasing, 0) + " Hz");
        report.set ("largestSpacing", tidy (spacing));
        report.set ("aliasingFrequency", tidy (aliasing));
    }
}

// Which output of which renderer ID drives each loudspeaker.
void checkOutputs (const WFSlayout& layout, Report& report)
{
    const auto speakers = (int) layout.channels.size();
    const auto ids = renderers::idsFor (layout.nchannel, maxOutputs);
    // Collected over all renderer IDs; whatever is still false after the loop is driven by no
    // instance.
    std::vector<bool> driven ((size_t) speakers, false);
    juce::Array<juce::var> renderers;
    juce::StringArray texts;

    for (int id = 1; id <= ids; ++id)
    {
        // New settings for each ID, so that no mapping is carried over from the ID before.
        Source::Settings settings;
        settings.mapOutputs (layout, id);
        std::vector<int> loudspeakers, outputs;
        for (int m = 0; m < settings._noutp; ++m)
        {
            const auto speaker = settings._cindex[(size_t) m];
            // An output can be mapped to no loudspeaker, or to an index beyond the list; it is
            // left out of the report, and the test keeps the index into `driven` within bounds.
            if (speaker < 0 || speaker >= speakers)
                continue;
            driven[(size_t) speaker] = true;
            // The two lists grow together: the output at a given position drives the loudspeaker
            // at the same position. They are printed and exported side by side, so keep them in
            // step.
            loudspeakers.push_back (speaker);
            outputs.push_back (m);
        }

        auto* fact = new juce::DynamicObject();
        fact->setProperty ("rendererId", id);
        fact->setProperty ("loudspeakerCount", (int) loudspeakers.size());
        fact->setProperty ("loudspeakers", indexArray (loudspeakers));
        fact->setProperty ("outputs", indexArray (outputs));
        renderers.add (fact);

        texts.add ("renderer ID " + juce::String (id) + " drives " +
                   (loudspeakers.empty()
                        ? juce::String ("no loudspeaker")
                        : juce::String ((int) loudspeakers.size()) + (loudspeakers.size() == 1 ? " loudspeaker, " : " loudspeakers, ") +
                            describeIndices (loudspeakers) + ", on outputs " + describeIndices (outputs)));

        // Other IDs may drive nothing without an error; this one matters because a plug-in starts
        // with it. An empty layout is left out, since checkGeometry has already reported it.
        if (id == freshRendererId && loudspeakers.empty() && speakers > 0)
            report.errors.add ("renderer ID " + juce::String (id) + " (a fresh plug-in's) drives no loudspeaker: nothing plays");
    }

    report.line ("outputs", texts.joinIntoString ("; ") + "; an ID of 0 or less drives nothing");
    report.set ("renderers", renderers);
    report.set ("renderersNeeded", ids);

    // One instance renders one block of outputs: a larger array needs a node per block, which
    // a user who loads the file into one instance may not expect.
    if (ids > 1)
        report.warnings.add ("the layout has " + juce::String (layout.nchannel) + " loudspeakers, more than the " +
                             juce::String (maxOutputs) + " outputs of one plug-in instance: it needs " + juce::String (ids) +
                             " instances, with renderer IDs 1 to " + juce::String (ids) +
                             ", each driving its block of loudspeakers; an instance with renderer ID 1 alone plays loudspeakers 1 - " +
                             juce::String (maxOutputs));

    // The entries the file left empty are reported with the counts; these are listed ones.
    std::vector<int> undriven;
    // Needs the finished `driven` table, so it can only run after all the IDs have been mapped.
    for (int i = 0; i < speakers; ++i)
        if (! driven[(size_t) i] && layout.channels[(size_t) i].renderer != 0)
            undriven.push_back (i);

    report.set ("loudspeakersNotDriven", indexArray (undriven));
    if (! undriven.empty())
        report.warnings.add (named ("loudspeaker", undriven) + " (" + juce::String ((int) undriven.size()) + " of " +
                             juce::String (speakers) + (undriven.size() == 1 ? ") is" : ") are") +
                             " driven by no output of any renderer ID from 1 to " + juce::String (ids) + ": a plug-in instance has " +
                             juce::String (maxOutputs) + " outputs");
}
} // namespace

// `file` is what gets opened, while `typed` is the path as shown in the report and its messages.
// Every way out returns the report with its findings so far.
Report auditLayout (const juce::File& file, const juce::String& typed)
{
    Report report;
    report.line ("layout", typed);
    report.set ("file", typed);

    // Without a file there is nothing to count or measure, so the report ends here, marked as
    // refused.
    if (! file.existsAsFile())
    {
        report.errors.add ("no such layout file: " + typed);
        report.set ("refused", true);
        return report;
    }

    // The plug-in's own reader decides; the markup is read again here only to count.
    const auto layout = LayoutFile::read (file);
    const auto root = CheckedXml::parse (file).root;

    // Runs before the refusal below is looked at, so a file refused over its counts still shows
    // the declared and found numbers. Markup that gives no root has nothing to count.
    if (root != nullptr)
        checkCounts (countLists (*root), report);

    // A refused layout is not examined further: findings about its geometry would describe
    // something the plug-in never uses.
    if (! layout->parseError.empty())
    {
        report.errors.add ("the plug-in refuses the file: " + juce::String (layout->parseError));
        report.set ("refused", true);
        return report;
    }

    report.set ("refused", false);

    // Not a refusal, so "refused" stays false, but the layout is empty. Returning here avoids a
    // string of follow-on errors about absent loudspeakers and an absent polygon, which would hide
    // the real cause. The tag is compared without regard to case, like those of the lists.
    if (root != nullptr && ! root->getTagName().equalsIgnoreCase ("WFSLayout"))
    {
        report.errors.add ("the root element is <" + root->getTagName() +
                           ">, not <WFSLayout>: the plug-in loads an empty layout and plays nothing");
        return report;
    }

    // The order of these calls sets the order of the lines and warnings in the report.
    // checkOutputs also counts on checkGeometry having reported a layout without loudspeakers.
    checkGeometry (*layout, report);
    checkOutputs (*layout, report);
    auditDelays (*layout, report);
    return report;
}
} // namespace sorvane::tool::layoutcheck
