#pragma once

#include <juce_core/juce_core.h>

// `sorvane render`: plays a scene of sources through a built plug-in binary offline, driven as
// a host drives it, and writes every output (one per loudspeaker) to one multichannel WAV
// file. `args` are the words after "render"; returns the tool's exit status.
int runRender (const juce::StringArray& args);

// `sorvane screenshot`: sets up the same scene in a built plug-in, opens the plug-in's window
// as a host does on the X server in DISPLAY, lets the sources move for a while, and writes
// what the server shows of the window to a PNG file.
int runScreenshot (const juce::StringArray& args);

// `sorvane state scene`: hands a built plug-in the same scene as its state and writes the
// state chunk the plug-in then reports, ready to be given to a host as a preset.
int runSceneState (const juce::StringArray& args);
