#pragma once

#include "engine/WFSlayout.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <complex>
#include <functional>
#include <vector>

// The sound field that an array's loudspeaker signals create in the horizontal plane, in the
// free field, every loudspeaker a point source (e^{-jkr} / 4πr), and the textbook driving
// functions and error measures the renderer is compared with. Positions are metres in the
// layout's frame (x right, y up); the speed of sound is the renderer's.
namespace sorvane::field
{
using Complex = std::complex<double>;
using Point = juce::Point<double>;

// A rectangular grid of points, row 0 at the top (largest y), column 0 at the left.
struct Grid
{
    double left = 0.0, top = 0.0, step = 0.01;
    int columns = 0, rows = 0;

    Point at (int column, int row) const { return { left + step * column, top - step * row }; }
    int size() const { return columns * rows; }
};

// Called with the rows done so far and the row count.
using ProgressCallback = std::function<void (int, int)>;

double speedOfSound();

// e^{-jkr} / (4π r): the free-field pressure of a unit point source at distance r.
Complex green (double r, double k);

// Every loudspeaker's complex amplitude at `frequency` in `signals` (one channel per
// loudspeaker, at `rate`). A file holding a tone is read over whole periods of its steady
// part (after its first quarter second); a file whose sound has died away by its last quarter
// (an impulse response) is transformed whole, which gives the transfer function.
std::vector<Complex> amplitudes (const juce::AudioBuffer<float>& signals, double rate, double frequency);

// Σ A_m G(|x - x_m|) over the loudspeakers of `layout` (entry m of `amplitudes` drives
// loudspeaker m) at every grid point.
std::vector<Complex> monochromatic (const WFSlayout& layout, const std::vector<Complex>& amplitudes, double frequency, const Grid& grid,
                                    const ProgressCallback& progress = {});

// The pressure at time `seconds` after the signals' first sample: Σ s_m(t - r_m / c) / (4π r_m),
// with the signals read between samples by linear interpolation.
std::vector<double> snapshot (const WFSlayout& layout, const juce::AudioBuffer<float>& signals, double rate, double seconds,
                              const Grid& grid, const ProgressCallback& progress = {});

// The pressure at `point` over time, one value per sample of `signals`: the snapshot's sum at
// every sample time (zero until the nearest loudspeaker's sound has arrived).
std::vector<double> pressureAt (const WFSlayout& layout, const juce::AudioBuffer<float>& signals, double rate, Point point);

// Shapes every signal with a Gaussian pulse of standard deviation `sigmaSeconds`, which turns
// an impulse into a smooth front a picture can show.
void smooth (juce::AudioBuffer<float>& signals, double rate, double sigmaSeconds);

// The textbook 2.5-dimensional driving function of a point source at `source` with the
// reference point at the origin, per loudspeaker, at `frequency`:
//   ordinary source:  sqrt(jk / 2π) · sqrt(d / (d + r)) · cos φ · e^{-jkr} / sqrt(r) · Δx,
//   focused source:   sqrt(k / 2πj) · sqrt((r + s) / s) · cos φ · e^{+jkr} / sqrt(r) · Δx,
// (the stationary-phase amplitude that is right at the origin), with r the distance from the
// source, d the loudspeaker's distance from the origin, s the focus's distance from the origin
// (at least 0.1 m), φ the angle between the loudspeaker's normal and the direction from the
// source (towards the focus for a focused source), and Δx its share of the array's length.
// Loudspeakers with cos φ ≤ 0 are off, and for a focused source also those not behind the
// focus as seen from the origin.
std::vector<Complex> textbookDriving (const WFSlayout& layout, Point source, double frequency, bool focused);

// True when `p` lies inside the array polygon and at least `inset` metres from its edges.
bool inListeningArea (const WFSlayout& layout, Point p, double inset);

// The level of `field` against `reference`, both normalised at the grid point nearest the
// origin: 20 log10(|P / P(0)| / |P_ref / P_ref(0)|), averaged in magnitude over the points
// `mask` marks. NaN when no point is marked.
double meanLevelError (const std::vector<Complex>& field, const std::vector<Complex>& reference, const std::vector<bool>& mask,
                       const Grid& grid);

// The ideal field of a point source at `source` at every grid point.
std::vector<Complex> pointSourceField (Point source, double frequency, const Grid& grid);

// The points of the listening area (`inset` from the array) where the field of a source is
// compared with the ideal one: all of them for an ordinary source; for a focused source those
// at least `inset` past the focus in the direction it radiates (towards the origin).
std::vector<bool> evaluationMask (const WFSlayout& layout, Point source, double inset, const Grid& grid);

// Where the field of `signals` gathers: the point of largest energy between 100 Hz and
// `highest` Hz (summed over frequencies 20 Hz apart), searched `radius` metres around
// `centre` on a grid `step` apart.
Point energyPeak (const WFSlayout& layout, const juce::AudioBuffer<float>& signals, double rate, Point centre, double radius, double step,
                  double highest);

// A grid over the array's bounding box with `step` spacing.
Grid gridOverArray (const WFSlayout& layout, double step);
} // namespace sorvane::field
