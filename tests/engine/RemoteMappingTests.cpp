/*
 * Each test runs a table of inputs through one mapping function and compares the results with
 * worked values. Functions that take remote values return an optional: empty when the number is
 * not finite, otherwise a result that, except for mute, also says whether it was clamped.
 * Functions going the other way return plain numbers. Separate loops chain both directions for
 * polar coordinates and gain, within the ranges where nothing is lost.
 */
#include "engine/RemoteMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

// The remote-control mapping between ADM-OSC object values and the source parameters, rule by
// rule and clamp by clamp, and its round trips.

namespace
{
namespace adm = sorvane::adm;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double tolerance = 1e-9;
// Sine and cosine of 45 degrees, used by the diagonal rows. It is const rather than constexpr
// because std::sqrt need not be usable in constant expressions.
const double halfRoot2 = std::sqrt (0.5);

// A mapped value expected: none (ignored), or a value and whether it was clamped.
struct Expected
{
    // The defaults below keep rows short: { false } is an ignored input, and { true, 50.0 } is an
    // applied value that was not clamped.
    bool applied;
    double value = 0.0;
    bool clamped = false;
};

void expectMapped (const std::optional<adm::Mapped>& got, const Expected& want, double input)
{
    // A fatal assertion leaves only this helper, so the caller's loop still goes on to its next
    // row. It also keeps the dereference below from touching an empty optional.
    ASSERT_EQ (got.has_value(), want.applied) << input;
    if (! want.applied)
        return;
    EXPECT_NEAR (got->value, want.value, tolerance) << input;
    EXPECT_EQ (got->clamped, want.clamped) << input;
}
} // namespace

TEST (RemoteMapping, CoordinatesSpanThePositionRange)
{
    // The scale is 50 * (coordinate + 1): -0.25 gives 37.5, and 1.5 would give 125, so it becomes
    // 100 and is flagged. The exact ends -1 and 1 are not flagged. Infinities are ignored, not
    // clamped like 1e300.
    const struct
    {
        double coordinate;
        Expected position;
    } rows[] = {
        { -1.0, { true, 0.0 } },
        { 0.0, { true, 50.0 } },
        { 1.0, { true, 100.0 } },
        { 0.5, { true, 75.0 } },
        { -0.25, { true, 37.5 } },
        { 1.5, { true, 100.0, true } },
        { -7.0, { true, 0.0, true } },
        { 1e300, { true, 100.0, true } },
        { -1e-300, { true, 50.0 } },
        { notANumber, { false } },
        { inf, { false } },
        { -inf, { false } },
    };
    for (const auto& row : rows)
        expectMapped (adm::positionFromCoordinate (row.coordinate), row.position, row.coordinate);
}

