#pragma once

// The per-sample inner loops of the renderer's mixing stage. Each reads contiguous stretches of
// the two delay lines and adds into one output row; they are compiled for two instruction
// sets and the better one the processor offers is chosen when the library is loaded.
namespace sorvane::mix
{
// out[t] += eq[t] × g + low[t] × h
void constant (float* out, const float* eq, const float* low, int count, float g, float h);

// out[t] += eq[t] × (g0 + t × dg) + low[t] × (h0 + t × dh)
void ramped (float* out, const float* eq, const float* low, int count, float g0, float dg, float h0, float dh);

// As `ramped`, reading each line between element t and t + 1 with the weights φ and 1 − φ,
// φ = phi0 + t × dphi: a delay gliding by a fraction of a sample per sample.
void interpolated (float* out, const float* eq, const float* low, int count, float phi0, float dphi, float g0, float dg, float h0,
                   float dh);

// One output over a stretch of `count` samples in which its delay glides linearly from `delay`
// by `delayPerSample` (less than one sample per sample) and its gains ramp, reading the lines
// (of `lineLength`, a power of two, plus one duplicated element) behind `writePosition`: the
// interpolating loop over each run in which the delay's whole part stays the same, split where a
// read wraps round the end of the lines.
struct Glide
{
    int lineLength = 0;
    int writePosition = 0; // line position of the stretch's first sample
    int count = 0;
    float delay = 0.0f, delayPerSample = 0.0f;     // samples
    float gainEq = 0.0f, gainEqPerSample = 0.0f;   // of the equalised line
    float gainLow = 0.0f, gainLowPerSample = 0.0f; // of the low-passed copy
};

void glide (const Glide& g, float* out, const float* eq, const float* low);

// Which compiled variant the loops run: "avx2+fma" or "baseline".
const char* instructionSet();

// One compiled variant of the three loops, with the same arguments as the functions above.
// The renderer always goes through those functions; the variants are reachable one by one only
// so that they can be measured and compared against each other.
struct Kernels
{
    void (*constant) (float* out, const float* eq, const float* low, int count, float g, float h);
    void (*ramped) (float* out, const float* eq, const float* low, int count, float g0, float dg, float h0, float dh);
    void (*interpolated) (float* out, const float* eq, const float* low, int count, float phi0, float dphi, float g0, float dg, float h0,
                          float dh);
    void (*glide) (const Glide& g, float* out, const float* eq, const float* low);
    const char* name; // as instructionSet() reports it
};

// The loops compiled for the baseline x86-64 instruction set; they run on every processor.
const Kernels& baselineKernels();

// The loops compiled for AVX2 with FMA, or null when this build has no such variant or the
// processor lacks either extension.
const Kernels* avx2Kernels();
} // namespace sorvane::mix
