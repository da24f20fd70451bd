#include "editor/LCDComponent.h"

#include "editor/WfsLookAndFeel.h"

LCDComponent::LCDComponent() : juce::Component ("LCDComponent")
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

    g.setFont (WfsLookAndFeel::getInstance()->ledCalculator.withHeight ((float) rowHeight));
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
            g.drawText (leftTexts[i], margin, y, half, rowH, juce::Justification::centredLeft, true);
            g.drawText (rightTexts[i], margin + half, y, innerWidth - half, rowH, juce::Justification::centredRight, true);
        }
        else
        {
            g.drawText (leftTexts[i], margin, y, innerWidth, rowH, juce::Justification::centredLeft, true);
        }

        const auto gap = juce::jmin (remaining, rowGap);
        y += rowH + gap;
        remaining -= gap;
    }
}
