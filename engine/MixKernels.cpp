#include "engine/MixKernels.h"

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

void constantBaseline (float* o, const float* e, const float* l, int n, float g, float h) { constantBody (o, e, l, n, g, h); }
void rampedBaseline (float* o, const float* e, const float* l, int n, float g0, float dg, float h0, float dh)
{
    rampedBody (o, e, l, n, g0, dg, h0, dh);
}
void interpolatedBaseline (float* o, const float* e, const float* l, int n, float p0, float dp, float g0, float dg, float h0, float dh)
{
    interpolatedBody (o, e, l, n, p0, dp, g0, dg, h0, dh);
}

#if defined(__x86_64__) && defined(__GNUC__)
# define SORVANE_AVX2 __attribute__ ((target ("avx2,fma")))
SORVANE_AVX2 void constantAvx2 (float* o, const float* e, const float* l, int n, float g, float h) { constantBody (o, e, l, n, g, h); }
SORVANE_AVX2 void rampedAvx2 (float* o, const float* e, const float* l, int n, float g0, float dg, float h0, float dh)
{
    rampedBody (o, e, l, n, g0, dg, h0, dh);
}
SORVANE_AVX2 void interpolatedAvx2 (float* o, const float* e, const float* l, int n, float p0, float dp, float g0, float dg, float h0,
                                    float dh)
{
    interpolatedBody (o, e, l, n, p0, dp, g0, dg, h0, dh);
}

const Kernels avx2 { constantAvx2, rampedAvx2, interpolatedAvx2, "avx2+fma" };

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

const Kernels baseline { constantBaseline, rampedBaseline, interpolatedBaseline, "baseline" };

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

const char* instructionSet() { return kernels.name; }

const Kernels& baselineKernels() { return baseline; }

const Kernels* avx2Kernels() { return usableAvx2; }
} // namespace sorvane::mix
