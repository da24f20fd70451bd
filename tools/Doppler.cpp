#include "tools/Doppler.h"

#include "engine/Motion.h"
#include "tools/SoundField.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace sorvane::field
{
namespace
{
using sorvane::motion::twoPi;

// The time the sound reaching `listener` at `t` left a real source on the path delayed by
// `lag`: u = t - |listener - path(u - lag)| / c, by fixed-point steps (each shrinks the error
// by the source's speed over the speed of sound).
double emissionTime (double t, Point listener, const Path& path, double lag)
{
    auto u = t - listener.getDistanceFrom (path (t - lag)) / speedOfSound();
    for (int step = 0; step < 4; ++step)
        u = t - listener.getDistanceFrom (path (u - lag)) / speedOfSound();
    return u;
}

// The pressure's phase (radians, unwrapped) at every sample of [first, first + count): the
// tone shifted to 0 Hz, its image at twice the tone removed by two moving averages one tone
// period long, and the carrier added back.
std::vector<double> measuredPhase (const std::vector<double>& pressure, double rate, double tone, int first, int count)
{
    const auto period = std::max (1, (int) std::lround (rate / tone));
    const auto margin = period;
    const auto begin = std::max (0, first - margin);
    const auto end = std::min ((int) pressure.size(), first + count + margin);

    std::vector<std::complex<double>> shifted ((size_t) (end - begin));
    for (int t = begin; t < end; ++t)
        shifted[(size_t) (t - begin)] = pressure[(size_t) t] * std::polar (1.0, -twoPi * tone * t / rate);

    auto average = [period] (const std::vector<std::complex<double>>& in) {
        std::vector<std::complex<double>> out (in.size());
        std::complex<double> sum = 0.0;
        for (size_t t = 0; t < in.size(); ++t)
        {
            sum += in[t];
            if (t >= (size_t) period)
                sum -= in[t - (size_t) period];
            out[t] = sum / (double) period;
        }
        return out;
    };
    const auto baseband = average (average (shifted));

    // Two averages of one period delay the baseband by one period in all.
    std::vector<double> phase ((size_t) count);
    double previous = 0.0, unwrapped = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const auto t = first + i;
        const auto k = (size_t) std::clamp (t + period - 1 - begin, 0, (int) baseband.size() - 1);
        const auto wrapped = std::arg (baseband[k]);
        auto step = wrapped - previous;
        step -= twoPi * std::round (step / twoPi);
        unwrapped = i == 0 ? wrapped : unwrapped + step;
        previous = wrapped;
        phase[(size_t) i] = unwrapped + twoPi * tone * t / rate;
    }
    return phase;
}
} // namespace

