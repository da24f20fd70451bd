#pragma once

#include <cmath>

// A source's gain: the Gain parameter runs from the floor to 0 dB, and a gain at or below the
// floor is silence.

namespace sorvane::gain
{
inline constexpr double floorDb = -72.0;

// Decibels to a linear factor; 0 at or below the floor.
inline double linearFromDb (double db) { return db > floorDb ? std::pow (10.0, db * 0.05) : 0.0; }
} // namespace sorvane::gain
