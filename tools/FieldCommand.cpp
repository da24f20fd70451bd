/*
 * Draws the pressure field of an array of loudspeakers as a PNG, or writes the pressure at one
 * point as a WAV file. runField turns the arguments into a FieldOptions, reads the layout, then
 * obtains the signals and their rate from files or from a plug-in's impulse responses. With --at
 * it hands over to writePressureAt and stops there. Otherwise it lays a grid with one point per
 * pixel over the area, computes one value per point, and passes the values through robustScale to
 * drawField. The values are stored row by row from the top of the picture, an order that the grid,
 * the scale and the drawing all rely on.
 */
#include "tools/Commands.h"

#include "tools/Numbers.h"
#include "tools/Picture.h"
#include "tools/Progress.h"
#include "tools/Scene.h"
#include "tools/Signals.h"
#include "tools/SoundField.h"
#include "tools/ToolStatus.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

namespace sorvane::tool
{
namespace
{
using field::Point;

// The scale of the colour map: the given share of the field inside the array (away from the
// loudspeakers, whose near field grows without bound) stays within it.
double robustScale (const std::vector<double>& values, const WFSlayout& layout, const field::Grid& grid, double quantile)
{
    // Magnitudes rather than signed values, because the colour map is symmetric about zero and one
    // scale serves both signs.
    std::vector<double> inner;
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            if (field::inListeningArea (layout, grid.at (column, row), 0.3))
                inner.push_back (std::abs (values[(size_t) (row * grid.columns + column)]));
    // A chosen area can lie wholly outside the array, so that no grid point qualifies; the scale
    // then comes from the whole picture.
    if (inner.empty())
        for (auto v : values)
            inner.push_back (std::abs (v));
    // An empty grid has to leave here: size() is unsigned, so size() - 1 below would wrap round to
    // a huge index.
    if (inner.empty())
        return 1.0;
    // The index is cut down to a whole number: 1000 values at 0.97 give 0.97 * 999 = 969.03, so
    // index 969. A quantile of 1.0 gives the last index, which is the maximum.
    const auto at = inner.begin() + (std::ptrdiff_t) (quantile * (double) (inner.size() - 1));
    // Only the element at this index has to be in its sorted place, which costs less than a full
    // sort of a value per pixel.
    std::nth_element (inner.begin(), at, inner.end());
    // A silent field has a scale of 0; 1.0 stands in for it because drawField divides by the
    // scale.
    return *at > 0.0 ? *at : 1.0;
}

juce::Image drawField (const std::vector<double>& values, double scale, const field::Grid& grid, const View& view, const WFSlayout& layout,
                       std::optional<Point> source, const juce::String& title)
{
    // The right margin has to hold the colour bar and its labels: 30 + 16 + 6 + 40 = 92 of the 110
    // pixels. Change it together with the positions used further down.
    juce::Image image (juce::Image::RGB, view.plot.getRight() + 110, view.plot.getBottom() + 60, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    // The image is not cleared on creation, since the loop below sets every pixel.
    juce::Image field (juce::Image::RGB, grid.columns, grid.rows, false);
    // Values are limited to one scale either way and moved to the 0 to 1 range of the colour map:
    // zero lands on 0.5, half the scale on 0.75, and whatever exceeds the scale takes the end
    // colour.
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            field.setPixelAt (
                column, row,
                divergingColour (0.5 + 0.5 * juce::jlimit (-1.0, 1.0, values[(size_t) (row * grid.columns + column)] / scale)));
    g.drawImageAt (field, view.plot.getX(), view.plot.getY());

    // Drawn after the field image, which would otherwise cover the scene.
    drawScene (g, view, layout, source);
    drawAxes (g, view);

    g.setColour (juce::Colours::black);
    g.setFont (labelFont (16.0f));
    g.drawText (title, view.plot.getX(), 8, view.plot.getWidth() + 100, 22, juce::Justification::centredLeft);

    // The colour bar, in units of the scale.
    const juce::Rectangle<int> bar (view.plot.getRight() + 30, view.plot.getY(), 16, view.plot.getHeight());
    // The bar runs from 1 at the top row to 0 at the bottom one, the same range the field's pixels
    // use. The divisor is at least 1, so a bar one pixel high does not divide by zero.
    for (int y = 0; y < bar.getHeight(); ++y)
    {
        g.setColour (divergingColour (1.0 - (double) y / std::max (1, bar.getHeight() - 1)));
        g.fillRect (bar.getX(), bar.getY() + y, bar.getWidth(), 1);
    }
    g.setColour (juce::Colours::black);
    g.drawRect (bar.expanded (1), 1);
    g.setFont (labelFont (13.0f));
    // The second number is the label's place down the bar as a fraction of its height; the 8
    // pixels taken off are half the text's height and centre it on that place.
    for (const auto& [text, at] : { std::pair<const char*, float> { "+1", 0.0f }, { "0", 0.5f }, { "-1", 1.0f } })
        g.drawText (text, bar.getRight() + 6, bar.getY() + (int) (at * (float) bar.getHeight()) - 8, 40, 16,
                    juce::Justification::centredLeft);
    return image;
}

// What the command line asked for. An empty File, list or optional means that the option was not
// given, which is what the checks at the end of parseFieldOptions test.
struct FieldOptions
{
    juce::File layout, plugin, out;
    juce::Array<juce::File> signals; // one file, or one per node of a cluster, channels in this order
    std::optional<Point> source, at;
    // After a successful parse exactly one of these two is set for a picture, and neither when
    // `at` is set.
    std::optional<double> frequency, milliseconds;
    std::optional<juce::Rectangle<double>> area;
    int width = 800;
    // Used only for a snapshot, where runField smooths the signals by this width before taking it.
    double pulseMs = 0.25;
};

// Returns an empty string on success and otherwise the message for the user; `o` may then be
// partly filled. A repeated option replaces its earlier value, except --signals, which adds a file
// each time.
juce::String parseFieldOptions (const juce::StringArray& args, FieldOptions& o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];
        // Every option takes a value, so an unknown one at the very end is reported as lacking its
        // value, not as unknown.
        if (i + 1 >= args.size())
            return option + " needs a value";
        // Steps over the value as well, whatever it starts with, so a negative coordinate such as
        // -1,2 is not mistaken for an option.
        const auto& value = args[++i];
        const auto bad = [&] (const juce::String& expected) { return option + " " + value + ": expected " + expected; };

        if (option == "--layout")
            o.layout = cwd.getChildFile (value);
        else if (option == "--signals")
            o.signals.add (cwd.getChildFile (value));
        else if (option == "--plugin")
            o.plugin = cwd.getChildFile (value);
        else if (option == "--out")
            o.out = cwd.getChildFile (value);
        else if (option == "--source")
        {
            const auto v = numberList (value, 2);
            if (! v.has_value())
                return bad ("X,Y in metres");
            o.source = Point ((*v)[0], (*v)[1]);
        }
        else if (option == "--at")
        {
            const auto v = numberList (value, 2);
            if (! v.has_value())
                return bad ("X,Y in metres");
            o.at = Point ((*v)[0], (*v)[1]);
        }
        else if (option == "--freq")
        {
            const auto v = numberList (value, 1);
            if (! v.has_value() || (*v)[0] <= 0.0)
                return bad ("a frequency above 0 Hz");
            o.frequency = (*v)[0];
        }
        else if (option == "--time")
        {
            const auto v = numberList (value, 1);
            if (! v.has_value() || (*v)[0] < 0.0)
                return bad ("a time in ms from the signals' first sample");
            o.milliseconds = (*v)[0];
        }
        else if (option == "--area")
        {
            const auto v = numberList (value, 4);
            // Both extents must be strictly positive: runField divides by the width to get the
            // grid step and the picture's height.
            if (! v.has_value() || (*v)[1] <= (*v)[0] || (*v)[3] <= (*v)[2])
                return bad ("LEFT,RIGHT,BOTTOM,TOP in metres");
            // JUCE's "top" is the smaller y, so the bottom of the area goes there: -3,3,-2,2
            // becomes left -3, top -2, right 3, bottom 2. From here on getY() is the lowest y and
            // getBottom() the highest.
            o.area = juce::Rectangle<double>::leftTopRightBottom ((*v)[0], (*v)[2], (*v)[1], (*v)[3]);
        }
        else if (option == "--width")
        {
            const auto v = numberList (value, 1);
            if (! v.has_value() || (*v)[0] < 100.0 || (*v)[0] > 4000.0)
                return bad ("a picture width from 100 to 4000 pixels");
            o.width = (int) (*v)[0];
        }
        else if (option == "--pulse")
        {
            const auto v = numberList (value, 1);
            if (! v.has_value() || (*v)[0] < 0.0 || (*v)[0] > 10.0)
                return bad ("a pulse width from 0 to 10 ms");
            o.pulseMs = (*v)[0];
        }
        else
            return "unknown field option '" + option + "'";
    }

