#pragma once

#include "engine/Gain.h"
#include "engine/Motion.h"
#include "engine/Units.h"

#include <algorithm>
#include <cmath>
#include <optional>

// The one mapping between the object values of ADM-OSC (the remote-control dialect sources are
// steered with from outside) and the source parameters, both ways.
//
// ADM plane: x and y from -1 to 1 span the square the position parameters span, x to the right,
// +y to the front, which is the top of the canvas. Polar: azimuth in degrees, 0 at the front,
// positive turning left (counter-clockwise seen from above); distance 0 at the centre, 1 at
// the middle of an edge of the square. Gain: a linear factor. Mute: 0 or 1.
//
// Parameters: XPos and YPos from 0 to 100 (50 at the centre), Gain in decibels from the floor
// (-72) to 0, Mute 0 or 1.
//
// Numbers from outside may be anything: every function that reads one returns nothing for a
// NaN or an infinity (the value is not to be applied), and clamps what is out of range, saying
// so, so that a caller can count what it ignored and what it clamped.

namespace sorvane::adm
{
// A value for a parameter, and whether the number it came from had to be clamped to get it.
struct Mapped
{
    double value = 0.0;
    bool clamped = false;
};

// A place in the ADM plane; each coordinate -1 .. 1.
struct Plane
{
    double x = 0.0, y = 0.0;
};

// The same place in polar form. Azimuth in degrees in (-180, 180]; distance from 0, up to the
// square root of 2 in the corners of the square.
struct Polar
{
    double azimuth = 0.0, distance = 0.0;
};

// A place for the position parameters, and whether a number had to be clamped to get it.
struct MappedPlane
{
    Plane plane;
    bool clamped = false;
};

namespace detail
{
inline constexpr double radiansPerDegree = motion::twoPi / 360.0;

inline Mapped clampedTo (double v, double low, double high) { return { std::clamp (v, low, high), v < low || v > high }; }
} // namespace detail

// An ADM coordinate (x or y) to the position parameter: 50 + 50 * v, v clamped to -1 .. 1.
inline std::optional<Mapped> positionFromCoordinate (double v)
{
    if (! std::isfinite (v))
        return std::nullopt;
    const auto c = detail::clampedTo (v, -1.0, 1.0);
    return Mapped { units::positionFromNormalised (c.value), c.clamped };
}

// The position parameter to the ADM coordinate, clamped to -1 .. 1.
inline double coordinateFromPosition (double position) { return std::clamp (units::normalisedFromPosition (position), -1.0, 1.0); }

// Azimuth and distance to the plane: distance clamped to 0 .. 1 first, then
// x = -d sin(azimuth), y = d cos(azimuth), each clamped to -1 .. 1.
inline std::optional<MappedPlane> planeFromPolar (double azimuthDegrees, double distance)
{
    if (! std::isfinite (azimuthDegrees) || ! std::isfinite (distance))
        return std::nullopt;
    const auto d = detail::clampedTo (distance, 0.0, 1.0);
    const auto a = azimuthDegrees * detail::radiansPerDegree;
    const Plane p { std::clamp (-d.value * std::sin (a), -1.0, 1.0), std::clamp (d.value * std::cos (a), -1.0, 1.0) };
    return MappedPlane { p, d.clamped };
}

// The plane to polar: the distance is the true one (not clamped), and the azimuth of the
// centre is 0.
inline Polar polarFromPlane (Plane p)
{
    const auto distance = std::hypot (p.x, p.y);
    if (distance == 0.0)
        return { 0.0, 0.0 };
    auto azimuth = std::atan2 (-p.x, p.y) / detail::radiansPerDegree;
    if (azimuth <= -180.0)
        azimuth += 360.0;
    return { azimuth, distance };
}

// A linear gain to the Gain parameter in decibels, clamped to floor .. 0 dB; 0 or below is the
// floor. Only a number above 1 counts as clamped: everything from 0 down means silence, which
// the floor is.
inline std::optional<Mapped> gainDbFromLinear (double linear)
{
    if (! std::isfinite (linear))
        return std::nullopt;
    if (linear <= 0.0)
        return Mapped { gain::floorDb, false };
    const auto db = 20.0 * std::log10 (linear);
    return Mapped { std::clamp (db, gain::floorDb, 0.0), db > 0.0 };
}

// The Gain parameter to a linear gain: the floor, and everything below it, is 0 (silence), so
// that 0 sent back gives the floor again; above the floor, 10^(dB / 20), clamped to 1.
inline double linearFromGainDb (double db) { return std::min (gain::linearFromDb (db), 1.0); }

// A number to the Mute parameter: any number other than 0 mutes (1), 0 unmutes (0).
inline std::optional<double> muteFromNumber (double v)
{
    if (! std::isfinite (v))
        return std::nullopt;
    return v != 0.0 ? 1.0 : 0.0;
}

// The Mute parameter to the ADM value: 1 when the switch is on (the parameter at 0.5 or
// above), else 0.
inline int muteFromParameter (double mute) { return mute >= 0.5 ? 1 : 0; }
} // namespace sorvane::adm
