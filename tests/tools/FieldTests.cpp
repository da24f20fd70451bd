// The free-field simulation of loudspeaker signals, and what it shows of the built plug-in:
// wave fronts where they belong, a focused source that gathers at its focus, and the
// accuracy of the synthesised field against an ideal point source.

#include "core/LayoutFile.h"
#include "engine/Geometry.h"
#include "tools/SoundField.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

using sorvane::field::Point;

namespace
{
constexpr double c = 343.0;

// Along rays from `centre`, the distance at which |p| is largest, within `from` .. `to` m.
std::vector<Point> frontPoints (const std::vector<double>& field, const sorvane::field::Grid& grid, Point centre, double from, double to,
                                int rays, double fromAngle = 0.0, double toAngle = 2.0 * M_PI)
{
    std::vector<Point> points;
    for (int i = 0; i < rays; ++i)
    {
        const auto a = fromAngle + (toAngle - fromAngle) * (i + 0.5) / rays;
        double best = -1.0;
        Point at;
        for (double r = from; r <= to; r += grid.step * 0.5)
        {
            const Point p { centre.x + r * std::cos (a), centre.y + r * std::sin (a) };
            const auto column = (int) std::lround ((p.x - grid.left) / grid.step);
            const auto row = (int) std::lround ((grid.top - p.y) / grid.step);
            if (column < 0 || row < 0 || column >= grid.columns || row >= grid.rows)
                continue;
            const auto v = std::abs (field[(size_t) (row * grid.columns + column)]);
            if (v > best)
            {
                best = v;
                at = grid.at (column, row);
            }
        }
        points.push_back (at);
    }
    return points;
}

// The least-squares circle through `points`: x² + y² = 2ax + 2by + k.
Point circleCentre (const std::vector<Point>& points)
{
    double m[3][4] = {};
    for (const auto& p : points)
    {
        const double row[4] = { 2.0 * p.x, 2.0 * p.y, 1.0, p.x * p.x + p.y * p.y };
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                m[i][j] += row[i] * row[j];
    }
    for (int i = 0; i < 3; ++i) // Gauss-Jordan on the normal equations
        for (int k = 0; k < 3; ++k)
            if (k != i)
            {
                const auto f = m[k][i] / m[i][i];
                for (int j = 0; j < 4; ++j)
                    m[k][j] -= f * m[i][j];
            }
    return { m[0][3] / m[0][0], m[1][3] / m[1][1] };
}

sorvane::field::Grid squareGrid (Point centre, double halfWidth, double step)
{
    sorvane::field::Grid grid;
    grid.step = step;
    grid.columns = grid.rows = 2 * (int) std::lround (halfWidth / step) + 1;
    grid.left = centre.x - halfWidth;
    grid.top = centre.y + halfWidth;
    return grid;
}
} // namespace

TEST (Field, OneLoudspeakerFedAnImpulseSendsACircularFrontOutAtTheSpeedOfSound)
{
    WFSlayout layout;
    layout.channels.resize (1);
    layout.channels[0].x = 1.0f;
    layout.channels[0].y = -2.0f;
    const Point speaker { 1.0, -2.0 };

    const double rate = 48000.0;
    juce::AudioBuffer<float> signals (1, 4800);
    signals.clear();
    signals.setSample (0, 0, 1.0f);
    sorvane::field::smooth (signals, rate, 0.1e-3);

    for (const auto milliseconds : { 5.0, 12.0 })
    {
        const auto grid = squareGrid (speaker, 5.0, 0.01);
        const auto field = sorvane::field::snapshot (layout, signals, rate, milliseconds * 1.0e-3, grid);
        const auto expected = c * milliseconds * 1.0e-3;

        for (const auto& p : frontPoints (field, grid, speaker, 0.2, 4.9, 24))
            EXPECT_NEAR (p.getDistanceFrom (speaker), expected, 0.02) << milliseconds << " ms, at " << p.toString();
    }
}

