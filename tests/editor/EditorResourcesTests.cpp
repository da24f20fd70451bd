/*
 * Checks the images and typefaces built into the binary, the cache that decodes the images, and
 * the knob and light widgets that draw from it. The fixture holds a user of the shared images, so
 * the cache stays alive for as long as a test reads from it. Widgets get that cache and an entry
 * name, and are painted straight into an image without a window, to be compared pixel by pixel
 * with the cached pictures. The lifetime test stands outside the fixture, because it needs moments
 * when nobody holds the images.
 */
#include <gtest/gtest.h>

#include <BinaryData.h>

#include "editor/Resources.h"
#include "editor/TeragonKit.h"

#include <cstring>

namespace
{
// Frame numbers run from 0 to 134, so a knob value from 0 to 1 is scaled by 134, not by 135.
constexpr int knobFrames = 135;

// The process's images, held for as long as a test uses them.
struct EditorResources : testing::Test
{
    Resources::User resources;
    // The reference, and an entry got through it, is good only while `resources` lives, so nothing
    // taken from here may outlast the test.
    const teragon::ResourceCache& sharedCache() const { return *resources.cache(); }
};

// Sizes are compared first, so the loops can use the bounds of `a` for both images. Colours must
// match exactly, alpha included.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;
    return true;
}

bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

// Frames are squares stacked downwards, so the strip's width is also the height of a frame: in a
// strip 68 wide, frame 67 starts at row 67 * 68 = 4556. The copy gives the frame pixels of its
// own, as a clipped image still refers to the strip's.
juce::Image frameOf (const juce::Image& strip, int frame)
{
    const int side = strip.getWidth();
    return strip.getClippedImage ({ 0, frame * side, side, side }).createCopy();
}

// Needs the bounds to be set beforehand, since they give the image its size. The image starts
// cleared, so whatever paint leaves out stays transparent, which is what isBlank looks for.
juce::Image paintToImage (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paint (g);
    return image;
}

// Keeps pictures of what the widgets draw in the build tree, for a person to look at.
void keepPicture (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (SORVANE_TEST_OUTPUT_DIR);
    ASSERT_TRUE (dir.createDirectory());
    const auto file = dir.getChildFile (name + ".png");
    // An output stream appends to a file that exists, so the picture of an earlier run has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// Gives two results: the text printed by the constructor, and through `blank` whether the knob
// then draws nothing. The capture ends before the knob is painted, so the text holds the
// constructor's messages alone.
juce::String stderrOfConstructing (const teragon::ResourceCache* cache, const juce::String& name, bool& blank)
{
    testing::internal::CaptureStderr();
    teragon::ImageKnobSmall knob (cache, name);
    const auto text = testing::internal::GetCapturedStderr();
    knob.setBounds (0, 0, 68, 68);
    knob.setValue (0.5, juce::dontSendNotification);
    blank = isBlank (paintToImage (knob));
    return text;
}
} // namespace

