#pragma once

// Steady motion: where a moving source's next parameter record is computed.
//
// The motion advances a source's target once per parameter period, but the renderer plays a
// record per half period. Taking the target as it stands for every record would move the
// delays by a whole step in one ramp and hold them in the next: the slope of every delay would
// jump between twice the true rate and zero some twenty times a second, a vibrato as deep as
// the Doppler shift. Instead each step of the target is spread over the two records until the
// next step is due, so the delays and gains of a moving source change at a steady rate. The
// record half way bends with the path (on the parabola through the last three targets, when
// they came at the motion's pace), so that a source on a circle is not rendered on the
// circle's chords, whose corners would warble at the rate of the steps.
//
// A target that stands still is passed on unchanged, so a static source renders exactly as it
// would without this; a step reaches its end one record (half a period) later than it would
// if taken at once. Framework-free and allocation-free: it runs on the audio thread, once per
// record.

#include "engine/Point.h"

namespace sorvane::motion
{
class SteadyMotion
{
public:
    // The records one step of the target is spread over: the motion steps once per parameter
    // period, and a record lasts half of one.
    static constexpr int recordsPerStep = 2;

    // The position for the next record, given the target as it stands now. A new target (one
    // that differs from the last seen) starts a glide from the position of the last record: the
    // next record half way to it, the one after on it. A target farther than `jumpDistance`
    // metres from there is no motion but a jump (the drift's wrap round the area, a new
    // position from the host): it is taken at once, as it would be without the glide, rather
    // than swept across the room. A target that is not finite is passed on as it is (the
    // driving function silences it) and the glide starts afresh.
    Point<float> next (Point<float> target, float jumpDistance); // metres

    // Forgets the glide: the next target is taken as it is.
    void reset() { started = false; }

private:
    // How far the half-way record lies off the straight line to `target`: minus an eighth of
    // the second difference of the last three targets, or nothing unless they came one step
    // per period with no jump between them.
    Point<float> bendTowards (Point<float> target, float jumpDistance) const;

    bool started = false;
    Point<float> position;       // of the last record
    Point<float> lastTarget;     // the target last seen
    Point<float> targetBefore;   // the one seen before it
    int recordsLeft = 0;         // of the current glide
    int recordsSinceStep = 0;    // records computed since the last target was first seen
    int recordsBetweenSteps = 0; // between the targets before, or 0 when there was a jump
    Point<float> halfWay;        // the current glide's first record
};
} // namespace sorvane::motion
