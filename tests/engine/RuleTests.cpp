#include "engine/Gain.h"
#include "engine/Renderers.h"
#include "engine/Source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The domain's small rules, each written once in the engine and read by the mapping, the
// window, the tool and the parameters.

namespace
{
namespace renderers = sorvane::renderers;

// A layout of `count` loudspeakers whose renderer numbers are given one by one.
WFSlayout layoutWithRenderers (const std::vector<int>& numbers)
{
    WFSlayout layout;
    layout.nchannel = (int) numbers.size();
    for (const auto n : numbers)
    {
        SpeakerChannel c;
        c.renderer = n;
        layout.channels.push_back (c);
    }
    return layout;
}
} // namespace

TEST (RendererIds, ALoudspeakerIsDrivenByTheIdEqualToItsRendererNumber)
{
    struct Row
    {
        int speakerRenderer, rendererId;
        bool driven;
    };
    const Row rows[] = {
        { 1, 1, true }, { 1, 2, false }, { 2, 2, true }, { 2, 1, false }, { 0, 1, false }, // an entry the file left empty
        { 3, 3, true }, { 3, 4, false },
    };

    for (const auto& row : rows)
    {
        SpeakerChannel c;
        c.renderer = row.speakerRenderer;
        EXPECT_EQ (renderers::drives (c, row.rendererId), row.driven) << row.speakerRenderer << " / " << row.rendererId;
    }
}

TEST (RendererIds, TheMappingPutsEachDrivenLoudspeakerOnTheOutputOfItsIndex)
{
    struct Row
    {
        std::vector<int> numbers;
        int rendererId;
        std::vector<int> expected; // output -> loudspeaker, -1 for none
    };
    const Row rows[] = {
        { { 1, 1, 1 }, 1, { 0, 1, 2 } },
        { { 1, 1, 1 }, 2, { -1, -1, -1 } },
        { { 1, 2, 0, 2 }, 2, { -1, 1, -1, 3 } },
        { { 1, 2, 0, 2 }, 1, { 0, -1, -1, -1 } },
    };

    for (const auto& row : rows)
    {
        Source::Settings settings;
        settings.mapOutputs (layoutWithRenderers (row.numbers), row.rendererId);
        ASSERT_EQ (settings._noutp, (int) row.numbers.size());
        for (size_t m = 0; m < row.expected.size(); ++m)
            EXPECT_EQ (settings._cindex[m], row.expected[m]) << "renderer ID " << row.rendererId << ", output " << m;
    }
}

TEST (RendererIds, TheWindowShowsTheIdsRangeOfLoudspeakersAndTheToolCountsTheIdsThatCoverALayout)
{
    struct Row
    {
        int rendererId, outputs, first, last;
    };
    for (const auto& row : { Row { 1, 192, 1, 192 }, Row { 2, 192, 193, 384 }, Row { 3, 64, 129, 192 }, Row { 1, 1, 1, 1 } })
    {
        const auto shown = renderers::shownSpeakers (row.rendererId, row.outputs);
        EXPECT_EQ (shown.first, row.first) << row.rendererId << " of " << row.outputs;
        EXPECT_EQ (shown.last, row.last) << row.rendererId << " of " << row.outputs;
    }

    struct Count
    {
        int speakers, outputs, ids;
    };
    for (const auto& row : { Count { 0, 192, 1 }, Count { 1, 192, 1 }, Count { 192, 192, 1 }, Count { 193, 192, 2 }, Count { 384, 192, 2 },
                             Count { 385, 192, 3 } })
        EXPECT_EQ (renderers::idsFor (row.speakers, row.outputs), row.ids) << row.speakers << " on " << row.outputs;
}

// The two readings differ: on a layout whose loudspeakers all carry renderer number 1, the
// window shows renderer ID 2 driving loudspeakers 193 - 384, while the mapping gives it none.
TEST (RendererIds, TheWindowsRangeAndTheMappingDifferBeyondTheFirstId)
{
    const auto layout = layoutWithRenderers (std::vector<int> (384, 1));
    Source::Settings settings;
    settings.mapOutputs (layout, 2);

    int mapped = 0;
    for (int m = 0; m < settings._noutp; ++m)
        mapped += settings._cindex[(size_t) m] >= 0 ? 1 : 0;
    EXPECT_EQ (mapped, 0);

    const auto shown = renderers::shownSpeakers (2, maxOutputs);
    EXPECT_EQ (shown.first, 193);
    EXPECT_EQ (shown.last, 384);
}

TEST (Gain, DecibelsBecomeAFactorAndTheFloorIsSilence)
{
    EXPECT_EQ (sorvane::gain::floorDb, -72.0);

    struct Row
    {
        double db, linear;
    };
    const Row rows[] = {
        { 0.0, 1.0 },    { -6.0, 0.501187 }, { -20.0, 0.1 }, { -71.9, 2.5410e-4 }, { -72.0, 0.0 }, // at the floor: silence, not 2.5e-4
        { -100.0, 0.0 }, { 6.0, 1.995262 },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (sorvane::gain::linearFromDb (row.db), row.linear, 1e-6) << row.db << " dB";
}