TEST_F (EditorResources, EveryEmbeddedImageIsAnRgbaPngOfItsSize)
{
    struct Case
    {
        const char* name;
        const char* data;
        int size;
        int width;
        int height;
    };
    const Case cases[] = {
        { "indicator_light_active", BinaryData::indicator_light_active_png, BinaryData::indicator_light_active_pngSize, 24, 24 },
        { "indicator_light_inactive", BinaryData::indicator_light_inactive_png, BinaryData::indicator_light_inactive_pngSize, 24, 24 },
        { "small_knob", BinaryData::small_knob_135frames_png, BinaryData::small_knob_135frames_pngSize, 68, 68 * knobFrames },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // PNG signature, then the IHDR chunk: bit depth 8, colour type 6 (RGBA), no interlace.
        ASSERT_GT (c.size, 33);
        const auto* bytes = reinterpret_cast<const unsigned char*> (c.data);
        // The 8 signature bytes are followed by the IHDR length (4) and type (4), so its 13 data
        // bytes start at 16: depth at 24, colour type at 25, interlace at 28. With the 4-byte
        // checksum the chunk ends after 33 bytes, hence the size test above.
        EXPECT_EQ (0, std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ (0, std::memcmp (bytes + 12, "IHDR", 4));
        EXPECT_EQ (8, bytes[24]);
        EXPECT_EQ (6, bytes[25]);
        EXPECT_EQ (0, bytes[28]);

        const auto image = juce::ImageFileFormat::loadFrom (c.data, (size_t) c.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (c.width, image.getWidth());
        EXPECT_EQ (c.height, image.getHeight());
        EXPECT_FALSE (isBlank (image));
    }
}

TEST_F (EditorResources, TheKnobStripHoldsExactly135SquareFrames)
{
    for (const char* name : { "small_knob" })
    {
        SCOPED_TRACE (name);
        const auto* states = sharedCache().get (name);
        ASSERT_NE (nullptr, states);
        const auto& strip = states->first;
        ASSERT_TRUE (strip.isValid());
        // Without this check the division below could hide a partial frame: 9200 / 68 also gives
        // 135.
        EXPECT_EQ (0, strip.getHeight() % strip.getWidth());
        EXPECT_EQ (knobFrames, strip.getHeight() / strip.getWidth());
        // The pointer turns: the first, middle and last frames are different pictures.
        EXPECT_FALSE (samePixels (frameOf (strip, 0), frameOf (strip, 67)));
        EXPECT_FALSE (samePixels (frameOf (strip, 67), frameOf (strip, 134)));
    }
}

TEST_F (EditorResources, EmbeddedTypefacesLoad)
{
    struct Case
    {
        const char* data;
        int size;
        const char* family;
    };
    const Case cases[] = {
        { BinaryData::ComfortaaLight_ttf, BinaryData::ComfortaaLight_ttfSize, "Comfortaa" },
        { BinaryData::ComfortaaRegular_ttf, BinaryData::ComfortaaRegular_ttfSize, "Comfortaa" },
        { BinaryData::ComfortaaBold_ttf, BinaryData::ComfortaaBold_ttfSize, "Comfortaa" },
        { BinaryData::SorvaneSegmentsRegular_ttf, BinaryData::SorvaneSegmentsRegular_ttfSize, "Sorvane Segments" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.family);
        const auto typeface = juce::Typeface::createSystemTypefaceFor (c.data, (size_t) c.size);
        ASSERT_NE (nullptr, typeface);
        EXPECT_EQ (juce::String (c.family), typeface->getName());
    }
}

// The flags say which of an entry's three images must be valid. A slot that was given no picture
// holds an invalid image; the entry itself is still found.
TEST_F (EditorResources, CacheHoldsEachEntryInItsSlots)
{
    struct Case
    {
        const char* name;
        bool first;
        bool second;
        bool third;
        int width;
    };
    const Case cases[] = {
        { "indicator_light", true, true, false, 24 },
        { "small_knob", true, false, false, 68 },
    };
    const auto& cache = sharedCache();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto* states = cache.get (c.name);
        ASSERT_NE (nullptr, states);
        EXPECT_EQ (states, cache[c.name]);
        EXPECT_EQ (c.first, states->first.isValid());
        EXPECT_EQ (c.second, states->second.isValid());
        EXPECT_EQ (c.third, states->third.isValid());
        EXPECT_EQ (c.width, states->first.getWidth());
    }
    // Names match exactly: another case or a trailing space finds nothing, and the answer is null
    // rather than an empty entry.
    EXPECT_EQ (nullptr, cache.get ("Small_knob"));
    EXPECT_EQ (nullptr, cache["small_knob "]);
}

TEST_F (EditorResources, AddingUnderATakenNameReplacesTheEntry)
{
    teragon::ResourceCache cache;
    cache.add ("lamp", BinaryData::indicator_light_active_png, BinaryData::indicator_light_active_pngSize,
               BinaryData::indicator_light_inactive_png, BinaryData::indicator_light_inactive_pngSize, nullptr, 0);
    cache.add ("lamp", BinaryData::small_knob_135frames_png, BinaryData::small_knob_135frames_pngSize, nullptr, 0, nullptr, 0);
    const auto* states = cache.get ("lamp");
    ASSERT_NE (nullptr, states);
    EXPECT_EQ (68, states->first.getWidth());
    // The light's second picture must not survive under the knob: the new entry replaces the old
    // one whole and is not merged into it.
    EXPECT_FALSE (states->second.isValid());
}

// Not a fixture test: the fixture's own user would keep the images in use, and releaseIfUnused
// could then never free them.
TEST (EditorResourcesLifetime, OneCacheIsSharedAndDecodedAgainOnlyAfterItWasFreed)
{
    Resources::releaseIfUnused(); // whatever an earlier test left held
    // The count runs on through the whole process, so the test compares it with this starting
    // point.
    const auto decoded = Resources::decodings();
    {
        auto first = std::make_unique<Resources::User>();
        Resources::User second;
        ASSERT_NE (nullptr, first->cache());
        EXPECT_EQ (first->cache(), second.cache());
        EXPECT_EQ (Resources::decodings(), decoded + 1);

        // A processor going away while an editor still shows the images leaves them.
        Resources::releaseIfUnused();
        first.reset();
        ASSERT_NE (nullptr, second.cache()->get ("small_knob"));
        EXPECT_TRUE (second.cache()->get ("small_knob")->first.isValid());
    }
    // Between editors the process keeps them: the next editor does not decode them again.
    {
        const Resources::User reopened;
        EXPECT_EQ (Resources::decodings(), decoded + 1);
    }

    // With no editor open, a processor going away frees them; the next request decodes again.
    Resources::releaseIfUnused();
    const Resources::User again;
    EXPECT_EQ (Resources::decodings(), decoded + 2);
    ASSERT_NE (nullptr, again.cache()->get ("small_knob"));
    EXPECT_TRUE (again.cache()->get ("small_knob")->first.isValid());
}

TEST_F (EditorResources, SmallKnobPaintsTheFrameOfItsValue)
{
    struct Case
    {
        double value;
        int frame;
    };
    // 0.999 * 134 = 133.87: the frame index is truncated, not rounded.
    const Case cases[] = { { 0.0, 0 }, { 0.5, 67 }, { 0.999, 133 }, { 1.0, 134 } };

    const auto& strip = sharedCache().get ("small_knob")->first;
    teragon::ImageKnobSmall knob (&sharedCache(), "small_knob");
    knob.setBounds (0, 0, 68, 68);
    // 0.5 * 134 = 67, and 1.0 * 134 = 134 is the last frame, so the top value stays inside the
    // strip.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        knob.setValue (c.value, juce::dontSendNotification);
        const auto painted = paintToImage (knob);
        EXPECT_TRUE (samePixels (frameOf (strip, c.frame), painted));
        // The neighbouring frame must differ, or the match above would prove little. Frame 0 has
        // none before it, so frame 1 is taken.
        EXPECT_FALSE (samePixels (frameOf (strip, c.frame == 0 ? 1 : c.frame - 1), painted));
        keepPicture (painted, "small_knob_" + juce::String (c.value));
    }
}

