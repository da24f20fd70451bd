#pragma once

#include "engine/Limits.h"

#include <cmath>

// A source's gain: the Gain parameter runs from the floor (engine/Limits.h) to 0 dB, and a gain
// at or below the floor is silence. Mute and solo silence a source whatever its gain.

namespace sorvane::gain
{
// Decibels to a linear factor; 0 at or below the floor.
inline double linearFromDb (double db) { return db > floorDb ? std::pow (10.0, db * 0.05) : 0.0; }

// The mute/solo rule: a source is silent when it is muted, or when any source is soloed and it
// is not (every soloed source that is not muted is heard).
constexpr bool silenced (bool muted, bool soloed, bool anySoloed) { return muted || (anySoloed && ! soloed); }
} // namespace sorvane::gain
