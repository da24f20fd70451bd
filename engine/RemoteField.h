#pragma once

// The values of a source that reach it from outside and go out to others: what the remote
// control's receiver takes, what a follower's steps carry and what the remote sender sends, in
// the units the source parameters hold them.

namespace sorvane
{
enum class RemoteField
{
    xPos, // 0 .. 100
    yPos, // 0 .. 100
    gain, // dB, from the gain floor to 0
    mute, // 0 or 1
};
inline constexpr int remoteFieldCount = 4;

// A field's bit, where a set of fields is kept as a mask.
inline constexpr unsigned bitOf (RemoteField f) { return 1u << static_cast<unsigned> (f); }
} // namespace sorvane
