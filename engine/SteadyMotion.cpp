/*
 * Turns a target that moves in steps into one position per record. A changed target makes next()
 * set up a glide through halfWay to lastTarget, or a jump taken in one record; each call then
 * counts recordsLeft down, and at 0 the position holds.
 */
#include "engine/SteadyMotion.h"

#include <cmath>

namespace sorvane::motion
{
namespace
{
float distance (Point<float> a, Point<float> b) { return std::hypot (a.x - b.x, a.y - b.y); }
} // namespace

Point<float> SteadyMotion::bendTowards (Point<float> target, float jumpDistance) const
{
    const bool paced =
        recordsSinceStep == recordsPerStep && recordsBetweenSteps == recordsPerStep && distance (target, lastTarget) <= jumpDistance;
    if (! paced)
        return {};
    // Targets 0, 1, 4 along x give -0.125 * (4 - 2 + 0) = -0.25, moving the half-way record from
    // 2.5 to 2.25.
    return { -0.125f * (target.x - 2.0f * lastTarget.x + targetBefore.x), -0.125f * (target.y - 2.0f * lastTarget.y + targetBefore.y) };
}

Point<float> SteadyMotion::next (Point<float> target, float jumpDistance)
{
    if (! (std::isfinite (target.x) && std::isfinite (target.y)))
    {
        started = false;
        return target;
    }

    if (! started)
    {
        started = true;
        position = lastTarget = target;
        recordsLeft = 0;
        recordsSinceStep = recordsBetweenSteps = 0;
        return target;
    }

    ++recordsSinceStep;

    if (target.x != lastTarget.x || target.y != lastTarget.y)
    {
        // Negated so that a NaN distance or limit counts as a jump.
        const bool jump = ! (distance (target, position) <= jumpDistance);
        const auto bend = jump ? Point<float> {} : bendTowards (target, jumpDistance);
        halfWay = { 0.5f * (position.x + target.x) + bend.x, 0.5f * (position.y + target.y) + bend.y };
        recordsLeft = jump ? 1 : recordsPerStep;

        // Updated only after bendTowards has read the old counts; 0 after a jump keeps the next
        // step straight.
        recordsBetweenSteps = jump ? 0 : recordsSinceStep;
        recordsSinceStep = 0;
        targetBefore = lastTarget;
        lastTarget = target;
    }

    if (recordsLeft > 0)
    {
        // The last record of a glide lands on the target itself, so a source that stops stands
        // exactly where it was sent.
        position = --recordsLeft > 0 ? halfWay : lastTarget;
    }

    return position;
}
} // namespace sorvane::motion
