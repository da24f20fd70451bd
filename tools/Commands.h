#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

// The tool's commands. Each takes the words after its name on the command line and returns
// the tool's exit status (see ToolStatus.h).
namespace sorvane::tool
{
// `sorvane info`: what a host sees of a built plug-in binary: name, vendor, version, unique ID,
// inputs, outputs, parameters, programs.
int runInfo (const juce::StringArray& args);

// `sorvane params`: every parameter of a built plug-in binary: index, name, label, value text.
int runParams (const juce::StringArray& args);

// `sorvane state get|set|scene`: the plug-in's state chunk written to a file, or a file handed
// to the plug-in as its state chunk; `state scene` is runSceneState.
int runState (const juce::StringArray& args);

// `sorvane render`: plays a scene of sources through a built plug-in binary, driven as a host
// drives it, offline as a bounce or paced in real time as live, and writes every output (one
// per loudspeaker) to one multichannel WAV file.
int runRender (const juce::StringArray& args);

// `sorvane screenshot`: sets up the same scene in a built plug-in, opens the plug-in's window
// as a host does on the X server in DISPLAY, lets the sources move for a while, and writes
// what the server shows of the window to a PNG file.
int runScreenshot (const juce::StringArray& args);

// `sorvane state scene`: hands a built plug-in the same scene as its state and writes the
// state chunk the plug-in then reports, ready to be given to a host as a preset.
int runSceneState (const juce::StringArray& args);

// `sorvane field`: the free field that loudspeaker signals create in the horizontal plane,
// as a picture: the monochromatic field at one frequency, or a snapshot of the pressure at one
// moment. The signals come from a render's WAV file or from an impulse rendered through the
// plug-in for one source position.
int runField (const juce::StringArray& args);

// `sorvane accuracy`: how closely the plug-in's field matches that of an ideal point source
// over the listening area, per frequency up to the array's aliasing frequency, beside textbook
// 2.5D wave field synthesis on the same array; for a focused source also where the field
// gathers.
int runAccuracy (const juce::StringArray& args);

// `sorvane check`: what a user must know of a layout file before a concert, the file read as
// the plug-in reads it: errors (refused, or nothing would play) and warnings (it plays, but
// not as meant), as plain text or as one JSON object.
int runCheck (const juce::StringArray& args);

// `sorvane stress`: hosts a built plug-in as a busy host does: an audio thread processes blocks
// of random length while a second thread re-prepares it at other rates and block sizes between
// blocks and restores chunks (valid, damaged, naming other layouts) whenever it gets to it.
// Fails unless every output sample is finite and the plug-in plays again once its valid state
// is restored.
int runStress (const juce::StringArray& args);

// `sorvane node`: the renderer as a JACK client, rendering live without a DAW (node/NodeProgram.h).
int runNode (const juce::StringArray& args);

// Renders an impulse from a source at `source` (metres) through the plug-in, as `render` does,
// and reads the loudspeaker signals back: for a static source, every loudspeaker's impulse
// response. Returns the tool's status; on failure the message has been written.
int renderImpulseResponses (const juce::File& plugin, const juce::File& layout, juce::Point<double> source,
                            juce::AudioBuffer<float>& signals, double& rate);
} // namespace sorvane::tool
