#pragma once

#include <juce_core/juce_core.h>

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