    if (o.layout == juce::File())
        return "field needs --layout FILE";
    if (o.out == juce::File())
        return o.at.has_value() ? "field --at needs --out FILE.wav" : "field needs --out FILE.png";
    // The two tests are equal when both sources of signals are given or neither is, so exactly one
    // gets through.
    if (o.signals.isEmpty() == (o.plugin == juce::File()))
        return "field needs either --signals FILE.wav (one or more) or --plugin PLUGIN with --source X,Y";
    if (o.plugin != juce::File() && ! o.source.has_value())
        return "field --plugin needs --source X,Y";
    // Leaves before the check below, which demands a frequency or a time and would refuse every
    // --at.
    if (o.at.has_value())
    {
        if (o.frequency.has_value() || o.milliseconds.has_value())
            return "field --at writes the pressure over time: it takes neither --freq nor --time";
        return {};
    }
    // Refuses both together as well as neither; runField reads a missing frequency as meaning that
    // a time is set.
    if (o.frequency.has_value() == o.milliseconds.has_value())
        return "field needs either --freq HZ or --time MS";
    return {};
}

// The pressure at one point over time, as a mono 32-bit float WAV file: what a listener there
// hears (or a measuring microphone records) of the loudspeaker signals.
int writePressureAt (const WFSlayout& layout, const juce::AudioBuffer<float>& signals, double rate, Point at, const juce::File& out)
{
    const auto pressure = field::pressureAt (layout, signals, rate, at);
    juce::AudioBuffer<float> mono (1, (int) pressure.size());
    for (size_t t = 0; t < pressure.size(); ++t)
        mono.setSample (0, (int) t, (float) pressure[t]);

    std::unique_ptr<juce::FileOutputStream> stream;
    if (const auto problem = openOutput (out, stream); problem.isNotEmpty())
        return fail (problem);
    const auto writer = floatWavWriter (stream, rate, 1);
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (mono, 0, mono.getNumSamples()))
        return fail ("cannot write " + out.getFullPathName());

