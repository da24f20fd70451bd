// An array larger than one instance's outputs, rendered by a cluster on one machine: the built
// plug-in hosted by the tool in two processes, renderer IDs 1 and 2, each reading the whole
// 384-loudspeaker layout (layouts/rectangle-384.xml) and fed the same inputs. Renderer r drives
// loudspeakers (r - 1) * 192 .. r * 192 - 1 on its outputs 0 .. 191 (engine/Renderers.h), so
// the two nodes' outputs, wired in that order, must be one renderer of all 384 loudspeakers.
// The seam between the nodes is the bottom right corner, between loudspeakers 192 and 193
// (from 1); the other end of node 2's block, loudspeaker 384, meets node 1's loudspeaker 1 at
// the top left corner.

#include "core/LayoutFile.h"
#include "engine/Gain.h"
#include "engine/Point.h"
#include "engine/Renderers.h"
#include "engine/Units.h"
#include "tests/support/ReferenceRenderer.h"
#include "tests/support/RendererHarness.h"
#include "tests/support/ToolRun.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace sorvane::test;

using Place = sorvane::Point<double>;

double distance (Place a, Place b) { return std::hypot (a.x - b.x, a.y - b.y); }

constexpr int nodeOutputs = 192; // each instance's outputs
constexpr int nodes = 2;
constexpr double rate = 48000.0;

// The scenes are short under the sanitizers, which run the plug-in many times slower.
#if SORVANE_SANITIZED
constexpr double staticSeconds = 0.4;
constexpr double movingSeconds = 0.5;
#else
constexpr double staticSeconds = 1.5;
constexpr double movingSeconds = 2.0;
#endif

juce::File clusterLayout() { return juce::File (SORVANE_LAYOUTS_DIR).getChildFile ("rectangle-384.xml"); }

using Signals = std::vector<std::vector<float>>; // one row per output or loudspeaker

void writeMonoWav (const juce::File& file, const std::vector<float>& samples)
{
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), rate, 1, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    const float* channels[] = { samples.data() };
    ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) samples.size()));
}

// A node's render: 192 outputs of 32-bit float at the scene's rate.
Signals readNode (const juce::File& file, int samples)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    EXPECT_EQ (reader->numChannels, (unsigned int) nodeOutputs);
    EXPECT_EQ (reader->sampleRate, rate);
    EXPECT_EQ (reader->lengthInSamples, samples);
    EXPECT_TRUE (reader->usesFloatingPointData);

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    EXPECT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));

    Signals outputs ((size_t) audio.getNumChannels());
    for (int m = 0; m < audio.getNumChannels(); ++m)
        outputs[(size_t) m].assign (audio.getReadPointer (m), audio.getReadPointer (m) + audio.getNumSamples());
    return outputs;
}

// Both nodes rendered at once, each by its own tool process, from the same scene but for the
// renderer ID: what runs on each machine of a cluster. Returns each node's outputs and what
// its tool printed.
struct Cluster
{
    std::array<Signals, nodes> outputs;
    std::array<juce::String, nodes> reports;
};

Cluster renderCluster (const juce::StringArray& scene, const juce::File& folder, int samples)
{
    Cluster cluster;
    std::array<Run, nodes> runs;
    std::array<juce::File, nodes> files;
    std::vector<std::thread> processes;

    for (int node = 0; node < nodes; ++node)
    {
        files[(size_t) node] = folder.getChildFile ("node" + juce::String (node + 1) + ".wav");
        auto args = juce::StringArray { "render",        SORVANE_PLUGIN_I32,      "--layout", clusterLayout().getFullPathName(),
                                        "--renderer-id", juce::String (node + 1), "--out",    files[(size_t) node].getFullPathName() };
        args.addArray (scene);
        processes.emplace_back ([&runs, node, args] { runs[(size_t) node] = runTool (args); });
    }
    for (auto& process : processes)
        process.join();

    for (int node = 0; node < nodes; ++node)
    {
        const auto& run = runs[(size_t) node];
        EXPECT_EQ (run.exitCode, 0) << "node " << node + 1 << ": " << run.output;
        cluster.reports[(size_t) node] = run.output;
        if (run.exitCode == 0)
            cluster.outputs[(size_t) node] = readNode (files[(size_t) node], samples);
        files[(size_t) node].deleteFile();
    }
    return cluster;
}

