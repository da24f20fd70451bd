/*
 * Sums the sound of a layout's loudspeakers as point sources, either as complex pressure at one
 * frequency or as real pressure over time. Signals pass through amplitudes into monochromatic for
 * a steady field, while snapshot and pressureAt read the samples directly with travel-time delays.
 * The amplitudes may also come from textbookDriving, and the resulting field is then scored by
 * meanLevelError against pointSourceField at the points evaluationMask marks. Fields, masks and
 * references are flat vectors in row-major order with no size of their own, so those compared must
 * come from the same Grid. The functions share no mutable state; smooth alone changes its
 * argument.
 */
#include "tools/SoundField.h"

#include "engine/DrivingFunction.h"
#include "engine/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::field
{
namespace
{
constexpr double pi = 3.14159265358979323846;

Point position (const SpeakerChannel& c) { return { (double) c.x, (double) c.y }; }

double wavenumber (double frequency) { return 2.0 * pi * frequency / speedOfSound(); }

// Whether `p` lies inside the array polygon: a source there is a focused source.
bool insideArray (const WFSlayout& layout, Point p) { return geometry::insideArray (layout, { p.x, p.y }); }

// The loudspeakers the fields are summed over: the ones the file lists.
std::vector<Point> speakerPositions (const WFSlayout& layout)
{
    std::vector<Point> points;
    for (const auto& c : layout.channels)
        points.push_back (position (c));
    return points;
}

double distanceToSegment (Point p, Point a, Point b)
{
    const auto ab = b - a;
    const auto lengthSquared = ab.x * ab.x + ab.y * ab.y;
    // Projects p on the line through a and b and clamps to the segment's ends. For a (0, 0), b (2,
    // 0) and p (3, 1), t is 6 / 4, clamped to 1, so the distance is taken to b and is √2. An edge
    // of zero length uses t = 0, which avoids dividing by zero and measures to a.
    const auto t = lengthSquared > 0.0 ? juce::jlimit (0.0, 1.0, ((p - a).x * ab.x + (p - a).y * ab.y) / lengthSquared) : 0.0;
    return p.getDistanceFrom (a + ab * t);
}

// Runs `row` for every row of the grid, reporting progress.
template <typename RowFunction>
void forEachRow (const Grid& grid, const ProgressCallback& progress, RowFunction&& row)
{
    for (int r = 0; r < grid.rows; ++r)
    {
        row (r);
        // An empty callback, the default in the header, tests false; calling it would throw.
        if (progress)
            progress (r + 1, grid.rows);
    }
}
} // namespace

// The leading :: reaches the global name; without it the name would mean this function itself.
double speedOfSound() { return (double) ::speedOfSound; }

// r must be above zero. The callers here hold it to at least 1 mm, so a grid point on top of a
// source gives a large but finite value.
Complex green (double r, double k) { return std::polar (1.0 / (4.0 * pi * r), -k * r); }

std::vector<Complex> amplitudes (const juce::AudioBuffer<float>& signals, double rate, double frequency)
{
    // Integer division sets the tail's length: with fewer than four samples length / 4 is 0, the
    // tail stays empty and the signal is transformed whole.
    const auto length = signals.getNumSamples();
    const auto channels = signals.getNumChannels();

    // A tone plays on to the end; an impulse response has died away by the last quarter.
    double whole = 0.0, tail = 0.0;
    for (int m = 0; m < channels; ++m)
        for (int t = 0; t < length; ++t)
        {
            const auto e = (double) signals.getSample (m, t) * signals.getSample (m, t);
            whole += e;
            if (t >= length - length / 4)
                tail += e;
        }

    int start = 0, count = length;
    const auto period = rate / frequency;
    // The tail counts as sounding above a millionth of the total energy, which is 60 dB down. The
    // sums run over the channels together, so one decision holds for the whole file. For silence
    // the test is 0 > 0, which picks the whole transform and yields zeros.
    if (tail > 1.0e-6 * whole)
    {
        start = std::min (length, (int) std::lround (0.25 * rate));
        // Cutting to whole periods keeps the tone's mirror term from leaking into the sum. With
        // 50000 samples at 48 kHz and 1000 Hz, the period is 48 and start 12000; the remaining
        // 38000 hold 791 periods, so count is 37968. If less than one period remains, what is left
        // is used as it is.
        const auto periods = std::floor ((length - start) / period);
        count = periods >= 1.0 ? (int) std::lround (periods * period) : length - start;
    }

    std::vector<Complex> result ((size_t) channels);
    const auto w = 2.0 * pi * frequency / rate;
    // A tone of amplitude A correlates to A · count / 2 over whole periods, so 2 / count gives
    // back A. An impulse response needs no such scale: a unit impulse at sample 0 transforms to 1.
    // The lower bound of 1 keeps the divisor from being zero.
    const auto scale = tail > 1.0e-6 * whole ? 2.0 / std::max (count, 1) : 1.0;

    for (int m = 0; m < channels; ++m)
    {
        Complex sum;
        const auto* s = signals.getReadPointer (m);
        // t stays the index in the buffer, not one counted from start, so the phase refers to the
        // first sample of the signals even when the beginning is skipped.
        for (int t = start; t < start + count; ++t)
            sum += (double) s[t] * std::polar (1.0, -w * t);
        result[(size_t) m] = scale * sum;
    }

    return result;
}

std::vector<Complex> monochromatic (const WFSlayout& layout, const std::vector<Complex>& a, double frequency, const Grid& grid,
                                    const ProgressCallback& progress)
{
    const auto speakers = speakerPositions (layout);
    // The shorter list decides: loudspeakers without an amplitude, or amplitudes without a
    // loudspeaker, add nothing.
    const auto count = std::min (speakers.size(), a.size());
    const auto k = wavenumber (frequency);
    std::vector<Complex> field ((size_t) grid.size());

    forEachRow (grid, progress, [&] (int row) {
        for (int column = 0; column < grid.columns; ++column)
        {
            const auto p = grid.at (column, row);
            Complex sum;
            for (size_t m = 0; m < count; ++m)
                if (a[m] != Complex())
                    sum += a[m] * green (std::max (p.getDistanceFrom (speakers[m]), 1.0e-3), k);
            field[(size_t) (row * grid.columns + column)] = sum;
        }
    });

    return field;
}

std::vector<double> snapshot (const WFSlayout& layout, const juce::AudioBuffer<float>& signals, double rate, double seconds,
                              const Grid& grid, const ProgressCallback& progress)
{
    const auto speakers = speakerPositions (layout);
    const auto count = std::min ((int) speakers.size(), signals.getNumChannels());
    const auto length = signals.getNumSamples();
    std::vector<double> field ((size_t) grid.size());

    forEachRow (grid, progress, [&] (int row) {
        for (int column = 0; column < grid.columns; ++column)
        {
            const auto p = grid.at (column, row);
            double sum = 0.0;
            for (int m = 0; m < count; ++m)
            {
                const auto r = std::max (p.getDistanceFrom (speakers[(size_t) m]), 1.0e-3);
                // The sample position at which the sound now arriving left the loudspeaker. A
                // travel time of 10 ms at 48 kHz reads 480 samples before the requested instant.
                const auto t = (seconds - r / speedOfSound()) * rate;
                // Below zero the sound has not arrived yet. This must be tested before the cast,
                // which would turn -0.5 into 0. The upper bound keeps s[i + 1] inside the signal,
                // and with an empty signal it skips the loudspeaker.
                if (t < 0.0 || t >= length - 1)
                    continue;
                const auto i = (int) t;
                const auto f = t - i;
                const auto* s = signals.getReadPointer (m);
                // Position 480.25 reads 0.75 of sample 480 and 0.25 of sample 481.
                sum += ((1.0 - f) * s[i] + f * s[i + 1]) / (4.0 * pi * r);
            }
            field[(size_t) (row * grid.columns + column)] = sum;
        }
    });

    return field;
}

std::vector<double> pressureAt (const WFSlayout& layout, const juce::AudioBuffer<float>& signals, double rate, Point point)
{
    const auto speakers = speakerPositions (layout);
    const auto count = std::min ((int) speakers.size(), signals.getNumChannels());
    const auto length = signals.getNumSamples();
    std::vector<double> pressure ((size_t) std::max (length, 0), 0.0);

    // Loudspeaker by loudspeaker: each adds its signal, delayed by its travel time (read between
    // samples) and weakened by its distance.
    for (int m = 0; m < count; ++m)
    {
        const auto r = std::max (point.getDistanceFrom (speakers[(size_t) m]), 1.0e-3);
        const auto delay = r / speedOfSound() * rate;
        // Splits the delay into whole samples and a fraction. A delay of 10.25 gives whole 10 and
        // f 0.25, so output t takes 0.75 of s[t - 10] and 0.25 of s[t - 11].
        const auto whole = (int) delay;
        const auto f = delay - whole;
        const auto weight = 1.0 / (4.0 * pi * r);
        const auto* s = signals.getReadPointer (m);
        // Starting at whole + 1 keeps the index t - whole - 1 from going below 0. A delay longer
        // than the signal leaves the loop empty.
        for (int t = whole + 1; t < length; ++t)
            pressure[(size_t) t] += ((1.0 - f) * s[t - whole] + f * s[t - whole - 1]) * weight;
    }

    return pressure;
}

void smooth (juce::AudioBuffer<float>& signals, double rate, double sigmaSeconds)
{
    const auto sigma = sigmaSeconds * rate;
    // Written as a negation so that NaN returns here too, like zero and negative widths, with the
    // signals unchanged.
    if (! (sigma > 0.0))
        return;

    // At four standard deviations the pulse has fallen to e^-8, about 0.0003, so the cut is
    // negligible. A sigma of 10 samples gives half = 40 and 81 taps.
    const auto half = (int) std::ceil (4.0 * sigma);
    std::vector<float> kernel ((size_t) (2 * half + 1));
    double total = 0.0;
    for (int i = -half; i <= half; ++i)
        total += kernel[(size_t) (i + half)] = (float) std::exp (-0.5 * (i / sigma) * (i / sigma));
    // Brings the sum of the taps to 1, so a constant signal keeps its level away from the ends.
    for (auto& v : kernel)
        v = (float) (v / total);

    const auto length = signals.getNumSamples();
    // The result needs its own buffer: written in place, smoothed samples would enter the sums of
    // later ones.
    std::vector<float> out ((size_t) length);
    for (int m = 0; m < signals.getNumChannels(); ++m)
    {
        const auto* s = signals.getReadPointer (m);
        for (int t = 0; t < length; ++t)
        {
            double sum = 0.0;
            // Clips the kernel at the ends of the signal, where samples outside count as zero; the
            // taps that remain are not rescaled.
            for (int i = std::max (-half, -t); i <= std::min (half, length - 1 - t); ++i)
                sum += (double) kernel[(size_t) (i + half)] * s[t + i];
            out[(size_t) t] = (float) sum;
        }
        std::copy (out.begin(), out.end(), signals.getWritePointer (m));
    }
}

std::vector<Complex> textbookDriving (const WFSlayout& layout, Point source, double frequency, bool focused)
{
    const auto k = wavenumber (frequency);
    const auto n = layout.channels.size();
    std::vector<Complex> driving (n);
    const auto fromOrigin = source.getDistanceFromOrigin();
    // The unit vector from the origin to the source. For a source at the origin it stays zero,
    // which makes `behind` zero below and leaves a focused source's loudspeakers off.
    const Point outwards = fromOrigin > 0.0 ? source / fromOrigin : Point();

    for (size_t m = 0; m < n; ++m)
    {
        const auto& c = layout.channels[m];
        const auto x0 = position (c);
        const Point normal { (double) c.nx, (double) c.ny };

        // The loudspeaker's share of the array: half the gaps to its two neighbours.
        const auto previous = position (layout.channels[(m + n - 1) % n]);
        const auto next = position (layout.channels[(m + 1) % n]);
        // Gaps of 0.1 m and 0.3 m give a share of 0.2 m.
        const auto share = 0.5 * (x0.getDistanceFrom (previous) + x0.getDistanceFrom (next));

        const auto r = x0.getDistanceFrom (source);
        // A loudspeaker exactly at the source keeps amplitude zero, since the terms below divide
        // by r.
        if (! (r > 0.0))
            continue;

        if (! focused)
        {
            // Positive when the loudspeaker's normal points away from the source, along the wave's
            // travel.
            const auto cosPhi = ((x0 - source).x * normal.x + (x0 - source).y * normal.y) / r;
            if (cosPhi <= 0.0)
                continue;
            const auto d = x0.getDistanceFromOrigin();
            driving[m] = std::sqrt (Complex (0.0, k / (2.0 * pi))) * std::sqrt (d / (d + r)) * cosPhi *
                std::polar (1.0 / std::sqrt (r), -k * r) * share;
        }
        else
        {
            const auto cosPhi = ((source - x0).x * normal.x + (source - x0).y * normal.y) / r;
            // How far the loudspeaker lies past the focus, measured along the line from the
            // origin. For a focus at (0, 1) and a loudspeaker at (1.5, 3) it is 2 m; r is 2.5 m,
            // so the taper below is 0.8.
            const auto behind = (x0 - source).x * outwards.x + (x0 - source).y * outwards.y;
            if (cosPhi <= 0.0 || behind <= 0.0)
                continue;
            // Referenced to the origin: the wave from this loudspeaker runs r to the focus
            // and on to the origin, |xs| further.
            const auto beyond = std::max (fromOrigin, 0.1);
            // Tapered towards the ends of the active part of the array by the cosine between
            // the ray and the focused source's main axis, so that the cut does not radiate
            // edge waves of its own.
            const auto taper = behind / r;
            // The phase +kr cancels the -kr that green adds on the way to the focus, so the
            // contributions meet there in step.
            driving[m] = std::sqrt (Complex (0.0, -k / (2.0 * pi))) * std::sqrt ((r + beyond) / beyond) * cosPhi * taper *
                std::polar (1.0 / std::sqrt (r), k * r) * share;
        }
    }

    return driving;
}

bool inListeningArea (const WFSlayout& layout, Point p, double inset)
{
    if (! insideArray (layout, p))
        return false;

    const auto& s = layout.segments;
    for (size_t i = 0; i < s.size(); ++i)
    {
        // The remainder joins the last corner to the first, closing the polygon.
        const auto& next = s[(i + 1) % s.size()];
        if (distanceToSegment (p, { s[i].x, s[i].y }, { next.x, next.y }) < inset)
            return false;
    }
    return true;
}

std::vector<Complex> pointSourceField (Point source, double frequency, const Grid& grid)
{
    const auto k = wavenumber (frequency);
    std::vector<Complex> field ((size_t) grid.size());
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            field[(size_t) (row * grid.columns + column)] = green (std::max (grid.at (column, row).getDistanceFrom (source), 1.0e-3), k);
    return field;
}

std::vector<bool> evaluationMask (const WFSlayout& layout, Point source, double inset, const Grid& grid)
{
    const auto focused = insideArray (layout, source);
    const auto fromOrigin = source.getDistanceFromOrigin();
    // Zero for a source at the origin; if that source counts as focused, a positive inset then
    // leaves no point marked.
    const Point outwards = fromOrigin > 0.0 ? source / fromOrigin : Point();

    std::vector<bool> mask ((size_t) grid.size());
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
        {
            const auto p = grid.at (column, row);
            auto use = inListeningArea (layout, p, inset);
            // With the focus at (0, 1) and an inset of 0.5, this keeps points with y up to 0.5.
            if (focused)
                use = use && ((source - p).x * outwards.x + (source - p).y * outwards.y) >= inset;
            mask[(size_t) (row * grid.columns + column)] = use;
        }
    return mask;
}

double meanLevelError (const std::vector<Complex>& field, const std::vector<Complex>& reference, const std::vector<bool>& mask,
                       const Grid& grid)
{
    // The grid point nearest the origin.
    const auto column = juce::jlimit (0, grid.columns - 1, (int) std::lround (-grid.left / grid.step));
    // A grid whose top is 1.5 with step 0.1 has the origin in row 15. If the origin lies outside
    // the grid, the clamp takes the nearest edge.
    const auto row = juce::jlimit (0, grid.rows - 1, (int) std::lround (grid.top / grid.step));
    const auto centre = (size_t) (row * grid.columns + column);
    // Dividing by these removes any overall gain, so only the shape of the level is compared. A
    // point at twice its centre level, where the reference equals its own, counts 6.02 dB.
    const auto norm = std::abs (field[centre]), referenceNorm = std::abs (reference[centre]);

    double sum = 0.0;
    int count = 0;
    for (size_t i = 0; i < field.size(); ++i)
        if (mask[i])
        {
            sum += std::abs (20.0 * std::log10 ((std::abs (field[i]) / norm) / (std::abs (reference[i]) / referenceNorm)));
            ++count;
        }

    return count > 0 ? sum / count : std::numeric_limits<double>::quiet_NaN();
}

Point energyPeak (const WFSlayout& layout, const juce::AudioBuffer<float>& signals, double rate, Point centre, double radius, double step,
                  double highest)
{
    Grid near;
    near.step = step;
    // An odd count puts `centre` on the grid when radius is a multiple of step: radius 0.5 and
    // step 0.1 give 11 points a side.
    near.columns = near.rows = 2 * (int) std::lround (radius / step) + 1;
    near.left = centre.x - radius;
    near.top = centre.y + radius;

    std::vector<double> energy ((size_t) near.size());
    for (double f = 100.0; f <= highest; f += 20.0)
    {
        const auto field = monochromatic (layout, amplitudes (signals, rate, f), f, near);
        for (size_t i = 0; i < field.size(); ++i)
            energy[i] += std::norm (field[i]);
    }

    // On a tie the first index wins. Silence, or a highest below 100, leaves the energies at zero
    // and returns the top left corner.
    const auto peak = (int) (std::max_element (energy.begin(), energy.end()) - energy.begin());
    // Undoes the row-major index: 25 with 11 columns is column 3, row 2.
    return near.at (peak % near.columns, peak / near.columns);
}

Grid gridOverArray (const WFSlayout& layout, double step)
{
    double left = 1.0e9, right = -1.0e9, bottom = 1.0e9, top = -1.0e9;
    for (const auto& c : layout.channels)
    {
        left = std::min (left, (double) c.x);
        right = std::max (right, (double) c.x);
        bottom = std::min (bottom, (double) c.y);
        top = std::max (top, (double) c.y);
    }

    Grid grid;
    grid.step = step;
    // Aligned on the step, so that the origin is a grid point.
    grid.left = std::floor (left / step) * step;
    grid.top = std::ceil (top / step) * step;
    // Both ends count, hence the + 1, and rounding absorbs floating-point error. Loudspeakers from
    // x = -1.23 to 1.27 at step 0.1 span -1.3 to 1.3, which is 27 columns.
    grid.columns = (int) std::lround ((std::ceil (right / step) * step - grid.left) / step) + 1;
    grid.rows = (int) std::lround ((grid.top - std::floor (bottom / step) * step) / step) + 1;
    return grid;
}
} // namespace sorvane::field
