#include "tools/FieldCommand.h"

#include "BinaryData.h"
#include "core/LayoutFile.h"
#include "tools/Numbers.h"
#include "tools/Progress.h"
#include "tools/RenderCommand.h"
#include "tools/SoundField.h"
#include "tools/ToolStatus.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <optional>

using namespace SorvaneTool;
using SoundField::Complex;
using SoundField::Point;

namespace
{
//==============================================================================
// The diverging colour map: blue through white to red, interpolated in Moreland's Msh space
// (polar CIELAB), so that equal steps of the value look like equal steps of colour and zero
// is the light middle.
struct Lab
{
    double l, a, b;
};

double toLinear (double c) { return c <= 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4); }
double toGamma (double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow (c, 1.0 / 2.4) - 0.055; }

// D65 white.
constexpr double whiteX = 0.95047, whiteY = 1.0, whiteZ = 1.08883;

Lab rgbToLab (double r, double g, double b)
{
    r = toLinear (r);
    g = toLinear (g);
    b = toLinear (b);
    const auto x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / whiteX;
    const auto y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / whiteY;
    const auto z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / whiteZ;
    const auto f = [] (double t) { return t > 0.008856 ? std::cbrt (t) : 7.787 * t + 16.0 / 116.0; };
    return { 116.0 * f (y) - 16.0, 500.0 * (f (x) - f (y)), 200.0 * (f (y) - f (z)) };
}

juce::Colour labToColour (const Lab& lab)
{
    const auto fy = (lab.l + 16.0) / 116.0, fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
    const auto inverse = [] (double t) { return t > 0.206893 ? t * t * t : (t - 16.0 / 116.0) / 7.787; };
    const auto x = inverse (fx) * whiteX, y = inverse (fy) * whiteY, z = inverse (fz) * whiteZ;
    const auto channel = [] (double v) { return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (255.0 * toGamma (juce::jlimit (0.0, 1.0, v)))); };
    return juce::Colour (channel (3.2406 * x - 1.5372 * y - 0.4986 * z), channel (-0.9689 * x + 1.8758 * y + 0.0415 * z),
                         channel (0.0557 * x - 0.2040 * y + 1.0570 * z));
}

struct Msh
{
    double m, s, h;
};

Msh toMsh (const Lab& lab)
{
    const auto m = std::sqrt (lab.l * lab.l + lab.a * lab.a + lab.b * lab.b);
    return { m, m > 0.0 ? std::acos (lab.l / m) : 0.0, std::atan2 (lab.b, lab.a) };
}

Lab toLab (const Msh& c) { return { c.m * std::cos (c.s), c.m * std::sin (c.s) * std::cos (c.h), c.m * std::sin (c.s) * std::sin (c.h) }; }

double adjustHue (const Msh& saturated, double unsaturatedM)
{
    if (saturated.m >= unsaturatedM)
        return saturated.h;
    const auto spin = saturated.s * std::sqrt (unsaturatedM * unsaturatedM - saturated.m * saturated.m) / (saturated.m * std::sin (saturated.s));
    return saturated.h > -juce::MathConstants<double>::pi / 3.0 ? saturated.h + spin : saturated.h - spin;
}

juce::Colour divergingColour (double t) // t from 0 (blue) to 1 (red)
{
    static const auto table = [] {
        std::array<juce::Colour, 257> colours;
        const auto cold = toMsh (rgbToLab (59 / 255.0, 76 / 255.0, 192 / 255.0));
        const auto warm = toMsh (rgbToLab (180 / 255.0, 4 / 255.0, 38 / 255.0));
        const auto middle = std::max ({ cold.m, warm.m, 88.0 });
        for (size_t i = 0; i < colours.size(); ++i)
        {
            auto u = (double) i / (double) (colours.size() - 1);
            Msh a = cold, b = warm;
            if (u < 0.5)
            {
                b = { middle, 0.0, 0.0 };
                u *= 2.0;
                b.h = adjustHue (a, middle);
            }
            else
            {
                a = { middle, 0.0, 0.0 };
                u = 2.0 * u - 1.0;
                a.h = adjustHue (b, middle);
            }
            colours[i] = labToColour (toLab ({ (1.0 - u) * a.m + u * b.m, (1.0 - u) * a.s + u * b.s, (1.0 - u) * a.h + u * b.h }));
        }
        return colours;
    }();
    return table[(size_t) juce::jlimit (0, 256, (int) std::lround (t * 256.0))];
}

