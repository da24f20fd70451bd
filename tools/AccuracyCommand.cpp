/*
 * Measures how far the sound field rendered by a built plug-in strays from that of an ideal point
 * source, with textbook 2.5D WFS on the same array as the yardstick. The command line gives
 * plug-in, layout and source position; the plug-in is rendered once to impulse responses, and each
 * analysis frequency is then read out of those. Per frequency, three fields on one shared grid are
 * reduced to two mean level errors, one row of the table. The rows are printed, then optionally
 * drawn as a plot, which relies on their rising frequency order.
 */
#include "tools/Commands.h"

#include "engine/Geometry.h"
#include "tools/Numbers.h"
#include "tools/Picture.h"
#include "tools/Progress.h"
#include "tools/Scene.h"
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

// One analysis frequency in Hz, with the mean level errors of the two fields in dB. Rows are built
// by position, so swapping the last two fields would exchange the two curves without a compile
// error.
struct AccuracyRow
{
    double frequency, renderer, textbook;
};

// Needs at least one row, in rising frequency order, because the first and last rows set the ends
// of the frequency axis.
juce::Image drawAccuracyPlot (const std::vector<AccuracyRow>& rows, const juce::String& title)
{
    // The margins around the plot hold the labels: 70 + 640 + 30 gives an image 740 pixels wide,
    // 40 + 360 + 60 one 460 high.
    const juce::Rectangle<int> plot (70, 40, 640, 360);
    juce::Image image (juce::Image::RGB, plot.getRight() + 30, plot.getBottom() + 60, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    const auto lowest = rows.front().frequency, highest = rows.back().frequency;
    // Starting at 1 dB keeps the axis from collapsing when both errors are tiny, since toPixels
    // divides by this value.
    double top = 1.0;
    for (const auto& r : rows)
        top = std::max ({ top, r.renderer, r.textbook });
    // Rounding up to a whole dB keeps the highest point inside the frame: a worst error of 3.2 dB
    // gives an axis to 4.
    top = std::ceil (top);

    // Frequency runs logarithmically and level linearly, with y turned over because pixels count
    // downwards. On an axis from 100 to 1000 Hz, 316 Hz lands about halfway, near x = 390.
    const auto toPixels = [&] (double f, double db) {
        return juce::Point<float> ((float) (plot.getX() + std::log (f / lowest) / std::log (highest / lowest) * plot.getWidth()),
                                   (float) (plot.getBottom() - db / top * plot.getHeight()));
    };

    g.setFont (labelFont (13.0f));
    // Lines are 1 dB apart up to an axis of 6 dB and 2 dB apart beyond it, so an axis to 7 is
    // labelled 0, 2, 4 and 6.
    for (double db = 0.0; db <= top + 1e-9; db += top > 6.0 ? 2.0 : 1.0)
    {
        const auto y = toPixels (lowest, db).y;
        g.setColour (juce::Colour (0xffe0e0e0));
        g.drawHorizontalLine ((int) y, (float) plot.getX(), (float) plot.getRight());
        g.setColour (juce::Colours::black);
        g.drawText (juce::String (juce::roundToInt (db)), plot.getX() - 48, (int) y - 8, 40, 16, juce::Justification::centredRight);
    }
    for (const auto f : { 100.0, 200.0, 300.0, 500.0, 700.0, 1000.0, 2000.0 })
        if (f >= lowest && f <= highest * 1.0001)
        {
            const auto x = toPixels (f, 0.0).x;
            g.setColour (juce::Colour (0xffe0e0e0));
            g.drawVerticalLine ((int) x, (float) plot.getY(), (float) plot.getBottom());
            g.setColour (juce::Colours::black);
            g.drawText (juce::String (juce::roundToInt (f)), (int) x - 25, plot.getBottom() + 6, 50, 16, juce::Justification::centredTop);
        }
    g.setColour (juce::Colours::black);
    g.drawRect (plot.expanded (1), 1);
    g.drawText ("frequency (Hz)", plot.getX(), plot.getBottom() + 26, plot.getWidth(), 18, juce::Justification::centred);
    {
        // The rotation must end with this block, or the title and curves drawn later would be
        // turned as well.
        juce::Graphics::ScopedSaveState state (g);
        // A quarter turn anticlockwise about (18, 220). The text box below is centred on that same
        // point, so the label stays beside the axis and reads upwards.
        g.addTransform (
            juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) plot.getX() - 52.0f, (float) plot.getCentreY()));
        g.drawText ("mean level error (dB)", plot.getX() - 52 - 100, plot.getCentreY() - 9, 200, 18, juce::Justification::centred);
    }
    g.setFont (labelFont (16.0f));
    g.drawText (title, plot.getX(), 8, plot.getWidth(), 22, juce::Justification::centredLeft);

    // The member pointer picks which error column to draw, so both curves share one routine;
    // legendRow moves each legend entry 20 pixels further down.
    const auto series = [&] (juce::Colour colour, double AccuracyRow::*value, const char* name, int legendRow) {
        juce::Path line;
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const auto p = toPixels (rows[i].frequency, rows[i].*value);
            if (i == 0)
                line.startNewSubPath (p);
            else
                line.lineTo (p);
        }
        g.setColour (colour);
        g.strokePath (line, juce::PathStrokeType (2.5f));
        for (const auto& r : rows)
        {
            const auto p = toPixels (r.frequency, r.*value);
            g.fillEllipse (p.x - 4.0f, p.y - 4.0f, 8.0f, 8.0f);
        }
        const auto y = (float) plot.getY() + 14.0f + 20.0f * (float) legendRow;
        g.drawLine ((float) plot.getX() + 14.0f, y, (float) plot.getX() + 44.0f, y, 2.5f);
        g.setColour (juce::Colours::black);
        g.setFont (labelFont (13.0f));
        g.drawText (name, plot.getX() + 52, (int) y - 8, 300, 16, juce::Justification::centredLeft);
    };
    series (juce::Colour (0xffd95f02), &AccuracyRow::renderer, "this renderer (through the plug-in)", 0);
    series (juce::Colour (0xff1b6ac9), &AccuracyRow::textbook, "textbook 2.5D WFS, same array", 1);
    return image;
}

