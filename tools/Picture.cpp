/*
 * Supplies the parts of a picture of a loudspeaker layout: a blue-to-red colour scale, axes in
 * metres, the room with its loudspeakers and source, and the PNG output. Colours are blended in a
 * polar form of Lab and converted back to RGB once, into a table that later lookups share. The
 * axes and the scene both place things through the same View, so they line up with each other.
 */
#include "tools/Picture.h"

#include "BinaryData.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sorvane::tool
{
namespace
{
struct Lab
{
    double l, a, b;
};

// The sRGB curve and its inverse: a straight segment near black, a power law above it.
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
    // Undoes f in rgbToLab; the threshold is the cube root of 0.008856, where f changes branch.
    const auto inverse = [] (double t) { return t > 0.206893 ? t * t * t : (t - 16.0 / 116.0) / 7.787; };
    const auto x = inverse (fx) * whiteX, y = inverse (fy) * whiteY, z = inverse (fz) * whiteZ;
    // A blended colour can lie outside what RGB can show, so each channel is clamped before it is
    // narrowed to a byte.
    const auto channel = [] (double v) {
        return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (255.0 * toGamma (juce::jlimit (0.0, 1.0, v))));
    };
    return juce::Colour (channel (3.2406 * x - 1.5372 * y - 0.4986 * z), channel (-0.9689 * x + 1.8758 * y + 0.0415 * z),
                         channel (0.0557 * x - 0.2040 * y + 1.0570 * z));
}

// Lab in polar form: m is the distance from black, s the angle away from the grey axis, and h the
// hue angle in radians. At s = 0 the colour is grey whatever h says.
struct Msh
{
    double m, s, h;
};

Msh toMsh (const Lab& lab)
{
    const auto m = std::sqrt (lab.l * lab.l + lab.a * lab.a + lab.b * lab.b);
    // Black has m = 0 and no direction, so the division is skipped.
    return { m, m > 0.0 ? std::acos (lab.l / m) : 0.0, std::atan2 (lab.b, lab.a) };
}

Lab toLab (const Msh& c) { return { c.m * std::cos (c.s), c.m * std::sin (c.s) * std::cos (c.h), c.m * std::sin (c.s) * std::sin (c.h) }; }

// The hue to give the grey end of a blend, turned away from the saturated end's hue to make up for
// the change in m. The saturated colour needs non-zero m and s, since both end up in the divisor.
double adjustHue (const Msh& saturated, double unsaturatedM)
{
    // This also keeps the square root below from going negative.
    if (saturated.m >= unsaturatedM)
        return saturated.h;
    // For m = 80, s = 1.08 and a grey of m = 88, the spin is 1.08 * 36.7 / (80 * 0.882), about
    // 0.56 radians.
    const auto spin =
        saturated.s * std::sqrt (unsaturatedM * unsaturatedM - saturated.m * saturated.m) / (saturated.m * std::sin (saturated.s));
    return saturated.h > -juce::MathConstants<double>::pi / 3.0 ? saturated.h + spin : saturated.h - spin;
}

double niceTickStep (double extent) { return extent > 24.0 ? 5.0 : (extent > 12.0 ? 2.0 : 1.0); }
} // namespace

juce::Colour divergingColour (double t)
{
    // Built on the first call and reused afterwards. The odd size gives the scale an exact centre,
    // entry 128.
    static const auto table = [] {
        std::array<juce::Colour, 257> colours;
        const auto cold = toMsh (rgbToLab (59 / 255.0, 76 / 255.0, 192 / 255.0));
        const auto warm = toMsh (rgbToLab (180 / 255.0, 4 / 255.0, 38 / 255.0));
        // The centre is at least as far from black as either end, so the scale does not darken
        // towards the middle.
        const auto middle = std::max ({ cold.m, warm.m, 88.0 });
        for (size_t i = 0; i < colours.size(); ++i)
        {
            auto u = (double) i / (double) (colours.size() - 1);
            Msh a = cold, b = warm;
            // Each half blends one end with grey, its own u running from 0 to 1. Entry 128 has u =
            // 0.5, takes the second branch with u = 0 and is pure grey.
            if (u < 0.5)
            {
                b = { middle, 0.0, 0.0 };
                u *= 2.0;
                // Grey has no hue of its own; left at 0, it would drag the blend through unrelated
                // hues.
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
    // Values outside 0 to 1 take the end colours; 0.5 gives entry 128.
    return table[(size_t) juce::jlimit (0, 256, (int) std::lround (t * 256.0))];
}

//==============================================================================
juce::Font labelFont (float height)
{
    // The typeface is created from the embedded font data once, then shared by all heights.
    static const auto typeface =
        juce::Typeface::createSystemTypefaceFor (BinaryData::ComfortaaRegular_ttf, (size_t) BinaryData::ComfortaaRegular_ttfSize);
    return juce::Font (typeface).withHeight (height);
}

void drawAxes (juce::Graphics& g, const View& view)
{
    g.setColour (juce::Colours::black);
    // Drawn one pixel outside the plot, so the frame covers none of its contents.
    g.drawRect (view.plot.expanded (1), 1);
    g.setFont (labelFont (13.0f));

    // The longer side sets the step for both axes. Steps are whole metres, so rounding the labels
    // loses nothing.
    const auto step = niceTickStep (std::max (view.area.getWidth(), view.area.getHeight()));
    // Starts at the first multiple of the step inside the area: from -3.5 with step 2, at -2. The
    // small margin keeps a tick on the far edge despite rounding error.
    for (auto x = std::ceil (view.area.getX() / step) * step; x <= view.area.getRight() + 1e-9; x += step)
    {
        const auto px = view.toPixels ({ x, view.area.getY() }).x;
        g.drawVerticalLine ((int) px, (float) view.plot.getBottom(), (float) view.plot.getBottom() + 6.0f);
        g.drawText (juce::String (juce::roundToInt (x)),
                    juce::Rectangle<float> (px - 20.0f, (float) view.plot.getBottom() + 8.0f, 40.0f, 16.0f),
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
    // The text box is centred on the pivot, so the quarter turn leaves it in place, reading
    // upwards. The saved state takes the rotation off again on return.
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) view.plot.getX() - 52.0f,
                                                     (float) view.plot.getCentreY()));
    g.drawText ("y (m)", view.plot.getX() - 52 - 40, view.plot.getCentreY() - 9, 80, 18, juce::Justification::centred);
}

void drawScene (juce::Graphics& g, const View& view, const WFSlayout& layout, std::optional<juce::Point<double>> source)
{
    if (! layout.walls.empty())
    {
        juce::Path room;
        room.startNewSubPath (view.toPixels ({ layout.walls[0].x, layout.walls[0].y }));
        for (size_t i = 1; i < layout.walls.size(); ++i)
            room.lineTo (view.toPixels ({ layout.walls[i].x, layout.walls[i].y }));
        // The walls are corner points in order; closing the path joins the last to the first.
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

    // Drawn last, so that walls and loudspeakers cannot hide the source.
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

juce::String writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so the old picture has to go first. An empty
    // string returned means success.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        return "cannot write " + file.getFullPathName();
    return {};
}
} // namespace sorvane::tool
