// The source motion: base position, a linear drift that wraps around the square area, and a
// circle around the drifting point. Advanced once per parameter period on the message thread.

#include "PluginProcessor.h"

#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;

bool isOn (const juce::RangedAudioParameter& p) { return p.getValue() >= 0.5f; }
double plain (const juce::RangedAudioParameter& p) { return (double) p.convertFrom0to1 (p.getValue()); }

// A speed knob's value v in 0 .. 100 gives a signed speed: 0 at 50, +-1 next to it, +-top at
// the ends, exponential in between so that slow motion stays finely adjustable.
double exponentialSpeed (double value, double top)
{
    const auto s = value * 0.01 - 0.5;
    if (s == 0.0)
        return 0.0;
    return (s > 0.0 ? 1.0 : -1.0) * std::pow (top, 2.0 * std::abs (s));
}

// A drift offset whose drifted base position left 0 .. 100 re-enters on the opposite side.
double wrapOffset (double base, double offset)
{
    const auto drifted = base + 100.0 * offset;
    if (drifted < 0.0)
        return (drifted - base) * 0.01 + 1.0;
    if (drifted > 100.0)
        return (drifted - base) * 0.01 - 1.0;
    return offset;
}
} // namespace

void MarivoAudioProcessor::timerCallback()
{
    const double period = parameters.parameterPeriod / effectiveSampleRate();
    const double width = parameters.positionScale;
    // An area of no width (the empty model of a file that could not be used) holds every
    // source at the centre instead of dividing by zero.
    const double perWidth = width > 0.0 ? 1.0 / width : 0.0;

    for (auto& c : parameters.sourceControls)
    {
        const auto omega = exponentialSpeed (plain (*c.AngSpeed), twoPi);
        auto angle = (double) c.angle + omega * period;
        if (angle > twoPi)
            angle -= twoPi;
        else if (angle < -twoPi)
            angle += twoPi;
        c.angle = (float) angle;

        double circleX = 0.0, circleY = 0.0;
        if (omega != 0.0)
        {
            // 0.1 m at radius 0, half the area's width at 100.
            const auto rho = 0.1 + plain (*c.Radius) * 0.01 * (width * 0.5 - 0.1);
            circleX = rho * std::cos (c.angle);
            circleY = rho * std::sin (c.angle);
        }

        const auto topSpeed = plain (*c.MaxSpeed) * 0.01 * 36.0;
        const auto vx = exponentialSpeed (plain (*c.XSpeed), topSpeed);
        const auto vy = exponentialSpeed (plain (*c.YSpeed), topSpeed);

        const auto baseX = plain (*c.XPos);
        const auto baseY = plain (*c.YPos);
        c.offsetX = (float) wrapOffset (baseX, (double) c.offsetX + vx * period * perWidth);
        c.offsetY = (float) wrapOffset (baseY, (double) c.offsetY + vy * period * perWidth);

        c.currentX = (float) ((circleX * perWidth + (double) c.offsetX) * 100.0 + baseX);
        c.currentY = (float) ((circleY * perWidth + (double) c.offsetY) * 100.0 + baseY);
    }

    bool anySolo = false;
    for (const auto& c : parameters.sourceControls)
        anySolo = anySolo || isOn (*c.Solo);

    for (size_t i = 0; i < sourceTargets.size(); ++i)
    {
        const auto& c = parameters.sourceControls[i];
        auto& target = sourceTargets[i];

        target.x.store ((float) (((double) c.currentX - 50.0) * 0.01 * width), std::memory_order_relaxed);
        target.y.store ((float) (((double) c.currentY - 50.0) * 0.01 * width), std::memory_order_relaxed);

        const auto gainDb = plain (*c.Gain);
        auto gain = gainDb > -72.0 ? std::pow (10.0, gainDb * 0.05) : 0.0;
        if (isOn (*c.Mute) || (anySolo && ! isOn (*c.Solo)))
            gain = 0.0;
        target.gain.store ((float) gain, std::memory_order_relaxed);
    }

    changeCode = WfsChangeBroadcaster::sourcesMoved;
    sendChangeMessage();
}
