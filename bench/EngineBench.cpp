// The engine on its own, without the framework or a host: what one parameter record costs, what
// one source costs in each ramp mode, and what each compiled variant of the mixing loops costs.
// Everything runs on the default 192-loudspeaker layout at 48 kHz with 512-sample blocks, the
// same scene the processor benchmark renders with many sources at once.

#include "engine/DrivingFunction.h"
#include "engine/Limits.h"
#include "engine/MixKernels.h"
#include "engine/Source.h"
#include "engine/WFSlayout.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int blockSize = 512;

//==============================================================================
// The default layout (layouts/default-192.xml), built in code: 192 loudspeakers 0.18 m apart on
// a 10.08 m × 7.2 m rectangle, half a spacing in from each corner, 56 along the top and the
// bottom and 40 along each side, listed clockwise (y up) from the top-left corner. The array
// polygon runs through the first and last loudspeaker of every side. The room outline is left
// out: the engine does not read it.
WFSlayout makeDefaultLayout()
{
    constexpr double spacing = 0.18;
    constexpr double halfWidth = 10.08 / 2;
    constexpr double halfHeight = 7.2 / 2;

    struct Side
    {
        double x, y;   // the corner the side starts from
        double dx, dy; // its direction, clockwise
        int count;
    };

    const Side sides[] = {
        { -halfWidth, halfHeight, 1.0, 0.0, 56 },  // top, left to right
        { halfWidth, halfHeight, 0.0, -1.0, 40 },  // right, downwards
        { halfWidth, -halfHeight, -1.0, 0.0, 56 }, // bottom, right to left
        { -halfWidth, -halfHeight, 0.0, 1.0, 40 }, // left, upwards
    };

    // The file holds positions to a tenth of a millimetre; rounding the same way gives the
    // loader's values exactly.
    const auto asWritten = [] (double v) { return (float) (std::round (v * 1.0e4) / 1.0e4); };

    WFSlayout layout;

    for (const auto& side : sides)
    {
        for (int i = 0; i < side.count; ++i)
        {
            const auto along = spacing * (i + 0.5);
            SpeakerChannel c;
            c.x = asWritten (side.x + side.dx * along);
            c.y = asWritten (side.y + side.dy * along);
            c.renderer = 1;

            if (i == 0 || i == side.count - 1)
            {
                SpeakerSegment s;
                s.x = c.x;
                s.y = c.y;
                layout.segments.push_back (s);
            }

            layout.channels.push_back (c);
        }
    }

    layout.nchannel = (int) layout.channels.size();
    layout.nsegment = (int) layout.segments.size();
    layout.speakerDistance = 0.25f;
    layout.maxDistance = 24.0f;
    layout.addDistance = 13.0f;
    layout.computeDerivedGeometry();
    return layout;
}

const WFSlayout& defaultLayout()
{
    static const WFSlayout layout = makeDefaultLayout();
    return layout;
}

// The settings of one plug-in instance on the default layout: every loudspeaker on its own
// output, renderer number 1.
Source::Settings makeSettings()
{
    Source::Settings s;
    s._fsamp = sampleRate;
    s._fsize = blockSize;
    s._delta = sorvane::parameterPeriod;
    s._layout = &defaultLayout();
    s.mapOutputs (defaultLayout(), 1);
    return s;
}

// Test positions, metres from the centre. The top of the array runs at y = 3.6 and the zone in
// which both renderings are cross-faded reaches 0.25 m to either side of it.
struct Position
{
    float x, y;
};

constexpr Position behindTheArray { 3.0f, 6.0f };     // 2.4 m behind the top side
constexpr Position inTheListeningArea { 1.0f, 1.5f }; // 2.1 m in front of it: a focused source
constexpr Position nearTheArray { 1.0f, 3.5f };       // 0.1 m in front of it: the transition zone

//==============================================================================
// The driving function: one parameter record, all 192 outputs.
void drivingFunction (benchmark::State& state, Position where)
{
    const auto settings = makeSettings();
    const auto context = settings.drivingContext();
    ParameterRecord record;

    for (auto _ : state)
    {
        computeParameterRecord (where.x, where.y, 0.5f, context, record);
        benchmark::DoNotOptimize (record);
        benchmark::ClobberMemory();
    }
}