// The cables of the cluster: output o of node r (from 1) drives loudspeaker (r - 1) * 192 + o,
// the block rule every node renders by. Returns the loudspeakers' signals in layout order.
Signals wire (const std::array<Signals, nodes>& outputs, int speakers)
{
    Signals heard ((size_t) speakers);
    for (int node = 0; node < nodes; ++node)
        for (int o = 0; o < (int) outputs[(size_t) node].size(); ++o)
        {
            const auto speaker = sorvane::renderers::speakerOnOutput (o, node + 1, nodeOutputs);
            if (speaker >= 0 && speaker < speakers)
                heard[(size_t) speaker] = outputs[(size_t) node][(size_t) o];
        }
    return heard;
}

// How far the loudspeakers' signals are from the whole array's reference, by the criterion of
// the renderer's reference tests (tests/engine/RendererReferenceTests.cpp): every sample
// within 1e-5 of the level its loudspeaker has around that moment (the reference's peak over
// the sample's 1024-sample frame and its two neighbours), or within 1e-7 where that is
// (nearly) silent. 1e-5 (-100 dB) leaves room for float rounding in another order of
// operations (the production renderer's vectorised kernels); a loudspeaker given another's
// signal, a delay off by a sample or a wrong gain differs by 1e-3 of the level or more. A
// loudspeaker missing from the signals counts as silent.
struct Comparison
{
    std::vector<int> mismatched; // loudspeakers (0-based) with a sample beyond the tolerance
    float worstRatio = 0.0f;     // the largest difference over its tolerance
};

Comparison compareWithReference (const Signals& heard, const Signals& reference)
{
    constexpr int frame = 1024;
    Comparison result;

    for (size_t m = 0; m < reference.size(); ++m)
    {
        const auto& expected = reference[m];
        const auto samples = (int) expected.size();
        const auto frames = (samples + frame - 1) / frame;
        std::vector<float> peak ((size_t) frames, 0.0f);
        for (int t = 0; t < samples; ++t)
            peak[(size_t) (t / frame)] = std::max (peak[(size_t) (t / frame)], std::abs (expected[(size_t) t]));

        bool mismatch = false;
        for (int t = 0; t < samples; ++t)
        {
            const auto f = t / frame;
            auto level = peak[(size_t) f];
            if (f > 0)
                level = std::max (level, peak[(size_t) f - 1]);
            if (f + 1 < frames)
                level = std::max (level, peak[(size_t) f + 1]);

            const auto got = m < heard.size() && (size_t) t < heard[m].size() ? heard[m][(size_t) t] : 0.0f;
            const auto ratio = std::abs (got - expected[(size_t) t]) / std::max (1e-5f * level, 1e-7f);
            result.worstRatio = std::max (result.worstRatio, ratio);
            mismatch = mismatch || ! (ratio <= 1.0f);
        }
        if (mismatch)
            result.mismatched.push_back ((int) m);
    }
    return result;
}

double energy (const std::vector<float>& signal)
{
    double sum = 0.0;
    for (const auto v : signal)
        sum += (double) v * (double) v;
    return sum;
}

// Source positions on the grid of 1/32 of the area (1.125 m on this layout's 36 m): the tool
// stores them as parameter values a float holds exactly, so that the plug-in's sources stand
// exactly where the reference's stand.
struct StaticSource
{
    const char* what;
    double x, y, gainDb;
};

const StaticSource staticSources[] = {
    { "beyond the seam's corner, facing loudspeakers of both nodes", 11.25, -9.0, 0.0 },
    { "beyond the top left corner, where loudspeaker 384 meets loudspeaker 1", -9.0, 11.25, -6.0 },
    { "focused inside, near the seam", 4.5, -2.25, 0.0 },
};
} // namespace

