#include "engine/MixKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
# include <immintrin.h>
#endif

// Plain loops the compiler vectorises. Each is compiled twice, for the baseline instruction set
// and for AVX2 with FMA, and the variant the processor supports is chosen once when the library
// is loaded: the build needs no -march, so the binary runs on any x86-64 machine.

namespace sorvane::mix
{
namespace
{
#define SORVANE_KERNEL inline __attribute__ ((always_inline))

SORVANE_KERNEL void constantBody (float* __restrict out, const float* __restrict eq, const float* __restrict low, int count, float g,
                                  float h)
{
    for (int t = 0; t < count; ++t)
        out[t] += eq[t] * g + low[t] * h;
}

SORVANE_KERNEL void rampedBody (float* __restrict out, const float* __restrict eq, const float* __restrict low, int count, float g0,
                                float dg, float h0, float dh)
{
    for (int t = 0; t < count; ++t)
    {
        const auto tf = (float) t;
        out[t] += eq[t] * (g0 + tf * dg) + low[t] * (h0 + tf * dh);
    }
}

SORVANE_KERNEL void interpolatedBody (float* __restrict out, const float* __restrict eq, const float* __restrict low, int count, float phi0,
                                      float dphi, float g0, float dg, float h0, float dh)
{
    for (int t = 0; t < count; ++t)
    {
        const auto tf = (float) t;
        const auto phi = phi0 + tf * dphi;
        const auto e = eq[t] * phi + eq[t + 1] * (1.0f - phi);
        const auto l = low[t] * phi + low[t + 1] * (1.0f - phi);
        out[t] += e * (g0 + tf * dg) + l * (h0 + tf * dh);
    }
}

// A product the compiler may not fuse into the sum it feeds: the walk below must round each
// product on its own, as it always has, even in the variant compiled for FMA.
SORVANE_KERNEL float unfused (float product)
{
    asm("" : "+x"(product));
    return product;
}

// Line position of a read `delay` samples behind position `w`, in unsigned arithmetic so that a
// delay outside what the lines serve could only wrap, never overflow.
SORVANE_KERNEL int behind (int w, std::int64_t delay, int mask)
{
    return (int) (((std::uint32_t) w - (std::uint32_t) delay) & (std::uint32_t) mask);
}

// One output over a stretch in which its delay glides: split where the delay's whole part
// changes (the reads are contiguous within each run) and where a read wraps round the end of
// the lines, each run mixed by `mix` with the interpolating loop's arguments.
template <typename Mix>
SORVANE_KERNEL void glideBody (const Glide& g, float* out, const float* eq, const float* low, Mix&& mix)
{
    const auto mask = g.lineLength - 1;
    const auto d0 = g.delay;
    const auto delayPerSample = g.delayPerSample;

    for (int t = 0; t < g.count;)
    {
        const auto whole = std::floor (d0 + unfused ((float) t * delayPerSample));
        auto end = g.count;

        if (delayPerSample > 0.0f)
            end = std::min (g.count, (int) std::ceil ((whole + 1.0f - d0) / delayPerSample));
        else if (delayPerSample < 0.0f)
            end = std::min (g.count, (int) std::floor ((whole - d0) / delayPerSample) + 1);

        end = std::max (end, t + 1); // rounding at a crossing never stalls the walk

        // Within the run the read starts one sample before the whole delay and the weight φ of
        // that earlier sample is the delay's fractional part.
        const auto phi0 = d0 + unfused ((float) t * delayPerSample) - whole;
        auto p = behind (g.writePosition + t, (std::int64_t) whole + 1, mask);

        for (int done = t; done < end;)
        {
            const auto run = std::min (end - done, g.lineLength - p);
            const auto tf = (float) done;
            mix (out + done, eq + p, low + p, run, phi0 + unfused ((float) (done - t) * delayPerSample), delayPerSample,
                 g.gainEq + unfused (tf * g.gainEqPerSample), g.gainEqPerSample, g.gainLow + unfused (tf * g.gainLowPerSample),
                 g.gainLowPerSample);
            done += run;
            p = 0;
        }

        t = end;
    }
}

void constantBaseline (float* o, const float* e, const float* l, int n, float g, float h) { constantBody (o, e, l, n, g, h); }
void rampedBaseline (float* o, const float* e, const float* l, int n, float g0, float dg, float h0, float dh)
{
    rampedBody (o, e, l, n, g0, dg, h0, dh);
}
void interpolatedBaseline (float* o, const float* e, const float* l, int n, float p0, float dp, float g0, float dg, float h0, float dh)
{
    interpolatedBody (o, e, l, n, p0, dp, g0, dg, h0, dh);
}
void glideBaseline (const Glide& g, float* o, const float* e, const float* l)
{
    glideBody (g, o, e, l,
               [] (float* ro, const float* re, const float* rl, int n, float p0, float dp, float g0, float dg, float h0, float dh) {
                   interpolatedBody (ro, re, rl, n, p0, dp, g0, dg, h0, dh);
               });
}

#if defined(__x86_64__) && defined(__GNUC__)
# define SORVANE_AVX2 __attribute__ ((target ("avx2,fma")))
SORVANE_AVX2 void constantAvx2 (float* o, const float* e, const float* l, int n, float g, float h) { constantBody (o, e, l, n, g, h); }
SORVANE_AVX2 void rampedAvx2 (float* o, const float* e, const float* l, int n, float g0, float dg, float h0, float dh)
{
    rampedBody (o, e, l, n, g0, dg, h0, dh);
}
// The interpolating loop runs over the short stretches between two whole-sample steps of a
// gliding delay (a hundred samples or so for a source moving at a few metres a second), where
// the compiler's scalar remainder after the last whole vector cost as much as the vectors. Here
// the remainder is one more vector, its lanes past the end neither loaded nor stored. Every lane
// computes exactly what the compiled loop computes (the same products, fused the same way), so
// the sums are the same bits.
SORVANE_AVX2 inline __m256 interpolatedLanes (__m256 tf, __m256 e0, __m256 e1, __m256 l0, __m256 l1, __m256 phi0, __m256 dphi, __m256 g0,
                                              __m256 dg, __m256 h0, __m256 dh)
{
    const auto phi = _mm256_fmadd_ps (tf, dphi, phi0);
    const auto rest = _mm256_sub_ps (_mm256_set1_ps (1.0f), phi);
    const auto e = _mm256_fmadd_ps (e0, phi, _mm256_mul_ps (e1, rest));
    const auto l = _mm256_fmadd_ps (l0, phi, _mm256_mul_ps (l1, rest));
    const auto g = _mm256_fmadd_ps (tf, dg, g0);
    const auto h = _mm256_fmadd_ps (tf, dh, h0);
    return _mm256_fmadd_ps (e, g, _mm256_mul_ps (l, h));
}

SORVANE_AVX2 SORVANE_KERNEL void interpolatedAvx2Body (float* o, const float* e, const float* l, int n, float p0, float dp, float g0,
                                                       float dg, float h0, float dh)
{
    const auto phi0 = _mm256_set1_ps (p0), dphi = _mm256_set1_ps (dp);
    const auto gain0 = _mm256_set1_ps (g0), gainStep = _mm256_set1_ps (dg);
    const auto low0 = _mm256_set1_ps (h0), lowStep = _mm256_set1_ps (dh);
    const auto lanes = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    // The sample numbers as floats, counted up in float: whole numbers far below 2^24, exact.
    auto tf = _mm256_cvtepi32_ps (lanes);
    int t = 0;

    for (; t + 8 <= n; t += 8)
    {
        const auto sum = interpolatedLanes (tf, _mm256_loadu_ps (e + t), _mm256_loadu_ps (e + t + 1), _mm256_loadu_ps (l + t),
                                            _mm256_loadu_ps (l + t + 1), phi0, dphi, gain0, gainStep, low0, lowStep);
        _mm256_storeu_ps (o + t, _mm256_add_ps (sum, _mm256_loadu_ps (o + t)));
        tf = _mm256_add_ps (tf, _mm256_set1_ps (8.0f));
    }

    if (t < n)
    {
        // Lanes 0 .. n - t - 1 are in; the others read and write nothing.
        const auto in = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (n - t), lanes);
        const auto sum =
            interpolatedLanes (tf, _mm256_maskload_ps (e + t, in), _mm256_maskload_ps (e + t + 1, in), _mm256_maskload_ps (l + t, in),
                               _mm256_maskload_ps (l + t + 1, in), phi0, dphi, gain0, gainStep, low0, lowStep);
        _mm256_maskstore_ps (o + t, in, _mm256_add_ps (sum, _mm256_maskload_ps (o + t, in)));
    }
}

SORVANE_AVX2 void interpolatedAvx2 (float* o, const float* e, const float* l, int n, float p0, float dp, float g0, float dg, float h0,
                                    float dh)
{
    interpolatedAvx2Body (o, e, l, n, p0, dp, g0, dg, h0, dh);
}

SORVANE_AVX2 void glideAvx2 (const Glide& g, float* o, const float* e, const float* l)
{
    glideBody (g, o, e, l,
               [] (float* ro, const float* re, const float* rl, int n, float p0, float dp, float g0, float dg, float h0, float dh)
                   SORVANE_AVX2 { interpolatedAvx2Body (ro, re, rl, n, p0, dp, g0, dg, h0, dh); });
}

const Kernels avx2 { constantAvx2, rampedAvx2, interpolatedAvx2, glideAvx2, "avx2+fma" };

const Kernels* supportedAvx2()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return &avx2;
    return nullptr;
}
#else
const Kernels* supportedAvx2() { return nullptr; }
#endif

