#pragma once

#include <juce_core/juce_core.h>

// `sorvane render`: plays a scene of sources through a built plug-in binary offline, driven as
// a host drives it, and writes every output (one per loudspeaker) to one multichannel WAV
// file. `args` are the words after "render"; returns the tool's exit status.
int runRender (const juce::StringArray& args);
