#include "engine/DrivingFunction.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// Hand-computed expectations use 48 kHz: 48000 / 343 = 139.9417 samples per metre, so a
// path of z metres is delayed by trunc(z × 139.9417 + 0.5) samples.

namespace
{
// The test array: a square 4 m wide centred on the origin, 16 loudspeakers 1 m apart listed
// clockwise from the top-left corner, the polygon through its four corners.
//
//    0(-2,2)  1  2(0,2)  3  4(2,2)
//   15                          5
//   14(-2,0)                    6(2,0)
//   13                          7
//   12(-2,-2) 11 10(0,-2) 9  8(2,-2)
constexpr int topMiddle = 2;     // (0, 2), normal (0, -1)
constexpr int bottomMiddle = 10; // (0, -2), normal (0, 1)

struct Corner
{
    float x, y;
};

const Corner corners[] = { { -2, 2 }, { 2, 2 }, { 2, -2 }, { -2, -2 } };

WFSlayout squareArray()
{
    WFSlayout layout;

    for (int side = 0; side < 4; ++side)
    {
        const auto from = corners[side];
        const auto to = corners[(side + 1) % 4];

        for (int step = 0; step < 4; ++step)
        {
            SpeakerChannel speaker;
            speaker.x = from.x + (to.x - from.x) * (float) step / 4.0f;
            speaker.y = from.y + (to.y - from.y) * (float) step / 4.0f;
            speaker.renderer = 1;
            layout.channels.push_back (speaker);
        }
    }

    for (const auto& corner : corners)
    {
        SpeakerSegment vertex;
        vertex.x = corner.x;
        vertex.y = corner.y;
        layout.segments.push_back (vertex);
    }

    layout.nchannel = (int) layout.channels.size();
    layout.nsegment = (int) layout.segments.size();
    layout.speakerDistance = 0.5f;
    layout.maxDistance = 20.0f;
    layout.addDistance = 0.0f;
    layout.computeDerivedGeometry();
    return layout;
}

void setSegments (WFSlayout& layout, const std::vector<Corner>& vertices)
{
    layout.segments.clear();

    for (const auto& v : vertices)
    {
        SpeakerSegment vertex;
        vertex.x = v.x;
        vertex.y = v.y;
        layout.segments.push_back (vertex);
    }

    layout.nsegment = (int) layout.segments.size();
    layout.computeDerivedGeometry();
}

// The distance factor of a source d metres from the centre.
double distanceFactor (double d) { return (d + 0.01 + 5.0) / (d + 0.01 + 1.0); }

// Ordinary source at (cx, cy): cos φ × sqrt(r / ((r + D) × D)) × distance factor for a
// loudspeaker facing it, 0 otherwise.
double ordinaryAmplitude (const SpeakerChannel& s, double cx, double cy, double factor)
{
    const double qx = s.x - cx, qy = s.y - cy;
    const double dist = std::hypot (qx, qy), r = std::hypot (s.x, s.y);
    const double cosPhi = (qx * s.nx + qy * s.ny) / dist;
    return cosPhi > 0.0 ? cosPhi * std::sqrt (r / ((r + dist) * dist)) * factor : 0.0;
}

// Focused source at (fx, fy), at least half a metre from the centre: the same amplitude
// times sqrt(cos ψ × |Y|), ψ between the centre-to-focus direction and focus-to-loudspeaker,
// for loudspeakers beyond the focus that face it.
double focusedAmplitude (const SpeakerChannel& s, double fx, double fy, double factor)
{
    const double px = s.x - fx, py = s.y - fy;
    const double dist = std::hypot (px, py), r = std::hypot (s.x, s.y);
    const double cosPhi = -(px * s.nx + py * s.ny) / dist;
    const double u = std::hypot (fx, fy) + 0.01;
    const double k = (px * fx / u + py * fy / u) / dist;
    return cosPhi > 0.0 && k > 0.0 ? std::sqrt (k) * cosPhi * std::sqrt (r / ((r + dist) * dist)) * factor : 0.0;
}

void expectGain (float actual, double expected) { EXPECT_NEAR (actual, expected, 2e-6 + 1e-5 * std::abs (expected)); }

class DrivingFunction : public ::testing::Test
{
protected:
    DrivingFunction()
    {
        for (int m = 0; m < maxOutputs; ++m)
            cindex[(size_t) m] = m;
    }

