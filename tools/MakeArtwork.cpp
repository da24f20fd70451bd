// Draws the editor's bitmap artwork and writes it as PNG files. The pictures are kept in the
// repository (resources/images), so a build never runs this; run it after changing a drawing:
//
//   cmake --build build --target sorvane_make_artwork
//   build/tools/sorvane_make_artwork resources/images
//
// Everything is drawn with vector operations at the final pixel size, so one drawing makes a
// knob of any size. The look: dark graphite bodies, soft top light, amber accents.

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

namespace
{
using juce::Colour;
using juce::ColourGradient;
using juce::Graphics;
using juce::Image;
using juce::Path;
using juce::PathStrokeType;
using juce::Point;

const Colour accent (0xffeda23c); // amber: value arcs, lit toggle
const Colour accentGlow (0x55f0a030);
const Colour trackColour (0xff1a1b1e);
const Colour bodyTop (0xff4c5057);
const Colour bodyBottom (0xff1f2124);
const Colour outline (0xff0d0e10);

constexpr int knobFrames = 135;
constexpr float knobStartAngle = -juce::MathConstants<float>::pi * 5.0f / 6.0f; // -150 degrees
constexpr float knobEndAngle = juce::MathConstants<float>::pi * 5.0f / 6.0f;    // +150 degrees

Point<float> onCircle (Point<float> centre, float radius, float angle)
{
    // Angle 0 points up and grows clockwise, as Path::addCentredArc counts it.
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

void fillShadow (Graphics& g, const Path& shape, float radius, Point<int> offset, float alpha)
{
    juce::DropShadow (juce::Colours::black.withAlpha (alpha), juce::roundToInt (radius), offset).drawForPath (g, shape);
}

// One knob frame of side `size`, with `value` in 0..1, drawn with its top-left corner at y0.
void drawKnob (Graphics& g, float size, float y0, float value)
{
    const Point<float> c (size * 0.5f, y0 + size * 0.5f);
    const float ringRadius = size * 0.43f;
    const float ringWidth = juce::jmax (2.5f, size * 0.055f);
    const float bodyRadius = size * 0.335f;
    const float angle = knobStartAngle + value * (knobEndAngle - knobStartAngle);

    // The value ring: a recessed track, then the lit part with a soft glow around it.
    Path track;
    track.addCentredArc (c.x, c.y, ringRadius, ringRadius, 0.0f, knobStartAngle, knobEndAngle, true);
    g.setColour (trackColour);
    g.strokePath (track, PathStrokeType (ringWidth, PathStrokeType::curved, PathStrokeType::rounded));
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.strokePath (track, PathStrokeType (ringWidth + 1.0f, PathStrokeType::curved, PathStrokeType::rounded));
    g.setColour (trackColour);
    g.strokePath (track, PathStrokeType (ringWidth, PathStrokeType::curved, PathStrokeType::rounded));

    if (value > 0.0f)
    {
        Path lit;
        lit.addCentredArc (c.x, c.y, ringRadius, ringRadius, 0.0f, knobStartAngle, angle, true);
        g.setColour (accentGlow);
        g.strokePath (lit, PathStrokeType (ringWidth * 2.2f, PathStrokeType::curved, PathStrokeType::rounded));
        g.setGradientFill (
            ColourGradient (accent.brighter (0.25f), c.x, c.y - ringRadius, accent.darker (0.25f), c.x, c.y + ringRadius, false));
        g.strokePath (lit, PathStrokeType (ringWidth * 0.7f, PathStrokeType::curved, PathStrokeType::rounded));
    }

    // The body: a shadowed, top-lit cylinder with a bevelled rim and a slightly concave cap.
    Path body;
    body.addEllipse (c.x - bodyRadius, c.y - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);
    fillShadow (g, body, size * 0.06f, { 0, juce::roundToInt (size * 0.03f) }, 0.8f);

    g.setGradientFill (ColourGradient (bodyTop, c.x, c.y - bodyRadius, bodyBottom, c.x, c.y + bodyRadius, false));
    g.fillPath (body);

    const float capRadius = bodyRadius * 0.84f;
    Path cap;
    cap.addEllipse (c.x - capRadius, c.y - capRadius, 2.0f * capRadius, 2.0f * capRadius);
    g.setGradientFill (ColourGradient (Colour (0xff2a2c30), c.x, c.y - capRadius, Colour (0xff3b3e44), c.x, c.y + capRadius, false));
    g.fillPath (cap);

    // A faint radial sheen, lighter towards the upper left, keeps the cap from looking flat.
    ColourGradient sheen (juce::Colours::white.withAlpha (0.10f), c.x - capRadius * 0.35f, c.y - capRadius * 0.45f,
                          juce::Colours::white.withAlpha (0.0f), c.x + capRadius * 0.6f, c.y + capRadius * 0.6f, true);
    g.setGradientFill (sheen);
    g.fillPath (cap);

    g.setGradientFill (ColourGradient (juce::Colours::white.withAlpha (0.28f), c.x, c.y - bodyRadius,
                                       juce::Colours::white.withAlpha (0.02f), c.x, c.y + bodyRadius, false));
    g.strokePath (body, PathStrokeType (juce::jmax (1.0f, size * 0.012f)));
    g.setColour (outline.withAlpha (0.9f));
    g.drawEllipse (c.x - bodyRadius - 0.5f, c.y - bodyRadius - 0.5f, 2.0f * bodyRadius + 1.0f, 2.0f * bodyRadius + 1.0f, 1.0f);

    // The pointer: a light line from near the centre to the rim.
    const float pointerWidth = juce::jmax (2.0f, size * 0.04f);
    const juce::Line<float> pointer (onCircle (c, bodyRadius * 0.30f, angle), onCircle (c, bodyRadius * 0.88f, angle));
    Path pointerPath;
    pointerPath.startNewSubPath (pointer.getStart());
    pointerPath.lineTo (pointer.getEnd());
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.strokePath (pointerPath, PathStrokeType (pointerWidth + 1.5f, PathStrokeType::curved, PathStrokeType::rounded));
    g.setColour (Colour (0xfff0f0ec));
    g.strokePath (pointerPath, PathStrokeType (pointerWidth, PathStrokeType::curved, PathStrokeType::rounded));
}

Image knobStrip (int size)
{
    Image image (Image::ARGB, size, size * knobFrames, true);
    Graphics g (image);
    for (int frame = 0; frame < knobFrames; ++frame)
    {
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, frame * size, size, size);
        drawKnob (g, (float) size, (float) (frame * size), (float) frame / (float) (knobFrames - 1));
    }
    return image;
}

Image indicatorLight (bool lit)
{
    constexpr int side = 24;
    Image image (Image::ARGB, side, side, true);
    Graphics g (image);
    const Point<float> c (12.0f, 12.0f);

    if (lit)
    {
        // The glow spills past the bezel, fading out at the edge of the picture.
        ColourGradient halo (Colour (0x9050ff70), c.x, c.y, Colour (0x0050ff70), c.x + 12.0f, c.y, true);
        g.setGradientFill (halo);
        g.fillEllipse (0.0f, 0.0f, 24.0f, 24.0f);
    }

    // Bezel: a dark metal ring, lighter along its lower edge as if lit from above.
    g.setGradientFill (ColourGradient (Colour (0xff101113), c.x, 4.0f, Colour (0xff55585e), c.x, 20.0f, false));
    g.fillEllipse (4.0f, 4.0f, 16.0f, 16.0f);

    // Lens.
    const float r = 6.5f;
    if (lit)
        g.setGradientFill (ColourGradient (Colour (0xffd8ffd0), c.x, c.y - 1.0f, Colour (0xff1fb040), c.x + r, c.y, true));
    else
        g.setGradientFill (ColourGradient (Colour (0xff23362a), c.x, c.y - 1.0f, Colour (0xff0e1711), c.x + r, c.y, true));
    g.fillEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);

    // Specular highlight on the upper part of the lens.
    g.setGradientFill (ColourGradient (juce::Colours::white.withAlpha (lit ? 0.55f : 0.22f), c.x, c.y - r,
                                       juce::Colours::white.withAlpha (0.0f), c.x, c.y, false));
    g.fillEllipse (c.x - r * 0.62f, c.y - r * 0.9f, r * 1.24f, r * 0.9f);
    return image;
}

bool write (const Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << std::endl;
        return false;
    }
    std::cout << file.getFileName() << "  " << image.getWidth() << " x " << image.getHeight() << std::endl;
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: sorvane_make_artwork OUTPUT_DIRECTORY" << std::endl;
        return 2;
    }
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! dir.createDirectory())
    {
        std::cerr << "cannot create " << dir.getFullPathName() << std::endl;
        return 1;
    }

    bool ok = true;
    ok &= write (indicatorLight (true), dir.getChildFile ("indicator_light_active.png"));
    ok &= write (indicatorLight (false), dir.getChildFile ("indicator_light_inactive.png"));
    ok &= write (knobStrip (68), dir.getChildFile ("small_knob_135frames.png"));
    return ok ? 0 : 1;
}
