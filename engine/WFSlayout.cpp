#include "engine/WFSlayout.h"

#include <cmath>

namespace
{
// A zero-length step (one loudspeaker, one segment, or two at the same place) has no
// direction; it gets the zero vector instead of 0/0, so it contributes nothing rather than
// NaN to the renderer.
void unitOrZero (float dx, float dy, float& ux, float& uy)
{
    const auto m = std::hypot (dx, dy);
    ux = m > 0.0f ? dx / m : 0.0f;
    uy = m > 0.0f ? dy / m : 0.0f;
}
} // namespace

void WFSlayout::computeDerivedGeometry()
{
    const auto n = (int) channels.size();

    for (int i = 0; i < n; ++i)
    {
        const auto& prev = channels[(size_t) ((i - 1 + n) % n)];
        const auto& next = channels[(size_t) ((i + 1) % n)];
        auto& c = channels[(size_t) i];
        // The direction through the two neighbours, turned a quarter turn clockwise, points
        // into the listening area on the right-hand side of a clockwise array.
        unitOrZero (next.y - prev.y, -(next.x - prev.x), c.nx, c.ny);
        c.weight = 1.0f;
    }

    const auto k = (int) segments.size();

    for (int i = 0; i < k; ++i)
    {
        auto& s = segments[(size_t) i];
        const auto& next = segments[(size_t) ((i + 1) % k)];
        unitOrZero (next.x - s.x, next.y - s.y, s.ux, s.uy);
    }
}
