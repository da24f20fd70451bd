#include "engine/MixKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
