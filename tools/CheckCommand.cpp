// `sorvane check`: what a user must know of a loudspeaker layout before a concert. The file is
// read exactly as the plug-in's loader reads it, so a refusal carries the loader's reason;
// what a loaded layout asks of the renderer is then worked out with the renderer's own rules
// (engine/Geometry.h, engine/DrivingFunction.h, engine/Source.h).

#include "tools/Commands.h"
#include "tools/Numbers.h"
#include "tools/ToolStatus.h"

#include "core/CheckedXml.h"
#include "core/LayoutFile.h"
#include "core/Product.h"
#include "engine/DrivingFunction.h"
#include "engine/Geometry.h"
#include "engine/Renderers.h"
#include "engine/Source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

namespace sorvane::tool
{
namespace
{
// The plug-in is checked as hosts run it: 512-sample blocks at 48 and 96 kHz, with the renderer
// ID a fresh instance has.
constexpr int checkedBlock = 512;
constexpr float checkedRates[] = { 48000.0f, 96000.0f };
constexpr int freshRendererId = 1;

// Two positions closer than this are one place, in metres.
constexpr double samePlace = 0.001;

// How many loudspeakers, pairs or positions a finding names before it counts the rest.
constexpr int examplesNamed = 4;

//==============================================================================
// Numbers as the report writes them.

// `value` with at most `decimals` decimals and no trailing zeros.
juce::String trimmed (double value, int decimals)
{
    if (decimals == 0)
        return juce::String (juce::roundToInt (value));

    auto text = juce::String (value, decimals);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text == "-0" ? juce::String ("0") : text;
}

juce::String metres (double value) { return trimmed (value, 2) + " m"; }

// A value read from single precision, as JSON carries it: rounded to the micrometre, so that
// 0.18f reads 0.18.
juce::var tidy (double value) { return std::round (value * 1.0e6) / 1.0e6; }

// One-based numbers of zero-based indices, runs joined: "1-16, 20, 22-30".
juce::String describeIndices (const std::vector<int>& indices)
{
    juce::StringArray runs;
    for (size_t i = 0; i < indices.size();)
    {
        auto j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1)
            ++j;
        const auto first = indices[i] + 1, last = indices[j] + 1;
        runs.add (first == last ? juce::String (first) : juce::String (first) + "-" + juce::String (last));
        i = j + 1;
    }

    if (runs.size() > 2 * examplesNamed)
    {
        const auto rest = runs.size() - 2 * examplesNamed;
        runs.removeRange (2 * examplesNamed, rest);
        runs.add ("and " + juce::String (rest) + " more runs");
    }

    return runs.joinIntoString (", ");
}

// "loudspeaker 2" or "loudspeakers 1-16".
juce::String named (const char* noun, const std::vector<int>& indices)
{
    return juce::String (noun) + (indices.size() == 1 ? " " : "s ") + describeIndices (indices);
}

// "loudspeaker 2 has" or "loudspeakers 1-16 have".
juce::String subject (const char* noun, const std::vector<int>& indices, const char* singularVerb, const char* pluralVerb)
{
    return named (noun, indices) + " " + (indices.size() == 1 ? singularVerb : pluralVerb);
}

juce::var indexArray (const std::vector<int>& indices)
{
    juce::Array<juce::var> numbers;
    for (auto i : indices)
        numbers.add (i + 1);
    return numbers;
}

//==============================================================================
// What the file's lists declare against what they hold, counted from the markup the way the
// reader walks it: tags compared without regard to case, and of several lists of one kind the
// last one sizes the table.
struct ListCount
{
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
    ListCounts counts { { { "chanlist", "channel", "nchannel", "loudspeakers", "loudspeakers" },
                          { "segmlist", "segment", "nsegment", "array vertices", "arrayVertices" },
                          { "room", "wall", "nwalls", "room corners", "roomCorners" } } };

    for (auto* list : root.getChildIterator())
        for (auto& count : counts)
        {
            if (! list->getTagName().equalsIgnoreCase (count.list))
                continue;

            bool ok = true;
            ++count.lists;
            count.declared = LayoutFile::readInteger (list->getStringAttribute (count.countName), ok);
            count.found = 0;

            for (auto* child : list->getChildIterator())
                if (child->getTagName().equalsIgnoreCase (count.entry))
                    ++count.found;
        }

    return counts;
}

//==============================================================================
// The report: facts in the order they are printed, each also under a name in the JSON object,
// and the findings kept apart as errors (the file is refused, or nothing would play) and
// warnings (it plays, but the user should know).
struct Report
{
    juce::DynamicObject::Ptr json = new juce::DynamicObject();
    juce::StringArray lines;
    juce::StringArray errors, warnings;

