/*
 * Draws the layout, given in metres, and the sources, held in normalised coordinates, over one
 * component, and turns mouse input into source positions. A left press runs selectNearest, which
 * sets selectedSource; later drags use that index to move the marker and, with a layout loaded, to
 * write its X and Y parameters. Markers keep plan coordinates in either orientation: layoutRotated
 * takes effect in toNormalised, toScreen and metresToScreen, which must agree, and in the axis
 * letters. Saving and loading presets is left to handlers set from outside.
 */
#include "editor/WfsSourcesCanvas.h"
#include "core/StateFormat.h"

#include "editor/ParameterAssignment.h"
#include "engine/Units.h"

#include <algorithm>

namespace
{
constexpr float defaultViewMetres = 30.0f;
const juce::Colour ringColour (0xff95a52a);
const juce::Colour roomFill (0xff444444);
const juce::Colour roomLine (0xff333333);
} // namespace

WfsSourcesCanvas::WfsSourcesCanvas (MarivoAudioProcessor* processorToUse)
    : processor (processorToUse)
{
    setName ("WfsSourceCanvas");
    // One marker per source: outside the VST2 client the processor also counts its sync input
    // among its inputs, which has no source controls.
    const auto sources = processor != nullptr
        ? juce::jmin (processor->getTotalNumInputChannels(), (int) processor->core().parameters().sourceControls().size())
        : 0;
    // Without a processor the count is 0 and the canvas has no markers. Each marker starts at the
    // centre, since the position parameters are not read here; labels count from 1 while indices
    // count from 0.
    for (int i = 0; i < sources; ++i)
    {
        SourceMarker m;
        m.label = juce::String (i + 1);
        markers.push_back (m);
    }
    // rotateLayout stores this setting, so a new canvas opens in the orientation last chosen.
    if (processor != nullptr)
        layoutRotated = (bool) processor->core().parameters().setting (sorvane::stored::layoutRotated, false);
}

WfsSourcesCanvas::~WfsSourcesCanvas() = default;

// The view spans -1 .. +1 on both axes, y up; the plan turned by a quarter is the view rule of
// engine/Units.h applied to the normalised plan.
juce::Point<float> WfsSourcesCanvas::toNormalised (juce::Point<float> p) const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Pixel y grows downwards, hence the 1 - y / h. On a 200 by 200 canvas the pixel (150, 50)
    // gives the view point (0.5, 0.5), which fromView then turns back into the plan.
    const sorvane::Point<double> view { 2.0f * p.x / w - 1.0f, 2.0f * (1.0f - p.y / h) - 1.0f };
    const auto plan = sorvane::units::fromView (view, layoutRotated);
    return { (float) plan.x, (float) plan.y };
}

juce::Point<float> WfsSourcesCanvas::toScreen (const SourceMarker& m) const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto view = sorvane::units::toView ({ m.x, m.y }, layoutRotated);
    return { ((float) view.x + 1.0f) * 0.5f * w, (1.0f - (float) view.y) * 0.5f * h };
}

juce::AffineTransform WfsSourcesCanvas::metresToScreen (float size) const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto s = w / size;
    auto t = layoutRotated ? juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi) : juce::AffineTransform();
    // The quarter turn comes first, while y still points up, so plan +x ends up pointing up the
    // screen; the negative y scale then flips the axis, and the shift puts the origin in the
    // middle. Unrotated, 300 pixels for 30 m give s = 10, and the point (5, 5) lands 50 pixels
    // right of and 50 above the centre.
    return t.scaled (s, -s).translated (w * 0.5f, h * 0.5f);
}

void WfsSourcesCanvas::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
    {
        // Returning after the menu leaves the selection as it was.
        contextMenu().show();
        return;
    }

    selectNearest (event.position);
}

juce::PopupMenu WfsSourcesCanvas::contextMenu()
{
    // The actions run later, from the message queue: the host may have closed the editor, and
    // deleted the canvas, by then.
    juce::PopupMenu menu;
    const juce::Component::SafePointer<WfsSourcesCanvas> canvas (this);
    menu.addItem ("Rotate layout", [canvas] {
        if (canvas != nullptr)
            canvas->rotateLayout();
    });
    menu.addSeparator();
    menu.addItem ("Save sources layout", [canvas] {
        if (canvas != nullptr)
            canvas->saveSourcesPreset();
    });
    menu.addItem ("Load sources layout", [canvas] {
        if (canvas != nullptr)
            canvas->loadSourcesPreset();
    });
    return menu;
}

void WfsSourcesCanvas::selectNearest (juce::Point<float> screen)
{
    const auto n = toNormalised (screen);
    float best = 1e12f;
    int selected = -1;
    for (int i = 0; i < (int) markers.size(); ++i)
    {
        const auto dx = markers[(size_t) i].x - n.x, dy = markers[(size_t) i].y - n.y;
        const auto d = dx * dx + dy * dy;
        // This test must come before best is lowered, or it could not succeed. Squared distances
        // order the markers just as true ones would, so no root is taken. With no markers the
        // result is -1, which dragSelectedTo rejects.
        if (best > d)
            selected = i;
        best = juce::jmin (best, d);
    }
    selectedSource = selected;
}

void WfsSourcesCanvas::mouseDrag (const juce::MouseEvent& event) { dragSelectedTo (event.position); }