// Static sources: the two nodes' outputs together are, sample for sample within the reference
// tests' tolerance, one renderer of all 384 loudspeakers (the reference renderer on the whole
// array). The former mapping, which sent loudspeaker m to output m only when the file gave
// that loudspeaker the node's renderer number (every entry of a file has number 1), left
// node 2 silent; the comparison finds that fault.
TEST (Cluster, TwoNodesOfStaticSourcesPlayAsOneRendererOfTheWholeArray)
{
    const auto layout = LayoutFile::read (clusterLayout());
    ASSERT_TRUE (layout->parseError.empty()) << layout->parseError;
    const auto speakers = (int) layout->channels.size();
    ASSERT_EQ (speakers, nodes * nodeOutputs);
    const auto samples = (int) std::lround (staticSeconds * rate);
    const auto width = (double) layout->maxDistance;

    TempDir temp;
    juce::StringArray scene { "--seconds", juce::String (staticSeconds) };
    std::vector<std::vector<float>> inputs;
    for (size_t i = 0; i < std::size (staticSources); ++i)
    {
        const auto& s = staticSources[i];
        ASSERT_EQ (std::fmod (sorvane::units::positionFromMetres (s.x, width), 100.0 / 32.0), 0.0) << s.what;
        ASSERT_EQ (std::fmod (sorvane::units::positionFromMetres (s.y, width), 100.0 / 32.0), 0.0) << s.what;

        ProgrammeSignal signal (500u + (std::uint32_t) i);
        inputs.emplace_back ((size_t) samples);
        for (auto& v : inputs.back())
            v = signal.next();
        const auto file = temp.dir.getChildFile ("input" + juce::String (i + 1) + ".wav");
        writeMonoWav (file, inputs.back());

        const auto n = juce::String (i + 1) + ":";
        scene.addArray ({ "--source", n + juce::String (s.x) + "," + juce::String (s.y) + "," + juce::String (s.gainDb), "--input",
                          n + file.getFullPathName() });
    }

    const auto cluster = renderCluster (scene, temp.dir, samples);
    for (const auto& node : cluster.outputs)
        ASSERT_EQ (node.size(), (size_t) nodeOutputs);

    // Each node's summary names the sides its own loudspeakers stand on.
    EXPECT_TRUE (cluster.reports[0].contains ("0-111      top") && cluster.reports[0].contains ("112-191    right")) << cluster.reports[0];
    EXPECT_TRUE (cluster.reports[1].contains ("0-111      bottom") && cluster.reports[1].contains ("112-191    left"))
        << cluster.reports[1];

    // One renderer of all 384 loudspeakers: each source as the plug-in places it (its position
    // parameter in metres on the layout's area, its gain), fed silence until its fade-in has
    // ended and it holds its record, then the same input.
    std::vector<StandingSource> placed;
    for (const auto& s : staticSources)
        placed.push_back ({ s.x, s.y, s.gainDb });
    const auto standing = renderStandingReference (*layout, (float) rate, placed, inputs, samples);
    const auto& reference = standing.outputs;
    const auto& sources = standing.sources;
    ASSERT_EQ ((int) reference.size(), speakers);

    // Every source holds its record; the seam sources drive loudspeakers on both sides of
    // their seam, the focused one both nodes.
    const auto drives = [&] (size_t source, int firstSpeaker, int lastSpeaker) {
        const auto& r = *sources[source];
        for (int m = firstSpeaker; m <= lastSpeaker; ++m)
            if (r.curRecord != nullptr && r.curRecord->out[(size_t) m].gainEq > 0.0f)
                return true;
        return false;
    };
    for (const auto& source : sources)
        ASSERT_EQ (source->rampMode, Source::Hold);
    EXPECT_TRUE (drives (0, 189, 191)) << "loudspeakers 190-192 (node 1)";
    EXPECT_TRUE (drives (0, 192, 194)) << "loudspeakers 193-195 (node 2)";
    EXPECT_TRUE (drives (1, 381, 383)) << "loudspeakers 382-384 (node 2)";
    EXPECT_TRUE (drives (1, 0, 2)) << "loudspeakers 1-3 (node 1)";
    EXPECT_TRUE (drives (2, 0, nodeOutputs - 1)) << "node 1";
    EXPECT_TRUE (drives (2, nodeOutputs, speakers - 1)) << "node 2";
    EXPECT_GT (energy (reference[191]), 0.0);
    EXPECT_GT (energy (reference[192]), 0.0);

    // The nodes as the cluster wires them, against the whole array.
    const auto heard = compareWithReference (wire (cluster.outputs, speakers), reference);
    EXPECT_TRUE (heard.mismatched.empty()) << heard.mismatched.size() << " loudspeakers differ, the first "
                                           << (heard.mismatched.empty() ? 0 : heard.mismatched.front() + 1) << " (from 1)";
    RecordProperty ("worstErrorOverTolerance", std::to_string (heard.worstRatio));
    std::cout << "[          ] the nodes against the whole array: worst error / tolerance " << heard.worstRatio << std::endl;

    // The former mapping: output o of renderer r carried loudspeaker o when the file gave it
    // renderer number r. Applied to the whole array's signals, it leaves node 2 silent, and the
    // same comparison finds every loudspeaker of node 2 that a source drives, the seam's first.
    std::array<Signals, nodes> formerNodes;
    for (int node = 0; node < nodes; ++node)
    {
        formerNodes[(size_t) node].assign ((size_t) nodeOutputs, std::vector<float> ((size_t) samples, 0.0f));
        for (int o = 0; o < nodeOutputs; ++o)
            if (layout->channels[(size_t) o].renderer == node + 1)
                formerNodes[(size_t) node][(size_t) o] = reference[(size_t) o];
    }
    const auto former = compareWithReference (wire (formerNodes, speakers), reference);
    EXPECT_FALSE (former.mismatched.empty());
    EXPECT_NE (std::find (former.mismatched.begin(), former.mismatched.end(), 192), former.mismatched.end())
        << "loudspeaker 193, node 2's side of the seam";
    EXPECT_TRUE (std::all_of (former.mismatched.begin(), former.mismatched.end(), [] (int m) { return m >= nodeOutputs; }))
        << "node 1 renders as before";
}