TEST (Field, AmplitudesOfAToneAndOfAnImpulseResponse)
{
    const double rate = 48000.0, f = 440.0;
    juce::AudioBuffer<float> signals (1, 24000);
    for (int t = 0; t < signals.getNumSamples(); ++t) // a tone of amplitude 0.5, phase -π/2
        signals.setSample (0, t, 0.5f * (float) std::sin (2.0 * M_PI * f * t / rate));

    // A tone plays to the end: it is read over whole periods of its steady part.
    const auto a = sorvane::field::amplitudes (signals, rate, f);
    EXPECT_NEAR (std::abs (a[0]), 0.5, 1e-3);
    EXPECT_NEAR (std::arg (a[0]), -M_PI / 2.0, 1e-3);

    // An impulse response is transformed whole: a delay of 10 samples.
    juce::AudioBuffer<float> impulse (1, 24000);
    impulse.clear();
    impulse.setSample (0, 10, 1.0f);
    const auto h = sorvane::field::amplitudes (impulse, rate, f);
    EXPECT_NEAR (std::abs (h[0]), 1.0, 1e-9);
    EXPECT_NEAR (std::arg (h[0]), -2.0 * M_PI * f * 10.0 / rate, 1e-9);
}

// The built plug-in, driven by the command-line tool, as the accuracy command uses it.
namespace
{
struct Rendered
{
    std::unique_ptr<WFSlayout> layout;
    juce::AudioBuffer<float> signals;
    double rate = 0.0;
};

Rendered renderImpulse (Point source)
{
    const auto layoutFile = juce::File (SORVANE_LAYOUTS_DIR).getChildFile ("default-192.xml");
    const juce::TemporaryFile wav (".wav");
    juce::ChildProcess process;
    juce::StringArray command { SORVANE_TOOL,
                                "render",
                                SORVANE_PLUGIN_I32,
                                "--layout",
                                layoutFile.getFullPathName(),
                                "--source",
                                "1:" + juce::String (source.x) + "," + juce::String (source.y),
                                "--signal",
                                "1:impulse",
                                "--seconds",
                                "0.5",
                                "--out",
                                wav.getFile().getFullPathName() };
    EXPECT_TRUE (process.start (command));
    const auto output = process.readAllProcessOutput();
    EXPECT_EQ (process.getExitCode(), 0u) << output;

    Rendered r;
    r.layout = LayoutFile::read (layoutFile);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.getFile().createInputStream().release(), true));
    EXPECT_NE (reader, nullptr);
    if (reader != nullptr)
    {
        r.rate = reader->sampleRate;
        r.signals.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&r.signals, 0, (int) reader->lengthInSamples, 0, true, true);
    }
    return r;
}
} // namespace

TEST (FieldOfThePlugin, AnOutsideSourceSendsFrontsCentredOnItsPosition)
{
    const Point source { -2.0, 6.0 };
    auto r = renderImpulse (source);
    ASSERT_EQ (r.signals.getNumChannels(), 192);
    sorvane::field::smooth (r.signals, r.rate, 0.25e-3);

    // 13 m of added path before every loudspeaker, then 4 m from the source: the front has
    // crossed the array into the listening area.
    const auto seconds = (13.0 + 4.0) / c;
    const auto grid = sorvane::field::gridOverArray (*r.layout, 0.02);
    const auto field = sorvane::field::snapshot (*r.layout, r.signals, r.rate, seconds, grid);

    // Along rays pointing into the array, where the front is synthesised.
    auto points = frontPoints (field, grid, source, 3.0, 5.0, 21, -M_PI / 2.0 - 0.5, -M_PI / 2.0 + 0.5);
    const auto centre = circleCentre (points);
    EXPECT_LT (centre.getDistanceFrom (source), 0.18) << centre.toString(); // one loudspeaker spacing
    for (const auto& p : points)
        EXPECT_NEAR (p.getDistanceFrom (source), 4.0, 0.1) << p.toString();
}

TEST (FieldOfThePlugin, AFocusedSourceGathersAtItsFocus)
{
    const Point focus { 0.0, 2.0 };
    const auto r = renderImpulse (focus);
    ASSERT_EQ (r.signals.getNumChannels(), 192);
    const auto aliasing = sorvane::geometry::aliasingFrequency (sorvane::geometry::largestSpacing (*r.layout));
    const auto peak = sorvane::field::energyPeak (*r.layout, r.signals, r.rate, focus, 0.6, 0.02, aliasing);
    EXPECT_LT (peak.getDistanceFrom (focus), 0.1) << peak.toString();
}

