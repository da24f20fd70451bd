// The mixer strips and panel bound to a real processor's parameters.

#include "core/PluginProcessor.h"
#include "editor/Resources.h"
#include "editor/SorvaneComponent.h"
#include "editor/SorvaneStripComponent.h"
#include "editor/WfsLookAndFeel.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

// Checks the mixer panel and its strips against real processor parameters: layout, knob texts,
// values passing both ways, button clicks, and the lifetime of the shared images. In the fixture
// the processor, look-and-feel and image cache come first and the panel is built on them; the
// tests then work mostly on strip 0 and read its parameters through plain(). A knob or click
// writes to a parameter at once or through the message loop, while update() carries host changes
// back to the knobs. The source count comes from the plugin variant, so the expected panel size
// depends on it.
const int sourceCount = sorvane::plugin::variant().sources;

namespace
{
struct Strip : testing::Test
{
    TestProcessor processor;
    WfsLookAndFeel::User lookAndFeel;
    Resources::User resources;
    // Declared after the processor and resources it was built from, so it is destroyed before
    // them. The raw strip pointer below belongs to this panel.
    std::unique_ptr<SorvaneComponent> panel;
    SorvaneStripComponent* strip = nullptr;

    void SetUp() override
    {
        panel = std::make_unique<SorvaneComponent> (processor, processor.core().parameters(), resources.cache());
        strip = panel->strips[0];
    }

    // Joins stem and source number into the parameter ID, so "Gain" and 1 give "Gain1", and
    // converts the normalised 0 to 1 value into the parameter's own units.
    float plain (const char* stem, int source = 0)
    {
        auto* p = processor.core().parameters().valueTreeState().getParameter (stem + juce::String (source));
        return p->convertFrom0to1 (p->getValue());
    }
};
} // namespace

TEST_F (Strip, PanelAndStripLayout)
{
    ASSERT_EQ (panel->strips.size(), sourceCount);
    EXPECT_EQ (panel->getName(), "SorvaneComponent");
    // Strips are 80 pixels wide: 32 of them give 2560, and the other width, 640, holds eight.
    // Strip 3 therefore starts at 3 * 80 = 240.
    EXPECT_EQ (panel->getWidth(), sourceCount == 32 ? 2560 : 640);
    EXPECT_EQ (panel->getHeight(), 640);
    panel->resized();
    EXPECT_EQ (panel->strips[3]->getBounds(), juce::Rectangle<int> (240, 0, 80, 640));
    EXPECT_EQ (panel->strips[3]->getName(), "MixerStrip3");

    struct Row
    {
        juce::Component* child;
        juce::Rectangle<int> bounds;
    };

    // Knobs sit 95 pixels apart, from y 87 to 562, and are centred: 7 + 66 + 7 = 80. The last one
    // ends at 628, inside the 640 pixel height.
    for (const auto& row : { Row { strip->muteButton.get(), { 12, 38, 28, 20 } }, Row { strip->soloButton.get(), { 40, 38, 28, 20 } },
                             Row { strip->gainKnob.get(), { 7, 87, 66, 66 } }, Row { strip->xSpeedKnob.get(), { 7, 182, 66, 66 } },
                             Row { strip->ySpeedKnob.get(), { 7, 277, 66, 66 } }, Row { strip->maxSpeedKnob.get(), { 7, 372, 66, 66 } },
                             Row { strip->angSpeedKnob.get(), { 7, 467, 66, 66 } }, Row { strip->radiusKnob.get(), { 7, 562, 66, 66 } } })
    {
        EXPECT_EQ (row.child->getBounds(), row.bounds) << row.child->getName();
    }
}

TEST_F (Strip, DisplayTexts)
{
    struct Row
    {
        teragon::ImageKnobSmall* knob;
        double maxSpeed, value;
        const char* text;
    };

    // Speed texts depend on the maximum-speed knob and are not linear: at full maximum, 1.0 shows
    // 36.00 but 0.75, half way from the centre, shows 6.00. With the maximum at 0 the text is 0.00
    // on both sides of the centre, without a minus sign. Gain 0.99 is about -0.72 on a scale from
    // -72 to 0 and must show "0", where rounding would give "-1".
    const Row rows[] = {
        { strip->xSpeedKnob.get(), 1.0, 1.0, "36.00" },  { strip->xSpeedKnob.get(), 1.0, 0.75, "6.00" },
        { strip->xSpeedKnob.get(), 1.0, 0.5, "0.00" },   { strip->xSpeedKnob.get(), 1.0, 0.25, "-6.00" },
        { strip->xSpeedKnob.get(), 0.0, 1.0, "0.00" },   { strip->xSpeedKnob.get(), 0.0, 0.25, "0.00" },
        { strip->ySpeedKnob.get(), 1.0, 0.75, "6.00" },  { strip->angSpeedKnob.get(), 1.0, 1.0, "6.3" },
        { strip->angSpeedKnob.get(), 1.0, 0.0, "-6.3" }, { strip->gainKnob.get(), 1.0, 0.5, "-36" },
        { strip->gainKnob.get(), 1.0, 0.99, "0" },       { strip->maxSpeedKnob.get(), 1.0, 0.5, "18.00" },
        { strip->radiusKnob.get(), 1.0, 0.25, "0.25" },
    };

    for (const auto& row : rows)
    {
        // Must come before the text is requested, as the speed texts use this knob's value. No
        // notification is sent, so its listeners do not run.
        strip->maxSpeedKnob->setValue (row.maxSpeed, juce::dontSendNotification);
        EXPECT_EQ (row.knob->getTextFromValue (row.value), row.text) << row.knob->getName() << " at " << row.value;
    }
}

