/*
 * Produces the samples the sources play, and opens, writes and reads the WAV files around a
 * render. A file signal has to go through loadInput before fillSignal, which plays silence while
 * its buffer is empty. For output, openOutput supplies the stream that floatWavWriter then takes
 * over. Problems come back as texts, empty for success, except in floatWavWriter, which returns
 * null.
 */
#include "tools/Signals.h"

#include "engine/Motion.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvane::tool
{
namespace
{
// Test signals stay 6 dB below full scale; the impulse is one full-scale sample.
constexpr float testSignalPeak = 0.5f;
} // namespace

juce::String loadInput (Signal& signal, double rate, int64_t length)
{
    const auto path = signal.file.getFullPathName();
    auto stream = signal.file.createInputStream();

    if (stream == nullptr)
        return "cannot read " + path;

    juce::WavAudioFormat wav;
    // The reader takes over the stream, and the `true` has the stream deleted when no reader can
    // be made, so nothing leaks either way.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    if (reader == nullptr)
        return "cannot read " + path + " as a WAV file";
    if (reader->numChannels != 1)
        return path + " has " + juce::String (reader->numChannels) + " channels; --input takes a mono file";
    // Nothing here resamples, so the rates must be equal: a 44100 Hz file played at 48000 Hz would
    // run about 9 percent too fast and too high.
    if (reader->sampleRate != rate)
        return path + " is at " + juce::String (reader->sampleRate) + " Hz but the render runs at " + juce::String (rate) +
            " Hz: resample the file or choose its rate with --rate";

    // The smaller length is chosen in 64 bits before the cast to int. A 10 s render at 48000 Hz
    // takes at most 480000 samples; a shorter file keeps its own length.
    const auto n = (int) juce::jmin ((int64_t) reader->lengthInSamples, length);
    // Room for at least one sample, even for an empty file; the last setSize sets the true count.
    signal.samples.setSize (1, juce::jmax (n, 1));
    signal.samples.clear();

    if (n > 0 && ! reader->read (&signal.samples, 0, n, 0, true, false))
        return "cannot read the samples of " + path;

    // The `true` keeps the samples just read. An empty file ends with a length of 0, which
    // fillSignal plays as silence.
    signal.samples.setSize (1, n, true);
    return {};
}

void fillSignal (Signal& signal, juce::Random& random, double rate, int64_t start, float* dest, int n)
{
    switch (signal.kind)
    {
        case SignalKind::noise:
            // nextFloat gives 0 up to but not including 1, which is spread over -0.5 to 0.5: a
            // draw of 0.75 becomes 0.25.
            for (int t = 0; t < n; ++t)
                dest[t] = testSignalPeak * (2.0f * random.nextFloat() - 1.0f);
            break;

        case SignalKind::sine:
            // The phase comes from the absolute sample position, so consecutive blocks join
            // without a jump. At 1000 Hz and a rate of 48000 Hz a period is 48 samples, with the
            // peak of 0.5 at sample 12.
            for (int t = 0; t < n; ++t)
                dest[t] = testSignalPeak * (float) std::sin (motion::twoPi * signal.frequency * (double) (start + t) / rate);
            break;

        case SignalKind::impulse:
            std::fill (dest, dest + n, 0.0f);
            // Only the block that starts the render carries the impulse; later ones stay zero.
            if (start == 0 && n > 0)
                dest[0] = 1.0f;
            break;

        case SignalKind::file:
        {
            const auto available = (int64_t) signal.samples.getNumSamples();
            // Past the end of the file the source falls silent. The comparison is made in 64 bits,
            // before the position is cast to int.
            for (int t = 0; t < n; ++t)
                dest[t] = start + t < available ? signal.samples.getSample (0, (int) (start + t)) : 0.0f;
            break;
        }
    }
}

juce::String openOutput (const juce::File& file, std::unique_ptr<juce::FileOutputStream>& stream)
{
    if (file.isDirectory())
        return "cannot write " + file.getFullPathName() + ": it is a folder";

    stream = std::make_unique<juce::FileOutputStream> (file);
    // JUCE opens an existing file for appending, so the stream is moved to the start and the old
    // contents are cut off; otherwise the new data would follow them.
    if (stream->failedToOpen() || ! stream->setPosition (0) || stream->truncate().failed())
        return "cannot write " + file.getFullPathName() + ": " + stream->getStatus().getErrorMessage();

    return {};
}

std::unique_ptr<juce::AudioFormatWriter> floatWavWriter (std::unique_ptr<juce::FileOutputStream>& stream, double rate, int channels)
{
    juce::WavAudioFormat wav;
    // At 32 bits JUCE's WAV writer stores floats, so peaks above full scale are not clipped.
    // Discrete channels carry no speaker positions, which suits an array of any size.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, juce::AudioChannelSet::discreteChannels (channels), 32, {}, 0));
    if (writer != nullptr)
        (void) stream.release(); // the writer owns it now
    return writer;
}

juce::String readSignals (const juce::File& file, juce::AudioBuffer<float>& signals, double& rate)
{
    juce::WavAudioFormat wav;
    auto stream = file.createInputStream();
    std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);
    if (reader == nullptr)
        return "cannot read " + file.getFullPathName() + " as a WAV file";
    // At 48000 Hz the minute ends at 2880000 samples. The check stands before the buffer is sized,
    // so a longer file is refused before memory is taken for it.
    if (reader->lengthInSamples <= 0 || reader->lengthInSamples > (juce::int64) (60.0 * reader->sampleRate))
        return file.getFullPathName() + ": expected between one sample and a minute of loudspeaker signals";
    signals.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    if (! reader->read (&signals, 0, (int) reader->lengthInSamples, 0, true, true))
        return "cannot read the samples of " + file.getFullPathName();
    return {};
}

juce::String readSignals (const juce::Array<juce::File>& files, juce::AudioBuffer<float>& signals, double& rate)
{
    if (files.isEmpty())
        return "no signal files";
    if (files.size() == 1)
        return readSignals (files.getFirst(), signals, rate);

    // Every file is read into its own part first, because the total number of channels is known
    // only after the last one. With several files, `signals` and `rate` stay untouched until all
    // of them agree with the first.
    std::vector<juce::AudioBuffer<float>> parts ((size_t) files.size());
    std::vector<double> rates ((size_t) files.size(), 0.0);
    int channels = 0;
    const auto first = files.getFirst().getFullPathName(); // a copy: getFirst() returns a temporary File

    for (int i = 0; i < files.size(); ++i)
    {
        auto& part = parts[(size_t) i];
        if (auto problem = readSignals (files[i], part, rates[(size_t) i]); problem.isNotEmpty())
            return problem;

        if (rates[(size_t) i] != rates[0])
            return files[i].getFullPathName() + " is at " + juce::String (rates[(size_t) i]) + " Hz but " + first + " at " +
                juce::String (rates[0]) + " Hz: the signals of one field must share a rate";
        if (part.getNumSamples() != parts[0].getNumSamples())
            return files[i].getFullPathName() + " holds " + juce::String (part.getNumSamples()) + " samples but " + first + " " +
                juce::String (parts[0].getNumSamples()) + ": the signals of one field must be equally long";
        channels += part.getNumChannels();
    }

    signals.setSize (channels, parts[0].getNumSamples());
    rate = rates[0];
    // Runs on across the files: after a first file of 64 channels, the second file's first channel
    // lands at index 64.
    int channel = 0;
    for (const auto& part : parts)
        for (int c = 0; c < part.getNumChannels(); ++c)
            signals.copyFrom (channel++, 0, part, c, 0, part.getNumSamples());
    return {};
}
} // namespace sorvane::tool