    ParameterRecord render (float x, float y, float gain = 1.0f) { return render (layout, x, y, gain); }

    ParameterRecord render (const WFSlayout& l, float x, float y, float gain = 1.0f)
    {
        DrivingContext context;
        context.layout = &l;
        context.cindex = cindex.data();
        context.noutp = (int) l.channels.size();
        context.sampleRate = 48000.0f;

        ParameterRecord record;
        fillWithJunk (record);
        computeParameterRecord (x, y, gain, context, record);
        return record;
    }

    // Values the driving function must overwrite (or, beyond the rendered outputs, leave).
    static void fillWithJunk (ParameterRecord& record)
    {
        for (auto& entry : record.out)
            entry = { 7, 1.0f, 1.0f };
    }

    WFSlayout layout = squareArray();
    std::array<std::int32_t, maxOutputs> cindex {};
};

struct Expected
{
    std::int32_t delay;
    double gainEq, gainLow;
};

struct RegionRow
{
    const char* what;
    float x, y;
    float speakerDistance;
    Expected top, bottom; // loudspeakers topMiddle (0, 2) and bottomMiddle (0, -2)
};

// Top loudspeaker: r = 2. Transition at (0, 2): both positions are pushed δ = 0.5 × 2 / 2.01
// along the y axis, so D = Lf = δ and the half-and-half mix of delays for the bottom
// loudspeaker is 0.5 × ((4 + δ) − (4 − δ)) = δ.
const double shift = 1.0 / 2.01;
const double onSideS = std::sqrt ((2.0 + shift) * shift);
const double onSideH = distanceFactor (2.0) * std::sqrt (2.0) / onSideS;
const double onSideEq = 0.5 * (onSideH + std::sqrt (2.0 / 2.01) * onSideH) * 0.2;
// (0, 5) seen from the top loudspeaker: D = 3, cos φ = 1. (0, 1): Lf = 1, cos = 1, k = 1 / 1.01.
const double outsideEq = distanceFactor (5.0) * std::sqrt (2.0 / (5.0 * 3.0)) * 0.2;
const double insideEq = std::sqrt (1.0 / 1.01) * distanceFactor (1.0) * std::sqrt (2.0 / (3.0 * 1.0)) * 0.2;
const double centreEq = 0.5 * distanceFactor (0.0) * 0.2; // k = 1, cos = 1, sqrt(2 / (4 × 2))
// Beyond the corner (2, 2), 0.602 m from it but only 0.4 m and 0.45 m from the lines of the
// two sides: the distance to the vertex counts, so the source is outside, not in the zone.
const double cornerD = std::hypot (2.4, 0.45);
const double cornerEq = 0.45 / cornerD * std::sqrt (2.0 / ((2.0 + cornerD) * cornerD)) * distanceFactor (std::hypot (2.4, 2.45)) * 0.2;
// (0, 1.75) without a zone: Lf = 0.25, k = 1.75 / 1.76, sqrt((r + Lf) × Lf) = 0.75.
const double nearLineEq = std::sqrt (1.75 / 1.76) * distanceFactor (1.75) * std::sqrt (2.0 / (2.25 * 0.25)) * 0.2;

const RegionRow regionRows[] = {
    { "3 m outside a side: ordinary, v = 3", 0, 5, 0.5f, { 420, outsideEq, outsideEq / std::sqrt (15.0) }, { 980, 0, 0 } },
    { "1 m inside: focused, v = -1", 0, 1, 0.5f, { -139, insideEq, insideEq / std::sqrt (3.0) }, { -419, 0, 0 } },
    { "on the side: v = 0, w = 0.5", 0, 2, 0.5f, { 0, onSideEq, onSideEq / onSideS }, { 70, 0, 0 } },
    { "outer corner: v = distance to the vertex",
      2.4f,
      2.45f,
      0.5f,
      { 342, cornerEq, cornerEq / std::sqrt ((2.0 + cornerD) * cornerD) },
      { 708, 0, 0 } },
    { "at the centre the focused window is open to all",
      0,
      0,
      0.5f,
      { -279, centreEq, centreEq / std::sqrt (8.0) },
      { -279, centreEq, centreEq / std::sqrt (8.0) } },
    { "no transition zone: on the line is outside", 0, 2, 0.0f, { 0, 0, 0 }, { 560, 0, 0 } },
    { "no transition zone: just inside is focused", 0, 1.75f, 0.0f, { -34, nearLineEq, nearLineEq / 0.75 }, { -524, 0, 0 } },
};

TEST_F (DrivingFunction, SideOfTheArrayDecidesTheRendering)
{
    for (const auto& row : regionRows)
    {
        SCOPED_TRACE (row.what);
        layout.speakerDistance = row.speakerDistance;
        const auto record = render (row.x, row.y);

        for (const auto& [index, expected] : { std::pair { topMiddle, row.top }, std::pair { bottomMiddle, row.bottom } })
        {
            SCOPED_TRACE (index);
            const auto& entry = record.out[(size_t) index];
            EXPECT_EQ (entry.delay, expected.delay);
            expectGain (entry.gainEq, expected.gainEq);
            expectGain (entry.gainLow, expected.gainLow);
        }
    }
}

TEST_F (DrivingFunction, RecordCarriesTheTargetAndFifthOfItsGain)
{
    const auto record = render (0.25f, -3.5f, 0.5f);
    EXPECT_EQ (record.x, 0.25f);
    EXPECT_EQ (record.y, -3.5f);
    EXPECT_FLOAT_EQ (record.gain, 0.1f);
}

TEST_F (DrivingFunction, SourceOnALoudspeakerNormalSeesItHeadOn)
{
    layout.addDistance = 1.0f;
    const float sourceGain = 0.5f;

    // One row per branch of the array distance: beside the segment ending at the nearest
    // vertex, beside the one starting there, and in the outer corner.
    const struct
    {
        int speaker;
        float distance;
        std::int32_t delay; // samples(distance + 1)
    } rows[] = {
        { 3, 2.5f, 490 },             // (1, 2), source at (1, 4.5)
        { 6, 1.0f, 280 },             // (2, 0), source at (3, 0)
        { 4, std::sqrt (2.0f), 338 }, // corner (2, 2), source at (3, 3)
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.speaker);
        auto& speaker = layout.channels[(size_t) row.speaker];
        speaker.weight = 0.8f;
        const auto x = speaker.x - row.distance * speaker.nx;
        const auto y = speaker.y - row.distance * speaker.ny;
        const auto record = render (x, y, sourceGain);
        const auto& entry = record.out[(size_t) row.speaker];

        // cos φ = 1: H = A × sqrt(r) / sqrt((r + D) × D), G = weight × g × 0.2.
        const double r = std::hypot (speaker.x, speaker.y);
        const double s = std::sqrt ((r + row.distance) * row.distance);
        const double h = distanceFactor (std::hypot (x, y)) * std::sqrt (r) / s;
        const double g = 0.8 * sourceGain * 0.2;

        EXPECT_EQ (entry.delay, row.delay);
        expectGain (entry.gainEq, h * g);
        expectGain (entry.gainLow, h / s * g);
        speaker.weight = 1.0f;
    }
}

