// The sources canvas: its three mappings, picking and dragging, the view's quarter turn and
// what it paints.

#include "core/StateFormat.h"
#include "editor/WfsSourcesCanvas.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

namespace
{
struct Canvas : testing::Test
{
    TestProcessor processor;
    std::unique_ptr<WfsSourcesCanvas> canvas;
    juce::File layoutFile = juce::File::createTempFile (".xml");

    void SetUp() override
    {
        prepareLikeAHost (processor, 48000.0, 512);
        canvas = std::make_unique<WfsSourcesCanvas> (&processor);
        canvas->setSize (400, 400);
    }

    void TearDown() override { layoutFile.deleteFile(); }

    void loadLayout (float maxDistance)
    {
        layoutFile.replaceWithText ("<WFSLayout maxDistance=\"" + juce::String (maxDistance) +
                                    "\"><chanlist nchannel=\"1\"><channel xpos=\"2\" ypos=\"1\"/></chanlist>"
                                    "<room nwalls=\"4\"><wall x=\"-5\" y=\"5\"/><wall x=\"5\" y=\"5\"/><wall x=\"5\" y=\"-5\"/><wall "
                                    "x=\"-5\" y=\"-5\"/></room></WFSLayout>");
        loadQuietly (processor, layoutFile);
    }

    float plain (const char* stem, int source = 0)
    {
        auto* p = processor.core().parameters().valueTreeState().getParameter (stem + juce::String (source));
        return p->convertFrom0to1 (p->getValue());
    }

    juce::Image painted()
    {
        juce::Image image (juce::Image::ARGB, canvas->getWidth(), canvas->getHeight(), true);
        juce::Graphics g (image);
        canvas->paintEntireComponent (g, false);
        return image;
    }
};
} // namespace

TEST_F (Canvas, Construction)
{
    EXPECT_EQ (canvas->getName(), "WfsSourceCanvas");
    // One marker per source. Outside the VST2 client the processor counts its sync input among
    // its inputs too; that input has no source controls, so it has no marker to drag.
    ASSERT_GT (processor.getTotalNumInputChannels(), sorvane::plugin::variant().sources);
    ASSERT_EQ ((int) canvas->markers.size(), sorvane::plugin::variant().sources);
    EXPECT_EQ (canvas->markers[0].label, "1");
    EXPECT_EQ (canvas->markers[0].radius, 5.0f);
    EXPECT_EQ (canvas->markers[0].colour, juce::Colour (0xff008000));
    EXPECT_EQ (canvas->selectedSource, 0);
    EXPECT_FALSE (canvas->layoutRotated);

    processor.core().parameters().valueTreeState().state.setProperty (sorvane::stored::layoutRotated, true, nullptr);
    EXPECT_TRUE (WfsSourcesCanvas (&processor).layoutRotated);
}

TEST_F (Canvas, Mappings)
{
    struct Row
    {
        bool rotated;
        juce::Point<float> screen, normalised;
    };

    for (const auto& row :
         { Row { false, { 0, 0 }, { -1, 1 } }, Row { false, { 400, 400 }, { 1, -1 } }, Row { false, { 300, 100 }, { 0.5f, 0.5f } },
           Row { true, { 0, 0 }, { 1, 1 } }, Row { true, { 200, 100 }, { 0.5f, 0 } }, Row { true, { 100, 200 }, { 0, 0.5f } } })
    {
        canvas->layoutRotated = row.rotated;
        const auto n = canvas->toNormalised (row.screen);
        EXPECT_NEAR (n.x, row.normalised.x, 1e-6f) << row.rotated << " " << row.screen.toString();
        EXPECT_NEAR (n.y, row.normalised.y, 1e-6f) << row.rotated << " " << row.screen.toString();

        // A disc is drawn where a click selects it.
        WfsSourcesCanvas::SourceMarker m;
        m.x = n.x;
        m.y = n.y;
        EXPECT_LT (canvas->toScreen (m).getDistanceFrom (row.screen), 1e-3f);
    }

    // Metres: (X, Y) lands at (s X + w/2, h/2 - s Y) normally, (w/2 - s Y, h/2 - s X) turned.
    canvas->layoutRotated = false;
    const auto p = juce::Point<float> (2.0f, 1.0f).transformedBy (canvas->metresToScreen (20.0f));
    EXPECT_NEAR (p.x, 240.0f, 1e-3f);
    EXPECT_NEAR (p.y, 180.0f, 1e-3f);
    canvas->layoutRotated = true;
    const auto q = juce::Point<float> (2.0f, 1.0f).transformedBy (canvas->metresToScreen (20.0f));
    EXPECT_NEAR (q.x, 180.0f, 1e-3f);
    EXPECT_NEAR (q.y, 160.0f, 1e-3f);
}

TEST_F (Canvas, PickingTheNearestSource)
{
    canvas->markers[1].x = 0.5f;
    canvas->markers[2].x = -0.5f;
    for (size_t i = 3; i < canvas->markers.size(); ++i)
        canvas->markers[i].y = 0.9f;
    canvas->markers[0].y = 0.9f;

    canvas->selectNearest ({ 200, 200 }); // halfway between sources 2 and 3: the lower number
    EXPECT_EQ (canvas->selectedSource, 1);
    canvas->selectNearest ({ 0, 400 }); // far from everything: still the nearest
    EXPECT_EQ (canvas->selectedSource, 2);
    EXPECT_FLOAT_EQ (plain ("XPos", 2), 50.0f); // a click alone changes nothing
}