TEST_F (EditorResources, KnobIsARotaryZeroToOneSliderWithoutTextBox)
{
    teragon::ImageKnob knob (&sharedCache(), "small_knob");
    EXPECT_EQ (juce::Slider::RotaryVerticalDrag, knob.getSliderStyle());
    EXPECT_EQ (juce::Slider::NoTextBox, knob.getTextBoxPosition());
    EXPECT_DOUBLE_EQ (0.0, knob.getMinimum());
    EXPECT_DOUBLE_EQ (1.0, knob.getMaximum());
    EXPECT_DOUBLE_EQ (0.0, knob.getInterval());
}

TEST_F (EditorResources, WidgetWithoutImagesSaysWhyOnStandardError)
{
    struct Case
    {
        bool withCache;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        { false, "small_knob", "Could not initialize component with NULL ResourceCache\n" },
        { true, "no_such_image", "Could not find image resource for component: no_such_image\n" },
        { false, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool blank = false;
        const auto text = stderrOfConstructing (c.withCache ? &sharedCache() : nullptr, c.name, blank);
        EXPECT_EQ (std::string (c.expected), text);
        EXPECT_TRUE (blank);
    }
}

TEST_F (EditorResources, KnobTextAppliesDisplayFunctionAndDecimals)
{
    struct Case
    {
        std::function<double (double)> toDisplay;
        int decimals;
        double value;
        const char* expected;
    };
    // Maps 0..1 to -72..0: 0.5 gives -36, and 0.99 gives -0.72, which without decimals has to read
    // "0", neither "-1" nor "-0".
    const auto gain = [] (double v) { return (1.0 - v) * -72.0; };
    const Case cases[] = {
        { {}, 2, 0.25, "0.25" },
        { {}, 0, -5.7, "-5" },
        { {}, -1, 5.7, "5" },
        { [] (double v) { return 36.0 * v; }, 2, 0.75, "27.00" },
        { [] (double v) { return v * 2.0 * juce::MathConstants<double>::pi; }, 1, 1.0, "6.3" },
        { gain, 0, 0.5, "-36" },
        { gain, 0, 0.99, "0" },
    };
    // Zero or negative decimals cut the fraction off towards zero, so -5.7 becomes "-5", whereas
    // one decimal rounds: 2 pi = 6.283 becomes "6.3".
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        teragon::ImageKnobSmall knob (&sharedCache(), "small_knob");
        // The setters are called only when a row departs from the defaults, so the other rows
        // check that a new knob shows the plain value with two decimals.
        if (c.toDisplay)
            knob.setValueToDisplay (c.toDisplay);
        if (c.decimals != 2)
            knob.setDisplayDecimals (c.decimals);
        EXPECT_EQ (juce::String (c.expected), knob.getTextFromValue (c.value));
    }
}