//==============================================================================
juce::Font labelFont (float height)
{
    static const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::ComfortaaRegular_ttf, (size_t) BinaryData::ComfortaaRegular_ttfSize);
    return juce::Font (typeface).withHeight (height);
}

// Where metres land in the picture.
struct View
{
    juce::Rectangle<double> area; // metres: x from left, y from bottom
    juce::Rectangle<int> plot;    // pixels

    juce::Point<float> toPixels (Point p) const
    {
        return { (float) (plot.getX() + (p.x - area.getX()) / area.getWidth() * plot.getWidth()),
                 (float) (plot.getBottom() - (p.y - area.getY()) / area.getHeight() * plot.getHeight()) };
    }
};

double niceTickStep (double extent) { return extent > 24.0 ? 5.0 : (extent > 12.0 ? 2.0 : 1.0); }

void drawAxes (juce::Graphics& g, const View& view)
{
    g.setColour (juce::Colours::black);
    g.drawRect (view.plot.expanded (1), 1);
    g.setFont (labelFont (13.0f));

    const auto step = niceTickStep (std::max (view.area.getWidth(), view.area.getHeight()));
    for (auto x = std::ceil (view.area.getX() / step) * step; x <= view.area.getRight() + 1e-9; x += step)
    {
        const auto px = view.toPixels ({ x, view.area.getY() }).x;
        g.drawVerticalLine ((int) px, (float) view.plot.getBottom(), (float) view.plot.getBottom() + 6.0f);
        g.drawText (juce::String (juce::roundToInt (x)), juce::Rectangle<float> (px - 20.0f, (float) view.plot.getBottom() + 8.0f, 40.0f, 16.0f),
                    juce::Justification::centredTop);
    }
    for (auto y = std::ceil (view.area.getY() / step) * step; y <= view.area.getBottom() + 1e-9; y += step)
    {
        const auto py = view.toPixels ({ view.area.getX(), y }).y;
        g.drawHorizontalLine ((int) py, (float) view.plot.getX() - 6.0f, (float) view.plot.getX());
        g.drawText (juce::String (juce::roundToInt (y)), juce::Rectangle<float> ((float) view.plot.getX() - 48.0f, py - 8.0f, 40.0f, 16.0f),
                    juce::Justification::centredRight);
    }

    g.drawText ("x (m)", view.plot.getX(), view.plot.getBottom() + 26, view.plot.getWidth(), 18, juce::Justification::centred);
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) view.plot.getX() - 52.0f,
                                                     (float) view.plot.getCentreY()));
    g.drawText ("y (m)", view.plot.getX() - 52 - 40, view.plot.getCentreY() - 9, 80, 18, juce::Justification::centred);
}

