// Draws docs/sound-field.md's picture of a moving source's pitch: the frequency a listener at the centre
// hears, over two seconds of a 500 Hz tone circling outside the default array at one turn a
// second, with the motion taken in steps (as before steady motion) and with steady motion,
// against the Doppler curve of a real source on the same circle.
//
//   sorvane_motion_figure OUT.png

#include "tests/support/MovingTone.h"
#include "tools/Doppler.h"
#include "tools/Picture.h"
#include "tools/SoundField.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
namespace field = sorvane::field;
using sorvane::tool::labelFont;

// Both renderings go through the same options, so the two analyses can be compared point by point
// and drawn over one time axis.
field::DopplerAnalysis frequencies (bool steadyMotion)
{
    // The tone lasts 2.6 s because the analysis covers 0.5 s to 2.5 s; a longer start or duration
    // below needs a longer rendering here.
    const auto tone = sorvane::test::renderMovingTone (sorvane::test::Path::circle, steadyMotion, 2.6);
    const field::Point centre { 0.0, 0.0 };
    field::DopplerOptions options;
    options.tone = tone.tone;
    options.start = 0.5;
    options.duration = 2.0;
    options.window = 0.02; // short enough to show what happens within a motion period
    // Windows of 20 ms taken every 2 ms overlap by nine tenths, which gives a smooth curve. The
    // steps come about 23 times a second, so each lasts some 43 ms and spans about two whole
    // windows.
    options.hop = 0.002;
    return field::analyseDoppler (field::pressureAt (*tone.layout, tone.outputs, tone.rate, centre), tone.rate, centre, tone.path, options);
}

// One line of the picture and its legend entry. The values are borrowed from an analysis in main,
// which has to outlive the curve, and there is one for each entry of steady.times.
struct Curve
{
    const std::vector<double>* values;
    juce::Colour colour;
    float thickness;
    const char* label;
};
} // namespace