// Third-octave centre frequencies from 100 Hz up to the aliasing frequency, which ends the list.
std::vector<double> analysisFrequencies (double aliasing)
{
    std::vector<double> list;
    for (const auto f : { 100.0, 125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0, 630.0, 800.0, 1000.0, 1250.0, 1600.0, 2000.0 })
        if (f < aliasing * 0.97)
            list.push_back (f);
    list.push_back (std::round (aliasing));
    return list;
}
} // namespace

// Options are checked before anything is loaded, and each failure returns its status at once.
// Giving an option twice keeps the last value, whereas a second plug-in path is refused.
int runAccuracy (const juce::StringArray& args)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::File plugin, layoutFile, plot;
    // Optional because (0, 0) is a valid position and could not stand for "not given".
    std::optional<Point> source;
    double step = 0.05;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];
        if (! option.startsWith ("--"))
        {
            if (plugin != juce::File())
                return usageFail ("accuracy takes one plug-in path, not also '" + option + "'");
            plugin = cwd.getChildFile (option);
            continue;
        }
        // Every option takes a value, so this check guards the ++i below from running past the
        // end.
        if (i + 1 >= args.size())
            return usageFail (option + " needs a value");
        const auto& value = args[++i];
        if (option == "--layout")
            layoutFile = cwd.getChildFile (value);
        else if (option == "--plot")
            plot = cwd.getChildFile (value);
        else if (option == "--source")
        {
            const auto v = numberList (value, 2);
            if (! v.has_value())
                return usageFail (option + " " + value + ": expected X,Y in metres");
            source = Point ((*v)[0], (*v)[1]);
        }
        else if (option == "--step")
        {
            const auto v = numberList (value, 1);
            if (! v.has_value() || (*v)[0] < 0.01 || (*v)[0] > 0.5)
                return usageFail (option + " " + value + ": expected a grid step from 0.01 to 0.5 m");
            step = (*v)[0];
        }
        else
            return usageFail ("unknown accuracy option '" + option + "'");
    }

    if (plugin == juce::File() || layoutFile == juce::File() || ! source.has_value())
        return usageFail ("accuracy needs a plug-in path, --layout FILE and --source X,Y");

    juce::String error;
    const auto layout = readArrayLayout (layoutFile, error);
    if (layout == nullptr)
        return fail (error);

    // Decides the driving function of the textbook field, the wording of the report and whether
    // the focus is searched for.
    const auto focused = geometry::insideArray (*layout, { source->x, source->y });
    constexpr double inset = 0.5;
    const auto grid = field::gridOverArray (*layout, step);
    const auto mask = field::evaluationMask (*layout, *source, inset, grid);
    const auto points = (int) std::count (mask.begin(), mask.end(), true);
    // With no point selected there would be nothing to average.
    if (points == 0)
        return fail ("no point of the listening area lies where the field of a source at " + describePosition (source->x, source->y) +
                     " can be compared");

    juce::AudioBuffer<float> signals;
    double rate = 0.0;
    if (const auto status = renderImpulseResponses (plugin, layoutFile, *source, signals, rate); status != ok)
        return status;

    // The widest gap is the first to alias as frequency rises, so it sets the limit for the whole
    // array.
    const auto aliasing = geometry::aliasingFrequency (geometry::largestSpacing (*layout));
    const auto frequencies = analysisFrequencies (aliasing);
    std::vector<AccuracyRow> rows;
    Progress progress;
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        const auto f = frequencies[i];
        progress.show ("accuracy", (double) i, (double) frequencies.size(), "frequencies", 0);
        const auto ideal = field::pointSourceField (*source, f, grid);
        // The impulse responses hold every frequency, so the loop needs no further render.
        const auto rendered = field::monochromatic (*layout, field::amplitudes (signals, rate, f), f, grid);
        const auto textbook = field::monochromatic (*layout, field::textbookDriving (*layout, *source, f, focused), f, grid);
        rows.push_back ({ f, field::meanLevelError (rendered, ideal, mask, grid), field::meanLevelError (textbook, ideal, mask, grid) });
    }
    progress.finish ("compared " + juce::String ((int) frequencies.size()) + " frequencies");

    std::cout << "source    " << describePosition (source->x, source->y)
              << (focused ? ", focused (inside the array)" : ", outside the array") << "\n"
              << "compared  over " << points << " points " << juce::String (juce::roundToInt (step * 100.0))
              << " cm apart: the array polygon inset by " << juce::String (inset, 1) << " m"
              << (focused ? juce::String (", from " + juce::String (inset, 1) + " m past the focus on") : juce::String()) << "\n"
              << "measure   mean |level error| in dB against the ideal point source, both normalised at the centre\n"
              << "aliasing  " << juce::String (juce::roundToInt (aliasing)) << " Hz (the widest loudspeaker gap)\n\n"
              << juce::String ("frequency").paddedRight (' ', 12) << juce::String ("renderer").paddedLeft (' ', 10)
              << juce::String ("textbook").paddedLeft (' ', 10) << "\n";
    for (const auto& r : rows)
        std::cout << (juce::String (juce::roundToInt (r.frequency)) + " Hz").paddedRight (' ', 12)
                  << juce::String (r.renderer, 2).paddedLeft (' ', 10) << juce::String (r.textbook, 2).paddedLeft (' ', 10) << "\n";

    if (focused)
    {
        // Where the field gathers: the maximum of its energy between 100 Hz and the aliasing
        // frequency, searched within a metre of the focus, 1 cm apart.
        const auto at = field::energyPeak (*layout, signals, rate, *source, 1.0, 0.01, aliasing);
        std::cout << "\nfocus     the field's energy (100 Hz to " << juce::String (juce::roundToInt (aliasing)) << " Hz) peaks at "
                  << describePosition (at.x, at.y) << ", " << juce::String (at.getDistanceFrom (*source) * 100.0, 1)
                  << " cm from the focus\n";
    }
    // The figures are out before the picture is attempted, so a plot that cannot be written does
    // not cost the user the table.
    std::cout.flush();

    if (plot != juce::File())
    {
        const auto title = juce::String ("source at ") + describePosition (source->x, source->y) + (focused ? " (focused)" : "");
        // An empty string means the picture was written; otherwise it carries the reason.
        if (const auto problem = writePng (drawAccuracyPlot (rows, title), plot); problem.isNotEmpty())
            return fail (problem);
        std::cout << "\nplot      " << plot.getFullPathName() << std::endl;
    }
    return ok;
}
} // namespace sorvane::tool