// The room, the loudspeakers and the virtual source over the field.
void drawScene (juce::Graphics& g, const View& view, const WFSlayout& layout, std::optional<Point> source)
{
    if (! layout.walls.empty())
    {
        juce::Path room;
        room.startNewSubPath (view.toPixels ({ layout.walls[0].x, layout.walls[0].y }));
        for (size_t i = 1; i < layout.walls.size(); ++i)
            room.lineTo (view.toPixels ({ layout.walls[i].x, layout.walls[i].y }));
        room.closeSubPath();
        g.setColour (juce::Colour (0xff3a3a3a));
        g.strokePath (room, juce::PathStrokeType (3.0f));
    }

    g.setColour (juce::Colours::black);
    for (const auto& c : layout.channels)
    {
        const auto p = view.toPixels ({ c.x, c.y });
        g.fillEllipse (p.x - 2.0f, p.y - 2.0f, 4.0f, 4.0f);
    }

    if (source.has_value())
    {
        const auto p = view.toPixels (*source);
        g.setColour (juce::Colours::white);
        g.fillEllipse (p.x - 7.0f, p.y - 7.0f, 14.0f, 14.0f);
        g.setColour (juce::Colours::black);
        g.drawEllipse (p.x - 7.0f, p.y - 7.0f, 14.0f, 14.0f, 2.0f);
        g.drawLine (p.x - 4.0f, p.y, p.x + 4.0f, p.y, 1.5f);
        g.drawLine (p.x, p.y - 4.0f, p.x, p.y + 4.0f, 1.5f);
    }
}

// The scale of the colour map: the given share of the field inside the array (away from the
// loudspeakers, whose near field grows without bound) stays within it.
double robustScale (const std::vector<double>& values, const WFSlayout& layout, const SoundField::Grid& grid, double quantile)
{
    std::vector<double> inner;
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            if (SoundField::inListeningArea (layout, grid.at (column, row), 0.3))
                inner.push_back (std::abs (values[(size_t) (row * grid.columns + column)]));
    if (inner.empty())
        for (auto v : values)
            inner.push_back (std::abs (v));
    if (inner.empty())
        return 1.0;
    const auto at = inner.begin() + (std::ptrdiff_t) (quantile * (double) (inner.size() - 1));
    std::nth_element (inner.begin(), at, inner.end());
    return *at > 0.0 ? *at : 1.0;
}

juce::Image drawField (const std::vector<double>& values, double scale, const SoundField::Grid& grid, const View& view,
                       const WFSlayout& layout, std::optional<Point> source, const juce::String& title)
{
    juce::Image image (juce::Image::RGB, view.plot.getRight() + 110, view.plot.getBottom() + 60, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    juce::Image field (juce::Image::RGB, grid.columns, grid.rows, false);
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            field.setPixelAt (column, row, divergingColour (0.5 + 0.5 * juce::jlimit (-1.0, 1.0, values[(size_t) (row * grid.columns + column)] / scale)));
    g.drawImageAt (field, view.plot.getX(), view.plot.getY());

    drawScene (g, view, layout, source);
    drawAxes (g, view);

    g.setColour (juce::Colours::black);
    g.setFont (labelFont (16.0f));
    g.drawText (title, view.plot.getX(), 8, view.plot.getWidth() + 100, 22, juce::Justification::centredLeft);

    // The colour bar, in units of the scale.
    const juce::Rectangle<int> bar (view.plot.getRight() + 30, view.plot.getY(), 16, view.plot.getHeight());
    for (int y = 0; y < bar.getHeight(); ++y)
    {
        g.setColour (divergingColour (1.0 - (double) y / std::max (1, bar.getHeight() - 1)));
        g.fillRect (bar.getX(), bar.getY() + y, bar.getWidth(), 1);
    }
    g.setColour (juce::Colours::black);
    g.drawRect (bar.expanded (1), 1);
    g.setFont (labelFont (13.0f));
    for (const auto& [text, at] : { std::pair<const char*, float> { "+1", 0.0f }, { "0", 0.5f }, { "-1", 1.0f } })
        g.drawText (text, bar.getRight() + 6, bar.getY() + (int) (at * (float) bar.getHeight()) - 8, 40, 16, juce::Justification::centredLeft);
    return image;
}

juce::String writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        return "cannot write " + file.getFullPathName();
    return {};
}

//==============================================================================
std::unique_ptr<WFSlayout> loadLayout (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no such layout file: " + file.getFullPathName();
        return nullptr;
    }
    auto layout = LayoutFile::read (file);
    if (! layout->parseError.empty() || layout->filePath.empty() || layout->channels.empty() || layout->segments.size() < 3)
    {
        error = "cannot use layout " + file.getFullPathName()
              + (layout->parseError.empty() ? juce::String (": it lists no loudspeakers or no array polygon") : ": " + juce::String (layout->parseError));
        return nullptr;
    }
    return layout;
}