const Kernels baseline { constantBaseline, rampedBaseline, interpolatedBaseline, glideBaseline, "baseline" };

// Chosen during static initialisation, long before any audio thread runs (in the order of
// definition, so the choice sees the probe's result). The renderer's loops are a copy: one
// load away from each call.
const Kernels* const usableAvx2 = supportedAvx2();
const Kernels kernels = usableAvx2 != nullptr ? *usableAvx2 : baseline;
} // namespace

void constant (float* out, const float* eq, const float* low, int count, float g, float h) { kernels.constant (out, eq, low, count, g, h); }

void ramped (float* out, const float* eq, const float* low, int count, float g0, float dg, float h0, float dh)
{
    kernels.ramped (out, eq, low, count, g0, dg, h0, dh);
}

void interpolated (float* out, const float* eq, const float* low, int count, float phi0, float dphi, float g0, float dg, float h0, float dh)
{
    kernels.interpolated (out, eq, low, count, phi0, dphi, g0, dg, h0, dh);
}

void glide (const Glide& g, float* out, const float* eq, const float* low) { kernels.glide (g, out, eq, low); }

const char* instructionSet() { return kernels.name; }

const Kernels& baselineKernels() { return baseline; }

const Kernels* avx2Kernels() { return usableAvx2; }
} // namespace sorvane::mix