TEST_F (DrivingFunction, TiedVerticesResolveToTheLowerIndex)
{
    // A convex polygon whose vertices 0 and 1 are both √5 from (0, 3). Seen from vertex 0 the
    // source is 1 m outside the top segment; seen from vertex 1 it would be "inside" the
    // steep segment (2, 2) -> (-1, -2) and rendered as a focused source.
    auto tilted = squareArray();
    setSegments (tilted, { { -2, 2 }, { 2, 2 }, { -1, -2 }, { -2, -2 } });

    const auto record = render (tilted, 0.0f, 3.0f);
    const auto& top = record.out[topMiddle];
    EXPECT_EQ (top.delay, 140); // samples(1): ordinary; focused it would be samples(-1) = -139
    expectGain (top.gainEq, distanceFactor (3.0) * std::sqrt (2.0 / 3.0) * 0.2);

    // An ordinary source depends only on where it is, so the square array renders it alike.
    const auto reference = render (0.0f, 3.0f);
    for (size_t m = 0; m < layout.channels.size(); ++m)
    {
        SCOPED_TRACE (m);
        EXPECT_EQ (record.out[m].delay, reference.out[m].delay);
        EXPECT_EQ (record.out[m].gainEq, reference.out[m].gainEq);
        EXPECT_EQ (record.out[m].gainLow, reference.out[m].gainLow);
    }
}