juce::String readSignals (const juce::File& file, juce::AudioBuffer<float>& signals, double& rate)
{
    juce::WavAudioFormat wav;
    auto stream = file.createInputStream();
    std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);
    if (reader == nullptr)
        return "cannot read " + file.getFullPathName() + " as a WAV file";
    if (reader->lengthInSamples <= 0 || reader->lengthInSamples > (juce::int64) (60.0 * reader->sampleRate))
        return file.getFullPathName() + ": expected between one sample and a minute of loudspeaker signals";
    signals.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    if (! reader->read (&signals, 0, (int) reader->lengthInSamples, 0, true, true))
        return "cannot read the samples of " + file.getFullPathName();
    return {};
}

// Renders an impulse from a source at `source` through the plug-in (see `render`) and reads
// the loudspeaker signals back: for a static source, every loudspeaker's impulse response.
int renderImpulseResponses (const juce::File& plugin, const juce::File& layout, Point source, juce::AudioBuffer<float>& signals,
                            double& rate)
{
    const juce::TemporaryFile temporary (".wav");
    const PlugInChatterToStderr chatter;
    const auto status = runRender ({ plugin.getFullPathName(), "--layout", layout.getFullPathName(), "--source",
                                     "1:" + juce::String (source.x) + "," + juce::String (source.y), "--signal", "1:impulse",
                                     "--seconds", "0.5", "--out", temporary.getFile().getFullPathName() });
    if (status != ok)
        return status;
    if (const auto problem = readSignals (temporary.getFile(), signals, rate); problem.isNotEmpty())
        return fail (problem);
    return ok;
}

juce::String describe (Point p) { return "(" + juce::String (p.x, 2) + ", " + juce::String (p.y, 2) + ") m"; }

struct FieldOptions
{
    juce::File layout, signals, plugin, out;
    std::optional<Point> source;
    std::optional<double> frequency, milliseconds;
    std::optional<juce::Rectangle<double>> area;
    int width = 800;
    double pulseMs = 0.25;
};

juce::String parseFieldOptions (const juce::StringArray& args, FieldOptions& o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];
        if (i + 1 >= args.size())
            return option + " needs a value";
        const auto value = args[++i];
        const auto bad = [&] (const juce::String& expected) { return option + " " + value + ": expected " + expected; };

        if (option == "--layout")
            o.layout = cwd.getChildFile (value);
        else if (option == "--signals")
            o.signals = cwd.getChildFile (value);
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
            if (! v.has_value() || (*v)[1] <= (*v)[0] || (*v)[3] <= (*v)[2])
                return bad ("LEFT,RIGHT,BOTTOM,TOP in metres");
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
        return "field needs --out FILE.png";
    if ((o.signals == juce::File()) == (o.plugin == juce::File()))
        return "field needs either --signals FILE.wav or --plugin PLUGIN with --source X,Y";
    if (o.plugin != juce::File() && ! o.source.has_value())
        return "field --plugin needs --source X,Y";
    if (o.frequency.has_value() == o.milliseconds.has_value())
        return "field needs either --freq HZ or --time MS";
    return {};
}

// The area shown by default: the room, the loudspeakers and the source, with a margin.
juce::Rectangle<double> defaultArea (const WFSlayout& layout, std::optional<Point> source)
{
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
    return juce::Rectangle<double>::leftTopRightBottom (left, bottom, right, top).expanded (1.0);
}
} // namespace

