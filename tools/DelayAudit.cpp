/*
 * Reports, for each checked sample rate, how long the delay lines are, what memory they take and
 * which source positions ask for delays outside them. auditDelays fills in a source's settings,
 * derives the line length and the delay limits from them, and writes the figures to the report
 * both as text and as structured facts. When the layout has segments and channels, scanDelays
 * walks a grid of positions and sorts those past a limit into early and late, and
 * describePositions words each list for a warning.
 */
#include "tools/DelayAudit.h"

#include "tools/LayoutAudit.h"
#include "tools/Numbers.h"

#include "core/Product.h"
#include "engine/DrivingFunction.h"
#include "engine/Point.h"
#include "engine/Source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sorvane::tool::layoutcheck
{
namespace
{
// Where sources ask for delays the lines cannot serve: the grid the plug-in's loader scans
// (engine/DrivingFunction.h, visitDelayGrid), each position's driving function computed without
// the lines' limits.

// Sources on the grid the loader scans.
float gridStep (float width) { return delayReachStep (width); }

// A position that asks for a delay past a limit. The excess is positive for both kinds, so the
// worst position is the one with the largest value.
struct Overshoot
{
    Point<double> at;
    std::int64_t samples = 0; // beyond the limit
};

struct DelayScan
{
    // Counts silent positions too, as it is the total that the warnings quote their numbers
    // against.
    int positions = 0;
    std::vector<Overshoot> early, late; // a negative delay; a path longer than the line
};

DelayScan scanDelays (const DrivingContext& context, float width, float step)
{
    DelayScan scan;
    visitDelayGrid (context, width, step, [&] (const PositionDelays& at) {
        ++scan.positions;
        if (! at.plays)
            return;
        // The two tests are independent, so one position can land in both lists.
        const Point<double> where { at.x, at.y };
        // The cast comes before the subtraction, so the excess is worked out in 64 bits. With a
        // limit of 0, a shortest delay of -12 is kept as 12.
        if (at.shortest < context.shortestDelay)
            scan.early.push_back ({ where, (std::int64_t) context.shortestDelay - at.shortest });
        if (at.longest > context.longestDelay)
            scan.late.push_back ({ where, (std::int64_t) at.longest - context.longestDelay });
    });
    return scan;
}

// Samples of delay as path length: the distance sound travels in that time.
double metresFromSamples (double samples, float rate) { return samples * (double) speedOfSound / (double) rate; }

// Where the positions lie and a few of them, the worst first and the others spread over the
// region, each with how far beyond the limit it asks.
juce::String describePositions (std::vector<Overshoot> positions, float rate)
{
    // front() needs at least one position, which both callers check first. The list is taken by
    // value, so sorting it below leaves the scan's own order alone.
    auto x0 = positions.front().at.x, x1 = x0, y0 = positions.front().at.y, y1 = y0;
    for (const auto& p : positions)
    {
        x0 = std::min (x0, p.at.x);
        x1 = std::max (x1, p.at.x);
        y0 = std::min (y0, p.at.y);
        y1 = std::max (y1, p.at.y);
    }

    // A stable sort keeps positions with equal excess in the order the grid was visited, so the
    // examples chosen do not depend on the sort's internals.
    std::stable_sort (positions.begin(), positions.end(), [] (const auto& a, const auto& b) { return a.samples > b.samples; });
    // A quarter of the region's longer side: in a region of 8 m by 4 m, a further example must lie
    // more than 2 m from each one already named. This keeps the examples from crowding around the
    // worst position.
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
} // namespace

void auditDelays (const WFSlayout& layout, Report& report)
{
    const auto longestPath = (double) layout.maxDistance + (double) layout.addDistance;
    report.line ("longest path", metres (longestPath) + " (maxDistance + addDistance)");
    report.set ("longestPath", tidy (longestPath));

    // maxDistance also serves as the width of the scanned area.
    const auto width = layout.maxDistance;
    const auto step = gridStep (width);
    juce::Array<juce::var> rates;
    // Declared outside the loop so that it carries over from one rate to the next.
    bool negativeReported = false;

    for (const auto rate : checkedRates)
    {
        // lineLengthFor and drivingContext below both work from these settings, so they are filled
        // in first. The settings hold a pointer to the layout, not a copy.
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

        // DynamicObject is reference counted and is owned once a juce::var holds it. Both ways
        // through the loop body therefore add it to rates; a new early exit that did not would
        // leak it.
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
            // With 524288 bytes per source, for instance, 64 sources take 32 MiB.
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

        // The length in milliseconds is 1000 * length / rate, so 4800 samples at 48000 Hz would
        // read as 100 ms.
        report.line ("lines at " + kHz,
                     juce::String (length) + " samples (" + trimmed (1000.0 * length / rate, 1) + " ms), serving delays " +
                         juce::String (context.shortestDelay) + " to " + juce::String (context.longestDelay) + " samples; " +
                         memory.joinIntoString (", "));

        // With no segments or no channels the grid is not scanned. The facts gathered so far are
        // still added, so an entry in rates can lack the grid and delay properties set further
        // down.
        if (layout.segments.empty() || layout.channels.empty())
        {
            rates.add (fact);
            continue;
        }

        // Both calls get the same context, width and step, so the range of delays and the list of
        // positions describe the same grid.
        const auto reach = delayReach (context, width, step);
        const auto scan = scanDelays (context, width, step);
        fact->setProperty ("gridStep", tidy (step));
        fact->setProperty ("positions", scan.positions);
        fact->setProperty ("delaysAskedFrom", (int) reach.shortest);
        fact->setProperty ("delaysAskedTo", (int) reach.longest);
        fact->setProperty ("positionsNeedingNegativeDelay", (int) scan.early.size());
        fact->setProperty ("positionsBeyondLine", (int) scan.late.size());
        rates.add (fact);

        // The limits are inclusive: a delay equal to the shortest or longest one served counts as
        // within the lines.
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
            // Dereferencing the result of max_element needs a list that is not empty, which the
            // condition above ensures.
            const auto worst = std::max_element (scan.early.begin(), scan.early.end(), [] (const auto& a, const auto& b) {
                                   return a.samples < b.samples;
                               })->samples;
            const auto beyond = metresFromSamples ((double) worst, rate);
            // The suggested addDistance is rounded up to a whole centimetre, because rounding to
            // the nearest could leave the worst position short. With 1 m and an excess of 0.234 m,
            // 123.4 becomes 124 and the text suggests 1.24 m, not 1.23 m.
            report.warnings.add (
                "sources at " + juce::String ((int) scan.early.size()) + " of " + juce::String (scan.positions) + " positions " +
                trimmed (step, 3) + " m apart need a negative delay: their paths to the loudspeakers that focus them exceed addDistance (" +
                metres (layout.addDistance) + ") by up to " + metres (beyond) + ", and those loudspeakers play at delay 0 instead; " +
                describePositions (scan.early, rate) + "; an addDistance of " +
                metres (std::ceil (100.0 * (layout.addDistance + beyond)) / 100.0) + " serves them all");
        }

        // No flag holds this warning back, so it can appear once for each rate, with that rate's
        // own figures.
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

    // Set once after the loop, when the array has one entry for each checked rate, in the order of
    // checkedRates.
    report.set ("rates", rates);
}
} // namespace sorvane::tool::layoutcheck
