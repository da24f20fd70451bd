/*
 * Builds a text form from one table and carries what was typed back into the settings. create
 * fills an editor per row from the stored value, fields reads the editors into name and value
 * pairs, and store writes such pairs to the settings. The editor names in the table are the key
 * that ties the three together, so they must agree wherever pairs are made by hand. Values travel
 * as text and are trimmed, not parsed, on the way back.
 */
#include "editor/RemoteSettingsDialog.h"

#include "core/RemoteDefaults.h"
#include "core/StateFormat.h"

namespace
{
// The remote dialog's fields: the text editor's name, its label, the setting it writes, and
// the setting's number when the state has none (null: a text setting, empty when absent).
struct RemoteField
{
    const char* editor;
    const char* label;
    const char* setting;
    const sorvane::RemoteDefaults::Number* number;
};
using Defaults = sorvane::RemoteDefaults;
// The order of the rows is the order of the editors in the dialog. A row added here is picked up
// by create, fields and store without a change to them.
constexpr RemoteField remoteFields[] = {
    { "port", "UDP port to listen on (0: off; 4001 by convention)", sorvane::stored::remotePort, &Defaults::port },
    { "firstObject", "object number of source 1", sorvane::stored::remoteFirstObject, &Defaults::firstObject },
    { "replyPort", "port query answers go to", sorvane::stored::remoteReplyPort, &Defaults::replyPortSetting },
    { "allow", "senders heard (IPv4 addresses or a.b.c.d/n, comma-separated; empty: any)", sorvane::stored::remoteAllow, nullptr },
    { "group", "multicast group to join (empty: none)", sorvane::stored::remoteGroup, nullptr },
    { "sendTo", "send the sources to host:port (empty: off)", sorvane::stored::remoteSendTo, nullptr },
    { "follow", "follow a master: 1 renders the sources it sends, by their time tags (0: off)", sorvane::stored::remoteFollow,
      &Defaults::follow },
    { "followLatency", "a follower's hold-back in ms, the same on every node (10 .. 2000; empty: from the block size)",
      sorvane::stored::remoteFollowLatency, nullptr },
};
} // namespace

namespace RemoteSettingsDialog
{
std::unique_ptr<juce::AlertWindow> create (const MarivoParameters& parameters)
{
    auto window = std::make_unique<juce::AlertWindow> (title, "ADM-OSC: sources steered from outside, and sent out",
                                                       juce::MessageBoxIconType::NoIcon, nullptr);
    auto& dialog = *window;
    for (const auto& field : remoteFields)
    {
        // Both branches are juce::var so that the conditional has one type. With nothing stored,
        // "port" shows its numeric fallback while "allow", which has no number, starts empty.
        const auto fallback = field.number != nullptr ? juce::var (field.number->fallback) : juce::var (juce::String());
        dialog.addTextEditor (field.editor, parameters.setting (field.setting, fallback).toString(), field.label, false);
    }
    dialog.addButton ("Ok", confirmedResult);
    dialog.addButton ("Cancel", cancelledResult);
    return window;
}

juce::StringPairArray fields (juce::AlertWindow& dialog)
{
    juce::StringPairArray typed;
    // getTextEditorContents gives an empty text for a name the window lacks. A dialog not made by
    // create would therefore yield empty values, and store would pass them on over the real
    // settings.
    for (const auto& field : remoteFields)
        typed.set (field.editor, dialog.getTextEditorContents (field.editor));
    return typed;
}

void store (MarivoParameters& parameters, const juce::StringPairArray& values)
{
    // Walks the table, not the pairs: a field missing from values keeps its setting, whereas one
    // that is present but empty is written as an empty text.
    for (const auto& field : remoteFields)
        if (values.containsKey (field.editor))
            parameters.setSetting (field.setting, values[field.editor].trim());
}
} // namespace RemoteSettingsDialog