// Returns 2 for a wrong command line, 1 when there is nothing to draw or the picture cannot be
// written, and 0 once the file is there.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: sorvane_motion_figure OUT.png" << std::endl;
        return 2;
    }
    // JUCE has to be up before the fonts and the image are used, and stays so until main returns.
    juce::ScopedJuceInitialiser_GUI framework;

    const auto steps = frequencies (false);
    const auto steady = frequencies (true);
    // Every curve takes its times from the steady analysis, so the stepped one must have as many
    // points; front() and back() below also need at least one.
    if (steady.times.empty() || steps.times.size() != steady.times.size())
    {
        std::cerr << "sorvane_motion_figure: nothing to draw" << std::endl;
        return 1;
    }

    // The margins hold the text: 80 pixels on the left for the frequencies, 50 above for the
    // title, 110 below for the time axis and the legend. The image comes to 1010 by 540.
    const juce::Rectangle<int> plot (80, 50, 900, 380);
    juce::Image image (juce::Image::RGB, plot.getRight() + 30, plot.getBottom() + 110, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    const double t0 = steady.times.front(), t1 = steady.times.back();
    // The frequency axis covers every curve, on whole steps of 4 Hz.
    double lowest = 500.0, highest = 500.0;
    // Starting from 500 keeps the tone's own frequency on the axis even if every curve lay to one
    // side of it.
    for (const auto* values : { &steps.measured, &steady.measured, &steady.expected })
        for (auto f : *values)
        {
            lowest = std::min (lowest, f);
            highest = std::max (highest, f);
        }
    // Rounded outwards: 487.3 Hz becomes 484 and 512.1 Hz becomes 516, so no curve is cut and the
    // grid starts and ends on the frame.
    lowest = 4.0 * std::floor (lowest / 4.0);
    highest = 4.0 * std::ceil (highest / 4.0);
    // Pixels count downwards, so the frequency is subtracted from the bottom edge: the lowest
    // lands at 430, the highest at 50.
    auto toPixels = [&] (double t, double f) {
        return juce::Point<float> ((float) (plot.getX() + (t - t0) / (t1 - t0) * plot.getWidth()),
                                   (float) (plot.getBottom() - (f - lowest) / (highest - lowest) * plot.getHeight()));
    };

    // Grid and labels: every 4 Hz, every quarter second.
    g.setFont (labelFont (14.0f));
    for (double f = lowest; f <= highest + 0.01; f += 4.0)
    {
        const auto y = toPixels (t0, f).y;
        g.setColour (juce::Colour (0xffe4e4e4));
        g.drawHorizontalLine ((int) y, (float) plot.getX(), (float) plot.getRight());
        g.setColour (juce::Colours::black);
        g.drawText (juce::String ((int) f), plot.getX() - 60, (int) y - 8, 52, 16, juce::Justification::centredRight);
    }
    // Labels count from the first analysed time, so the axis begins at 0.00. The tiny margin keeps
    // the last line when t1 - t0 comes out a rounding error short.
    for (double t = 0.0; t <= t1 - t0 + 1e-9; t += 0.25)
    {
        const auto x = toPixels (t0 + t, lowest).x;
        g.setColour (juce::Colour (0xffe4e4e4));
        g.drawVerticalLine ((int) x, (float) plot.getY(), (float) plot.getBottom());
        g.setColour (juce::Colours::black);
        g.drawText (juce::String (t, 2), (int) x - 30, plot.getBottom() + 6, 60, 16, juce::Justification::centred);
    }
    g.setColour (juce::Colours::black);
    g.drawRect (plot, 1);
    g.drawText ("time (s)", plot.getX(), plot.getBottom() + 26, plot.getWidth(), 18, juce::Justification::centred);
    // A quarter turn about (20, centre of the plot) makes the text read upwards. The box drawn
    // next is centred on that same point, so it stays in place as it turns.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 20.0f, (float) plot.getCentreY()));
    g.drawText ("frequency heard (Hz)", 20 - 100, plot.getCentreY() - 9, 200, 18, juce::Justification::centred);
    // Transforms accumulate, so the opposite turn cancels the first; otherwise all that follows
    // would be drawn sideways.
    g.addTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi, 20.0f, (float) plot.getCentreY()));

    g.setFont (labelFont (16.0f));
    g.drawText ("500 Hz tone circling at one turn a second, heard at the centre (20 ms windows)", plot.getX(), 14, plot.getWidth(), 22,
                juce::Justification::centredLeft);

    // Painted in this order, so the real source's thin curve lies on top of both measured ones.
    const Curve curves[] = {
        { &steps.measured, juce::Colour (0xffd95f02), 1.5f, "motion in steps (before)" },
        { &steady.measured, juce::Colour (0xff1b6fb5), 2.0f, "steady motion (now)" },
        { &steady.expected, juce::Colours::black, 1.2f, "a real source on the same circle" },
    };
    // The clip holds thick strokes inside the frame. It must be lifted again before the legend,
    // which lies below the plot.
    g.saveState();
    g.reduceClipRegion (plot);
    for (const auto& curve : curves)
    {
        juce::Path path;
        for (size_t w = 0; w < steady.times.size(); ++w)
        {
            const auto p = toPixels (steady.times[w], (*curve.values)[w]);
            if (w == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        g.setColour (curve.colour);
        g.strokePath (path, juce::PathStrokeType (curve.thickness));
    }
    g.restoreState();

    // The legend, below the axis label.
    g.setFont (labelFont (14.0f));
    // Three entries 300 pixels apart fill the plot's 900; each needs 286: a 28 pixel sample, a gap
    // of 8 and 250 for the text.
    int x = plot.getX();
    for (const auto& curve : curves)
    {
        const auto y = plot.getBottom() + 62;
        g.setColour (curve.colour);
        // Rounded up, since a plain cast would shrink 1.5 and 1.2 to a single pixel.
        g.fillRect (x, y + 7, 28, (int) std::ceil (curve.thickness));
        g.setColour (juce::Colours::black);
        g.drawText (curve.label, x + 36, y, 250, 16, juce::Justification::centredLeft);
        x += 300;
    }

    // A relative name is taken from the working directory, an absolute one as it stands.
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (const auto problem = sorvane::tool::writePng (image, out); problem.isNotEmpty())
    {
        std::cerr << "sorvane_motion_figure: " << problem << std::endl;
        return 1;
    }
    std::cout << "wrote " << out.getFullPathName() << " (lag fitted: steps " << steps.lag * 1000.0 << " ms, steady " << steady.lag * 1000.0
              << " ms)" << std::endl;
    return 0;
}