TEST_F (Canvas, DraggingWritesPositionsOnlyWithALayoutLoaded)
{
    canvas->dragSelectedTo ({ 300, 100 });
    EXPECT_EQ (canvas->markers[0].x, 0.5f);
    EXPECT_FLOAT_EQ (plain ("XPos"), 50.0f); // no layout: the disc moves, the source does not

    loadLayout (20.0f);
    canvas->dragSelectedTo ({ 300, 100 });
    EXPECT_FLOAT_EQ (plain ("XPos"), 75.0f);
    EXPECT_FLOAT_EQ (plain ("YPos"), 75.0f);

    canvas->dragSelectedTo ({ 600, -50 }); // past the edge: the disc follows, the values stop
    EXPECT_FLOAT_EQ (canvas->markers[0].x, 2.0f);
    EXPECT_FLOAT_EQ (plain ("XPos"), 100.0f);
    EXPECT_FLOAT_EQ (plain ("YPos"), 100.0f);

    // Turned view: dragging up increases XPos, dragging left increases YPos.
    canvas->rotateLayout();
    canvas->dragSelectedTo ({ 200, 200 });
    const auto x0 = plain ("XPos"), y0 = plain ("YPos");
    canvas->dragSelectedTo ({ 200, 150 });
    EXPECT_GT (plain ("XPos"), x0);
    canvas->dragSelectedTo ({ 150, 150 });
    EXPECT_GT (plain ("YPos"), y0);
}

TEST_F (Canvas, RotatingTwiceRestoresTheViewAndTheState)
{
    canvas->rotateLayout();
    EXPECT_TRUE (canvas->layoutRotated);
    EXPECT_EQ (processor.core().parameters().valueTreeState().state[sorvane::stored::layoutRotated].toString(), "1");
    canvas->rotateLayout();
    EXPECT_FALSE (canvas->layoutRotated);
    EXPECT_FALSE ((bool) processor.core().parameters().valueTreeState().state[sorvane::stored::layoutRotated]);
}

TEST_F (Canvas, MenuActionsThatArriveAfterTheCanvasIsGoneDoNothing)
{
    // The menu's actions run from the message queue, after the menu closes; a host may close
    // the editor first.
    bool presetHandlerCalled = false;
    canvas->onSaveSourcesPreset = [&] { presetHandlerCalled = true; };
    canvas->onLoadSourcesPreset = [&] { presetHandlerCalled = true; };
    auto menu = canvas->contextMenu();

    // While the canvas lives, the items do what they say.
    std::vector<std::function<void()>> actions;
    for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
        if (item.getItem().action != nullptr)
            actions.push_back (item.getItem().action);
    ASSERT_EQ (actions.size(), 3u);
    actions[1]();
    EXPECT_TRUE (presetHandlerCalled);

    canvas.reset();
    presetHandlerCalled = false;
    for (const auto& action : actions)
        action();
    EXPECT_FALSE (presetHandlerCalled);
    EXPECT_FALSE ((bool) processor.core().parameters().setting (sorvane::stored::layoutRotated, false));
}

TEST_F (Canvas, RingsRoomMarkAndDiscs)
{
    const juce::Colour ring (0xff95a52a);
    auto ringAt = [&] (const juce::Image& image, float metres, float size) {
        // A point on a ring of diameter `metres`, away from the axes.
        const auto r = 400.0f / size * metres * 0.5f;
        const auto a = juce::MathConstants<float>::pi / 5.0f;
        return image.getPixelAt ((int) std::round (200.0f + r * std::cos (a)), (int) std::round (200.0f - r * std::sin (a))) == ring;
    };

    // Before a layout: the 5 m square in a 30 m view, rings of 10, 20, 30 m, discs at the centre.
    auto image = painted();
    EXPECT_TRUE (ringAt (image, 10.0f, 30.0f));
    EXPECT_EQ (image.getPixelAt (200 + 20, 200 + 20), juce::Colour (0xff444444)); // inside the room
    EXPECT_EQ (image.getPixelAt (200, 200), juce::Colour (0xff008000));           // the discs

    // With 25 m: rings of 10 and 20 m (the 10 m one lies under the 10 m room, painted after
    // it), none of 30 m.
    loadLayout (25.0f);
    image = painted();
    EXPECT_TRUE (ringAt (image, 20.0f, 25.0f));
    EXPECT_FALSE (ringAt (image, 30.0f, 25.0f));
    EXPECT_EQ (image.getPixelAt (200 + 32, 200 - 16), juce::Colours::red); // first loudspeaker at (2, 1) m

    loadLayout (8.0f);
    image = painted();
    EXPECT_FALSE (ringAt (image, 10.0f, 8.0f));
    EXPECT_FALSE (ringAt (image, 5.0f, 8.0f));

    juce::PNGImageFormat png;
    const auto file = juce::File (SORVANE_TEST_OUTPUT_DIR).getChildFile ("canvas.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    loadLayout (25.0f);
    juce::FileOutputStream out (file);
    if (out.openedOk())
        png.writeImageToStream (painted(), out);
}
