#include "engine/Gain.h"
#include "engine/Limits.h"
#include "engine/Renderers.h"
#include "engine/Source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

// The domain's small rules, each written once in the engine and read by the mapping, the
// window, the tool and the parameters.

namespace
{
namespace renderers = sorvane::renderers;

// A layout whose entries are listed (1) or left empty (0), one by one.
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

TEST (RendererIds, EachIdDrivesItsBlockOfLoudspeakersOnItsOutputsFromZero)
{
    struct Row
    {
        int output, rendererId, outputs;
        std::int64_t speaker; // -1: none
    };
    const Row rows[] = {
        { 0, 1, 192, 0 },     { 191, 1, 192, 191 }, { 0, 2, 192, 192 },
        { 191, 2, 192, 383 }, { 3, 3, 4, 11 },      { 192, 1, 192, -1 },
        { -1, 1, 192, -1 },   { 0, 0, 192, -1 },                                            // no output 192; ID 0 drives nothing
        { 0, -3, 192, -1 },   { 7, 2, 8, 15 },      { 191, 2147483647, 192, 412316860223 }, // the largest ID does not overflow
    };
    for (const auto& row : rows)
        EXPECT_EQ (renderers::speakerOnOutput (row.output, row.rendererId, row.outputs), row.speaker)
            << "output " << row.output << " of renderer " << row.rendererId << " with " << row.outputs << " outputs";

    struct Used
    {
        int speakers, rendererId, outputs, used;
    };
    for (const auto& row :
         { Used { 384, 1, 192, 192 }, Used { 384, 2, 192, 192 }, Used { 384, 3, 192, 0 }, Used { 200, 2, 192, 8 }, Used { 10, 1, 192, 10 },
           Used { 10, 2, 192, 0 }, Used { 384, 0, 192, 0 }, Used { 384, -1, 192, 0 }, Used { 384, 2147483647, 192, 0 } })
        EXPECT_EQ (renderers::outputsUsed (row.speakers, row.rendererId, row.outputs), row.used)
            << row.speakers << " loudspeakers, renderer " << row.rendererId;
}

TEST (RendererIds, TheMappingPutsTheIdsBlockOnItsOutputsAndLeavesEmptyEntriesUnmapped)
{
    struct Row
    {
        std::vector<int> numbers; // 1: a listed loudspeaker, 0: an entry the file left empty
        int rendererId;
        std::vector<int> expected; // output -> loudspeaker, -1 for none
    };
    std::vector<int> twoBlocks ((size_t) maxOutputs * 2, 1);
    twoBlocks[(size_t) maxOutputs + 1] = 0;
    std::vector<int> secondBlock ((size_t) maxOutputs, -1);
    for (int m = 0; m < maxOutputs; ++m)
        secondBlock[(size_t) m] = m == 1 ? -1 : maxOutputs + m;

    const Row rows[] = {
        { { 1, 1, 1 }, 1, { 0, 1, 2 } },        { { 1, 1, 1 }, 2, {} }, // a layout the first block covers leaves renderer 2 nothing
        { { 1, 0, 1, 1 }, 1, { 0, -1, 2, 3 } }, { { 1, 1, 1 }, 0, {} }, { twoBlocks, 2, secondBlock },
    };

    for (const auto& row : rows)
    {
        Source::Settings settings;
        settings.mapOutputs (layoutWithRenderers (row.numbers), row.rendererId);
        ASSERT_EQ (settings._noutp, (int) row.expected.size()) << "renderer ID " << row.rendererId;
        for (int m = 0; m < maxOutputs; ++m)
            EXPECT_EQ (settings._cindex[(size_t) m], m < (int) row.expected.size() ? row.expected[(size_t) m] : -1)
                << "renderer ID " << row.rendererId << ", output " << m;
    }
}

TEST (RendererIds, TheWindowShowsTheIdsBlockAndTheToolCountsTheIdsThatCoverALayout)
{
    struct Row
    {
        int rendererId, outputs, block;
        std::int64_t first, last;
        bool none;
    };
    for (const auto& row : { Row { 1, 192, 192, 1, 192, false }, Row { 2, 192, 192, 193, 384, false }, Row { 3, 64, 64, 129, 192, false },
                             Row { 1, 193, 192, 1, 192, false }, // a host's extra output drives nothing
                             Row { 3, 16, 192, 385, 400, false }, Row { 1, 1, 1, 1, 1, false }, Row { 0, 192, 192, 0, 0, true },
                             Row { -2, 192, 192, 0, 0, true }, Row { 1, 0, 192, 0, 0, true } })
    {
        const auto shown = renderers::shownSpeakers (row.rendererId, row.outputs, row.block);
        EXPECT_EQ (shown.none, row.none) << row.rendererId << " of " << row.outputs;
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

// What the window promises is what the mapping renders: for every ID that a 384-loudspeaker
// layout needs, the mapped loudspeakers are exactly the range the window shows.
TEST (RendererIds, TheWindowsRangeIsWhatTheMappingDrives)
{
    const auto layout = layoutWithRenderers (std::vector<int> (384, 1));
    for (int id = 1; id <= renderers::idsFor (384, maxOutputs); ++id)
    {
        Source::Settings settings;
        settings.mapOutputs (layout, id);
        const auto shown = renderers::shownSpeakers (id, maxOutputs, maxOutputs);
        ASSERT_EQ (settings._noutp, maxOutputs);
        EXPECT_EQ (settings._cindex[0] + 1, shown.first) << id;
        EXPECT_EQ (settings._cindex[(size_t) maxOutputs - 1] + 1, shown.last) << id;
    }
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

// Mute silences a source whatever else holds; while any source is soloed, only the soloed
// ones that are not muted are heard.
TEST (Gain, MuteAndSoloDecideWhichSourcesAreSilent)
{
    struct Row
    {
        bool muted, soloed, anySoloed, silenced;
    };
    for (const auto& row : { Row { false, false, false, false }, Row { true, false, false, true }, Row { false, true, true, false },
                             Row { true, true, true, true }, Row { false, false, true, true }, Row { true, false, true, true } })
        EXPECT_EQ (sorvane::gain::silenced (row.muted, row.soloed, row.anySoloed), row.silenced)
            << "muted " << row.muted << ", soloed " << row.soloed << ", any soloed " << row.anySoloed;
}

// The product's fixed limits: one renderer's outputs, the sources a remote control carries and
// the parameter period, as the documentation gives them.
TEST (Limits, AreTheDocumentedOnes)
{
    EXPECT_EQ (sorvane::maxOutputs, 192);
    EXPECT_EQ (sorvane::maxSources, 64);
    EXPECT_EQ (sorvane::parameterPeriod, 2048);
}

// After a layout load two seconds of whole blocks stay silent; nothing is counted before the
// block length is known.
TEST (Limits, TheSilenceAfterALayoutLoadLastsTwoSecondsOfWholeBlocks)
{
    struct Row
    {
        int blockSize;
        double rate;
        int blocks;
    };
    for (const auto& row : { Row { 512, 48000.0, 187 }, Row { 64, 96000.0, 3000 }, Row { 4096, 44100.0, 21 }, Row { 96000, 48000.0, 1 },
                             Row { 0, 48000.0, 0 }, Row { 512, 0.0, 0 }, Row { -512, 48000.0, 0 } })
        EXPECT_EQ (sorvane::layoutMuteBlocks (row.blockSize, row.rate), row.blocks) << row.blockSize << " at " << row.rate;
}
