/*
 * Tests points against the polygon through a layout's segments, finds the widest gap between its
 * channels and converts a spacing to an aliasing frequency.
 */
#include "engine/Geometry.h"

#include "engine/DrivingFunction.h"

#include <algorithm>
#include <cmath>

namespace sorvane::geometry
{
bool insidePolygon (const std::vector<Point<double>>& vertices, Point<double> p)
{
    bool inside = false;
    // With no vertices j starts at a wrapped value, but the loop body never runs.
    for (size_t i = 0, j = vertices.size() - 1; i < vertices.size(); j = i++)
    {
        const auto& a = vertices[i];
        const auto& b = vertices[j];
        // The first test passes only when the edge's ends differ in y, so the division can't be by
        // zero; the strict comparison counts a vertex at p's height for one side only.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = ! inside;
    }
    return ! vertices.empty() && inside;
}

std::vector<Point<double>> arrayPolygon (const WFSlayout& layout)
{
    std::vector<Point<double>> vertices;
    vertices.reserve (layout.segments.size());
    for (const auto& s : layout.segments)
        vertices.push_back ({ s.x, s.y });
    return vertices;
}

bool insideArray (const WFSlayout& layout, Point<double> p) { return insidePolygon (arrayPolygon (layout), p); }

double largestSpacing (const WFSlayout& layout)
{
    const auto n = layout.channels.size();
    double gap = 0.0;
    for (size_t m = 0; m < n; ++m)
    {
        const auto& a = layout.channels[m];
        // The modulo closes the ring; a single channel is its own neighbour, with gap 0.
        const auto& b = layout.channels[(m + 1) % n];
        gap = std::max (gap, std::hypot ((double) a.x - (double) b.x, (double) a.y - (double) b.y));
    }
    return gap;
}

double aliasingFrequency (double spacing) { return spacing > 0.0 ? (double) speedOfSound / (2.0 * spacing) : 0.0; }
} // namespace sorvane::geometry
