#pragma once

#include "engine/Limits.h"

#include <cmath>

// A source's gain: the Gain parameter runs from the floor (engine/Limits.h) to 0 dB, and a gain
// at or below the floor is silence.

namespace sorvane::gain
{
// Decibels to a linear factor; 0 at or below the floor.
inline double linearFromDb (double db) { return db > floorDb ? std::pow (10.0, db * 0.05) : 0.0; }
} // namespace sorvane::gain