DopplerAnalysis analyseDoppler (const std::vector<double>& pressure, double rate, Point listener, const Path& path, const DopplerOptions& o)
{
    DopplerAnalysis result;
    const auto first = (int) std::lround (o.start * rate);
    const auto count = std::min ((int) std::lround (o.duration * rate), (int) pressure.size() - first);
    if (first < 0 || count <= (int) (o.window * rate))
        return result;

    // The measured frequency over each window, from the pressure's phase.
    const auto phase = measuredPhase (pressure, rate, o.tone, first, count);
    const auto windowSamples = (int) std::lround (o.window * rate);
    const auto hopSamples = std::max (1, (int) std::lround (o.hop * rate));
    std::vector<int> starts;
    for (int i = 0; i + windowSamples < count; i += hopSamples)
    {
        starts.push_back (i);
        result.times.push_back ((first + i + 0.5 * windowSamples) / rate);
        result.measured.push_back ((phase[(size_t) (i + windowSamples)] - phase[(size_t) i]) / (twoPi * o.window));
    }

    // The real source's frequency over the same windows, for a given lag.
    auto expectedFor = [&] (double lag, std::vector<double>& expected) {
        expected.resize (starts.size());
        for (size_t w = 0; w < starts.size(); ++w)
        {
            const auto t0 = (first + starts[w]) / rate;
            const auto t1 = t0 + o.window;
            expected[w] = o.tone * (emissionTime (t1, listener, path, lag) - emissionTime (t0, listener, path, lag)) / o.window;
        }
    };
    auto meanError = [&] (const std::vector<double>& expected) {
        double sum = 0.0;
        for (size_t w = 0; w < expected.size(); ++w)
            sum += std::abs (result.measured[w] - expected[w]);
        return sum / (double) expected.size();
    };

    // The lag: the best of a coarse search, refined around it.
    std::vector<double> expected;
    auto bestError = std::numeric_limits<double>::infinity();
    auto search = [&] (double from, double to, double step) {
        for (auto lag = std::max (0.0, from); lag <= to; lag += step)
        {
            expectedFor (lag, expected);
            const auto error = meanError (expected);
            if (error < bestError)
            {
                bestError = error;
                result.lag = lag;
            }
        }
    };
    search (0.0, o.longestLag, 0.005);
    search (result.lag - 0.005, result.lag + 0.005, 0.00025);

    expectedFor (result.lag, result.expected);
    result.meanError = meanError (result.expected);
    double shift = 0.0;
    for (auto f : result.expected)
        shift += std::abs (f - o.tone);
    result.meanShift = shift / (double) result.expected.size();

    // The speed: the real source on the path at a speed s times its own, u -> path (s u), whose
    // phase the pressure follows most coherently over the span (the magnitude of the pressure
    // demodulated by it, summed). A constant lag only turns that sum; a wrong speed makes the
    // phase wander off and the sum shrink. Every fourth sample is enough for a 500 Hz tone.
    if (o.speedSearch > 0.0)
    {
        auto coherence = [&] (double s) {
            const Path scaled = [&path, s] (double u) { return path (s * u); };
            std::complex<double> sum = 0.0;
            for (int i = 0; i < count; i += 4)
            {
                const auto t = (first + i) / rate;
                const auto hann = 0.5 - 0.5 * std::cos (twoPi * (i + 0.5) / count);
                sum += hann * pressure[(size_t) (first + i)] *
                    std::polar (1.0, -twoPi * o.tone * emissionTime (t, listener, scaled, result.lag));
            }
            return std::abs (sum);
        };
        auto best = -1.0;
        auto searchSpeed = [&] (double from, double to, double step) {
            for (auto s = from; s <= to + 0.5 * step; s += step)
                if (const auto c = coherence (s); c > best)
                {
                    best = c;
                    result.speed = s;
                }
        };
        searchSpeed (1.0 - o.speedSearch, 1.0 + o.speedSearch, o.speedSearch / 20.0);
        const auto coarse = o.speedSearch / 20.0;
        searchSpeed (result.speed - coarse, result.speed + coarse, coarse / 20.0);
    }

    // The spectrum of the pressure demodulated by the real source's phase: the tone at 0 Hz,
    // spread by nothing but the slow change of its level; whatever the rendering adds lies
    // around it.
    std::vector<std::complex<double>> demodulated ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        const auto t = (first + i) / rate;
        const auto hann = 0.5 - 0.5 * std::cos (twoPi * (i + 0.5) / count);
        const auto realPhase = twoPi * o.tone * emissionTime (t, listener, path, result.lag);
        demodulated[(size_t) i] = hann * pressure[(size_t) (first + i)] * std::polar (1.0, -realPhase);
    }

    double toneEnergy = 0.0, spuriousEnergy = 0.0;
    const auto resolution = rate / count; // the bin spacing
    for (auto f = -o.spuriousBand; f <= o.spuriousBand; f += resolution)
    {
        const auto turn = std::polar (1.0, -twoPi * f / rate);
        std::complex<double> rotor = 1.0, sum = 0.0;
        for (int i = 0; i < count; ++i)
        {
            sum += demodulated[(size_t) i] * rotor;
            rotor *= turn;
            if ((i & 1023) == 1023)
                rotor /= std::abs (rotor); // keeps the rotor on the unit circle
        }
        (std::abs (f) < o.toneBand ? toneEnergy : spuriousEnergy) += std::norm (sum);
    }
    result.spuriousDb = 10.0 * std::log10 (spuriousEnergy / toneEnergy);
    return result;
}
} // namespace sorvane::field
