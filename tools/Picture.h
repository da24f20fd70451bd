#pragma once

#include "engine/WFSlayout.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

// How the tool draws its pictures: the diverging colour map of a field, labels in the editor's
// typeface, axes in metres, the room, loudspeakers and source over a field, and PNG files.
namespace sorvane::tool
{
// The diverging colour map: blue through white to red, interpolated in Moreland's Msh space
// (polar CIELAB), so that equal steps of the value look like equal steps of colour and zero
// is the light middle. `t` runs from 0 (blue) to 1 (red).
juce::Colour divergingColour (double t);

// The editor's embedded typeface at `height`.
juce::Font labelFont (float height);

// Where metres land in the picture.
struct View
{
    juce::Rectangle<double> area; // metres: x from left, y from bottom
    juce::Rectangle<int> plot;    // pixels

    juce::Point<float> toPixels (juce::Point<double> p) const
    {
        return { (float) (plot.getX() + (p.x - area.getX()) / area.getWidth() * plot.getWidth()),
                 (float) (plot.getBottom() - (p.y - area.getY()) / area.getHeight() * plot.getHeight()) };
    }
};

// A frame round the plot with ticks and labels in metres on both axes.
void drawAxes (juce::Graphics& g, const View& view);

// The room, the loudspeakers and the virtual source over the field.
void drawScene (juce::Graphics& g, const View& view, const WFSlayout& layout, std::optional<juce::Point<double>> source);

// Writes `image` to `file` as a PNG, replacing it. Returns an empty text or why it cannot.
juce::String writePng (const juce::Image& image, const juce::File& file);
} // namespace sorvane::tool