//==============================================================================
// One renderer and its host-side buffers.
struct Renderer
{
    Source::Settings settings = makeSettings();
    Source source { settings };
    SourceTarget target;
    std::vector<float> input = std::vector<float> ((size_t) blockSize);
    std::vector<std::vector<float>> outputs =
        std::vector<std::vector<float>> ((size_t) maxOutputs, std::vector<float> ((size_t) blockSize));
    std::vector<float*> outputPointers;

    Renderer()
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (auto& s : input)
            s = noise (random);

        for (auto& o : outputs)
            outputPointers.push_back (o.data());
    }

    void place (Position p, float gain)
    {
        target.x.store (p.x, std::memory_order_relaxed);
        target.y.store (p.y, std::memory_order_relaxed);
        target.gain.store (gain, std::memory_order_relaxed);
    }

    // The outputs are not cleared between blocks: the processor clears them once per block for
    // all of its sources, which is not this source's cost. Over a run the sums stay far from
    // anything that would slow the arithmetic down.
    void render() { source.renderBlock (target, input.data(), outputPointers.data(), maxOutputs, blockSize); }
};

void reportRealTimeFactor (benchmark::State& state)
{
    const double blockSeconds = blockSize / (double) sampleRate;
    // A rate over CPU time, inverted: (CPU seconds) / (iterations × block seconds).
    state.counters["rtf"] =
        benchmark::Counter ((double) state.iterations() * blockSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// How many outputs a record at `where` drives: the renderer skips the silent ones.
int drivenOutputs (Position where)
{
    const auto settings = makeSettings();
    ParameterRecord record;
    computeParameterRecord (where.x, where.y, 0.5f, settings.drivingContext(), record);
    int driven = 0;

    for (int m = 0; m < settings._noutp; ++m)
        if (record.out[(size_t) m].gainEq != 0.0f || record.out[(size_t) m].gainLow != 0.0f)
            ++driven;

    return driven;
}

// One source behind the top of the array rendering 512-sample blocks, its target changed before
// every block by `step (block number)` so that the renderer ramps in `expected` mode. Records are
// computed only as the renderer consumes them (one every second block here), so their cost is
// part of the figure. The mode each block ended in is checked: a run whose target did not give
// the intended mode reports an error instead of a misleading time.
using Step = void (*) (Renderer&, int block);

void renderer (benchmark::State& state, Source::RampMode expected, Step step)
{
    Renderer r;
    int block = 0;

    // Past the fade-in and with the record ring in its steady state.
    for (; block < 32; ++block)
    {
        step (r, block);
        r.render();
    }

    int otherModes = 0;

    for (auto _ : state)
    {
        step (r, block++);
        r.render();
        otherModes += r.source.rampMode != expected ? 1 : 0;
    }

    if (otherModes > 0)
        state.SkipWithError ("the target did not keep the renderer in the intended ramp mode");

    reportRealTimeFactor (state);
    state.counters["outputs"] = drivenOutputs (behindTheArray); // where it stands, or circles round
}

// Still, at a constant gain: every ramp holds integer delays and gains.
void holdStep (Renderer& r, int) { r.place (behindTheArray, 0.5f); }

// Still, the gain stepping by 2 to 4 dB every block. The sequence has period three, so the
// records, taken every second block, always differ from the one before.
void gainStep (Renderer& r, int block)
{
    constexpr float gains[] = { 0.4f, 0.5f, 0.63f };
    r.place (behindTheArray, gains[block % 3]);
}

// Circling 0.5 m around the same point at about 2 m/s (2 cm per block), at a constant gain:
// every ramp glides the delays.
void moveStep (Renderer& r, int block)
{
    const auto a = 0.04 * block;
    r.place ({ behindTheArray.x + (float) (0.5 * std::cos (a)), behindTheArray.y + (float) (0.5 * std::sin (a)) }, 0.5f);
}

//==============================================================================
// The scene that costs most: 32 sources on a grid 8 across and 4 deep, most of them inside the
// array (so focused), each circling its grid point at 2 rad/s on a 2 m radius, or standing on
// its circle. Every source renders 512-sample blocks into the same 192 outputs, as the
// processor's renderers do.
constexpr int gridSources = 32;
constexpr double gridRadius = 2.0;                          // metres
constexpr double gridTurnRate = 2.0;                        // rad/s
constexpr double gridMotionStep = sorvane::parameterPeriod; // samples: the motion steps the targets once per parameter period

Position gridPosition (int source, double seconds)
{
    const auto column = source % 8;
    const auto row = source / 8;
    const auto a = gridTurnRate * seconds + 0.7 * source;
    return { (float) (-3.5 + column + gridRadius * std::cos (a)), (float) (1.5 - row + gridRadius * std::sin (a)) };
}

struct GridScene
{
    Source::Settings settings = makeSettings();
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<SourceTarget> targets = std::vector<SourceTarget> ((size_t) gridSources);
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs =
        std::vector<std::vector<float>> ((size_t) maxOutputs, std::vector<float> ((size_t) blockSize));
    std::vector<float*> outputPointers;
    std::int64_t sample = 0;

    GridScene()
    {
        std::mt19937 random (13);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (int i = 0; i < gridSources; ++i)
        {
            sources.push_back (std::make_unique<Source> (settings));
            inputs.emplace_back ((size_t) blockSize);
            for (auto& s : inputs.back())
                s = noise (random);
        }

        for (auto& o : outputs)
            outputPointers.push_back (o.data());
    }

    // The targets as the motion leaves them: stepped once per parameter period.
    void place (bool moving)
    {
        const auto step = moving ? (double) (sample / (std::int64_t) gridMotionStep) * gridMotionStep : 0.0;

        for (int i = 0; i < gridSources; ++i)
        {
            const auto p = gridPosition (i, step / sampleRate);
            targets[(size_t) i].x.store (p.x, std::memory_order_relaxed);
            targets[(size_t) i].y.store (p.y, std::memory_order_relaxed);
            targets[(size_t) i].gain.store (0.5f, std::memory_order_relaxed);
        }
    }

    void render (bool moving)
    {
        place (moving);

        for (auto& o : outputs)
            std::fill (o.begin(), o.end(), 0.0f);

        for (int i = 0; i < gridSources; ++i)
            sources[(size_t) i]->renderBlock (targets[(size_t) i], inputs[(size_t) i].data(), outputPointers.data(), maxOutputs, blockSize);

        sample += blockSize;
    }

    // How many outputs the sources' current records drive, on average.
    double drivenOutputs() const
    {
        const auto context = settings.drivingContext();
        ParameterRecord record;
        int driven = 0;

        for (int i = 0; i < gridSources; ++i)
        {
            computeParameterRecord (targets[(size_t) i].x.load(), targets[(size_t) i].y.load(), 0.5f, context, record);
            for (int m = 0; m < settings._noutp; ++m)
                driven += record.out[(size_t) m].gainEq != 0.0f || record.out[(size_t) m].gainLow != 0.0f ? 1 : 0;
        }

        return driven / (double) gridSources;
    }
};

// The whole scene per block: `outputs` is how many outputs a source drives on average and
// `perDrivenSample` the CPU time per driven output and sample. What the records cost is the
// `grid/records` row: one record per source every second block, measured on its own.
void grid (benchmark::State& state, bool moving)
{
    GridScene scene;

    for (int b = 0; b < 64; ++b)
        scene.render (moving);

    double driven = 0.0;
    int counted = 0;

    for (auto _ : state)
    {
        scene.render (moving);

        if ((state.iterations() & 63) == 0)
        {
            state.PauseTiming();
            driven += scene.drivenOutputs();
            ++counted;
            state.ResumeTiming();
        }
    }

    reportRealTimeFactor (state);
    const auto meanDriven = counted > 0 ? driven / counted : scene.drivenOutputs();
    state.counters["outputs"] = meanDriven;
    state.counters["perDrivenSample"] = benchmark::Counter ((double) state.iterations() * gridSources * meanDriven * blockSize,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The records of the grid scene on their own: the driving function for every source at its
// position, per record.
void gridRecords (benchmark::State& state)
{
    const auto settings = makeSettings();
    const auto context = settings.drivingContext();
    ParameterRecord record;
    int k = 0;

    for (auto _ : state)
    {
        const auto p = gridPosition (k % gridSources, (k / gridSources) * gridMotionStep / 2 / sampleRate);
        computeParameterRecord (p.x, p.y, 0.5f, context, record);
        benchmark::DoNotOptimize (record);
        benchmark::ClobberMemory();
        ++k;
    }

    // A block of 512 samples takes one record per source every second block.
    state.counters["blockShare"] = benchmark::Counter ((double) state.iterations() * 2.0 * blockSize / sampleRate / gridSources,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

//==============================================================================
// The mixing loops over one block, per compiled variant. The reads start three samples into
// the lines because the renderer reads them at any delay, so off any alignment.
struct LoopData
{
    std::vector<float> eq = std::vector<float> ((size_t) blockSize + 8);
    std::vector<float> low = std::vector<float> ((size_t) blockSize + 8);
    std::vector<float> out = std::vector<float> ((size_t) blockSize);

    LoopData()
    {
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (auto& s : eq)
            s = noise (random);

        for (auto& s : low)
            s = noise (random);
    }

    const float* eqRead() const { return eq.data() + 3; }
    const float* lowRead() const { return low.data() + 3; }
};

enum class Loop
{
    constant,
    ramped,
    interpolated,
};

void mixLoop (benchmark::State& state, Loop loop, const sorvane::mix::Kernels* kernels)
{
    if (kernels == nullptr)
    {
        state.SkipWithError ("this build or this processor has no AVX2+FMA variant");
        return;
    }

    LoopData d;
    auto* out = d.out.data();

    for (auto _ : state)
    {
        switch (loop)
        {
            case Loop::constant:
                kernels->constant (out, d.eqRead(), d.lowRead(), blockSize, 0.01f, 0.002f);
                break;
            case Loop::ramped:
                kernels->ramped (out, d.eqRead(), d.lowRead(), blockSize, 0.01f, 1.0e-5f, 0.002f, -1.0e-6f);
                break;
            case Loop::interpolated:
                kernels->interpolated (out, d.eqRead(), d.lowRead(), blockSize, 0.3f, 0.5f / blockSize, 0.01f, 1.0e-5f, 0.002f, -1.0e-6f);
                break;
        }

        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void registerBenchmarks()
{
    using benchmark::RegisterBenchmark;

    RegisterBenchmark ("drivingFunction/outside", drivingFunction, behindTheArray)->Unit (benchmark::kMicrosecond);
    RegisterBenchmark ("drivingFunction/focused", drivingFunction, inTheListeningArea)->Unit (benchmark::kMicrosecond);
    RegisterBenchmark ("drivingFunction/transition", drivingFunction, nearTheArray)->Unit (benchmark::kMicrosecond);

    RegisterBenchmark ("renderer/hold", renderer, Source::Hold, Step (holdStep))->Unit (benchmark::kMicrosecond);
    RegisterBenchmark ("renderer/gainRamp", renderer, Source::GainRamp, Step (gainStep))->Unit (benchmark::kMicrosecond);
    RegisterBenchmark ("renderer/fullRamp", renderer, Source::FullRamp, Step (moveStep))->Unit (benchmark::kMicrosecond);

    RegisterBenchmark ("grid/static", grid, false)->Unit (benchmark::kMicrosecond);
    RegisterBenchmark ("grid/moving", grid, true)->Unit (benchmark::kMicrosecond);
    RegisterBenchmark ("grid/records", gridRecords)->Unit (benchmark::kMicrosecond);

    const auto* baseline = &sorvane::mix::baselineKernels();
    const auto* avx2 = sorvane::mix::avx2Kernels();

    const std::pair<const char*, Loop> loops[] = {
        { "constant", Loop::constant },
        { "ramped", Loop::ramped },
        { "interpolated", Loop::interpolated },
    };

    for (const auto& [name, loop] : loops)
    {
        RegisterBenchmark (("mix/" + std::string (name) + "/baseline").c_str(), mixLoop, loop, baseline);
        RegisterBenchmark (("mix/" + std::string (name) + "/avx2+fma").c_str(), mixLoop, loop, avx2);
    }
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::AddCustomContext ("mixing loops", sorvane::mix::instructionSet());
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