//==============================================================================
// A moving source's wavefront across the seam. Both nodes render the same moving scene
// offline; each runs the same deterministic motion (the plug-in advances its sources with the
// audio it renders), so loudspeakers 190-192 (node 1) and 193 (node 2) must play each click
// at the times a real front from the source reaches them: their arrival times, relative to
// each other, within one sample of the free-field path differences.
namespace
{
// The clicks: Gaussian pulses (sigma 3 samples, about 2.5 kHz wide) every 0.1 s, smooth enough
// that the renderer's interpolated reads of a moving delay keep their shape.
constexpr double clickSigma = 3.0;
constexpr int clickEvery = 4800;
constexpr int firstClick = 2400;

std::vector<float> clicks (int samples)
{
    std::vector<float> v ((size_t) samples, 0.0f);
    for (int centre = firstClick; centre < samples; centre += clickEvery)
        for (int k = -20; k <= 20; ++k)
            if (centre + k >= 0 && centre + k < samples)
                v[(size_t) (centre + k)] = 0.5f * (float) std::exp (-0.5 * k * k / (clickSigma * clickSigma));
    return v;
}

// How an arrival time is measured: the output is cross-correlated with the click as the
// renderer's pre-filter shapes it (`shaped`, its equalised signal, for the window of
// `halfWidth` samples around the click's centre `centre`), over lags `from` .. `to`; the
// correlation of two copies of one pulse is symmetric about their offset, so its largest
// value, refined by the parabola through it and its two neighbours, gives the delay to a
// fraction of a sample. (The low-passed copy the renderer also mixes in is smooth over the
// window, and moves the peak by far less than that.) Returns the delay in samples, and in
// `peak` the largest correlation.
double measureDelay (const std::vector<float>& output, const std::vector<float>& shaped, int centre, int from, int to, double& peak)
{
    constexpr int halfWidth = 24;
    const auto correlation = [&] (int lag) {
        double sum = 0.0;
        for (int k = -halfWidth; k <= halfWidth; ++k)
        {
            const auto t = centre + k;
            if (t >= 0 && t < (int) shaped.size() && t + lag >= 0 && t + lag < (int) output.size())
                sum += (double) shaped[(size_t) t] * (double) output[(size_t) (t + lag)];
        }
        return sum;
    };

    int best = from;
    peak = correlation (from);
    for (int lag = from + 1; lag <= to; ++lag)
        if (const auto c = correlation (lag); c > peak)
        {
            peak = c;
            best = lag;
        }

    const auto before = correlation (best - 1), after = correlation (best + 1);
    const auto curvature = before - 2.0 * peak + after;
    return curvature < 0.0 ? best + 0.5 * (before - after) / curvature : (double) best;
}
} // namespace