    std::cout << "pressure  at " << describePosition (at.x, at.y) << ", " << mono.getNumSamples() << " samples at " << rate << " Hz, peak "
              << juce::String (mono.getMagnitude (0, 0, mono.getNumSamples()), 6) << "\n"
              << "written   " << out.getFullPathName() << std::endl;
    return ok;
}

// The area shown by default: the room, the loudspeakers and the source, with a margin.
juce::Rectangle<double> defaultArea (const WFSlayout& layout, std::optional<Point> source)
{
    // Starts inside out, so that the first point added replaces all four limits.
    double left = 1.0e9, right = -1.0e9, bottom = 1.0e9, top = -1.0e9;
    const auto add = [&] (double x, double y) {
        left = std::min (left, x);
        right = std::max (right, x);
        bottom = std::min (bottom, y);
        top = std::max (top, y);
    };
    for (const auto& w : layout.walls)
        add (w.x, w.y);
    for (const auto& c : layout.channels)
        add (c.x, c.y);
    if (source.has_value())
        add (source->x, source->y);
    // The lowest y goes in as JUCE's "top", as for --area. The margin is 1 m on each side, so
    // points from -4 to 4 give -5 to 5, and points all on one line still span an area.
    return juce::Rectangle<double>::leftTopRightBottom (left, bottom, right, top).expanded (1.0);
}
} // namespace

