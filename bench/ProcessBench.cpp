// Real-time factor of the whole audio block (input copy, clear, every renderer): CPU time per
// block divided by the block's duration, at 48 kHz. Built once per variant, so it measures 32
// and 8 sources.
//
// Each scene is measured twice. "hot" renders block after block in a tight loop, so the delay
// lines, the records and the output buffer stay in the caches from one block to the next.
// "cold" is what a host sees: between two blocks the host, the other plug-ins and the audio
// interface go through megabytes of their own data, so every block starts with caches holding
// nothing of the renderer's. The cold benchmarks sweep a buffer larger than the last-level
// cache before each block, outside the timed region.
//
// "paced" is what a host playing live does: one block per block duration, the thread asleep in
// between (outside the timed region), so the caches and the core cool down between blocks.
//
// The "grid" scenes are the costliest kind: the sources on a grid 8 across and 4 deep, most of
// them inside the array and so focused, each circling its grid point at 2 rad/s on a 2 m
// radius through the plug-in's own motion law (set up as a host's automation would), or
// standing on the grid. Their rows also report how many outputs a source drives
// (`outputs`), the CPU time per driven output and sample (`perDrivenSample`) and the CPU time
// the records of one block take (`records`, their driving function run on its own).
//
// The "scaling" benchmarks (cold, 512-sample blocks) measure the cost against the number of
// loudspeakers driven (48, 96 and 192 on the default rectangle, spaced 4, 2 and 1 times as far
// apart) and of active sources (the others muted: they still take their input into the delay
// lines and compute their records, as a muted source in the plug-in does, but add nothing).

#include "bench/GridScene.h"
#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "core/StateFormat.h"
#include "engine/DrivingFunction.h"
#include "engine/MixKernels.h"
#include "engine/Motion.h"
#include "engine/Units.h"
#include "plugin/PluginServices.h"
#include "plugin/PluginVariant.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int outputChannels = 192;

//==============================================================================
// The default layout's rectangle (layouts/default-192.xml: 0.18 m spacing, 56 loudspeakers along
// the top and the bottom, 40 along each side, clockwise from the top-left corner) with its
// loudspeakers `stride` times as far apart: the same area and array, driven by fewer of them.
juce::String rectangleLayout (int stride)
{
    const double spacing = 0.18 * stride;
    const int across = 56 / stride;
    const int down = 40 / stride;
    const double halfWidth = 10.08 / 2;
    const double halfHeight = 7.2 / 2;

    juce::String channels;
    int port = 0;
    const auto add = [&] (double x, double y) {
        channels << "    <channel xpos=\"" << juce::String (x, 4) << "\" ypos=\"" << juce::String (y, 4) << "\" port=\"" << ++port
                 << "\"/>\n";
    };

    for (int i = 0; i < across; ++i)
        add (-(across - 1) * spacing / 2 + i * spacing, halfHeight);
    for (int i = 0; i < down; ++i)
        add (halfWidth, (down - 1) * spacing / 2 - i * spacing);
    for (int i = 0; i < across; ++i)
        add ((across - 1) * spacing / 2 - i * spacing, -halfHeight);
    for (int i = 0; i < down; ++i)
        add (-halfWidth, -(down - 1) * spacing / 2 + i * spacing);

    // The array polygon runs through the first and last loudspeaker of every side.
    const int corners[] = {
        0, across - 1, across, across + down - 1, across + down, 2 * across + down - 1, 2 * across + down, 2 * (across + down) - 1
    };
    juce::String segments;
    for (const auto c : corners)
        segments << "    <segment channelRef=\"" << c << "\"/>\n";

    return "<WFSLayout speakerDistance=\"" + juce::String (0.25 * stride) + "\" maxDistance=\"24\" addDistance=\"13\">\n" +
        "  <chanlist nchannel=\"" + juce::String (port) + "\">\n" + channels + "  </chanlist>\n" + "  <segmlist nsegment=\"8\">\n" +
        segments + "  </segmlist>\n" + "  <room nwalls=\"4\">\n    <wall x=\"-6.04\" y=\"4.6\"/>\n    <wall x=\"6.04\" y=\"4.6\"/>\n" +
        "    <wall x=\"6.04\" y=\"-4.6\"/>\n    <wall x=\"-6.04\" y=\"-4.6\"/>\n  </room>\n</WFSLayout>\n";
}

juce::File layoutFile (int loudspeakers)
{
    if (loudspeakers == outputChannels)
        return juce::File (SORVANE_SOURCE_DIR).getChildFile ("layouts/default-192.xml");

    auto file =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sorvane-bench-" + juce::String (loudspeakers) + ".xml");
    file.replaceWithText (rectangleLayout (outputChannels / loudspeakers));
    return file;
}

