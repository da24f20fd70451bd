#pragma once

#include "core/PluginParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Sources presets: the plug-in's whole parameter state (every source's position,
// motion, gain, mute and solo, and the settings) as an XML file, "*.wfslayout", stored and
// recalled apart from the host's project.
namespace SourcesPreset
{
inline constexpr const char* chooserTitle = "Please choose a Wfs sources preset file:";
inline constexpr const char* filePattern = "*.wfslayout";

// Writes the state (parameter values flushed first) to `file` through a temporary file moved
// over it, so a failed write leaves an existing file as it was. Returns an empty text on
// success, else what went wrong, for the editor to show.
juce::String save (MarivoParameters& parameters, const juce::File& file);

// Replaces the state with the preset in `file`. A file that cannot be read, is not XML or
// holds another kind of document changes nothing and returns false.
bool load (MarivoParameters& parameters, const juce::File& file);
} // namespace SourcesPreset
