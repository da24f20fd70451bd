#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

// What the sources of a render play (test signals or mono files), and the WAV files of
// loudspeaker signals, one channel per loudspeaker, that the tool writes and reads back.
namespace sorvane::tool
{
enum class SignalKind
{
    noise,
    sine,
    impulse,
    file
};

// What one source plays.
struct Signal
{
    SignalKind kind = SignalKind::noise;
    double frequency = 0.0;           // Hz, for a sine
    juce::File file;                  // for a file
    juce::AudioBuffer<float> samples; // the file's, once loaded
};

// Reads the mono file of `signal` at `rate`, at most `length` samples of it. Returns an empty
// text or what is wrong with the file.
juce::String loadInput (Signal& signal, double rate, int64_t length);

// Writes samples [start, start + n) of the signal, counted from the first written sample, into
// `dest`. Noise draws from `random`, which carries on from block to block.
void fillSignal (Signal& signal, juce::Random& random, double rate, int64_t start, float* dest, int n);

// Opens `file` to be written from its start, before the long part of a render begins. Returns
// an empty text or why it cannot be written.
juce::String openOutput (const juce::File& file, std::unique_ptr<juce::FileOutputStream>& stream);

// A writer of `channels` channels of 32-bit float samples at `rate` into `stream`, which it then
// owns; null, with `stream` left as it was, when no such WAV file can be written.
std::unique_ptr<juce::AudioFormatWriter> floatWavWriter (std::unique_ptr<juce::FileOutputStream>& stream, double rate, int channels);

// Reads loudspeaker signals, one channel per loudspeaker, from a WAV file holding between one
// sample and a minute. Returns an empty text or what is wrong with the file.
juce::String readSignals (const juce::File& file, juce::AudioBuffer<float>& signals, double& rate);

// Reads loudspeaker signals from several WAV files (the renders of the nodes of a cluster, each
// driving its block of the array), their channels one after another in the order given. The
// files must share one rate and one length. Returns an empty text or what is wrong.
juce::String readSignals (const juce::Array<juce::File>& files, juce::AudioBuffer<float>& signals, double& rate);
} // namespace sorvane::tool