//==============================================================================
int runField (const juce::StringArray& args)
{
    FieldOptions o;
    if (const auto problem = parseFieldOptions (args, o); problem.isNotEmpty())
        return usageFail (problem);

    juce::String error;
    const auto layout = loadLayout (o.layout, error);
    if (layout == nullptr)
        return fail (error);

    juce::AudioBuffer<float> signals;
    double rate = 0.0;
    if (o.plugin != juce::File())
    {
        if (const auto status = renderImpulseResponses (o.plugin, o.layout, *o.source, signals, rate); status != ok)
            return status;
    }
    else if (const auto problem = readSignals (o.signals, signals, rate); problem.isNotEmpty())
        return fail (problem);

    if (signals.getNumChannels() < (int) layout->channels.size())
        return fail ("the signals have " + juce::String (signals.getNumChannels()) + " channels but the layout lists "
                     + juce::String ((int) layout->channels.size()) + " loudspeakers");

    const auto area = o.area.value_or (defaultArea (*layout, o.source));
    View view;
    view.area = area;
    view.plot = { 70, 40, o.width, (int) std::lround (o.width * area.getHeight() / area.getWidth()) };

    // One grid point per pixel, at the pixel's centre.
    SoundField::Grid grid;
    grid.step = area.getWidth() / o.width;
    grid.columns = view.plot.getWidth();
    grid.rows = view.plot.getHeight();
    grid.left = area.getX() + 0.5 * grid.step;
    grid.top = area.getBottom() - 0.5 * grid.step;

    Progress progress;
    const auto report = [&progress] (int done, int total) { progress.show ("field", done, total, "rows", 0); };

    std::vector<double> values;
    juce::String title;
    const auto where = o.source.has_value() ? "source at " + describe (*o.source) + ", " : juce::String();
    if (o.frequency.has_value())
    {
        if (*o.frequency >= rate * 0.5)
            return usageFail ("--freq " + juce::String (*o.frequency) + ": the signals hold frequencies below " + juce::String (rate * 0.5) + " Hz");
        const auto field = SoundField::monochromatic (*layout, SoundField::amplitudes (signals, rate, *o.frequency), *o.frequency, grid, report);
        for (const auto& p : field)
            values.push_back (p.real());
        title = where + juce::String (juce::roundToInt (*o.frequency)) + " Hz, real part of the pressure";
    }
    else
    {
        SoundField::smooth (signals, rate, o.pulseMs * 1.0e-3);
        values = SoundField::snapshot (*layout, signals, rate, *o.milliseconds * 1.0e-3, grid, report);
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
              << "over x " << juce::String (area.getX(), 2) << " .. " << juce::String (area.getRight(), 2) << " m, y " << juce::String (area.getY(), 2)
              << " .. " << juce::String (area.getBottom(), 2) << " m\n"
              << "written   " << o.out.getFullPathName() << " (colour scale +/-1 = " << juce::String (scale, 6) << ")" << std::endl;
    return ok;
}

//==============================================================================
namespace
{
struct AccuracyRow
{
    double frequency, renderer, textbook;
};

juce::Image drawAccuracyPlot (const std::vector<AccuracyRow>& rows, const juce::String& title)
{
    const juce::Rectangle<int> plot (70, 40, 640, 360);
    juce::Image image (juce::Image::RGB, plot.getRight() + 30, plot.getBottom() + 60, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    const auto lowest = rows.front().frequency, highest = rows.back().frequency;
    double top = 1.0;
    for (const auto& r : rows)
        top = std::max ({ top, r.renderer, r.textbook });
    top = std::ceil (top);

    const auto toPixels = [&] (double f, double db) {
        return juce::Point<float> ((float) (plot.getX() + std::log (f / lowest) / std::log (highest / lowest) * plot.getWidth()),
                                   (float) (plot.getBottom() - db / top * plot.getHeight()));
    };

    g.setFont (labelFont (13.0f));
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
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) plot.getX() - 52.0f, (float) plot.getCentreY()));
        g.drawText ("mean level error (dB)", plot.getX() - 52 - 100, plot.getCentreY() - 9, 200, 18, juce::Justification::centred);
    }
    g.setFont (labelFont (16.0f));
    g.drawText (title, plot.getX(), 8, plot.getWidth(), 22, juce::Justification::centredLeft);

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