int runField (const juce::StringArray& args)
{
    FieldOptions o;
    if (const auto problem = parseFieldOptions (args, o); problem.isNotEmpty())
        return usageFail (problem);

    juce::String error;
    const auto layout = readArrayLayout (o.layout, error);
    if (layout == nullptr)
        return fail (error);

    juce::AudioBuffer<float> signals;
    double rate = 0.0;
    // Both branches fill `signals` and `rate`. The parser has made sure that a plug-in comes with
    // a source, so the optional can be read without a test.
    if (o.plugin != juce::File())
    {
        if (const auto status = renderImpulseResponses (o.plugin, o.layout, *o.source, signals, rate); status != ok)
            return status;
    }
    else if (const auto problem = readSignals (o.signals, signals, rate); problem.isNotEmpty())
        return fail (problem);

    // Each loudspeaker needs a signal channel of its own; surplus channels are accepted.
    if (signals.getNumChannels() < (int) layout->channels.size())
        return fail ("the signals have " + juce::String (signals.getNumChannels()) + " channels but the layout lists " +
                     juce::String ((int) layout->channels.size()) + " loudspeakers");

    if (o.at.has_value())
        return writePressureAt (*layout, signals, rate, *o.at, o.out);

    const auto area = o.area.value_or (defaultArea (*layout, o.source));
    View view;
    view.area = area;
    // The height follows from the area's proportions, so that a metre is as long upwards as
    // sideways: 12 m by 9 m at a width of 800 gives 600 rows.
    view.plot = { 70, 40, o.width, (int) std::lround (o.width * area.getHeight() / area.getWidth()) };

    // One grid point per pixel, at the pixel's centre.
    field::Grid grid;
    // One step serves both directions: 12 m over 800 pixels is 0.015 m.
    grid.step = area.getWidth() / o.width;
    grid.columns = view.plot.getWidth();
    grid.rows = view.plot.getHeight();
    grid.left = area.getX() + 0.5 * grid.step;
    // getBottom() is the highest y, so row 0 lies at the top of the picture and y falls as the
    // rows go down.
    grid.top = area.getBottom() - 0.5 * grid.step;

    Progress progress;
    const auto report = [&progress] (int done, int total) { progress.show ("field", done, total, "rows", 0); };

    std::vector<double> values;
    juce::String title;
    const auto where = o.source.has_value() ? "source at " + describePosition (o.source->x, o.source->y) + ", " : juce::String();
    if (o.frequency.has_value())
    {
        // This can't be checked while parsing, because the rate is known only once the signals are
        // there. Half the rate itself is refused too.
        if (*o.frequency >= rate * 0.5)
            return usageFail ("--freq " + juce::String (*o.frequency) + ": the signals hold frequencies below " +
                              juce::String (rate * 0.5) + " Hz");
        const auto pressure = field::monochromatic (*layout, field::amplitudes (signals, rate, *o.frequency), *o.frequency, grid, report);
        // The real part is the pressure at one instant of the cycle, which shows the wave fronts;
        // the magnitude would hide them.
        for (const auto& p : pressure)
            values.push_back (p.real());
        title = where + juce::String (juce::roundToInt (*o.frequency)) + " Hz, real part of the pressure";
    }
    else
    {
        // Changes the signals in place, so it has to come before the snapshot. Both calls take
        // seconds, hence the factor on the milliseconds.
        field::smooth (signals, rate, o.pulseMs * 1.0e-3);
        values = field::snapshot (*layout, signals, rate, *o.milliseconds * 1.0e-3, grid, report);
        title = where + "pressure " + juce::String (*o.milliseconds, 1) + " ms after the first sample";
    }

    // A tone fills the area, so most of it sets the scale; a passing front is a thin line
    // that only the largest values describe.
    const auto scale = robustScale (values, *layout, grid, o.frequency.has_value() ? 0.97 : 1.0);
    const auto image = drawField (values, scale, grid, view, *layout, o.source, title);
    if (const auto problem = writePng (image, o.out); problem.isNotEmpty())
        return fail (problem);

    progress.finish ("wrote " + o.out.getFullPathName());
    std::cout << "field     " << grid.columns << " x " << grid.rows << " points, " << juce::String (grid.step * 100.0, 2) << " cm apart, "
              << "over x " << juce::String (area.getX(), 2) << " .. " << juce::String (area.getRight(), 2) << " m, y "
              << juce::String (area.getY(), 2) << " .. " << juce::String (area.getBottom(), 2) << " m\n"
              << "written   " << o.out.getFullPathName() << " (colour scale +/-1 = " << juce::String (scale, 6) << ")" << std::endl;
    return ok;
}
} // namespace sorvane::tool
