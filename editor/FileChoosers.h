#pragma once

#include "core/PluginParameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The window's file choosers, all shown without waiting (juce::FileChooser::launchAsync):
// the loudspeaker layout to load, and the sources preset to save or load. Each returns the
// chooser it launched; the caller keeps it alive until it has called back (a new one may
// replace it). `chosen` gets the file picked, or juce::File() when the user cancelled.
// Message thread.
namespace FileChoosers
{
inline constexpr const char* layoutTitle = "Please select the loudspeaker layout file to load...";

// Where the layout chooser opens: the folder last loaded from, as the settings remember it,
// or the documents folder when none is remembered or the remembered one is not a full path
// (a project or preset made elsewhere).
juce::File layoutFolder (const MarivoParameters& parameters);

std::unique_ptr<juce::FileChooser> launchLayoutChooser (const juce::File& folder, std::function<void (const juce::File&)> chosen);

enum class PresetAction
{
    save, // asks before overwriting a file
    load
};

// Opens in the home folder, showing "*.wfslayout" files.
std::unique_ptr<juce::FileChooser> launchSourcesPresetChooser (PresetAction action, std::function<void (const juce::File&)> chosen);
} // namespace FileChoosers