TEST (Cluster, AMovingSourcesFrontCrossesTheSeamAtTheFreeFieldTimes)
{
    const auto layout = LayoutFile::read (clusterLayout());
    ASSERT_TRUE (layout->parseError.empty()) << layout->parseError;
    const auto samples = (int) std::lround (movingSeconds * rate);
    const auto samplesPerMetre = rate / (double) speedOfSound;

    // The measure itself: the click shaped by the pre-filter, read at a delay of 100.3 samples
    // by linear interpolation (as the renderer reads a moving delay), is found there.
    const auto input = clicks (samples);
    const auto shaped = filterWhole<float> (input).eq;
    {
        std::vector<float> delayed (shaped.size(), 0.0f);
        for (size_t t = 101; t < delayed.size(); ++t)
            delayed[t] = 0.7f * shaped[t - 100] + 0.3f * shaped[t - 101];
        double peak = 0.0;
        EXPECT_NEAR (measureDelay (delayed, shaped, firstClick, 80, 120, peak), 100.3, 0.05);
    }

    // The source drifts at 1.5 m/s along y = -9 m, from x = 15.75 m towards the array, beyond
    // the seam's corner (8.4, -6) m: loudspeakers 190-192 on the right side and 193 on the
    // bottom face it all the while. Blocks of 1024 samples, half the parameter period: each
    // block takes one parameter record and ramps to it over the block, so that the delays a
    // node plays at a sample are those of the source where its motion has it then (the motion
    // steps at the first sample after the preparation, one parameter period ahead, and the
    // renderer glides to each step over the period that follows).
    const Place start { 15.75, -9.0 };
    const Place velocity { -1.5, 0.0 };
    TempDir temp;
    const auto clickFile = temp.dir.getChildFile ("clicks.wav");
    writeMonoWav (clickFile, input);
    const juce::StringArray scene { "--source",  "1:" + juce::String (start.x) + "," + juce::String (start.y) + ",0",
                                    "--move",    "1:" + juce::String (velocity.x) + "," + juce::String (velocity.y) + ",0,0",
                                    "--input",   "1:" + clickFile.getFullPathName(),
                                    "--block",   "1024",
                                    "--seconds", juce::String (movingSeconds) };
    const auto cluster = renderCluster (scene, temp.dir, samples);
    for (const auto& node : cluster.outputs)
        ASSERT_EQ (node.size(), (size_t) nodeOutputs);

    // The motion starts with the pre-roll the tool reports (whole blocks of 1024, printed to
    // the hundredth of a second; the blocks are 21 ms apart).
    const auto reported = cluster.reports[0].fromFirstOccurrenceOf ("moving from ", false, false).getDoubleValue();
    ASSERT_GT (reported, 0.0) << cluster.reports[0];
    const auto preRoll = 1024.0 * std::round (reported * rate / 1024.0);
    const auto sourceAt = [&] (double writtenSample) {
        const auto seconds = (preRoll + writtenSample) / rate;
        return Place { start.x + velocity.x * seconds, start.y + velocity.y * seconds };
    };

    // Loudspeakers 190-193 (from 1) and the node output each is on.
    struct Speaker
    {
        int number, node, output;
    };
    const Speaker seam[] = { { 190, 0, 189 }, { 191, 0, 190 }, { 192, 0, 191 }, { 193, 1, 0 } };
    for (const auto& s : seam)
        ASSERT_EQ (sorvane::renderers::speakerOnOutput (s.output, s.node + 1, nodeOutputs), s.number - 1);

    double worstAcross = 0.0, worstWithin = 0.0, worstAbsolute = 0.0; // pairs across the seam, pairs on node 1
    int clicksMeasured = 0;
    const auto addDistance = (double) layout->addDistance;

    for (int centre = firstClick; centre < samples; centre += clickEvery)
    {
        std::array<double, std::size (seam)> arrival {}, path {};
        bool heard = true;

        for (size_t i = 0; i < std::size (seam); ++i)
        {
            const auto& speaker = layout->channels[(size_t) seam[i].number - 1];
            const Place at { speaker.x, speaker.y };

            // Where to look: the delay the path from the source's place at the click gives,
            // 40 samples either way.
            const auto guess = (int) std::lround ((distance (at, sourceAt (centre)) + addDistance) * samplesPerMetre);
            if (centre + guess + 80 >= samples)
            {
                heard = false;
                break;
            }

            double peak = 0.0;
            const auto delay = measureDelay (cluster.outputs[(size_t) seam[i].node][(size_t) seam[i].output], shaped, centre, guess - 40,
                                             guess + 40, peak);
            EXPECT_GT (peak, 0.0) << "loudspeaker " << seam[i].number << " plays the click at " << centre;
            arrival[i] = centre + delay;
            // The path from where the source is when the front leaves that loudspeaker: the
            // renderer moves the delays with the source as the audio plays; over the few
            // samples between these arrivals the source moves by less than a millimetre.
            path[i] = distance (at, sourceAt (arrival[i]));

            // And on its own: the delay the whole path gives, within the renderer's rounding of
            // each record's delay to the nearest sample.
            const auto expected = (path[i] + addDistance) * samplesPerMetre;
            worstAbsolute = std::max (worstAbsolute, std::abs (delay - expected));
            EXPECT_NEAR (delay, expected, 1.0) << "loudspeaker " << seam[i].number << ", click at " << centre;
        }
        if (! heard)
            break;

        // Every pair, relative to each other: the seam's pairs (193 with 190-192) are the
        // nodes' timing against each other.
        for (size_t i = 0; i < std::size (seam); ++i)
            for (size_t j = i + 1; j < std::size (seam); ++j)
            {
                const auto measured = arrival[j] - arrival[i];
                const auto freeField = (path[j] - path[i]) * samplesPerMetre;
                auto& worst = seam[i].node != seam[j].node ? worstAcross : worstWithin;
                worst = std::max (worst, std::abs (measured - freeField));
                EXPECT_LT (std::abs (measured - freeField), 1.0)
                    << "loudspeakers " << seam[i].number << " and " << seam[j].number << ", click at " << centre << ": " << measured
                    << " samples apart, the free field " << freeField;
            }
        ++clicksMeasured;
    }

    EXPECT_GE (clicksMeasured, (int) (movingSeconds * rate / clickEvery) - 2);
    RecordProperty ("worstAcrossTheSeamSamples", std::to_string (worstAcross));
    RecordProperty ("worstOnNode1Samples", std::to_string (worstWithin));
    RecordProperty ("worstAbsoluteSamples", std::to_string (worstAbsolute));
    std::cout << "[          ] " << clicksMeasured << " clicks; arrival differences against the free field within " << worstAcross
              << " samples across the seam, " << worstWithin << " on node 1; each delay within " << worstAbsolute << " samples of its path"
              << std::endl;
}