int runAccuracy (const juce::StringArray& args)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::File plugin, layoutFile, plot;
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
        if (i + 1 >= args.size())
            return usageFail (option + " needs a value");
        const auto value = args[++i];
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
    const auto layout = loadLayout (layoutFile, error);
    if (layout == nullptr)
        return fail (error);

    const auto focused = SoundField::insideArray (*layout, *source);
    constexpr double inset = 0.5;
    const auto grid = SoundField::gridOverArray (*layout, step);
    const auto mask = SoundField::evaluationMask (*layout, *source, inset, grid);
    const auto points = (int) std::count (mask.begin(), mask.end(), true);
    if (points == 0)
        return fail ("no point of the listening area lies where the field of a source at " + describe (*source) + " can be compared");

    juce::AudioBuffer<float> signals;
    double rate = 0.0;
    if (const auto status = renderImpulseResponses (plugin, layoutFile, *source, signals, rate); status != ok)
        return status;

    const auto aliasing = SoundField::aliasingFrequency (*layout);
    const auto frequencies = analysisFrequencies (aliasing);
    std::vector<AccuracyRow> rows;
    Progress progress;
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        const auto f = frequencies[i];
        progress.show ("accuracy", (double) i, (double) frequencies.size(), "frequencies", 0);
        const auto ideal = SoundField::pointSourceField (*source, f, grid);
        const auto rendered = SoundField::monochromatic (*layout, SoundField::amplitudes (signals, rate, f), f, grid);
        const auto textbook = SoundField::monochromatic (*layout, SoundField::textbookDriving (*layout, *source, f, focused), f, grid);
        rows.push_back ({ f, SoundField::meanLevelError (rendered, ideal, mask, grid), SoundField::meanLevelError (textbook, ideal, mask, grid) });
    }
    progress.finish ("compared " + juce::String ((int) frequencies.size()) + " frequencies");

    std::cout << "source    " << describe (*source) << (focused ? ", focused (inside the array)" : ", outside the array") << "\n"
              << "compared  over " << points << " points " << juce::String (juce::roundToInt (step * 100.0)) << " cm apart: the array polygon inset by "
              << juce::String (inset, 1) << " m" << (focused ? juce::String (", from " + juce::String (inset, 1) + " m past the focus on") : juce::String())
              << "\n"
              << "measure   mean |level error| in dB against the ideal point source, both normalised at the centre\n"
              << "aliasing  " << juce::String (juce::roundToInt (aliasing)) << " Hz (the widest loudspeaker gap)\n\n"
              << juce::String ("frequency").paddedRight (' ', 12) << juce::String ("renderer").paddedLeft (' ', 10)
              << juce::String ("textbook").paddedLeft (' ', 10) << "\n";
    for (const auto& r : rows)
        std::cout << (juce::String (juce::roundToInt (r.frequency)) + " Hz").paddedRight (' ', 12) << juce::String (r.renderer, 2).paddedLeft (' ', 10)
                  << juce::String (r.textbook, 2).paddedLeft (' ', 10) << "\n";

    if (focused)
    {
        // Where the field gathers: the maximum of its energy between 100 Hz and the aliasing
        // frequency, searched within a metre of the focus, 1 cm apart.
        const auto at = SoundField::energyPeak (*layout, signals, rate, *source, 1.0, 0.01, aliasing);
        std::cout << "\nfocus     the field's energy (100 Hz to " << juce::String (juce::roundToInt (aliasing)) << " Hz) peaks at " << describe (at) << ", "
                  << juce::String (at.getDistanceFrom (*source) * 100.0, 1) << " cm from the focus\n";
    }
    std::cout.flush();

    if (plot != juce::File())
    {
        const auto title = juce::String ("source at ") + describe (*source) + (focused ? " (focused)" : "");
        if (const auto problem = writePng (drawAccuracyPlot (rows, title), plot); problem.isNotEmpty())
            return fail (problem);
        std::cout << "\nplot      " << plot.getFullPathName() << std::endl;
    }
    return ok;
}