TEST_F (DrivingFunction, FocusedDelaysShrinkWithDistanceFromTheFocus)
{
    layout.addDistance = 3.0f;
    const auto record = render (0.0f, 1.0f);

    const struct
    {
        int speaker;
        std::int32_t delay; // samples(3 - distance to (0, 1))
    } rows[] = {
        { 5, 140 },  // (2, 1): 2 m
        { 15, 140 }, // (-2, 1): 2 m
        { 10, 0 },   // (0, -2): 3 m
        { 2, 280 },  // (0, 2): 1 m
        { 8, -84 },  // (2, -2): √13 m, -84.24 truncated toward zero
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.speaker);
        EXPECT_EQ (record.out[(size_t) row.speaker].delay, row.delay);
    }
}

TEST_F (DrivingFunction, GainsAreContinuousAcrossTheTransitionZone)
{
    // Along x = 0.5 the nearest vertex is (2, 2) and v = y - 2: the zone spans y = 1.5 .. 2.5.
    const float x = 0.5f;
    const int steps = 1000; // 1 mm each
    // The gains here are a few tenths (0.35 at most) and the two renderings differ by about
    // 0.1 at either edge, so a fade in the wrong direction or a missed edge would jump by far
    // more than this per millimetre.
    const float maxStep = 0.005f;

    ParameterRecord previous {};
    for (int i = 0; i <= steps; ++i)
    {
        const auto y = 1.5f + (float) i / (float) steps;
        const auto record = render (x, y);

        for (size_t m = 0; m < layout.channels.size(); ++m)
        {
            if (i == 0)
                continue;

            SCOPED_TRACE ("y " + std::to_string (y) + " loudspeaker " + std::to_string (m));
            EXPECT_LE (std::abs (record.out[m].gainEq - previous.out[m].gainEq), maxStep);
            EXPECT_LE (std::abs (record.out[m].gainLow - previous.out[m].gainLow), maxStep);
        }

        previous = record;
    }

    // The edges are the pure renderings of the source where it stands.
    const auto inner = render (x, 1.5f);
    const auto outer = render (x, 2.5f);
    for (size_t m = 0; m < layout.channels.size(); ++m)
    {
        SCOPED_TRACE (m);
        const auto& speaker = layout.channels[m];
        expectGain (inner.out[m].gainEq, focusedAmplitude (speaker, x, 1.5, distanceFactor (std::hypot (x, 1.5))) * 0.2);
        expectGain (outer.out[m].gainEq, ordinaryAmplitude (speaker, x, 2.5, distanceFactor (std::hypot (x, 2.5))) * 0.2);
    }

    // And they are not trivially silent: some loudspeakers take part on both sides.
    EXPECT_GT (inner.out[3].gainEq, 0.1f);
    EXPECT_GT (outer.out[3].gainEq, 0.1f);
}

TEST_F (DrivingFunction, WithoutAnArrayPolygonEveryOutputIsSilent)
{
    auto noSegments = squareArray();
    noSegments.segments.clear();
    noSegments.nsegment = 0;

    DrivingContext withoutSegments { &noSegments, cindex.data(), 16, 48000.0f };
    DrivingContext withoutLayout { nullptr, cindex.data(), 16, 48000.0f };

    for (const auto* context : { &withoutSegments, &withoutLayout })
    {
        ParameterRecord record;
        fillWithJunk (record);
        computeParameterRecord (1.0f, -1.5f, 0.5f, *context, record);

        EXPECT_EQ (record.x, 1.0f);
        EXPECT_EQ (record.y, -1.5f);
        EXPECT_FLOAT_EQ (record.gain, 0.1f);

        for (size_t m = 0; m < 16; ++m)
        {
            SCOPED_TRACE (m);
            EXPECT_EQ (record.out[m].delay, 0);
            EXPECT_EQ (record.out[m].gainEq, 0.0f);
            EXPECT_EQ (record.out[m].gainLow, 0.0f);
        }

        EXPECT_EQ (record.out[16].delay, 7); // beyond the rendered outputs: untouched
    }
}

