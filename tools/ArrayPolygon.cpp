/*
 * Works out a polygon's signed area and vertex mean, and decides which way a loudspeaker faces.
 * facesInside tests two points against the polygon and falls back on vertexMean when they do not
 * settle it.
 */
#include "tools/ArrayPolygon.h"

#include "engine/Geometry.h"

#include <cmath>

namespace sorvane::tool::layoutcheck
{
double signedArea (const std::vector<Point<double>>& polygon)
{
    double area = 0.0;
    for (size_t i = 0; i < polygon.size(); ++i)
    {
        const auto& a = polygon[i];
        // The modulo pairs the last vertex with the first and so closes the polygon. A unit square
        // listed anticlockwise sums to 2 and returns 1.
        const auto& b = polygon[(i + 1) % polygon.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return 0.5 * area;
}

Point<double> vertexMean (const std::vector<Point<double>>& polygon)
{
    Point<double> mean;
    for (const auto& p : polygon)
    {
        mean.x += p.x / (double) polygon.size();
        mean.y += p.y / (double) polygon.size();
    }
    return mean;
}

bool facesInside (const std::vector<Point<double>>& polygon, const SpeakerChannel& c)
{
    constexpr double step = 0.01;
    const Point<double> ahead { c.x + step * c.nx, c.y + step * c.ny };
    const Point<double> behind { c.x - step * c.nx, c.y - step * c.ny };
    const auto aheadInside = geometry::insidePolygon (polygon, ahead);

    // Differing answers mean the polygon's edge runs between the two points. Equal answers, both
    // in or both out, say nothing about direction.
    if (aheadInside != geometry::insidePolygon (polygon, behind))
        return aheadInside;

    const auto middle = vertexMean (polygon);
    // The comparison is strict, so a normal at right angles to the middle counts as not facing
    // inside.
    return (middle.x - c.x) * c.nx + (middle.y - c.y) * c.ny > 0.0;
}

bool samePosition (double ax, double ay, double bx, double by) { return std::hypot (ax - bx, ay - by) < samePlace; }
} // namespace sorvane::tool::layoutcheck
