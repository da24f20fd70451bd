#pragma once

#include "engine/Point.h"
#include "engine/WFSlayout.h"

#include <vector>

// The geometry `sorvane check` judges an array polygon and its loudspeakers by: the polygon's
// orientation, and which way a loudspeaker faces.
namespace sorvane::tool::layoutcheck
{
// Two positions closer than this are one place, in metres.
inline constexpr double samePlace = 0.001;

// The polygon's signed area in m²: negative when it runs clockwise with y up.
double signedArea (const std::vector<Point<double>>& polygon);

// The mean of the polygon's vertices.
Point<double> vertexMean (const std::vector<Point<double>>& polygon);

// Whether a loudspeaker's normal points into the listening area. A loudspeaker stands on the
// array polygon, so a step of a centimetre along its normal must land inside the polygon and
// one against it outside. One standing off the polygon is judged by whether its normal turns
// towards the middle of the array.
bool facesInside (const std::vector<Point<double>>& polygon, const SpeakerChannel& c);

// Whether two positions are one place (samePlace).
bool samePosition (double ax, double ay, double bx, double by);
} // namespace sorvane::tool::layoutcheck