TEST_F (DrivingFunction, UnassignedOutputsAreSilentAndMappedOnesFollowTheirLoudspeaker)
{
    const auto identity = render (0.5f, 3.0f);

    const std::int32_t mapping[] = { -1, 3, 99, 2 };
    DrivingContext context { &layout, mapping, 3, 48000.0f };
    ParameterRecord record;
    fillWithJunk (record);
    computeParameterRecord (0.5f, 3.0f, 1.0f, context, record);

    for (const size_t silent : { 0u, 2u })
    {
        SCOPED_TRACE (silent);
        EXPECT_EQ (record.out[silent].delay, 0);
        EXPECT_EQ (record.out[silent].gainEq, 0.0f);
        EXPECT_EQ (record.out[silent].gainLow, 0.0f);
    }

    ASSERT_GT (identity.out[3].gainEq, 0.0f);
    EXPECT_EQ (record.out[1].delay, identity.out[3].delay);
    EXPECT_EQ (record.out[1].gainEq, identity.out[3].gainEq);
    EXPECT_EQ (record.out[1].gainLow, identity.out[3].gainLow);
    EXPECT_EQ (record.out[3].delay, 7); // output 3 is not rendered
}

struct LayoutRow
{
    const char* what;
    std::function<WFSlayout()> make;
    bool silent; // no loudspeaker can face any source
};

WFSlayout singleLoudspeaker()
{
    WFSlayout l;
    l.channels.resize (1);
    l.channels[0].x = 0.0f;
    l.channels[0].y = 2.0f;
    l.segments.resize (1);
    l.segments[0].x = 0.0f;
    l.segments[0].y = 2.0f;
    l.speakerDistance = 0.5f;
    l.computeDerivedGeometry();
    return l;
}

const LayoutRow layoutRows[] = {
    { "square", squareArray, false },
    { "square without transition zone, 3 m added",
      [] {
          auto l = squareArray();
          l.speakerDistance = 0.0f;
          l.addDistance = 3.0f;
          return l;
      },
      false },
    { "one loudspeaker, one segment", singleLoudspeaker, true },
    { "square with a single segment",
      [] {
          auto l = squareArray();
          setSegments (l, { { -2, 2 } });
          return l;
      },
      false },
    // Each loudspeaker's two neighbours are the same one, so neither gets a normal.
    { "two loudspeakers",
      [] {
          auto l = squareArray();
          l.channels.resize (2);
          l.channels[0].x = -1.0f, l.channels[0].y = 0.0f;
          l.channels[1].x = 1.0f, l.channels[1].y = 0.0f;
          setSegments (l, { { -1, 0 }, { 1, 0 } });
          return l;
      },
      true },
    { "duplicate vertices and loudspeakers",
      [] {
          auto l = squareArray();
          l.channels.insert (l.channels.begin() + 3, l.channels[2]);
          setSegments (l, { { -2, 2 }, { 2, 2 }, { 2, 2 }, { 2, -2 }, { -2, -2 }, { -2, -2 } });
          return l;
      },
      false },
    { "a loudspeaker at the centre",
      [] {
          auto l = squareArray();
          l.channels[6].x = 0.0f;
          l.computeDerivedGeometry();
          return l;
      },
      false },
    { "no segments",
      [] {
          auto l = squareArray();
          setSegments (l, {});
          return l;
      },
      true },
};

TEST_F (DrivingFunction, EveryPositionGivesFiniteValuesEvenForDegenerateLayouts)
{
    // 25 cm grid over 20 m × 20 m: it hits every loudspeaker, every vertex and the centre.
    const int points = 81;
    const std::int32_t maxDelay = 3000; // longer than the 15.6 m diagonal plus 3 m added

    for (const auto& row : layoutRows)
    {
        SCOPED_TRACE (row.what);
        const auto l = row.make();
        int audible = 0;

        for (int i = 0; i < points; ++i)
        {
            for (int j = 0; j < points; ++j)
            {
                const auto x = -10.0f + 0.25f * (float) i;
                const auto y = -10.0f + 0.25f * (float) j;
                const auto record = render (l, x, y);

                for (size_t m = 0; m < l.channels.size(); ++m)
                {
                    const auto& entry = record.out[m];
                    ASSERT_TRUE (std::isfinite (entry.gainEq) && std::isfinite (entry.gainLow))
                        << "at (" << x << ", " << y << ") loudspeaker " << m;
                    ASSERT_LE (std::abs (entry.delay), maxDelay) << "at (" << x << ", " << y << ") loudspeaker " << m;
                    audible += entry.gainEq != 0.0f ? 1 : 0;
                }
            }
        }

        if (row.silent)
            EXPECT_EQ (audible, 0);
        else
            EXPECT_GT (audible, 0);
    }
}

