// The editor's look-and-feel, mute/solo button and LCD display, painted into images.

#include "editor/LCDComponent.h"
#include "editor/WfsLookAndFeel.h"
#include "editor/WfsToggleButton.h"

#include <gtest/gtest.h>

namespace
{
// The framework's default text height, for comparing typefaces by the widths they give.
float widthOf (const juce::Font& font, const juce::String& text) { return font.getStringWidthFloat (text); }

bool sameFace (const juce::Font& a, const juce::Font& b)
{
    return a.getTypefacePtr() == b.getTypefacePtr() && a.getHeight() == b.getHeight();
}
} // namespace

TEST (LookAndFeel, FontsByLabelNameAndWidget)
{
    WfsLookAndFeel::User user;
    auto& laf = user.get();

    struct Row
    {
        const char* labelName;
        const juce::Font* face;
        float height;
    };

    for (const auto& row : { Row { "title", &laf.neuropolitical, 48.0f }, Row { "versionLabel", &laf.comfortaaLight, 10.0f },
                             Row { "", &laf.comfortaaLight, 12.0f }, Row { "status", &laf.comfortaaLight, 12.0f } })
    {
        SCOPED_TRACE (row.labelName);
        juce::Label label (row.labelName);
        const auto font = laf.getLabelFont (label);
        EXPECT_TRUE (sameFace (font, row.face->withHeight (row.height)));
    }

    juce::TextButton button ("m");
    EXPECT_TRUE (sameFace (laf.getTextButtonFont (button, 40), laf.comfortaaLight.withHeight (12.0f)));
    juce::Slider slider;
    EXPECT_TRUE (sameFace (laf.getSliderPopupFont (slider), laf.comfortaaLight.withHeight (14.0f)));

    // The faces really are the embedded ones, not the framework's fallback.
    EXPECT_EQ (laf.comfortaaLight.getTypefaceName(), "Comfortaa");
    EXPECT_EQ (laf.ledCalculator.getTypefaceName(), "Sorvane Segments");
    EXPECT_NE (widthOf (laf.ledCalculator, "888"), widthOf (laf.comfortaaLight, "888"));
}

// The LCD shows layout paths and OSC addresses besides its fixed texts, so its face must draw
// every character a path can hold. The framework draws a character the face lacks with the
// face's missing-glyph outline (a box), the same one it draws for characters no LCD face has.
namespace
{
juce::Path outlineOf (juce::Typeface& face, juce::juce_wchar character)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);
    juce::Path outline;
    if (glyphs.size() == 1)
        face.getOutlineForGlyph (glyphs[0], outline);
    return outline;
}

juce::String describe (juce::juce_wchar character)
{
    return "'" + juce::String::charToString (character) + "' (U+" +
        juce::String::toHexString ((int) character).paddedLeft ('0', 4).toUpperCase() + ")";
}
} // namespace

TEST (LookAndFeel, TheLcdFaceDrawsEveryCharacterTheDisplayShows)
{
    WfsLookAndFeel::User user;
    const auto face = user.get().ledCalculator.getTypefacePtr();
    ASSERT_NE (face, nullptr);

    // What the face draws for a character it lacks: a control character and a CJK ideograph
    // give the same non-empty outline, and a character it has gives another.
    const auto missing = outlineOf (*face, 0x0001);
    ASSERT_FALSE (missing.isEmpty());
    ASSERT_EQ (outlineOf (*face, 0x4e00), missing);
    ASSERT_NE (outlineOf (*face, '8'), missing);

    // The fixed texts the editor and the display set, and every printable ASCII character.
    juce::StringArray texts { "** layout not loaded **", "*", "Loaded layout: ", "OSC: inactive", "OSC: ", "wfs speakers: 1 - 192" };
    juce::String ascii;
    for (juce::juce_wchar c = 0x20; c < 0x7f; ++c)
        ascii += juce::String::charToString (c);
    texts.add (ascii);

    for (const auto& text : texts)
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            EXPECT_NE (outlineOf (*face, c), missing) << describe (c) << " of \"" << text << "\" has no glyph in the LCD face";
        }

    // The display as a layout has just been loaded, for a person to look at.
    LCDComponent lcd;
    lcd.setSize (560, 42);
    lcd.leftTexts.set (0, "Loaded layout: /home/wfs/concerts/[hall #2]/{front};rear/default-192.xml");
    lcd.leftTexts.set (1, "** layout not loaded **");
    lcd.rightTexts.set (1, "wfs speakers: 1 - 192");
    juce::Image image (juce::Image::ARGB, 560, 42, true);
    {
        juce::Graphics g (image);
        lcd.paintEntireComponent (g, false);
    }
    const auto file = juce::File (SORVANE_TEST_OUTPUT_DIR).getChildFile ("lcd-texts.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

TEST (LookAndFeel, AnOpenEditorKeepsItsLookAndFeelWhenAnotherCloses)
{
    auto first = std::make_unique<WfsLookAndFeel::User>();
    EXPECT_EQ (first->getReferenceCount(), 1);
    auto* shared = &first->get();

    {
        WfsLookAndFeel::User second;
        EXPECT_EQ (&second.get(), shared);
        EXPECT_EQ (first->getReferenceCount(), 2);
    }

    // One editor closed: the other's look-and-feel is still the live instance.
    EXPECT_EQ (first->getReferenceCount(), 1);
    EXPECT_EQ (&WfsLookAndFeel::User().get(), shared);
    juce::Image image (juce::Image::ARGB, 50, 20, true);
    juce::Graphics g (image);
    juce::Label label ("status", "live");
    label.setLookAndFeel (shared);
    label.setSize (50, 20);
    label.paintEntireComponent (g, false);
    label.setLookAndFeel (nullptr);

    // The last holder lets go: the instance is deleted, and the next editor gets a fresh one
    // that nobody else holds.
    first.reset();
    WfsLookAndFeel::User next;
    EXPECT_EQ (next.getReferenceCount(), 1);
    EXPECT_FALSE (next->ledCalculator.getTypefaceName().isEmpty());
}

TEST (LookAndFeel, ToggleButtonTakesTheOnColourFromHalfWay)
{
    WfsLookAndFeel::User user;
    juce::AudioParameterBool mute ({ "Mute0", 0 }, "Mute1", false);
    WfsToggleButton button ("m", juce::Colour (0xffdd7230));
    EXPECT_EQ (button.getName(), "m");
    const auto off = button.offColour;
    EXPECT_EQ (off, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::TextButton::buttonColourId));
    button.parameter = &mute;
    button.setSize (24, 18);

    struct Row
    {
        float value;
        juce::Colour expected;
    };

    for (const auto& row :
         { Row { 0.0f, off }, Row { 0.49f, off }, Row { 0.5f, juce::Colour (0xffdd7230) }, Row { 1.0f, juce::Colour (0xffdd7230) } })
    {
        SCOPED_TRACE (row.value);
        static_cast<juce::AudioProcessorParameter&> (mute).setValue (row.value);
        juce::Image image (juce::Image::ARGB, 24, 18, true);
        juce::Graphics g (image);
        button.paintEntireComponent (g, false);
        EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), row.expected);
    }
}

