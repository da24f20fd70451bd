#include "editor/LCDComponent.h"

#include "editor/WfsLookAndFeel.h"

namespace
{
// A row too long for its width (a layout path deep in the file system) is drawn narrower, down
// to this share of its width, before its end gives way to dots: a squeezed path still reads.
constexpr float narrowestText = 0.6f;

void drawRow (juce::Graphics& g, const juce::String& text, int x, int y, int w, int h, juce::Justification justification)
{
    g.drawFittedText (text, x, y, w, h, justification, 1, narrowestText);
}
} // namespace

LCDComponent::LCDComponent()
    : juce::Component ("LCDComponent")
{
    for (int row = 0; row < 2; ++row)
    {
        leftTexts.add ("*");
        rightTexts.add ({});
    }
}

LCDComponent::~LCDComponent() = default;

void LCDComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.setColour (juce::Colour (0xff94a49e));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);

    const auto rows = leftTexts.size();
    if (rows == 0)
        return;

    // Rows of equal, whole-pixel height with 5-pixel gaps fill the inner area.
    const auto innerWidth = juce::jmax (w - 2 * margin, 0);
    const auto innerHeight = juce::jmax (h - 2 * margin, 0);
    const auto rowHeight = (innerHeight - rowGap * rows + rowGap) / rows;

    g.setFont (faces->ledCalculator.withHeight ((float) rowHeight));
    g.setColour (juce::Colour (0xff232725));

    auto y = margin;
    auto remaining = innerHeight;

    for (int i = 0; i < rows; ++i)
    {
        const auto rowH = juce::jmin (rowHeight, remaining);
        remaining -= rowH;

        if (i < rightTexts.size() && rightTexts[i].isNotEmpty())
        {
            const auto half = innerWidth / 2;
            drawRow (g, leftTexts[i], margin, y, half, rowH, juce::Justification::centredLeft);
            drawRow (g, rightTexts[i], margin + half, y, innerWidth - half, rowH, juce::Justification::centredRight);
        }
        else
        {
            drawRow (g, leftTexts[i], margin, y, innerWidth, rowH, juce::Justification::centredLeft);
        }

        const auto gap = juce::jmin (remaining, rowGap);
        y += rowH + gap;
        remaining -= gap;
    }
}
