#include "tools/Commands.h"

#include "core/PluginParameters.h"
#include "engine/Geometry.h"
#include "engine/Limits.h"
#include "engine/Renderers.h"
#include "tools/Numbers.h"
#include "tools/PluginHost.h"
#include "tools/Progress.h"
#include "tools/Scene.h"
#include "tools/Signals.h"
#include "tools/ToolStatus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace sorvane::tool
{
namespace
{
// What the plug-in does after it has loaded a layout, as a host sees it: its blocks stay silent
// while its renderers start (layoutMuteBlocks), then every source fades in over one ramp of the
// renderer (half the parameter period) at the position its motion step last wrote.
constexpr int fadeInSamples = parameterPeriod / 2;

//==============================================================================
// Paced rendering: the blocks asked for as an audio device asks for them in a DAW that plays
// live.

// Keeps a paced render's time. The first block is asked for at once and each next one a block
// duration after the one before; the thread sleeps until then. A block done after the next one
// was due is late: it is counted, and the schedule starts again from the moment it was done, so
// the blocks after it keep the steady pace and none is rushed to make up for the lost time (as
// an audio device goes on after an underrun). A render therefore never runs faster than real
// time, and lasts longer than the scene by the time its late blocks lost.
class Pacer
{
public:
    explicit Pacer (double blockSeconds)
        : blockDuration (blockSeconds),
          anchor (Clock::now())
    {}

    // Called when a block is done: waits until the next one is due.
    void blockDone()
    {
        ++sinceAnchor;
        const auto due = anchor + std::chrono::ceil<Clock::duration> ((double) sinceAnchor * blockDuration);
        const auto now = Clock::now();

        if (now > due)
        {
            ++late;
            anchor = now;
            sinceAnchor = 0;
            return;
        }

        std::this_thread::sleep_until (due);
    }

    int64_t lateBlocks() const { return late; }

private:
    using Clock = std::chrono::steady_clock;
    const std::chrono::duration<double> blockDuration;
    Clock::time_point anchor; // when the schedule (re)started
    int64_t sinceAnchor = 0;  // blocks done since then
    int64_t late = 0;
};

struct Stalls
{
    int count = 0;
    int milliseconds = 0;
};

// The message thread of a busy host: every 200 ms it stops for 30 to 80 ms, as while a DAW
// redraws a large session. It runs on the message thread and stops there.
class MessageThreadStaller : private juce::Timer
{
public:
    explicit MessageThreadStaller (Stalls& s)
        : stalls (s)
    {
        startTimer (200);
    }

    ~MessageThreadStaller() override { stopTimer(); }

private:
    void timerCallback() override
    {
        const auto ms = 30 + random.nextInt (51);
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        ++stalls.count;
        stalls.milliseconds += ms;
    }

    Stalls& stalls;
    juce::Random random { 2048 };
};

// Plays a paced render as a DAW plays live: `play` renders every block on an audio thread of
// its own while this thread, the message thread, dispatches the framework's messages (the
// plug-in's timers among them) until the last block is done. With `load`, that many threads
// keep the processors busy beside it and the message thread stalls now and then. Returns what
// `play` returns.
juce::String playLive (const std::function<juce::String()>& play, int load, Stalls& stalls)
{
    std::atomic<bool> finished { false };

    std::vector<std::thread> busy;
    busy.reserve ((size_t) std::max (load, 0));
    for (int i = 0; i < load; ++i)
        busy.emplace_back ([&finished] {
            // Arithmetic the compiler must keep, with a look at the flag every few microseconds.
            volatile double x = 1.0;
            while (! finished.load (std::memory_order_relaxed))
                for (int j = 0; j < 1000; ++j)
                    x = x * 0.999 + 0.001;
        });

    std::optional<MessageThreadStaller> staller;
    if (load > 0)
        staller.emplace (stalls);

    juce::String problem;
    std::thread audio ([&] {
        problem = play();
        finished = true;
    });

    // Bounded by the render: the audio thread's blocks are counted.
    while (! finished.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    audio.join();
    staller.reset();
    for (auto& thread : busy)
        thread.join();

    return problem;
}

//==============================================================================
// The level report: how loud each side of the array plays.

// Consecutive outputs that drive loudspeakers on the same side of the array (the side of the
// loudspeakers' bounding box each one stands nearest to), and the outputs with no loudspeaker.
// Renderer `rendererId` drives its block of the layout's loudspeakers (engine/Renderers.h).
struct OutputGroup
{
    int first = 0, last = 0;
    juce::String name;
};

std::vector<OutputGroup> outputGroups (const WFSlayout& layout, int outputs, int rendererId)
{
    const auto& speakers = layout.channels;
    auto minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;

    for (size_t i = 0; i < speakers.size(); ++i)
    {
        const auto x = (double) speakers[i].x, y = (double) speakers[i].y;
        minX = i == 0 ? x : juce::jmin (minX, x);
        maxX = i == 0 ? x : juce::jmax (maxX, x);
        minY = i == 0 ? y : juce::jmin (minY, y);
        maxY = i == 0 ? y : juce::jmax (maxY, y);
    }

    const auto sideOf = [&] (int output) -> juce::String {
        const auto m = renderers::speakerOnOutput (output, rendererId, outputs);
        if (m < 0 || m >= (std::int64_t) speakers.size())
            return "no loudspeaker";

        const auto x = (double) speakers[(size_t) m].x, y = (double) speakers[(size_t) m].y;
        const double distances[] = { maxY - y, maxX - x, y - minY, x - minX };
        const char* const names[] = { "top", "right", "bottom", "left" };
        return names[std::min_element (std::begin (distances), std::end (distances)) - std::begin (distances)];
    };

    std::vector<OutputGroup> groups;

    for (int m = 0; m < outputs; ++m)
    {
        const auto name = sideOf (m);
        if (groups.empty() || groups.back().name != name)
            groups.push_back ({ m, m, name });
        else
            groups.back().last = m;
    }

    return groups;
}

juce::String decibels (double linear) { return linear > 0.0 ? juce::String (20.0 * std::log10 (linear), 1) : juce::String ("silent"); }

struct Levels
{
    std::vector<float> peak;
    std::vector<double> sumOfSquares;
};

juce::String describeSource (const Source& s, const WFSlayout& layout, double preRollSeconds)
{
    juce::String text = "source " + juce::String (s.number);
    text = text.paddedRight (' ', 10) + describePosition (s.x, s.y).paddedRight (' ', 20);
    text +=
        (juce::String (s.gainDb.value_or ((double) sourceParameterSpecs[slotOf ("Gain")].defaultValue), 1) + " dB").paddedRight (' ', 10);

    switch (s.signal.kind)
    {
        case SignalKind::noise:
            text += juce::String ("noise").paddedRight (' ', 16);
            break;
        case SignalKind::sine:
            text += ("sine " + juce::String (s.signal.frequency) + " Hz").paddedRight (' ', 16);
            break;
        case SignalKind::impulse:
            text += juce::String ("impulse").paddedRight (' ', 16);
            break;
        case SignalKind::file:
            text += s.signal.file.getFileName().paddedRight (' ', 16);
            break;
    }

    if (layout.segments.size() >= 3)
        text += geometry::insideArray (layout, { s.x, s.y }) ? "inside the array (focused)" : "outside the array";

    if (s.motion.has_value())
    {
        const auto& m = *s.motion;
        juce::StringArray parts;
        if (m.vx != 0.0 || m.vy != 0.0)
            parts.add ("drifting at (" + juce::String (m.vx, 2) + ", " + juce::String (m.vy, 2) + ") m/s");
        if (m.omega != 0.0)
            parts.add ("circling at " + juce::String (m.radius, 2) + " m, " + juce::String (m.omega, 2) + " rad/s");
        if (! parts.isEmpty())
            text += "; from there " + parts.joinIntoString (" and ") + " (moving from " + juce::String (preRollSeconds, 2) +
                " s before the first written sample)";
    }

    return text.trimEnd();
}
} // namespace

int runRender (const juce::StringArray& args)
{
    Scene scene;
    std::unique_ptr<WFSlayout> layout;
    if (const auto status = readScene (args, "render", "FILE.wav", scene, layout); status != ok)
        return status;

    // Input files first: without --seconds the longest of them sets the length.
    auto seconds = scene.seconds.value_or (0.0);
    for (auto& [n, source] : scene.sources)
    {
        if (source.signal.kind != SignalKind::file)
            continue;
        if (const auto problem =
                loadInput (source.signal, scene.rate, (int64_t) std::ceil (scene.seconds.value_or (longestRender) * scene.rate));
            problem.isNotEmpty())
            return fail (problem);
        if (! scene.seconds.has_value())
            seconds = juce::jmax (seconds, source.signal.samples.getNumSamples() / scene.rate);
    }

    if (! scene.seconds.has_value() && seconds <= 0.0)
        seconds = 4.0;

    const auto totalSamples = juce::jmax ((int64_t) 1, (int64_t) std::llround (seconds * scene.rate));

    // The output is opened before the long part starts, and removed again if the render fails.
    std::unique_ptr<juce::FileOutputStream> stream;
    if (const auto problem = openOutput (scene.out, stream); problem.isNotEmpty())
        return fail (problem);

    bool written = false;
    const juce::ScopeGuard removeUnfinished { [&] {
        if (! written)
            scene.out.deleteFile();
    } };

    juce::String pluginName;
    int outputs = 0;
    Levels levels;
    std::vector<OutputGroup> groups;
    double preRollSeconds = 0.0;
    int64_t blocks = 0, lateBlocks = 0;
    Stalls stalls;

    {
        const PlugInChatterToStderr chatter;

        std::unique_ptr<PluginHost> host;
        PluginHost::Facts facts;
        if (const auto status = loadScene (scene, *layout, host, facts); status != ok)
            return status;

        pluginName = facts.effectName;
        outputs = facts.outputs;

        auto writer = floatWavWriter (stream, scene.rate, outputs);
        if (writer == nullptr)
            return fail ("cannot write a " + juce::String (outputs) + "-channel WAV file to " + scene.out.getFullPathName());

        // Offline (a bounce) the tool says so, and the plug-in advances its sources with the
        // audio: one motion step every 2048 samples, from the first block on. Paced, the tool
        // plays as a DAW plays live: it does not say so, and asks for each block when an
        // audio device would. Both ways the same scene must give the same samples.
        host->setOffline (! scene.paced);
        host->prepareToPlay (scene.rate, scene.block);

        // Pre-roll, rendered and thrown away: the blocks the plug-in keeps silent after loading
        // the layout, the fade-in of its sources, and one block to spare. Nothing is fed in yet,
        // so every signal starts at the first written sample, at full level.
        const auto blockSeconds = scene.block / scene.rate;
        const auto mutedBlocks = (int64_t) layoutMuteBlocks (scene.block, scene.rate);
        const auto preRollBlocks = mutedBlocks + (fadeInSamples + scene.block - 1) / scene.block + 1;
        const auto writtenBlocks = (totalSamples + scene.block - 1) / scene.block;
        preRollSeconds = (double) preRollBlocks * blockSeconds;
        blocks = preRollBlocks + writtenBlocks;

        juce::AudioBuffer<float> buffer (juce::jmax (facts.inputs, outputs, 1), scene.block);
        std::map<int, juce::Random> noise;
        for (const auto& [n, s] : scene.sources)
            noise.emplace (n, juce::Random ((juce::int64) n));

        levels.peak.assign ((size_t) outputs, 0.0f);
        levels.sumOfSquares.assign ((size_t) outputs, 0.0);
        std::vector<const float*> channels ((size_t) outputs);

        Progress progress;
        const auto started = std::chrono::steady_clock::now();

        // Every block, the pre-roll's and the written ones, on the thread that calls this:
        // the audio thread of a paced render, the tool's own thread offline. Returns an empty
        // text or why the render stopped.
        const auto play = [&]() -> juce::String {
            std::optional<Pacer> pacer;
            if (scene.paced)
                pacer.emplace (blockSeconds);

            for (int64_t k = 0; k < preRollBlocks; ++k)
            {
                buffer.clear();
                host->processBlock (buffer);
                progress.show ("pre-roll", (double) (k + 1) * blockSeconds, preRollSeconds);
                if (pacer.has_value())
                    pacer->blockDone();
            }

            for (int64_t k = 0; k < writtenBlocks; ++k)
            {
                const auto start = k * scene.block;
                const auto n = (int) juce::jmin ((int64_t) scene.block, totalSamples - start);

                buffer.clear();
                for (auto& [number, source] : scene.sources)
                    fillSignal (source.signal, noise.at (number), scene.rate, start, buffer.getWritePointer (number - 1), scene.block);

                host->processBlock (buffer);

                for (int m = 0; m < outputs; ++m)
                {
                    const auto* samples = buffer.getReadPointer (m);
                    channels[(size_t) m] = samples;
                    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, n);
                    levels.peak[(size_t) m] = juce::jmax (levels.peak[(size_t) m], -range.getStart(), range.getEnd());
                    double sum = 0.0;
                    for (int t = 0; t < n; ++t)
                        sum += (double) samples[t] * (double) samples[t];
                    levels.sumOfSquares[(size_t) m] += sum;
                }

                if (! writer->writeFromFloatArrays (channels.data(), outputs, n))
                    return "cannot write " + scene.out.getFullPathName() + " (disk full?)";

                progress.show ("rendering", (double) (start + n) / scene.rate, seconds);
                if (pacer.has_value())
                    pacer->blockDone();
            }

            if (pacer.has_value())
                lateBlocks = pacer->lateBlocks();
            return {};
        };

        const auto problem = scene.paced ? playLive (play, scene.load, stalls) : play();
        host->releaseResources();
        if (problem.isNotEmpty())
            return fail (problem);

        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        writer.reset();
        if (! scene.out.existsAsFile())
            return fail ("cannot write " + scene.out.getFullPathName());

        progress.finish ("rendered " + juce::String (seconds, 2) + " s after " + juce::String (preRollSeconds, 2) + " s of pre-roll (" +
                         juce::String (preRollBlocks * scene.block) + " samples), in " + juce::String (elapsed, 1) + " s");
        groups = outputGroups (*layout, outputs, scene.rendererId.value_or (1));
    }

    written = true;

    // The summary: where the sources are and how loud each side of the array plays.
    std::cout << "plug-in   " << pluginName << "\n";
    std::cout << "layout    " << scene.layout.getFullPathName() << ": " << layout->channels.size() << " loudspeakers, positions span "
              << juce::String (layout->maxDistance) << " m\n";

    for (const auto& [n, s] : scene.sources)
        std::cout << describeSource (s, *layout, preRollSeconds) << "\n";

    if (scene.paced)
    {
        std::cout << "paced     " << blocks << " blocks of " << scene.block << " samples ("
                  << juce::String (1000.0 * scene.block / scene.rate, 2)
                  << " ms), pre-roll included, one per block duration: " << lateBlocks << " late\n";
        if (scene.load > 0)
            std::cout << "load      " << scene.load << " busy thread" << (scene.load == 1 ? "" : "s") << "; the message thread stalled "
                      << stalls.count << " times, " << stalls.milliseconds << " ms in all\n";
    }

    std::cout << "written   " << scene.out.getFullPathName() << ": " << outputs << " channels, 32-bit float, " << (int) scene.rate
              << " Hz, " << juce::String (seconds, 2) << " s (" << totalSamples << " samples)\n\n";

    std::cout << juce::String ("outputs").paddedRight (' ', 11) << juce::String ("loudspeakers").paddedRight (' ', 16)
              << juce::String ("peak dBFS").paddedLeft (' ', 10) << juce::String ("RMS dBFS").paddedLeft (' ', 10) << "\n";

    bool anySound = false;

    for (const auto& g : groups)
    {
        float peak = 0.0f;
        double sum = 0.0;
        for (int m = g.first; m <= g.last; ++m)
        {
            peak = juce::jmax (peak, levels.peak[(size_t) m]);
            sum += levels.sumOfSquares[(size_t) m];
        }

        anySound = anySound || peak > 0.0f;
        const auto rms = std::sqrt (sum / ((double) (g.last - g.first + 1) * (double) totalSamples));
        std::cout << (juce::String (g.first) + "-" + juce::String (g.last)).paddedRight (' ', 11) << g.name.paddedRight (' ', 16)
                  << decibels (peak).paddedLeft (' ', 10) << decibels (rms).paddedLeft (' ', 10) << "\n";
    }

    std::cout.flush();

    if (! anySound)
        std::cerr << "sorvane: every output is silent; if the plug-in refused the layout it said why above" << std::endl;

    return ok;
}

//==============================================================================
int renderImpulseResponses (const juce::File& plugin, const juce::File& layout, juce::Point<double> source,
                            juce::AudioBuffer<float>& signals, double& rate)
{
    const juce::TemporaryFile temporary (".wav");
    const PlugInChatterToStderr chatter;
    const auto status = runRender ({ plugin.getFullPathName(), "--layout", layout.getFullPathName(), "--source",
                                     "1:" + juce::String (source.x) + "," + juce::String (source.y), "--signal", "1:impulse", "--seconds",
                                     "0.5", "--out", temporary.getFile().getFullPathName() });
    if (status != ok)
        return status;
    if (const auto problem = readSignals (temporary.getFile(), signals, rate); problem.isNotEmpty())
        return fail (problem);
    return ok;
}
} // namespace sorvane::tool
