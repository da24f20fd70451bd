/*
 * Moves a simulated source about at random, block by block, and writes its position and gain into
 * a target. Each advance() first draws a new phase if the last has run out, then moves the source,
 * glides its gain and notes which side of the array it has reached. All draws come from one seeded
 * generator, so adding or reordering a draw changes the whole path.
 */
#include "tests/support/Automation.h"

#include "tests/support/RendererHarness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::test
{
Automation::Automation (std::uint32_t seed)
    : rng (seed)
{
    x = uniform (-5.0f, 5.0f);
    y = uniform (-5.0f, 5.0f);
    gain = uniform (0.1f, 1.0f);
}

void Automation::advance (int n, SourceTarget& target)
{
    if (samplesLeft <= 0)
        nextPhase();

    if (moving)
    {
        const float dx = destX - x, dy = destY - y;
        const float dist = std::hypot (dx, dy);
        const float step = speed * (float) n / fs48k;

        // This branch also takes a distance of zero, which would divide by zero below.
        if (dist <= step)
        {
            x = destX;
            y = destY;
            samplesLeft = 0; // arrived
        }
        else
        {
            x += dx / dist * step;
            y += dy / dist * step;
        }

        // The exponent is in seconds, so block size does not alter the glide: a factor of 0.25
        // takes 0.8 to 0.4 in half a second.
        if (gainDrift != 0.0f)
            gain = std::clamp (gain * std::pow (gainDrift, (float) n / fs48k), 0.0f, 1.0f);
    }

    samplesLeft -= n;
    setTarget (target, x, y, gain);
    insideVisited |= std::max (std::abs (x), std::abs (y)) < 1.5f;
    outsideVisited |= std::max (std::abs (x), std::abs (y)) > 2.5f;
}

void Automation::nextPhase()
{
    moving = uniform (0.0f, 1.0f) < 0.6f;
    samplesLeft = (int) uniform (0.05f * fs48k, 1.0f * fs48k);
    gainDrift = 0.0f;

    if (moving)
    {
        nextInside = ! nextInside;
        const float extent = nextInside ? 1.9f : 5.0f;
        // An outside destination is redrawn until one coordinate is at least 2.3 from the centre;
        // an inside one is drawn once.
        do
        {
            destX = uniform (-extent, extent);
            destY = uniform (-extent, extent);
        } while (! nextInside && std::max (std::abs (destX), std::abs (destY)) < 2.3f);
        speed = uniform (0.3f, 6.0f);
        samplesLeft = std::numeric_limits<int>::max(); // until arrival
        if (uniform (0.0f, 1.0f) < 0.3f)
            gainDrift = uniform (0.25f, 4.0f); // a gain glide (factor per second)
    }

    const float r = uniform (0.0f, 1.0f);
    if (r < 0.15f)
        gain = uniform (0.05f, 1.0f); // a jump
    else if (r < 0.3f)
        gain *= uniform (0.995f, 1.005f); // within the 1 % that keeps Hold
    else if (r < 0.35f)
        gain = 0.0f; // muted
    else if (r < 0.4f && gain == 0.0f)
        gain = 0.5f;
}
} // namespace sorvane::test
