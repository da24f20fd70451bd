#pragma once

#include "engine/Gain.h"

#include <juce_core/juce_core.h>

// The plug-in's stored state, as a host saves it in a chunk and a preset file holds it: a
// tree of type "PARAMETERS" whose properties are the settings below, with one "PARAM" child
// per parameter holding its id and plain value. Every part of the system that reads or writes
// a state (the processor, the window, the tool's scenes and tests) names it from here.

namespace sorvane::stored
{
// The state tree's type, and so the tag of the stored element; the tag of a parameter's child
// and its attributes.
inline constexpr const char* stateType = "PARAMETERS";
inline constexpr const char* parameterTag = "PARAM";
inline constexpr const char* idAttribute = "id";
inline constexpr const char* valueAttribute = "value";

// The settings the tree carries beside the parameters.
inline constexpr const char* rendererId = "RendererId";         // which loudspeakers this instance drives
inline constexpr const char* layoutFilePath = "LayoutFilePath"; // the loudspeaker layout loaded
inline constexpr const char* lastDirectory = "LastDirectory";   // where the file choosers open
inline constexpr const char* oscAddress = "OscAddress";         // where the sender broadcasts
inline constexpr const char* oscPort = "OscPort";
inline constexpr const char* layoutRotated = "LayoutRotated"; // the plan view turned a quarter
// The names remote controllers gave the sources: a JSON array of strings, source 1 first, ""
// for a source without one; absent when none has a name.
inline constexpr const char* sourceNames = "SourceNames";

// The remote control (ADM-OSC): where it listens, which objects are this instance's sources,
// where answers and the sources' stream go, and whom it hears.
inline constexpr const char* remotePort = "RemotePort";                     // UDP port; absent or 0: off
inline constexpr const char* remoteFirstObject = "RemoteFirstObject";       // the object number of source 1
inline constexpr const char* remoteReplyPort = "RemoteReplyPort";           // where query answers go
inline constexpr const char* remoteAllow = "RemoteAllow";                   // senders heard; absent: any
inline constexpr const char* remoteGroup = "RemoteGroup";                   // a multicast group to join
inline constexpr const char* remoteGroupInterface = "RemoteGroupInterface"; // the interface to join it on
inline constexpr const char* remoteSendTo = "RemoteSendTo";                 // "host:port" the sources are sent to
inline constexpr const char* remoteFollow = "RemoteFollow";                 // 1: no motion of its own, the sources received are rendered
inline constexpr const char* remoteFollowLatency = "RemoteFollowLatency";   // a follower's hold-back in ms; absent: from the block size

// Every remote-control setting, as the command lines that set them (`--remote NAME=VALUE`) name
// them.
inline constexpr const char* remoteSettings[] = { remotePort,           remoteFirstObject, remoteReplyPort, remoteAllow,        remoteGroup,
                                                  remoteGroupInterface, remoteSendTo,      remoteFollow,    remoteFollowLatency };

// Whether `name` is one of remoteSettings; the list, for a message saying which are.
inline bool isRemoteSetting (const juce::String& name)
{
    for (const auto* setting : remoteSettings)
        if (name == setting)
            return true;
    return false;
}
inline juce::String remoteSettingNames()
{
    juce::StringArray names;
    for (const auto* setting : remoteSettings)
        names.add (setting);
    return names.joinIntoString (", ");
}
} // namespace sorvane::stored

// The ten parameters of one source, in the order the host indexes them (10 × set + slot).
struct SourceParameterSpec
{
    const char* idStem;
    const char* nameStem;
    bool isSwitch;
    float minimum, maximum, defaultValue;
};

inline constexpr int parametersPerSource = 10;

inline constexpr SourceParameterSpec sourceParameterSpecs[parametersPerSource] = {
    { "XPos", "X position", false, 0.0f, 100.0f, 50.0f },
    { "YPos", "Y position", false, 0.0f, 100.0f, 50.0f },
    { "XSpeed", "X speed", false, 0.0f, 100.0f, 50.0f },
    { "YSpeed", "Y speed", false, 0.0f, 100.0f, 50.0f },
    { "MaxSpeed", "Max Speed", false, 0.0f, 100.0f, 25.0f },
    { "AngSpeed", "Ang speed", false, 0.0f, 100.0f, 50.0f },
    { "Radius", "Radius", false, 0.0f, 100.0f, 25.0f },
    { "Gain", "Gain", false, (float) sorvane::gain::floorDb, 0.0f, -3.0f },
    { "Mute", "Mute", true, 0.0f, 1.0f, 0.0f },
    { "Solo", "Solo", true, 0.0f, 1.0f, 0.0f },
};

namespace sorvane::stored
{
// The id of parameter `idStem` of parameter set `set` ("XPos0"), and the index of slot `slot`
// of set `set` among the host's parameters.
inline juce::String parameterId (const char* idStem, int set) { return juce::String (idStem) + juce::String (set); }
constexpr int parameterIndex (int set, int slot) { return parametersPerSource * set + slot; }
} // namespace sorvane::stored