//==============================================================================
// What a busy host does to the caches between two blocks: it reads and writes more memory than
// the last-level cache holds (a CCD of these processors shares 32 MiB; the virtual machine
// reports no cache topology), so that nothing the renderer left behind survives.
class CacheSweep
{
public:
    void run()
    {
        for (size_t i = 0; i < memory.size(); i += lineFloats)
            memory[i] += 1.0f;
        benchmark::DoNotOptimize (memory.data());
        benchmark::ClobberMemory();
    }

private:
    static constexpr size_t sweepBytes = 64u << 20;
    static constexpr size_t lineFloats = 64 / sizeof (float); // one store per cache line
    std::vector<float> memory = std::vector<float> (sweepBytes / sizeof (float), 0.0f);
};

struct Scene
{
    MarivoAudioProcessor processor { sorvane::plugin::variant(), sorvane::plugin::services() };
    const int blockSize;
    const int activeSources;
    juce::AudioBuffer<float> buffer { outputChannels, blockSize };
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> noise { sorvane::plugin::variant().sources, blockSize };

    Scene (int block, int loudspeakers, int active)
        : blockSize (block),
          activeSources (active)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        std::cout.setstate (std::ios::failbit); // the loader's progress lines
        processor.prepareToPlay (sampleRate, blockSize);
        processor.LoadConfiguration (layoutFile (loudspeakers));
        std::cout.clear();
        sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);

        juce::Random random (11);
        for (int c = 0; c < noise.getNumChannels(); ++c)
            for (int t = 0; t < blockSize; ++t)
                noise.setSample (c, t, random.nextFloat() - 0.5f);
    }

    // Sources on a ring of 7 m around the centre (outside the array) at -6 dB, all but the
    // active ones muted; `phase` turns the ring. The plug-in's motion sets every source's target
    // from its parameters once per parameter period, so the parameters say where the sources
    // are, as a host's automation does; the targets are set too, so that the next block already
    // renders them there.
    void place (double phase)
    {
        const double width = processor.core().currentLayout()->maxDistance;
        for (int i = 0; i < sorvane::plugin::variant().sources; ++i)
        {
            const auto a = phase + 6.283185307179586 * i / sorvane::plugin::variant().sources;
            const auto x = 7.0 * std::cos (a), y = 7.0 * std::sin (a);
            const auto active = i < activeSources;
            auto& c = processor.core().parameters().sourceControls()[(size_t) i];
            c.XPos->setValueNotifyingHost (c.XPos->convertTo0to1 ((float) sorvane::units::positionFromMetres (x, width)));
            c.YPos->setValueNotifyingHost (c.YPos->convertTo0to1 ((float) sorvane::units::positionFromMetres (y, width)));
            c.Gain->setValueNotifyingHost (c.Gain->convertTo0to1 (-6.0f));
            c.Mute->setValueNotifyingHost (active ? 0.0f : 1.0f);
            sorvane::ProcessorCoreTesting (processor.core()).placeSource (i, (float) x, (float) y, active ? 0.5f : 0.0f);
        }
    }

    // The grid (bench/GridScene.h), its first `activeSources` sources sounding.
    void placeGrid (bool moving) { sorvane::bench::placeGrid (processor, sorvane::plugin::variant().sources, activeSources, moving); }

    // How many outputs a source drives, on average over the sources, where they are now; and
    // what one record costs, in seconds of CPU time, for each of them there.
    std::pair<double, double> drivenOutputsAndRecordSeconds()
    {
        const auto context = sorvane::ProcessorCoreTesting (processor.core()).statics().drivingContext();
        ParameterRecord record;
        int driven = 0;
        const auto n = sorvane::plugin::variant().sources;
        timespec started {}, ended {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &started);
        constexpr int repeats = 20;

        for (int k = 0; k < repeats; ++k)
            for (int i = 0; i < n; ++i)
            {
                const auto& target = sorvane::ProcessorCoreTesting (processor.core()).sourceTarget (i);
                computeParameterRecord (target.x.load(), target.y.load(), 0.5f, context, record);
                if (k == 0)
                    for (int m = 0; m < context.noutp; ++m)
                        driven += record.out[(size_t) m].gainEq != 0.0f || record.out[(size_t) m].gainLow != 0.0f ? 1 : 0;
            }

        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ended);
        const auto seconds =
            ((double) (ended.tv_sec - started.tv_sec) + 1.0e-9 * (double) (ended.tv_nsec - started.tv_nsec)) / (repeats * n);
        return { driven / (double) n, seconds };
    }

    void process()
    {
        // The host hands over the inputs in the first channels of the buffer it renders into.
        for (int c = 0; c < sorvane::plugin::variant().sources; ++c)
            buffer.copyFrom (c, 0, noise, c, 0, blockSize);
        processor.processBlock (buffer, midi);
    }
};

enum class Pace
{
    hot,   // block after block
    cold,  // the caches swept between blocks
    paced, // one block per block duration, asleep in between
};

