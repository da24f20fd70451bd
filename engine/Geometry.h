#pragma once

#include "engine/Point.h"
#include "engine/WFSlayout.h"

#include <vector>

// Plane geometry of a layout that more than one part of the system asks about: which side of
// the array a point lies on, and the highest frequency the loudspeaker spacing reproduces
// without spatial aliasing. Metres in the layout's frame.

namespace sorvane::geometry
{
// Whether `p` lies inside the closed polygon through `vertices` (even-odd rule).
bool insidePolygon (const std::vector<Point<double>>& vertices, Point<double> p);

// The array polygon's vertices.
std::vector<Point<double>> arrayPolygon (const WFSlayout& layout);

// Whether `p` lies inside the array polygon: a source there is rendered as a focused source.
bool insideArray (const WFSlayout& layout, Point<double> p);

// The largest gap between neighbouring loudspeakers (the last one's neighbour is the first).
double largestSpacing (const WFSlayout& layout);

// c / (2 Δx): the aliasing frequency of loudspeakers `spacing` metres apart; 0 for no spacing.
double aliasingFrequency (double spacing);
} // namespace sorvane::geometry