// A regression guard on the accuracy figure. 2.5D synthesis with a line of point sources is
// exact only on its reference point: elsewhere the level falls off differently from a point
// source's, which textbook 2.5D WFS on the same array shows as about 1.0 dB of mean level
// error over this listening area at every frequency below aliasing (1.0 - 1.1 dB measured with
// this grid). The renderer, with its own amplitude law, pre-filter and whole-sample delays,
// measured 1.0 - 1.1 dB as well. It must stay within 0.3 dB of the textbook figure and below
// 1.5 dB: more would mean a wrong gain law, a wrong delay or a broken filter.
TEST (FieldOfThePlugin, AnOutsideSourceStaysCloseToTheIdealFieldBelowAliasing)
{
    const Point source { 0.0, 6.0 };
    const auto r = renderImpulse (source);
    ASSERT_EQ (r.signals.getNumChannels(), 192);
    const auto grid = sorvane::field::gridOverArray (*r.layout, 0.1);
    const auto mask = sorvane::field::evaluationMask (*r.layout, source, 0.5, grid);

    for (const auto f : { 100.0, 250.0, 500.0, 800.0 })
    {
        const auto ideal = sorvane::field::pointSourceField (source, f, grid);
        const auto rendered = sorvane::field::monochromatic (*r.layout, sorvane::field::amplitudes (r.signals, r.rate, f), f, grid);
        const auto textbook =
            sorvane::field::monochromatic (*r.layout, sorvane::field::textbookDriving (*r.layout, source, f, false), f, grid);
        const auto renderedError = sorvane::field::meanLevelError (rendered, ideal, mask, grid);
        const auto textbookError = sorvane::field::meanLevelError (textbook, ideal, mask, grid);
        EXPECT_LT (renderedError, 1.5) << f << " Hz";
        EXPECT_LT (renderedError, textbookError + 0.3) << f << " Hz";
    }
}

// What a listener at one point hears, written by the tool as a mono WAV file: the sum the
// simulation makes at every sample, with the source's impulse arriving after its distance
// plus the layout's added distance.
TEST (FieldOfThePlugin, TheToolWritesThePressureAtAPointOverTime)
{
    const Point source { -2.0, 6.0 }, listener { 0.5, -1.0 };
    const auto r = renderImpulse (source);
    ASSERT_GT (r.signals.getNumSamples(), 0);

    const auto layoutFile = juce::File (SORVANE_LAYOUTS_DIR).getChildFile ("default-192.xml");
    const juce::TemporaryFile signalsWav (".wav"), pressureWav (".wav");
    {
        juce::WavAudioFormat format;
        auto stream = signalsWav.getFile().createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.release(), r.rate, (unsigned int) r.signals.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (r.signals, 0, r.signals.getNumSamples()));
    }

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { SORVANE_TOOL, "field", "--layout", layoutFile.getFullPathName(), "--signals",
                                                    signalsWav.getFile().getFullPathName(), "--at", "0.5,-1", "--out",
                                                    pressureWav.getFile().getFullPathName() }));
    const auto output = process.readAllProcessOutput();
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (pressureWav.getFile().createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 1u);
    ASSERT_EQ ((int) reader->lengthInSamples, r.signals.getNumSamples());
    juce::AudioBuffer<float> written (1, (int) reader->lengthInSamples);
    reader->read (&written, 0, written.getNumSamples(), 0, true, false);

    const auto expected = sorvane::field::pressureAt (*r.layout, r.signals, r.rate, listener);
    double peak = 0.0;
    for (int t = 0; t < written.getNumSamples(); ++t)
    {
        ASSERT_NEAR (written.getSample (0, t), expected[(size_t) t], 1e-6 * (1.0 + std::abs (expected[(size_t) t])));
        peak = std::max (peak, std::abs (expected[(size_t) t]));
    }

    // The wave front (the first sound of any weight; what follows it is the array's aliasing).
    int front = 0;
    while (front < (int) expected.size() && std::abs (expected[(size_t) front]) < 0.25 * peak)
        ++front;
    const auto arrival = (source.getDistanceFrom (listener) + r.layout->addDistance) / c * r.rate;
    EXPECT_NEAR (front, arrival, 2.0);
}