struct Case
{
    bool moving;
    Pace pace;
    int blockSize;
    int loudspeakers = outputChannels;
    int activeSources = sorvane::plugin::variant().sources;
    bool grid = false;
};

// Blocks the cold benchmarks render: each is preceded by a sweep of tens of milliseconds, so
// the count is fixed rather than grown until the timed part reaches Google Benchmark's minimum.
constexpr int coldBlocks = 400;

void reportRealTimeFactor (benchmark::State& state, int blockSize)
{
    const double blockSeconds = blockSize / sampleRate;
    // A rate over CPU time, inverted: (CPU seconds) / (iterations × block seconds).
    state.counters["rtf"] =
        benchmark::Counter ((double) state.iterations() * blockSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Static sources hold integer delays and gains after their first ramps; moving ones move a
// little every block, so every ramp is a full ramp with gliding delays.
void render (benchmark::State& state, Case c)
{
    Scene scene (c.blockSize, c.loudspeakers, c.activeSources);
    std::unique_ptr<CacheSweep> sweep;
    if (c.pace == Pace::cold)
        sweep = std::make_unique<CacheSweep>();
    const auto blockDuration = std::chrono::duration<double> (c.blockSize / sampleRate);

    double phase = 0.0;
    if (c.grid)
        scene.placeGrid (c.moving);
    else
        scene.place (phase);

    for (int b = 0; b < 20 + 8 * 512 / c.blockSize; ++b)
        scene.process();

    double driven = 0.0, recordSeconds = 0.0;
    int sampled = 0;

    for (auto _ : state)
    {
        if (c.moving && ! c.grid)
        {
            phase += 0.002 * c.blockSize / 512;
            scene.place (phase);
        }

        if (sweep != nullptr)
        {
            state.PauseTiming();
            sweep->run();
            state.ResumeTiming();
        }

        scene.process();

        if (c.pace == Pace::paced)
        {
            state.PauseTiming();
            std::this_thread::sleep_for (blockDuration);
            state.ResumeTiming();
        }

        // Where the grid's sources drive, sampled now and then while it plays.
        if (c.grid && (state.iterations() & 31) == 0)
        {
            state.PauseTiming();
            const auto [outputs, seconds] = scene.drivenOutputsAndRecordSeconds();
            driven += outputs;
            recordSeconds += seconds;
            ++sampled;
            state.ResumeTiming();
        }
    }

    reportRealTimeFactor (state, c.blockSize);

    if (c.grid && sampled > 0)
    {
        const auto sources = sorvane::plugin::variant().sources;
        const auto meanDriven = driven / sampled;
        state.counters["outputs"] = meanDriven;
        state.counters["perDrivenSample"] = benchmark::Counter ((double) state.iterations() * sources * meanDriven * c.blockSize,
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        // A source computes one record per half parameter period (1024 samples): the CPU time
        // the records of one block take, as a share of its duration.
        const auto recordsPerBlock = sources * c.blockSize / 1024.0;
        state.counters["records"] = recordSeconds / sampled * recordsPerBlock / blockDuration.count();
    }
}

const char* paceName (Pace pace)
{
    switch (pace)
    {
        case Pace::hot:
            return "hot";
        case Pace::cold:
            return "cold";
        case Pace::paced:
            return "paced";
    }
    return "";
}

void registerCase (const std::string& group, const Case& c)
{
    const auto name = group + (c.moving ? "/moving/" : "/static/") + std::to_string (c.activeSources) + "x" +
        std::to_string (c.loudspeakers) + "/" + std::to_string (c.blockSize);
    auto* b = benchmark::RegisterBenchmark (name.c_str(), render, c)->Unit (benchmark::kMicrosecond);
    if (c.pace == Pace::cold)
        b->Iterations (coldBlocks);
    // Paced rows play about four seconds of the scene, in real time.
    if (c.pace == Pace::paced)
        b->Iterations (std::max (64, (int) (4.0 * sampleRate / c.blockSize)));
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    for (const auto pace : { Pace::hot, Pace::cold })
        for (const bool moving : { false, true })
            for (const int block : { 64, 512, 2048 })
                registerCase (paceName (pace), { moving, pace, block });

    for (const bool moving : { false, true })
        for (const int loudspeakers : { 48, 96, 192 })
            for (const int active : { 1, 8, 32 })
                if (active <= sorvane::plugin::variant().sources)
                    registerCase ("scaling", { moving, Pace::cold, 512, loudspeakers, active });

    for (const auto pace : { Pace::hot, Pace::cold, Pace::paced })
        for (const bool moving : { false, true })
            for (const int block : { 64, 512, 2048 })
                registerCase (std::string ("grid/") + paceName (pace),
                              { moving, pace, block, outputChannels, sorvane::plugin::variant().sources, true });

    benchmark::Initialize (&argc, argv);
    benchmark::AddCustomContext ("mixing loops", sorvane::mix::instructionSet());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
