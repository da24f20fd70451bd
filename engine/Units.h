#pragma once

// Where a source is, in the three frames the system speaks: parameter units (0 .. 100 across
// the square area the position parameters span, 50 at the centre), metres from the centre of
// the layout (x right, y up), and the plan view, which may be turned by a quarter so that the
// view's x runs along -y and its y along x.

#include "engine/Point.h"

namespace sorvane::units
{
// Parameter units to metres on an area `width` metres wide, and back.
inline double metresFromPosition (double position, double width) { return (position - 50.0) * 0.01 * width; }
inline double positionFromMetres (double metres, double width) { return (metres / width + 0.5) * 100.0; }

// Parameter units to the normalised plan (-1 at one edge of the area, +1 at the other), and back.
inline double normalisedFromPosition (double position) { return 2.0 * (position / 100.0 - 0.5); }
inline double positionFromNormalised (double normalised) { return (normalised * 0.5 + 0.5) * 100.0; }

// The layout's frame to the plan view's, with the view turned a quarter or not, and back.
inline Point<double> toView (Point<double> p, bool rotated) { return rotated ? Point<double> { -p.y, p.x } : p; }
inline Point<double> fromView (Point<double> v, bool rotated) { return rotated ? Point<double> { v.y, -v.x } : v; }
} // namespace sorvane::units
