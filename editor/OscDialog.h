#pragma once

#include "core/PluginParameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The dialog the OSC button opens: where the sender broadcasts, typed as "address:port" and
// prefilled with the stored destination. "Ok" closes it with `confirmedResult`, and so does
// Escape, so that Escape applies the entry like "Ok"; "Cancel" closes it with
// `cancelledResult` and changes nothing. Shown without waiting, through AsyncDialog.
namespace OscDialog
{
inline constexpr const char* title = "Activate OSC communication";
inline constexpr const char* entryField = "addrPort";
inline constexpr int confirmedResult = 0;
inline constexpr int cancelledResult = 1;

// The dialog, not yet shown.
std::unique_ptr<juce::AlertWindow> create (const MarivoParameters& parameters);

// The text typed into a dialog that create made.
juce::String entry (juce::AlertWindow& dialog);

// Tells the user that the sender could not start, in a warning box; returns at once.
void showConnectionError();
} // namespace OscDialog