TEST_F (Strip, KnobsWriteTheirParametersAndUpdateReadsThemBack)
{
    // Synchronous notification runs the listeners before setValue returns, so the parameter can be
    // read on the next line.
    strip->gainKnob->setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("Gain"), -36.0f);
    strip->xSpeedKnob->setValue (0.8, juce::sendNotificationSync);
    // The speed parameter runs from 0 to 100 with standstill at 50, so knob position 0.8 becomes
    // 80.
    EXPECT_NEAR (plain ("XSpeed"), 80.0f, 1e-4);
    strip->radiusKnob->setValue (0.1, juce::sendNotificationSync);
    EXPECT_NEAR (plain ("Radius"), 10.0f, 1e-4);
    EXPECT_NEAR (plain ("Gain", 1), -3.0f, 1e-6); // the next source is untouched

    // Double-click returns the centred knobs to standstill.
    EXPECT_TRUE (strip->xSpeedKnob->isDoubleClickReturnEnabled());
    EXPECT_EQ (strip->xSpeedKnob->getDoubleClickReturnValue(), 0.5);
    EXPECT_FALSE (strip->maxSpeedKnob->isDoubleClickReturnEnabled());
    strip->xSpeedKnob->setValue (strip->xSpeedKnob->getDoubleClickReturnValue(), juce::sendNotificationSync);
    EXPECT_NEAR (plain ("XSpeed"), 50.0f, 1e-4);

    // The host moves the parameters; update() shows them without writing anything back.
    auto* yspeed = processor.core().parameters().valueTreeState().getParameter ("YSpeed0");
    yspeed->setValueNotifyingHost (yspeed->convertTo0to1 (30.0f));
    auto* gain = processor.core().parameters().valueTreeState().getParameter ("Gain0");
    gain->setValueNotifyingHost (gain->convertTo0to1 (-18.0f));
    strip->update();
    // The parameter's 30 of 100 appears as 0.3 on the knob; likewise a gain of -18 is 0.75 of the
    // way from -72 to 0.
    EXPECT_NEAR (strip->ySpeedKnob->getValue(), 0.3, 1e-6);
    EXPECT_NEAR (strip->gainKnob->getValue(), 0.75, 1e-6);
    EXPECT_NEAR (plain ("YSpeed"), 30.0f, 1e-4);
}

TEST_F (Strip, MuteAndSoloButtons)
{
    const auto before = plain ("Mute");
    strip->muteButton->triggerClick();
    // triggerClick only posts a message, so the loop has to run before the parameter changes.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (plain ("Mute"), 1.0f - before);

    juce::Image image (juce::Image::ARGB, 80, 640, true);
    {
        juce::Graphics g (image);
        strip->paintEntireComponent (g, false);
    }
    // Painting is what sets the button's colour from the parameter, hence the image above. The on
    // colour is expected here, so mute must have started at 0.
    EXPECT_EQ (strip->muteButton->findColour (juce::TextButton::buttonColourId), juce::Colour (0xffdd7230));

    strip->muteButton->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (plain ("Mute"), before);

    strip->soloButton->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (plain ("Solo"), 1.0f);

    // The painted strip, kept for a look.
    juce::Image shot (juce::Image::ARGB, 80, 640, true);
    {
        juce::Graphics g (shot);
        strip->paintEntireComponent (g, false);
    }
    EXPECT_EQ (shot.getPixelAt (40, 5), juce::Colour (0xff26272a));
    const auto file = juce::File (SORVANE_TEST_OUTPUT_DIR).getChildFile ("strip.png");
    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so an earlier picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (shot, out);
}

TEST (Editors, ClosingOnePluginInstanceLeavesAnotherInstancesEditorIntact)
{
    // Two instances in one host process; the first has its editor content open.
    auto first = std::make_unique<TestProcessor>();
    auto second = std::make_unique<TestProcessor>();
    auto lookAndFeel = std::make_unique<WfsLookAndFeel::User>();
    auto resources = std::make_unique<Resources::User>();
    auto panel = std::make_unique<SorvaneComponent> (*first, first->core().parameters(), resources->cache());
    auto* cacheInUse = resources->cache();
    // Taken once the panel exists and compared as a difference, because other tests in the same
    // process may have decoded the images too.
    const auto decoded = Resources::decodings();

    second.reset(); // its destructor would free the shared images if nobody used them

    // The temporary user joins the cache already in use and leaves it at the end of the statement.
    EXPECT_EQ (Resources::User().cache(), cacheInUse);
    juce::Image image (juce::Image::ARGB, 160, 640, true);
    {
        juce::Graphics g (image);
        panel->setSize (160, 640);
        panel->resized();
        panel->paintEntireComponent (g, false);
    }
    // The first strip's gain knob still draws its picture (not the empty background).
    const auto knobPixel = image.getPixelAt (7 + 34, 87 + 34);
    // The sampled point is (41, 121), one pixel past the middle of the 66 pixel knob at (7, 87).
    EXPECT_NE (knobPixel, juce::Colour (0xff26272a));

    // The editor closes, then its processor goes: now the images are freed, and the next
    // editor decodes them again.
    panel.reset();
    resources.reset();
    lookAndFeel.reset();
    first.reset();
    // Unchanged count: neither the temporary user nor the painting decoded the images again.
    EXPECT_EQ (Resources::decodings(), decoded);
    Resources::User next;
    // One more decoding shows that the old images were really released, which requires that no
    // other Resources::User is alive at this point.
    EXPECT_EQ (Resources::decodings(), decoded + 1);
    EXPECT_NE (next.cache(), nullptr);
    EXPECT_NE (next.cache()->get ("small_knob"), nullptr);
}
