#pragma once

// The remote control's settings (the state's "Remote…" properties) when a state does not give
// them, and the ranges a number given is held to: the processor applies them
// (ProcessorCore::applyRemoteSettings), the window shows them, and RemoteSetup, the receiver's
// settings and the decoder's instances start from them. The text settings ("RemoteAllow",
// "RemoteGroup", "RemoteGroupInterface", "RemoteSendTo", "RemoteFollowLatency") are empty when
// absent.

namespace sorvane
{
struct RemoteDefaults
{
    // Where query answers go, on the asker's address: ADM-OSC's convention (receivers listen
    // on UDP port 4001 and answer to 4002).
    static constexpr int replyPort = 4002;

    // A setting that holds a whole number: its value when the state has none, and the range a
    // value given is held to.
    struct Number
    {
        int fallback, lowest, highest;
    };
    static constexpr Number port { 0, 0, 65535 };                     // "RemotePort"; 0: off
    static constexpr Number firstObject { 1, 1, 1 << 24 };            // "RemoteFirstObject": the object number of source 1
    static constexpr Number replyPortSetting { replyPort, 1, 65535 }; // "RemoteReplyPort"
    static constexpr Number follow { 0, 0, 1 };                       // "RemoteFollow"; 1: a follower
};
} // namespace sorvane