void WfsSourcesCanvas::dragSelectedTo (juce::Point<float> screen)
{
    // No marker picked (a processor without inputs): nothing to move.
    if (selectedSource < 0 || selectedSource >= (int) markers.size())
        return;

    const auto n = toNormalised (screen);
    auto& marker = markers[(size_t) selectedSource];
    marker.x = n.x;
    marker.y = n.y;

    // With no layout loaded the marker still moves on screen, but the parameters keep their
    // values.
    if (processor != nullptr && processor->core().layoutLoaded())
    {
        // One index serves both lists: the constructor makes no more markers than there are source
        // controls.
        const auto& control = processor->core().parameters().sourceControls()[(size_t) selectedSource];
        assignParameter (*control.XPos, (float) sorvane::units::positionFromNormalised (n.x));
        assignParameter (*control.YPos, (float) sorvane::units::positionFromNormalised (n.y));
    }

    repaint();
}

void WfsSourcesCanvas::rotateLayout()
{
    // Markers are stored in plan coordinates, so flipping the flag is enough and no position has
    // to be converted.
    layoutRotated = ! layoutRotated;
    if (processor != nullptr)
        processor->core().parameters().setSetting (sorvane::stored::layoutRotated, layoutRotated);
    repaint();
}

void WfsSourcesCanvas::saveSourcesPreset()
{
    // Calling an empty std::function throws, so an unset handler is skipped.
    if (onSaveSourcesPreset)
        onSaveSourcesPreset();
}

void WfsSourcesCanvas::loadSourcesPreset()
{
    if (onLoadSourcesPreset)
        onLoadSourcesPreset();
}

void WfsSourcesCanvas::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto model = processor != nullptr ? processor->core().currentLayout() : nullptr;

    juce::Path room;
    float size = defaultViewMetres;
    juce::Point<float> mark;

    if (model != nullptr)
    {
        for (size_t i = 0; i < model->walls.size(); ++i)
        {
            const auto& wall = model->walls[i];
            if (i == 0)
                room.startNewSubPath (wall.x, wall.y);
            else
                room.lineTo (wall.x, wall.y);
        }
        if (! model->walls.empty())
            room.closeSubPath();
        // The value is used as the full width of the view, not as a distance from its centre.
        size = model->maxDistance;
        if (! model->channels.empty())
            mark = { model->channels[0].x, model->channels[0].y };
    }
    else
    {
        // Without a layout a 5 m square around the origin stands in for the room, in the default
        // 30 m view.
        room.startNewSubPath (2.5f, 2.5f);
        room.lineTo (2.5f, -2.5f);
        room.lineTo (-2.5f, -2.5f);
        room.lineTo (-2.5f, 2.5f);
        room.closeSubPath();
    }

    // A layout of no width (one that could not be read) still gets a usable view.
    if (! (size > 0.0f))
        size = defaultViewMetres;

    const auto transform = metresToScreen (size);
    const auto s = (float) w / size;

    g.setColour (ringColour);
    // A ring every 10 m, counted in whole rings: a float stepped by 10 stops growing past 2^28,
    // and no more than a thousand rings could be told apart on screen.
    const auto rings = (int) std::min (size / 10.0f, 1000.0f);
    for (int i = 1; i <= rings; ++i)
    {
        // r is the ring's diameter: in a 30 m view 300 pixels wide, the three rings are 100, 200
        // and 300 pixels across.
        const auto r = 10.0f * (float) i;
        g.drawEllipse (juce::Rectangle<float> (s * r, s * r).withCentre ({ (float) (w / 2), (float) (h / 2) }), 3.0f);
    }

    g.drawLine (0.0f, (float) h * 0.5f, (float) w, (float) h * 0.5f, 1.0f);
    g.drawLine ((float) w * 0.5f, 0.0f, (float) w * 0.5f, (float) h, 1.0f);

    g.setColour (roomFill);
    // The fill is opaque and covers the rings and axes inside the room, so the loudspeaker mark
    // and the sources have to be drawn after it.
    g.fillPath (room, transform);
    g.setColour (roomLine);
    g.strokePath (room, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt), transform);

    // The origin means no mark: the point keeps that value when there is no layout or it has no
    // channels. Only the centre is transformed, so the dot stays 3 pixels wide at any scale.
    if (mark != juce::Point<float>())
    {
        g.setColour (juce::Colours::red);
        g.fillEllipse (juce::Rectangle<float> (3.0f, 3.0f).withCentre (mark.transformedBy (transform)));
    }

    g.setFont (10.0f);
    // The letters follow metresToScreen: once turned, plan +x points up and +y points left.
    if (layoutRotated)
    {
        g.drawText ("x", w / 2 - 10, 10, 10, 10, juce::Justification::centredTop, true);
        g.drawText ("y", 10, h / 2 + 10, 10, 10, juce::Justification::centredTop, true);
    }
    else
    {
        g.drawText ("x", w - 10, h / 2 + 10, 10, 10, juce::Justification::centredTop, true);
        g.drawText ("y", w / 2 - 10, 10, 10, 10, juce::Justification::centredTop, true);
    }

    g.setFont (9.0f);
    for (const auto& m : markers)
    {
        // Radius is in pixels, so discs keep their size whatever the layout's width. The label
        // sits 2 pixels below the disc, in the same colour.
        const auto c = toScreen (m);
        g.setColour (m.colour);
        g.fillEllipse (c.x - m.radius, c.y - m.radius, 2.0f * m.radius, 2.0f * m.radius);
        g.drawText (m.label, juce::Rectangle<float> (c.x - m.radius, c.y + m.radius + 2.0f, 2.0f * m.radius, 2.0f * m.radius),
                    juce::Justification::centredTop, true);
    }
}
