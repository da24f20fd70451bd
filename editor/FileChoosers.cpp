/*
 * Opens the layout and sources preset choosers without blocking and passes the picked file to the
 * caller's callback. layoutFolder() supplies a starting folder for layouts, while the preset
 * chooser starts in the home directory.
 */
#include "editor/FileChoosers.h"

#include "core/StateFormat.h"
#include "editor/SourcesPreset.h"

#include <utility>

namespace FileChoosers
{
juce::File layoutFolder (const MarivoParameters& parameters)
{
    // The documents folder stands in both when no folder was stored and when the stored text is
    // not an absolute path, which juce::File needs.
    const auto remembered =
        parameters
            .setting (sorvane::stored::lastDirectory, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getFullPathName())
            .toString();
    // A folder remembered in a project or preset from elsewhere may not be a full path.
    return juce::File::isAbsolutePath (remembered) ? juce::File (remembered)
                                                   : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

std::unique_ptr<juce::FileChooser> launchLayoutChooser (const juce::File& folder, std::function<void (const juce::File&)> chosen)
{
    auto chooser = std::make_unique<juce::FileChooser> (layoutTitle, folder, "*.xml", true, false, nullptr);
    // The callback also runs when the user cancels, with an empty juce::File, so `chosen` must
    // check for that.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [chosen = std::move (chosen)] (const juce::FileChooser& c) { chosen (c.getResult()); });
    // The caller must keep the returned chooser alive until the callback has run; destroying it
    // earlier dismisses the dialog.
    return chooser;
}

std::unique_ptr<juce::FileChooser> launchSourcesPresetChooser (PresetAction action, std::function<void (const juce::File&)> chosen)
{
    // Only saving can replace a file, so only that mode asks before overwriting.
    const auto mode = action == PresetAction::save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                                                   : juce::FileBrowserComponent::openMode;
    auto chooser =
        std::make_unique<juce::FileChooser> (SourcesPreset::chooserTitle, juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                             SourcesPreset::filePattern, true, false, nullptr);
    chooser->launchAsync (mode | juce::FileBrowserComponent::canSelectFiles,
                          [chosen = std::move (chosen)] (const juce::FileChooser& c) { chosen (c.getResult()); });
    return chooser;
}
} // namespace FileChoosers
