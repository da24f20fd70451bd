#include "engine/MixKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The mixing loops exist twice, for the baseline instruction set and for AVX2 with FMA, and the
// processor picks one. Both must add the same signal: equal up to the rounding a fused
// multiply-add saves, on every count the renderer hands them, the vector width's edges included.

namespace
{
namespace mix = sorvane::mix;

constexpr int counts[] = { 0, 1, 7, 8, 9, 1023 };
constexpr int guard = 16; // samples past `count` that no loop may write
constexpr float untouched = 1234.5f;

enum class Loop
{
    constant,
    ramped,
    interpolated
};

constexpr Loop loops[] = { Loop::constant, Loop::ramped, Loop::interpolated };

const char* nameOf (Loop loop)
{
    switch (loop)
    {
        case Loop::constant:
            return "constant";
        case Loop::ramped:
            return "ramped";
        case Loop::interpolated:
            return "interpolated";
    }
    return "?";
}

struct Lines
{
    std::vector<float> eq, low, out;
};

// Signals in -1 .. 1, an output that already holds a mix, and a guard past the end.
Lines linesFor (int count, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    Lines lines;
    for (int t = 0; t < count + 1; ++t)
    {
        lines.eq.push_back (signal (random));
        lines.low.push_back (signal (random));
    }
    for (int t = 0; t < count; ++t)
        lines.out.push_back (signal (random));
    lines.out.resize ((size_t) (count + guard), untouched);
    return lines;
}

// Gains ramping across the whole block, and a delay gliding by a fraction of a sample.
std::vector<float> mixed (const mix::Kernels& kernels, Loop loop, int count)
{
    auto lines = linesFor (count, (unsigned) count + 1u);
    const auto n = (float) std::max (count, 1);
    switch (loop)
    {
        case Loop::constant:
            kernels.constant (lines.out.data(), lines.eq.data(), lines.low.data(), count, 0.7f, -0.3f);
            break;
        case Loop::ramped:
            kernels.ramped (lines.out.data(), lines.eq.data(), lines.low.data(), count, 0.9f, -0.8f / n, 0.1f, 0.5f / n);
            break;
        case Loop::interpolated:
            kernels.interpolated (lines.out.data(), lines.eq.data(), lines.low.data(), count, 0.25f, 0.5f / n, 0.9f, -0.8f / n, 0.1f,
                                  0.5f / n);
            break;
    }
    return lines.out;
}

// What each loop adds, in double precision.
std::vector<double> expected (Loop loop, int count)
{
    const auto lines = linesFor (count, (unsigned) count + 1u);
    const auto n = (double) (float) std::max (count, 1);
    std::vector<double> out (lines.out.begin(), lines.out.end());
    for (int t = 0; t < count; ++t)
    {
        const auto e = (double) lines.eq[(size_t) t], l = (double) lines.low[(size_t) t];
        const auto e1 = (double) lines.eq[(size_t) t + 1], l1 = (double) lines.low[(size_t) t + 1];
        const auto g = 0.9 - t * (0.8 / n), h = 0.1 + t * (0.5 / n), phi = 0.25 + t * (0.5 / n);
        switch (loop)
        {
            case Loop::constant:
                out[(size_t) t] += e * 0.7 + l * -0.3;
                break;
            case Loop::ramped:
                out[(size_t) t] += e * g + l * h;
                break;
            case Loop::interpolated:
                out[(size_t) t] += (e * phi + e1 * (1.0 - phi)) * g + (l * phi + l1 * (1.0 - phi)) * h;
                break;
        }
    }
    return out;
}

// The values are of order 1, each a handful of products: a few float roundings apart at most.
constexpr double tolerance = 1.0e-5;
} // namespace

TEST (MixKernels, TheBaselineLoopsAddWhatTheirFormulaSays)
{
    for (const auto loop : loops)
        for (const auto count : counts)
        {
            SCOPED_TRACE (std::string (nameOf (loop)) + ", count " + std::to_string (count));
            const auto got = mixed (mix::baselineKernels(), loop, count);
            const auto want = expected (loop, count);
            ASSERT_EQ (got.size(), want.size());
            for (size_t t = 0; t < got.size(); ++t)
                ASSERT_NEAR (got[t], want[t], tolerance) << "sample " << t;
        }
}

TEST (MixKernels, TheAvx2LoopsAgreeWithTheBaselineOnes)
{
    const auto* avx2 = mix::avx2Kernels();
    if (avx2 == nullptr)
        GTEST_SKIP() << "this processor (or build) has no AVX2 with FMA";

    for (const auto loop : loops)
        for (const auto count : counts)
        {
            SCOPED_TRACE (std::string (nameOf (loop)) + ", count " + std::to_string (count));
            const auto vector = mixed (*avx2, loop, count);
            const auto plain = mixed (mix::baselineKernels(), loop, count);
            ASSERT_EQ (vector.size(), plain.size());
            for (size_t t = 0; t < vector.size(); ++t)
                ASSERT_NEAR (vector[t], plain[t], tolerance) << "sample " << t;
            for (size_t t = (size_t) count; t < vector.size(); ++t)
                ASSERT_EQ (vector[t], untouched) << "sample " << t << " lies past the count";
        }
}

