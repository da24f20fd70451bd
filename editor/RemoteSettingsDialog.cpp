#include "editor/RemoteSettingsDialog.h"

#include "core/StateFormat.h"

namespace
{
// The remote dialog's fields: the text editor's name, its label, the setting it writes.
struct RemoteField
{
    const char* editor;
    const char* label;
    const char* setting;
};
constexpr RemoteField remoteFields[] = {
    { "port", "UDP port to listen on (0: off; 4001 by convention)", sorvane::stored::remotePort },
    { "firstObject", "object number of source 1", sorvane::stored::remoteFirstObject },
    { "replyPort", "port query answers go to", sorvane::stored::remoteReplyPort },
    { "allow", "senders heard (IPv4 addresses or a.b.c.d/n, comma-separated; empty: any)", sorvane::stored::remoteAllow },
    { "group", "multicast group to join (empty: none)", sorvane::stored::remoteGroup },
    { "sendTo", "send the sources to host:port (empty: off)", sorvane::stored::remoteSendTo },
    { "follow", "follow a master: 1 renders the sources it sends, by their time tags (0: off)", sorvane::stored::remoteFollow },
    { "followLatency", "a follower's hold-back in ms, the same on every node (10 .. 2000; empty: from the block size)",
      sorvane::stored::remoteFollowLatency },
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
        const auto fallback = juce::String (field.setting) == sorvane::stored::remoteFirstObject ? juce::var (1)
            : juce::String (field.setting) == sorvane::stored::remoteReplyPort                   ? juce::var (4002)
            : juce::String (field.setting) == sorvane::stored::remotePort || juce::String (field.setting) == sorvane::stored::remoteFollow
            ? juce::var (0)
            : juce::var (juce::String());
        dialog.addTextEditor (field.editor, parameters.setting (field.setting, fallback).toString(), field.label, false);
    }
    dialog.addButton ("Ok", confirmedResult);
    dialog.addButton ("Cancel", cancelledResult);
    return window;
}

juce::StringPairArray fields (juce::AlertWindow& dialog)
{
    juce::StringPairArray typed;
    for (const auto& field : remoteFields)
        typed.set (field.editor, dialog.getTextEditorContents (field.editor));
    return typed;
}

void store (MarivoParameters& parameters, const juce::StringPairArray& values)
{
    for (const auto& field : remoteFields)
        if (values.containsKey (field.editor))
            parameters.setSetting (field.setting, values[field.editor].trim());
}
} // namespace RemoteSettingsDialog