TEST_F (DrivingFunction, AbsurdTargetsStayFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    const struct
    {
        float x, y, gain;
        float speakerDistance;
    } rows[] = {
        { 1.0e30f, 0.0f, 1.0f, 0.5f },
        { 0.0f, -1.0e30f, 1.0f, 0.5f },
        { inf, 0.0f, 1.0f, 0.5f },
        { 0.0f, nan, 1.0f, 0.5f },
        { 0.0f, 2.0f, inf, 0.5f },
        // A hair outside a loudspeaker with no transition zone and an enormous gain.
        { 0.0f, std::nextafter (2.0f, 3.0f), 1.0e38f, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.x) + ", " + std::to_string (row.y) + " gain " + std::to_string (row.gain));
        layout.speakerDistance = row.speakerDistance;
        const auto record = render (row.x, row.y, row.gain);

        for (size_t m = 0; m < layout.channels.size(); ++m)
        {
            EXPECT_TRUE (std::isfinite (record.out[m].gainEq)) << m;
            EXPECT_TRUE (std::isfinite (record.out[m].gainLow)) << m;
        }
    }
}
} // namespace

// The scan of an area that the loader's check and the layout checker share: every position of
// the grid, edges included, each with the delays of the outputs that play there; the reach is
// the extremes of those.
TEST_F (DrivingFunction, TheDelayGridVisitsEveryPositionAndTheReachIsItsExtremes)
{
    DrivingContext context;
    context.layout = &layout;
    context.cindex = cindex.data();
    context.noutp = (int) layout.channels.size();
    context.sampleRate = 48000.0f;

    struct Row
    {
        float width, step;
        std::vector<float> coordinates; // of the grid, along each axis
    };
    const Row rows[] = {
        { 4.0f, 1.0f, { -2.0f, -1.0f, 0.0f, 1.0f, 2.0f } },
        { 4.0f, 1.5f, { -2.0f, 0.0f, 2.0f } },
        { 4.0f, 0.0f, { 0.0f } },
        { 0.0f, 1.0f, { 0.0f } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "width " << row.width << ", step " << row.step);
        std::vector<PositionDelays> visited;
        visitDelayGrid (context, row.width, row.step, [&visited] (const PositionDelays& at) { visited.push_back (at); });

        ASSERT_EQ (visited.size(), row.coordinates.size() * row.coordinates.size());
        std::int32_t shortest = std::numeric_limits<std::int32_t>::max(), longest = std::numeric_limits<std::int32_t>::min();
        for (size_t k = 0; k < visited.size(); ++k)
        {
            const auto& at = visited[k];
            EXPECT_FLOAT_EQ (at.x, row.coordinates[k / row.coordinates.size()]);
            EXPECT_FLOAT_EQ (at.y, row.coordinates[k % row.coordinates.size()]);
            ASSERT_TRUE (at.plays); // every position inside the square drives some loudspeaker
            EXPECT_LE (at.shortest, at.longest);
            shortest = std::min (shortest, at.shortest);
            longest = std::max (longest, at.longest);

            // The delays the driving function itself gives there, without the lines' limits.
            const auto record = render (at.x, at.y);
            std::int32_t low = std::numeric_limits<std::int32_t>::max(), high = std::numeric_limits<std::int32_t>::min();
            for (int m = 0; m < context.noutp; ++m)
                if (record.out[(size_t) m].gainEq != 0.0f || record.out[(size_t) m].gainLow != 0.0f)
                {
                    low = std::min (low, record.out[(size_t) m].delay);
                    high = std::max (high, record.out[(size_t) m].delay);
                }
            EXPECT_EQ (at.shortest, low);
            EXPECT_EQ (at.longest, high);
        }

        const auto reach = delayReach (context, row.width, row.step);
        EXPECT_EQ (reach.shortest, shortest);
        EXPECT_EQ (reach.longest, longest);
    }

    // The centre asks the focused delay of every loudspeaker (the table above): -279 samples.
    std::vector<PositionDelays> centre;
    visitDelayGrid (context, 4.0f, 0.0f, [&centre] (const PositionDelays& at) { centre.push_back (at); });
    ASSERT_EQ (centre.size(), 1u);
    EXPECT_LE (centre[0].shortest, -279);
    EXPECT_GE (centre[0].longest, -279);
}
