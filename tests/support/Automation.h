#pragma once

#include "engine/Source.h"

#include <cstdint>
#include <random>

namespace sorvane::test
{
// Random automation for the long render: each source alternates between standing still
// and travelling to a destination that lies alternately inside and outside the array (so it
// crosses the array again and again), at speeds up to 6 m/s; at phase changes the gain
// sometimes jumps, sometimes changes by under 1 %, sometimes goes to 0 (muted). The array is
// the 4 m square of SquareLayout.h.
class Automation
{
public:
    explicit Automation (std::uint32_t seed);

    // Advances by n samples and stores the result in the target.
    void advance (int n, SourceTarget& target);

    float x, y, gain;
    bool insideVisited = false, outsideVisited = false;

private:
    float uniform (float a, float b) { return std::uniform_real_distribution<float> (a, b) (rng); }

    void nextPhase();

    std::mt19937 rng;
    bool moving = false;
    bool nextInside = false;
    int samplesLeft = 0;
    float destX = 0, destY = 0, speed = 1;
    float gainDrift = 0.0f;
};
} // namespace sorvane::test