TEST_F (EditorResources, IndicatorLightFadesInAndOutInSteps)
{
    teragon::IndicatorLight light (&sharedCache(), "indicator_light");
    light.setBounds (0, 0, 24, 24);
    const auto& states = *sharedCache().get ("indicator_light");
    EXPECT_TRUE (samePixels (states.second, paintToImage (light)));

    // Switching on only starts the fade: the intensity stays at 0 until the first tick. The ticks
    // below are called by hand and no messages are dispatched, so the real timer cannot add one.
    light.setState (true);
    EXPECT_FLOAT_EQ (0.0f, light.getIntensity());
    EXPECT_TRUE (light.isTimerRunning());
    EXPECT_EQ (33, light.getTimerInterval());

    struct Tick
    {
        float intensity;
        bool running;
    };
    // A tick adds 0.33, and the timer stops on the first value past 1: 0.99 goes on, 1.32 ends the
    // fade. The overshoot is kept, not cut to 1.
    const Tick fadeIn[] = { { 0.33f, true }, { 0.66f, true }, { 0.99f, true }, { 1.32f, false } };
    for (const auto& t : fadeIn)
    {
        light.timerCallback();
        EXPECT_NEAR (t.intensity, light.getIntensity(), 1e-5);
        EXPECT_EQ (t.running, light.isTimerRunning());
    }
    const auto lit = paintToImage (light);
    EXPECT_GT (lit.getPixelAt (12, 12).getGreen(), states.second.getPixelAt (12, 12).getGreen() + 60);
    keepPicture (lit, "indicator_lit");

    // Setting the state the light already has must not start a new fade.
    light.setState (true);
    EXPECT_FALSE (light.isTimerRunning());

    light.setState (false);
    EXPECT_FLOAT_EQ (1.0f, light.getIntensity());
    // Fading out starts from 1, not from the 1.32 reached before, and falls by 0.33 until it is
    // below 0: 0.01 still runs, -0.32 stops.
    const Tick fadeOut[] = { { 0.67f, true }, { 0.34f, true }, { 0.01f, true }, { -0.32f, false } };
    for (const auto& t : fadeOut)
    {
        light.timerCallback();
        EXPECT_NEAR (t.intensity, light.getIntensity(), 1e-5);
        EXPECT_EQ (t.running, light.isTimerRunning());
    }
    EXPECT_TRUE (samePixels (states.second, paintToImage (light)));
    keepPicture (states.second, "indicator_unlit");
}