TEST (MixKernels, TheAvx2InterpolatingLoopFusesEveryLaneAsTheVectorisedLoopDid)
{
    // The AVX2 interpolating loop ends on a partial vector instead of a scalar remainder. Each of
    // its samples, remainder included, must be the same bits as the compiled loop it replaced:
    // φ = fma (t, dφ, φ0), e = fma (eq[t], φ, eq[t + 1] (1 − φ)), the same for the low copy,
    // g and h each one fma, and out += fma (e, g, l h).
    const auto* avx2 = mix::avx2Kernels();
    if (avx2 == nullptr)
        GTEST_SKIP() << "this processor (or build) has no AVX2 with FMA";

    for (int count = 0; count <= 41; ++count)
    {
        SCOPED_TRACE ("count " + std::to_string (count));
        const auto got = mixed (*avx2, Loop::interpolated, count);
        auto want = linesFor (count, (unsigned) count + 1u);
        const auto n = (float) std::max (count, 1);
        const float phi0 = 0.25f, dphi = 0.5f / n, g0 = 0.9f, dg = -0.8f / n, h0 = 0.1f, dh = 0.5f / n;

        for (int t = 0; t < count; ++t)
        {
            const auto tf = (float) t;
            const auto phi = std::fma (tf, dphi, phi0);
            const auto rest = 1.0f - phi;
            const auto e = std::fma (want.eq[(size_t) t], phi, want.eq[(size_t) t + 1] * rest);
            const auto l = std::fma (want.low[(size_t) t], phi, want.low[(size_t) t + 1] * rest);
            const auto lowPart = l * std::fma (tf, dh, h0);
            want.out[(size_t) t] = std::fma (e, std::fma (tf, dg, g0), lowPart) + want.out[(size_t) t];
        }

        ASSERT_EQ (got.size(), want.out.size());
        for (size_t t = 0; t < got.size(); ++t)
            ASSERT_EQ (got[t], want.out[t]) << "sample " << t;
    }
}

namespace
{
// The walk a gliding output made before the loops took it over, one call of the interpolating
// loop per run: the glide loop must add exactly the same bits.
void glideByRuns (const mix::Kernels& kernels, const mix::Glide& g, float* out, const float* eq, const float* low)
{
    const auto mask = g.lineLength - 1;
    const auto d0 = g.delay, dps = g.delayPerSample;

    for (int t = 0; t < g.count;)
    {
        const auto whole = std::floor (d0 + (float) t * dps);
        auto end = g.count;
        if (dps > 0.0f)
            end = std::min (g.count, (int) std::ceil ((whole + 1.0f - d0) / dps));
        else if (dps < 0.0f)
            end = std::min (g.count, (int) std::floor ((whole - d0) / dps) + 1);
        end = std::max (end, t + 1);

        const auto phi0 = d0 + (float) t * dps - whole;
        auto p = (int) (((std::uint32_t) (g.writePosition + t) - (std::uint32_t) ((std::int64_t) whole + 1)) & (std::uint32_t) mask);

        for (int done = 0; done < end - t;)
        {
            const auto run = std::min (end - t - done, g.lineLength - p);
            const auto tf = (float) (t + done);
            kernels.interpolated (out + t + done, eq + p, low + p, run, phi0 + (float) done * dps, dps, g.gainEq + tf * g.gainEqPerSample,
                                  g.gainEqPerSample, g.gainLow + tf * g.gainLowPerSample, g.gainLowPerSample);
            done += run;
            p = 0;
        }
        t = end;
    }
}
} // namespace

TEST (MixKernels, TheGlideLoopAddsWhatOneInterpolatingCallPerRunAdded)
{
    struct Case
    {
        const char* what;
        int writePosition, count;
        float delay, delayPerSample;
    };

    // Lines of 256 samples (plus the duplicate): reads that wrap round their end, delays rising
    // and falling across several whole samples, one standing still, one barely moving.
    const Case cases[] = {
        { "rising", 100, 200, 40.3f, 0.0117f },
        { "falling", 100, 200, 40.3f, -0.0117f },
        { "wrapping", 10, 300, 30.9f, 0.02f },
        { "fast", 200, 77, 5.5f, 0.9f },
        { "standing", 0, 64, 12.25f, 0.0f },
        { "barely", 255, 511, 100.5f, 1.0e-7f },
        { "falling to a whole", 3, 128, 20.0f, -0.125f },
        { "one sample", 7, 1, 3.75f, 0.5f },
    };

    constexpr int lineLength = 256;
    std::mt19937 random (17);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    std::vector<float> eq (lineLength + 1), low (lineLength + 1);
    for (int t = 0; t < lineLength; ++t)
    {
        eq[(size_t) t] = signal (random);
        low[(size_t) t] = signal (random);
    }
    eq[lineLength] = eq[0];
    low[lineLength] = low[0];

    std::vector<const mix::Kernels*> variants { &mix::baselineKernels() };
    if (mix::avx2Kernels() != nullptr)
        variants.push_back (mix::avx2Kernels());

    for (const auto* kernels : variants)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (kernels->name) + ", " + c.what);
            mix::Glide g;
            g.lineLength = lineLength;
            g.writePosition = c.writePosition;
            g.count = c.count;
            g.delay = c.delay;
            g.delayPerSample = c.delayPerSample;
            g.gainEq = 0.3f;
            g.gainEqPerSample = 0.2f / (float) c.count;
            g.gainLow = 0.05f;
            g.gainLowPerSample = -0.01f / (float) c.count;

            std::vector<float> got ((size_t) c.count + guard, untouched), want = got;
            for (int t = 0; t < c.count; ++t)
                got[(size_t) t] = want[(size_t) t] = signal (random);

            kernels->glide (g, got.data(), eq.data(), low.data());
            glideByRuns (*kernels, g, want.data(), eq.data(), low.data());

            for (size_t t = 0; t < got.size(); ++t)
                ASSERT_EQ (got[t], want[t]) << "sample " << t;
        }
}
