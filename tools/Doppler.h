#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

// How a moving tone sounds at one listening point, against a real point source on the same
// path: the pressure there is demodulated by the Doppler phase of that source, which leaves
// only what the rendering adds (a vibrato, a warble at the rate of its machinery), and its
// frequency is followed over short windows.
namespace sorvane::field
{
using Point = juce::Point<double>;

// A source's path: its position in metres at a time in seconds on the clock of the signals.
using Path = std::function<Point (double seconds)>;

struct DopplerOptions
{
    double tone = 500.0;         // Hz, the frequency the source plays
    double start = 0.0;          // s, the first moment analysed
    double duration = 1.0;       // s
    double window = 0.05;        // s, over which an instantaneous frequency is measured
    double hop = 0.01;           // s, between the windows
    double longestLag = 0.4;     // s, the longest the rendering may trail its path
    double toneBand = 20.0;      // Hz: the tone is what lies closer than this to it ...
    double spuriousBand = 400.0; // ... and what lies from there to this far away is spurious
    // When more than 0, the speed at which the rendering moves along the path is fitted too,
    // within this fraction either way of the path's own (0.02: from 0.98 to 1.02 times it).
    double speedSearch = 0.0;
};

struct DopplerAnalysis
{
    double lag = 0.0;        // s: how far the rendering trails the path (the best fit)
    double spuriousDb = 0.0; // energy of the spurious band against the tone's, in dB
    double meanShift = 0.0;  // Hz: the real source's Doppler shift, mean magnitude over the windows
    double meanError = 0.0;  // Hz: mean magnitude of measured minus real frequency over the windows
    // The speed along the path that the rendering fits best, over the path's own (1 when not
    // fitted): the one whose real source's phase, followed over the whole span, the pressure
    // keeps to most closely. A source that moves 0.1 % too fast drifts 0.1 % of its way ahead.
    double speed = 1.0;

    // Per window, at its centre (s): the measured and the real source's frequency (Hz).
    std::vector<double> times, measured, expected;
};

// Analyses `pressure` (sampled at `rate`) at `listener` for a source playing a sine on `path`.
// The real source is the path delayed by the lag that best fits the measured frequencies
// (found to a quarter of a millisecond up to `longestLag`): the rendering's latency is no
// error of its motion. The spurious energy is measured over the whole analysed span, through
// a Hann window, after demodulation by the real source's phase.
DopplerAnalysis analyseDoppler (const std::vector<double>& pressure, double rate, Point listener, const Path& path,
                                const DopplerOptions& options);
} // namespace sorvane::field