    void line (const juce::String& label, const juce::String& text) { lines.add ((label + ":").paddedRight (' ', 18) + text); }
    void set (const juce::Identifier& key, const juce::var& value) { json->setProperty (key, value); }
};

//==============================================================================
// The array's orientation and the loudspeakers' normals.

// The polygon's signed area in m²: negative when it runs clockwise with y up.
double signedArea (const std::vector<Point<double>>& polygon)
{
    double area = 0.0;
    for (size_t i = 0; i < polygon.size(); ++i)
    {
        const auto& a = polygon[i];
        const auto& b = polygon[(i + 1) % polygon.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return 0.5 * area;
}

Point<double> vertexMean (const std::vector<Point<double>>& polygon)
{
    Point<double> mean;
    for (const auto& p : polygon)
    {
        mean.x += p.x / (double) polygon.size();
        mean.y += p.y / (double) polygon.size();
    }
    return mean;
}

// Whether a loudspeaker's normal points into the listening area. A loudspeaker stands on the
// array polygon, so a step of a centimetre along its normal must land inside the polygon and
// one against it outside. One standing off the polygon is judged by whether its normal turns
// towards the middle of the array.
bool facesInside (const std::vector<Point<double>>& polygon, const SpeakerChannel& c)
{
    constexpr double step = 0.01;
    const Point<double> ahead { c.x + step * c.nx, c.y + step * c.ny };
    const Point<double> behind { c.x - step * c.nx, c.y - step * c.ny };
    const auto aheadInside = geometry::insidePolygon (polygon, ahead);

    if (aheadInside != geometry::insidePolygon (polygon, behind))
        return aheadInside;

    const auto middle = vertexMean (polygon);
    return (middle.x - c.x) * c.nx + (middle.y - c.y) * c.ny > 0.0;
}

bool samePosition (double ax, double ay, double bx, double by) { return std::hypot (ax - bx, ay - by) < samePlace; }

//==============================================================================
// Where sources ask for delays the lines cannot serve: the grid the plug-in's loader scans
// (engine/DrivingFunction.h, delayReach), each position's driving function computed without
// the lines' limits.

// Sources on the grid the loader scans.
float gridStep (float width) { return delayReachStep (width); }

struct Overshoot
{
    Point<double> at;
    std::int64_t samples = 0; // beyond the limit
};

struct DelayScan
{
    int positions = 0;
    std::vector<Overshoot> early, late; // a negative delay; a path longer than the line
};

DelayScan scanDelays (const DrivingContext& context, float width, float step)
{
    auto unlimited = context;
    unlimited.shortestDelay = std::numeric_limits<std::int32_t>::min();
    unlimited.longestDelay = std::numeric_limits<std::int32_t>::max();

    DelayScan scan;
    auto record = std::make_unique<ParameterRecord>();
    const auto half = std::max (width, 0.0f) * 0.5f;
    // The points delayReach visits: the area's edges included, at most 1024 a side.
    const auto points = step > 0.0f ? std::min (1 + (int) (2.0f * half / step), 1024) : 1;
    const auto outputs = std::clamp (context.noutp, 0, maxOutputs);

    for (int i = 0; i < points; ++i)
        for (int j = 0; j < points; ++j)
        {
            const auto x = points > 1 ? -half + 2.0f * half * (float) i / (float) (points - 1) : 0.0f;
            const auto y = points > 1 ? -half + 2.0f * half * (float) j / (float) (points - 1) : 0.0f;
            computeParameterRecord (x, y, 1.0f, unlimited, *record);
            ++scan.positions;

            auto shortest = std::numeric_limits<std::int32_t>::max();
            auto longest = std::numeric_limits<std::int32_t>::min();
            for (int m = 0; m < outputs; ++m)
            {
                const auto& entry = record->out[(size_t) m];
                if (entry.gainEq == 0.0f && entry.gainLow == 0.0f)
                    continue; // a loudspeaker that does not play reads nothing
                shortest = std::min (shortest, entry.delay);
                longest = std::max (longest, entry.delay);
            }

            if (shortest > longest)
                continue;
            if (shortest < context.shortestDelay)
                scan.early.push_back ({ { x, y }, (std::int64_t) context.shortestDelay - shortest });
            if (longest > context.longestDelay)
                scan.late.push_back ({ { x, y }, (std::int64_t) longest - context.longestDelay });
        }

    return scan;
}

// Samples of delay as path length: the distance sound travels in that time.
double metresFromSamples (double samples, float rate) { return samples * (double) speedOfSound / (double) rate; }

// Where the positions lie and a few of them, the worst first and the others spread over the
// region, each with how far beyond the limit it asks.
juce::String describePositions (std::vector<Overshoot> positions, float rate)
{
    auto x0 = positions.front().at.x, x1 = x0, y0 = positions.front().at.y, y1 = y0;
    for (const auto& p : positions)
    {
        x0 = std::min (x0, p.at.x);
        x1 = std::max (x1, p.at.x);
        y0 = std::min (y0, p.at.y);
        y1 = std::max (y1, p.at.y);
    }

    std::stable_sort (positions.begin(), positions.end(), [] (const auto& a, const auto& b) { return a.samples > b.samples; });
    const auto spread = 0.25 * std::max (x1 - x0, y1 - y0);
    std::vector<Overshoot> named;
    for (const auto& p : positions)
    {
        if ((int) named.size() == examplesNamed)
            break;
        const auto apart = std::all_of (named.begin(), named.end(),
                                        [&] (const auto& q) { return std::hypot (p.at.x - q.at.x, p.at.y - q.at.y) > spread; });
        if (named.empty() || apart)
            named.push_back (p);
    }

    juce::StringArray examples;
    for (const auto& p : named)
        examples.add (describePosition (p.at.x, p.at.y) + " by " + metres (metresFromSamples ((double) p.samples, rate)));

    return "x from " + metres (x0) + " to " + metres (x1) + ", y from " + metres (y0) + " to " + metres (y1) + ", e.g. " +
        examples.joinIntoString ("; ");
}

//==============================================================================

void checkCounts (const ListCounts& counts, Report& report)
{
    auto* listsObject = new juce::DynamicObject();
    juce::StringArray declaredText;

    for (const auto& count : counts)
    {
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

        const auto range = count.found + 1 == count.declared ? juce::String (count.declared)
                                                             : juce::String (count.found + 1) + "-" + juce::String (count.declared);
        const auto head = "<" + juce::String (count.list) + "> " + count.countName + " declares " + juce::String (count.declared) + " " +
            count.entries + " but it lists " + juce::String (count.found) + " (declared " + juce::String (count.declared) + ", found " +
            juce::String (count.found) + "): ";
        juce::String consequence;
        if (juce::String (count.entry) == "channel")
            consequence = "loudspeakers " + range + " stay at the origin and no output drives them";
        else if (juce::String (count.entry) == "segment")
            consequence = "array vertices " + range + " stay at the origin and bend the array polygon through the centre";
        else
            consequence = "room corners " + range + " stay at the origin in the editor's drawing of the room";
        report.warnings.add (head + consequence);
    }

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

    if (channels.empty())
        report.errors.add ("the layout lists no loudspeakers: nothing plays");
    if (polygon.empty())
        report.errors.add ("the layout has no array polygon (<segmlist>): without an inside and an outside every output stays silent");

    if (layout.maxDistance <= 0.0f)
        report.warnings.add ("maxDistance is " + metres (layout.maxDistance) +
                             ": the position parameters span no area and every source sits at the centre");

    // Orientation: the array must run clockwise with y up, the listening area on its right.
    const auto area = signedArea (polygon);
    const auto clockwise = area < 0.0;
    report.set ("signedArea", tidy (area));
    report.set ("clockwise", clockwise);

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
        if (c.nx == 0.0f && c.ny == 0.0f)
            noNormal.push_back ((int) i);
        else if (! polygon.empty() && ! facesInside (polygon, c))
            outwards.push_back ((int) i);
    }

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
    for (size_t i = 0; i < channels.size(); ++i)
        for (size_t j = i + 1; j < channels.size(); ++j)
        {
            const auto& a = channels[i];
            const auto& b = channels[j];
            if (a.renderer == 0 || b.renderer == 0 || ! samePosition (a.x, a.y, b.x, b.y))
                continue;
            if (++pairCount <= examplesNamed)
                pairs.add (juce::String ((int) i + 1) + " and " + juce::String ((int) j + 1) + " at " + describePosition (a.x, a.y));
        }

    report.set ("loudspeakerPairsAtOnePlace", pairCount);
    if (pairCount > 0)
        report.warnings.add (juce::String (pairCount) + (pairCount == 1 ? " pair" : " pairs") +
                             " of loudspeakers stand at the same place: " + pairs.joinIntoString ("; ") +
                             (pairCount > examplesNamed ? "; and " + juce::String (pairCount - examplesNamed) + " more" : juce::String()));

    std::vector<int> shortSegments;
    if (polygon.size() > 1)
        for (size_t k = 0; k < polygon.size(); ++k)
        {
            const auto& a = polygon[k];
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
        for (size_t m = 0; m < channels.size(); ++m)
        {
            const auto& a = channels[m];
            const auto& b = channels[(m + 1) % channels.size()];
            if (std::hypot ((double) a.x - b.x, (double) a.y - b.y) < spacing - samePlace)
                continue;
            ++asWide;
            widest = std::min (widest, m);
        }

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
    std::vector<bool> driven ((size_t) speakers, false);
    juce::Array<juce::var> renderers;
    juce::StringArray texts;

    for (int id = 1; id <= ids; ++id)
    {
        Source::Settings settings;
        settings.mapOutputs (layout, id);
        std::vector<int> loudspeakers, outputs;
        for (int m = 0; m < settings._noutp; ++m)
        {
            const auto speaker = settings._cindex[(size_t) m];
            if (speaker < 0 || speaker >= speakers)
                continue;
            driven[(size_t) speaker] = true;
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

// The delay lines the renderer allocates, and the delays sources ask of them.
void checkDelays (const WFSlayout& layout, Report& report)
{
    const auto longestPath = (double) layout.maxDistance + (double) layout.addDistance;
    report.line ("longest path", metres (longestPath) + " (maxDistance + addDistance)");
    report.set ("longestPath", tidy (longestPath));

    const auto width = layout.maxDistance;
    const auto step = gridStep (width);
    juce::Array<juce::var> rates;
    bool negativeReported = false;

    for (const auto rate : checkedRates)
    {
        Source::Settings settings;
        settings._fsamp = rate;
        settings._fsize = checkedBlock;
        settings._layout = &layout;
        settings.mapOutputs (layout, freshRendererId);

        const auto length = Source::lineLengthFor (settings);
        const auto context = settings.drivingContext();
        // Each source holds two lines (the equalised signal and its low-passed copy) of L + 1
        // floats, and a ring of parameter records.
        const auto perSource =
            2.0 * ((double) length + 1.0) * (double) sizeof (float) + (double) Source::ringSize * (double) sizeof (ParameterRecord);
        const auto kHz = trimmed (rate / 1000.0, 1) + " kHz";

        auto* fact = new juce::DynamicObject();
        fact->setProperty ("sampleRate", (double) rate);
        fact->setProperty ("blockSize", checkedBlock);
        fact->setProperty ("lineLength", length);
        fact->setProperty ("shortestDelay", (int) context.shortestDelay);
        fact->setProperty ("longestDelay", (int) context.longestDelay);
        fact->setProperty ("bytesPerSource", perSource);

        juce::StringArray memory;
        juce::Array<juce::var> variants;
        for (const auto& variant : product::variants)
        {
            const auto bytes = perSource * variant.sources;
            memory.add (juce::String (variant.sources) + " sources (" + variant.suffix + ") " + trimmed (bytes / (1024.0 * 1024.0), 2) +
                        " MiB");
            auto* v = new juce::DynamicObject();
            v->setProperty ("variant", variant.suffix);
            v->setProperty ("sources", variant.sources);
            v->setProperty ("bytes", bytes);
            variants.add (v);
        }
        fact->setProperty ("memory", variants);

        report.line ("lines at " + kHz,
                     juce::String (length) + " samples (" + trimmed (1000.0 * length / rate, 1) + " ms), serving delays " +
                         juce::String (context.shortestDelay) + " to " + juce::String (context.longestDelay) + " samples; " +
                         memory.joinIntoString (", "));

        if (layout.segments.empty() || layout.channels.empty())
        {
            rates.add (fact);
            continue;
        }

        const auto reach = delayReach (context, width, step);
        const auto scan = scanDelays (context, width, step);
        fact->setProperty ("gridStep", tidy (step));
        fact->setProperty ("positions", scan.positions);
        fact->setProperty ("delaysAskedFrom", (int) reach.shortest);
        fact->setProperty ("delaysAskedTo", (int) reach.longest);
        fact->setProperty ("positionsNeedingNegativeDelay", (int) scan.early.size());
        fact->setProperty ("positionsBeyondLine", (int) scan.late.size());
        rates.add (fact);

        const auto within = reach.shortest >= context.shortestDelay && reach.longest <= context.longestDelay;
        report.line ("delays at " + kHz,
                     juce::String (reach.shortest) + " to " + juce::String (reach.longest) + " samples asked by sources " +
                         trimmed (step, 3) + " m apart over the " + metres (width) +
                         " area: " + (within ? juce::String ("within the lines") : juce::String ("beyond the lines")));

        // A negative delay comes from the geometry alone, so it is reported once, at the first
        // rate that shows it; a path beyond the line depends on the rate's line length.
        if (reach.shortest < context.shortestDelay && ! scan.early.empty() && ! negativeReported)
        {
            negativeReported = true;
            const auto worst = std::max_element (scan.early.begin(), scan.early.end(), [] (const auto& a, const auto& b) {
                                   return a.samples < b.samples;
                               })->samples;
            const auto beyond = metresFromSamples ((double) worst, rate);
            report.warnings.add (
                "sources at " + juce::String ((int) scan.early.size()) + " of " + juce::String (scan.positions) + " positions " +
                trimmed (step, 3) + " m apart need a negative delay: their paths to the loudspeakers that focus them exceed addDistance (" +
                metres (layout.addDistance) + ") by up to " + metres (beyond) + ", and those loudspeakers play at delay 0 instead; " +
                describePositions (scan.early, rate) + "; an addDistance of " +
                metres (std::ceil (100.0 * (layout.addDistance + beyond)) / 100.0) + " serves them all");
        }

        if (reach.longest > context.longestDelay && ! scan.late.empty())
        {
            const auto worst = std::max_element (scan.late.begin(), scan.late.end(), [] (const auto& a, const auto& b) {
                                   return a.samples < b.samples;
                               })->samples;
            report.warnings.add ("at " + kHz + ", sources at " + juce::String ((int) scan.late.size()) + " of " +
                                 juce::String (scan.positions) + " positions ask for delays up to " + juce::String (reach.longest) +
                                 " samples, beyond the " + juce::String (context.longestDelay) + " the lines hold (paths " +
                                 metres (metresFromSamples ((double) worst, rate)) +
                                 " too long), and play at the longest delay there is instead; " + describePositions (scan.late, rate));
        }
    }

    report.set ("rates", rates);
}

// `typed` is the path as the user gave it, which the report names; `file` is where it leads.
Report check (const juce::File& file, const juce::String& typed)
{
    Report report;
    report.line ("layout", typed);
    report.set ("file", typed);

    if (! file.existsAsFile())
    {
        report.errors.add ("no such layout file: " + typed);
        report.set ("refused", true);
        return report;
    }

    // The plug-in's own reader decides; the markup is read again here only to count.
    const auto layout = LayoutFile::read (file);
    const auto root = CheckedXml::parse (file).root;

    if (root != nullptr)
        checkCounts (countLists (*root), report);

    if (! layout->parseError.empty())
    {
        report.errors.add ("the plug-in refuses the file: " + juce::String (layout->parseError));
        report.set ("refused", true);
        return report;
    }

    report.set ("refused", false);

    if (root != nullptr && ! root->getTagName().equalsIgnoreCase ("WFSLayout"))
    {
        report.errors.add ("the root element is <" + root->getTagName() +
                           ">, not <WFSLayout>: the plug-in loads an empty layout and plays nothing");
        return report;
    }

    checkGeometry (*layout, report);
    checkOutputs (*layout, report);
    checkDelays (*layout, report);
    return report;
}
} // namespace

int runCheck (const juce::StringArray& args)
{
    bool json = false;
    juce::StringArray paths;

    for (const auto& arg : args)
    {
        if (arg == "--json")
            json = true;
        else if (arg.startsWith ("--"))
            return usageFail ("check: unknown option '" + arg + "'");
        else
            paths.add (arg);
    }

    if (paths.size() != 1)
        return usageFail ("check takes exactly one layout file (and --json)");

    const auto report = check (juce::File::getCurrentWorkingDirectory().getChildFile (paths[0]), paths[0]);

    if (json)
    {
        report.json->setProperty ("errors", report.errors);
        report.json->setProperty ("warnings", report.warnings);
        std::cout << juce::JSON::toString (juce::var (report.json.get()), true) << std::endl;
    }
    else
    {
        for (const auto& line : report.lines)
            std::cout << line << "\n";
        std::cout << "\n";
        for (const auto& error : report.errors)
            std::cout << "error: " << error << "\n";
        for (const auto& warning : report.warnings)
            std::cout << "warning: " << warning << "\n";
        std::cout << report.errors.size() << (report.errors.size() == 1 ? " error, " : " errors, ") << report.warnings.size()
                  << (report.warnings.size() == 1 ? " warning" : " warnings") << std::endl;
    }

    return report.errors.isEmpty() ? ok : failed;
}
} // namespace sorvane::tool
