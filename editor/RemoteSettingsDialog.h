#pragma once

#include "core/PluginParameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The remote-control dialog, opened by a click on the header's remote text: one field per
// setting ("RemotePort", "RemoteFirstObject", "RemoteReplyPort", "RemoteAllow",
// "RemoteGroup", "RemoteSendTo", "RemoteFollow", "RemoteFollowLatency"), prefilled with the
// stored values. "Ok" (and Escape) close it with `confirmedResult`, "Cancel" with
// `cancelledResult`. Shown without waiting, through AsyncDialog.
namespace RemoteSettingsDialog
{
inline constexpr const char* title = "Remote control";
inline constexpr int confirmedResult = 0;
inline constexpr int cancelledResult = 1;

// The dialog, not yet shown.
std::unique_ptr<juce::AlertWindow> create (const MarivoParameters& parameters);

// The fields of a dialog that create made, by their names ("port", "firstObject",
// "replyPort", "allow", "group", "sendTo", "follow", "followLatency").
juce::StringPairArray fields (juce::AlertWindow& dialog);

// Stores each of `values` whose name is one of the dialog's fields, trimmed, as the setting
// that field stands for; other names are ignored. Message thread.
void store (MarivoParameters& parameters, const juce::StringPairArray& values);
} // namespace RemoteSettingsDialog