// A cluster's nodes each write their block of the array's loudspeakers to a file of their own;
// `field --signals A --signals B` reads them as one, the channels of A first. Split in two, a
// render gives the pressure of the whole file exactly; the files in the other order give
// another; files of different rates or lengths are refused with the reason.
namespace
{
void writeChannels (const juce::File& file, const juce::AudioBuffer<float>& signals, int first, int count, double rate, int length)
{
    juce::WavAudioFormat format;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.release(), rate, (unsigned int) count, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    const juce::AudioBuffer<float> part (const_cast<float* const*> (signals.getArrayOfReadPointers()) + first, count, length);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (part, 0, length));
}

struct FieldRun
{
    int exitCode = -1;
    juce::String output;
    juce::MemoryBlock pressure; // the WAV file written
};

FieldRun pressureFrom (const juce::StringArray& signalFiles, const juce::File& out)
{
    juce::StringArray command { SORVANE_TOOL, "field", "--layout",
                                juce::File (SORVANE_LAYOUTS_DIR).getChildFile ("default-192.xml").getFullPathName() };
    for (const auto& file : signalFiles)
        command.addArray ({ "--signals", file });
    command.addArray ({ "--at", "0.5,-1", "--out", out.getFullPathName() });

    FieldRun run;
    juce::ChildProcess process;
    EXPECT_TRUE (process.start (command));
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = (int) process.getExitCode();
    if (run.exitCode == 0)
    {
        EXPECT_TRUE (out.loadFileAsData (run.pressure));
    }
    out.deleteFile();
    return run;
}
} // namespace

TEST (FieldOfACluster, SeveralSignalFilesAreReadAsOneInTheOrderGiven)
{
    const auto r = renderImpulse ({ -2.0, 6.0 });
    ASSERT_EQ (r.signals.getNumChannels(), 192);
    const auto length = r.signals.getNumSamples();

    const juce::TemporaryFile whole (".wav"), first (".wav"), second (".wav"), otherRate (".wav"), shorter (".wav"), out (".wav");
    writeChannels (whole.getFile(), r.signals, 0, 192, r.rate, length);
    writeChannels (first.getFile(), r.signals, 0, 100, r.rate, length);
    writeChannels (second.getFile(), r.signals, 100, 92, r.rate, length);
    writeChannels (otherRate.getFile(), r.signals, 100, 92, 44100.0, length);
    writeChannels (shorter.getFile(), r.signals, 100, 92, r.rate, length - 1);

    const auto expected = pressureFrom ({ whole.getFile().getFullPathName() }, out.getFile());
    ASSERT_EQ (expected.exitCode, 0) << expected.output;
    ASSERT_GT (expected.pressure.getSize(), (size_t) length * 4);

    const auto split = pressureFrom ({ first.getFile().getFullPathName(), second.getFile().getFullPathName() }, out.getFile());
    ASSERT_EQ (split.exitCode, 0) << split.output;
    EXPECT_TRUE (split.pressure == expected.pressure) << "the two halves give another pressure than the whole";

    // The same channels, the second half first: every loudspeaker gets another's signal.
    const auto swapped = pressureFrom ({ second.getFile().getFullPathName(), first.getFile().getFullPathName() }, out.getFile());
    ASSERT_EQ (swapped.exitCode, 0) << swapped.output;
    EXPECT_FALSE (swapped.pressure == expected.pressure);

    struct Refusal
    {
        juce::String file, reason;
    };
    for (const auto& refusal : { Refusal { otherRate.getFile().getFullPathName(), "the signals of one field must share a rate" },
                                 Refusal { shorter.getFile().getFullPathName(), "the signals of one field must be equally long" } })
    {
        const auto run = pressureFrom ({ first.getFile().getFullPathName(), refusal.file }, out.getFile());
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (refusal.reason)) << run.output;
        EXPECT_TRUE (run.output.contains (refusal.file)) << run.output;
    }
}