TEST (RemoteMapping, PositionsGoBackToCoordinatesClamped)
{
    // The inverse is position / 50 - 1: 12.5 gives -0.75, and -10 would give -1.2, so it stops at
    // -1. No flag reports the clamp.
    const struct
    {
        double position, coordinate;
    } rows[] = {
        { 0.0, -1.0 },  { 50.0, 0.0 },   { 100.0, 1.0 },
        { 75.0, 0.5 },  { 12.5, -0.75 }, { -10.0, -1.0 }, // a circling source may lie outside the range
        { 120.0, 1.0 },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (adm::coordinateFromPosition (row.position), row.coordinate, tolerance) << row.position;
}

TEST (RemoteMapping, PolarTurnsLeftFromTheFront)
{
    const struct
    {
        double azimuth, distance;
        bool applied;
        double x, y;
        // Set only when the distance was limited; wrapping an azimuth such as 450 to 90 does not
        // count as clamping.
        bool clamped;
    } rows[] = {
        { 0.0, 1.0, true, 0.0, 1.0, false },    // front, the top of the canvas
        { 90.0, 1.0, true, -1.0, 0.0, false },  // left
        { -90.0, 1.0, true, 1.0, 0.0, false },  // right
        { 180.0, 1.0, true, 0.0, -1.0, false }, // back
        { 45.0, 1.0, true, -halfRoot2, halfRoot2, false },
        { 30.0, 0.5, true, -0.25, 0.5 * std::sqrt (0.75), false },
        { 450.0, 1.0, true, -1.0, 0.0, false }, // a turn and a quarter
        { 0.0, 2.0, true, 0.0, 1.0, true },     // distance clamped to 1 first
        { -135.0, 7.0, true, halfRoot2, -halfRoot2, true },
        { 0.0, -1.0, true, 0.0, 0.0, true }, // and to 0
        { 123.0, 0.0, true, 0.0, 0.0, false },
        { notANumber, 1.0, false, 0.0, 0.0, false },
        { 0.0, notANumber, false, 0.0, 0.0, false },
        { inf, 1.0, false, 0.0, 0.0, false },
        { 0.0, -inf, false, 0.0, 0.0, false },
    };
    for (const auto& row : rows)
    {
        const auto got = adm::planeFromPolar (row.azimuth, row.distance);
        // Fatal, since the checks below dereference the result; unlike in the helper, a failure
        // here ends the whole test.
        ASSERT_EQ (got.has_value(), row.applied) << row.azimuth << " " << row.distance;
        if (! row.applied)
            continue;
        EXPECT_NEAR (got->plane.x, row.x, tolerance) << row.azimuth << " " << row.distance;
        EXPECT_NEAR (got->plane.y, row.y, tolerance) << row.azimuth << " " << row.distance;
        EXPECT_EQ (got->clamped, row.clamped) << row.azimuth << " " << row.distance;
    }
}

TEST (RemoteMapping, PlaneToPolarGivesTheTrueDistanceAndZeroAzimuthAtTheCentre)
{
    // Distances above 1 are kept here, though the opposite direction clamps them: (1, 1) gives the
    // square root of 2. Both signs of zero appear because atan2 tells them apart and could turn
    // 180 into -180.
    const struct
    {
        double x, y, azimuth, distance;
    } rows[] = {
        { 0.0, 0.0, 0.0, 0.0 },
        { -0.0, 0.0, 0.0, 0.0 },
        { 0.0, 1.0, 0.0, 1.0 },
        { -1.0, 0.0, 90.0, 1.0 },
        { 1.0, 0.0, -90.0, 1.0 },
        { 0.0, -1.0, 180.0, 1.0 },
        { -0.0, -1.0, 180.0, 1.0 }, // never -180: the range is (-180, 180]
        { 1.0, 1.0, -45.0, std::sqrt (2.0) },
        { -0.25, 0.5 * std::sqrt (0.75), 30.0, 0.5 },
    };
    for (const auto& row : rows)
    {
        const auto p = adm::polarFromPlane ({ row.x, row.y });
        EXPECT_NEAR (p.azimuth, row.azimuth, tolerance) << row.x << " " << row.y;
        EXPECT_NEAR (p.distance, row.distance, tolerance) << row.x << " " << row.y;
    }
}

TEST (RemoteMapping, PolarRoundTripsWithinTheUnitCircle)
{
    // Starts at -170 because -180 would come back as 180. Distance 0 is left out since the azimuth
    // is lost at the centre, and distances above 1 since they would be clamped.
    for (double azimuth = -170.0; azimuth <= 180.0; azimuth += 10.0)
        for (const auto distance : { 0.1, 0.5, 0.99, 1.0 })
        {
            const auto plane = adm::planeFromPolar (azimuth, distance);
            ASSERT_TRUE (plane.has_value());
            const auto back = adm::polarFromPlane (plane->plane);
            EXPECT_NEAR (back.azimuth, azimuth, 1e-6) << azimuth << " " << distance;
            EXPECT_NEAR (back.distance, distance, 1e-9) << azimuth << " " << distance;
        }
}

TEST (RemoteMapping, LinearGainToDecibelsWithinTheGainRange)
{
    // The level is 20 * log10(linear), held between -72 and 0 dB. Only the upper limit sets the
    // flag: 2.0 would be about +6 dB and is flagged at 0, while zero and negative numbers, which
    // have no logarithm, give an unflagged -72.
    const struct
    {
        double linear;
        Expected db;
    } rows[] = {
        { 1.0, { true, 0.0 } },       { 0.5, { true, 20.0 * std::log10 (0.5) } },
        { 0.1, { true, -20.0 } },     { std::pow (10.0, -72.0 / 20.0), { true, -72.0 } },
        { 1e-5, { true, -72.0 } }, // -100 dB: silence, as the floor is
        { 0.0, { true, -72.0 } },     { -1.0, { true, -72.0 } },
        { 2.0, { true, 0.0, true } }, { 1e300, { true, 0.0, true } },
        { notANumber, { false } },    { inf, { false } },
        { -inf, { false } },
    };
    for (const auto& row : rows)
        expectMapped (adm::gainDbFromLinear (row.linear), row.db, row.linear);
}

TEST (RemoteMapping, GainReportsSilenceAsZeroAndRoundTrips)
{
    // At -72 dB the formula alone would give about 0.00025, far outside the tolerance, so this row
    // proves that the floor maps to exact silence.
    const struct
    {
        double db, linear;
    } rows[] = {
        { 0.0, 1.0 },   { -20.0, 0.1 }, { -72.0, 0.0 }, // the floor is silence
        { -80.0, 0.0 }, { 3.0, 1.0 },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (adm::linearFromGainDb (row.db), row.linear, tolerance) << row.db;

    // -72 passes through linear 0 and returns as the floor, while -71.9 lies just above it and
    // must survive the logarithm.
    for (const auto db : { -72.0, -71.9, -60.0, -20.0, -6.0, -0.1, 0.0 })
    {
        const auto back = adm::gainDbFromLinear (adm::linearFromGainDb (db));
        ASSERT_TRUE (back.has_value());
        EXPECT_NEAR (back->value, db, 1e-9) << db;
        EXPECT_FALSE (back->clamped) << db;
    }
}

TEST (RemoteMapping, MuteIsAnyNumberButZero)
{
    const struct
    {
        double number;
        bool applied;
        double mute;
    } rows[] = {
        { 0.0, true, 0.0 },  { -0.0, true, 0.0 }, { 1.0, true, 1.0 },         { 0.3, true, 1.0 },
        { -1.0, true, 1.0 }, { 1e9, true, 1.0 },  { notANumber, false, 0.0 }, { inf, false, 0.0 },
    };
    for (const auto& row : rows)
    {
        const auto got = adm::muteFromNumber (row.number);
        ASSERT_EQ (got.has_value(), row.applied) << row.number;
        if (row.applied)
        {
            EXPECT_EQ (*got, row.mute) << row.number;
        }
    }

    // Going out, the threshold is 0.5 inclusive, so 0.49 is unmuted, whereas an incoming 0.3
    // already counts as muted.
    const struct
    {
        double parameter;
        int adm;
    } back[] = { { 0.0, 0 }, { 0.49, 0 }, { 0.5, 1 }, { 1.0, 1 } };
    for (const auto& row : back)
        EXPECT_EQ (adm::muteFromParameter (row.parameter), row.adm) << row.parameter;
}