TEST (LookAndFeel, LcdRowsHaveWholePixelHeightsAndSplitRowsEndAtTheRightMargin)
{
    WfsLookAndFeel::User user;
    LCDComponent lcd;
    EXPECT_EQ (lcd.getName(), "LCDComponent");
    ASSERT_EQ (lcd.leftTexts, juce::StringArray ({ "*", "*" }));
    ASSERT_EQ (lcd.rightTexts, juce::StringArray ({ "", "" }));

    lcd.setSize (200, 60);
    lcd.leftTexts.set (0, "8888");
    lcd.leftTexts.set (1, "8");
    lcd.rightTexts.set (1, "88");

    juce::Image image (juce::Image::ARGB, 200, 60, true);
    {
        juce::Graphics g (image);
        lcd.paintEntireComponent (g, false);
    }

    // Text pixels are the dark LCD ink; find their rows and columns.
    // Ink is opaque and dark; the transparent rounded corners are neither.
    auto isInk = [&] (int x, int y) {
        const auto c = image.getPixelAt (x, y);
        return c.getAlpha() > 200 && c.getBrightness() < 0.35f;
    };
    int top0 = -1, bottom0 = -1, top1 = -1, bottom1 = -1, right1 = -1, left1 = 1000;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
            if (isInk (x, y))
            {
                const bool firstRow = y < 30;
                auto& top = firstRow ? top0 : top1;
                auto& bottom = firstRow ? bottom0 : bottom1;
                if (top < 0)
                    top = y;
                bottom = y;
                if (! firstRow && x > 100)
                    right1 = std::max (right1, x);
                if (! firstRow)
                    left1 = std::min (left1, x);
            }

    // Rows of height (40 - 10 + 5) / 2 = 17 at y 10 and 32: the ink of each stays inside its row.
    ASSERT_GE (top0, 10);
    EXPECT_LT (bottom0, 10 + 17);
    ASSERT_GE (top1, 32);
    EXPECT_LT (bottom1, 32 + 17);
    // The split row's left text starts at the margin, its right text ends at w - 10.
    EXPECT_GE (left1, 10);
    EXPECT_LT (left1, 20);
    EXPECT_LE (right1, 200 - 10);
    EXPECT_GT (right1, 200 - 20);
    EXPECT_EQ (image.getPixelAt (100, 2), juce::Colour (0xff94a49e)); // the panel

    juce::PNGImageFormat png;
    const auto file = juce::File (SORVANE_TEST_OUTPUT_DIR).getChildFile ("lcd.png");
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    if (out.openedOk())
    {
        out.setPosition (0);
        out.truncate();
        png.writeImageToStream (image, out);
    }
}

TEST (LookAndFeel, AnLcdWithoutRowsDrawsOnlyItsPanel)
{
    WfsLookAndFeel::User user;
    LCDComponent lcd;
    lcd.leftTexts.clear();
    lcd.rightTexts.clear();
    lcd.setSize (40, 30);
    juce::Image image (juce::Image::ARGB, 40, 30, true);
    juce::Graphics g (image);
    lcd.paintEntireComponent (g, false);
    for (int y = 6; y < 24; ++y)
        for (int x = 6; x < 34; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), juce::Colour (0xff94a49e)) << x << "," << y;
}
