#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <vector>

namespace sorvane
{
// Values that arrive from outside (a tracker, a console) reach the parameters the way a fader
// on a control surface moves them: the first value of a stream begins a change gesture, every
// value sets the parameter at once (so the renderer follows it), the host is told at most
// `notificationsPerSecond` times a second per parameter, always including the last value, and
// the gesture ends once the stream has been quiet for `quietMilliseconds`. A host in touch or
// write mode then records a thinned stream inside one gesture per movement, rather than every
// value a busy tracker sends inside a gesture of its own.
//
// Message thread only. Times are milliseconds of a monotonic clock, passed in, so that the rule
// can be tested without waiting.
class RemoteGestures
{
public:
    // About the motion step rate at 48 kHz (48000 / 2048 = 23.4 a second): the host learns of a
    // remote movement as often as the renderer takes a new target from it.
    static constexpr int notificationsPerSecond = 25;
    static constexpr std::uint32_t minimumIntervalMs = 1000 / notificationsPerSecond;
    static constexpr std::uint32_t quietMilliseconds = 200;

    RemoteGestures() = default;
    // Ends every gesture still open.
    ~RemoteGestures();

    RemoteGestures (const RemoteGestures&) = delete;
    RemoteGestures& operator= (const RemoteGestures&) = delete;

    // Sets `parameter` to `plainValue` now; tells the host as the rate allows.
    void set (juce::RangedAudioParameter& parameter, float plainValue, std::uint32_t nowMs);

    // Tells the host what the rate held back, and ends the gestures of streams gone quiet. Call
    // it often (every 10 ms or so) while any gesture is open.
    void tick (std::uint32_t nowMs);

    // Tells the host every value held back and ends every open gesture (the remote control is
    // closed, or the processor goes).
    void endAll();

    bool anyOpen() const { return ! open.empty(); }

private:
    struct Stream
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::uint32_t lastValueMs = 0;
        std::uint32_t lastToldMs = 0;
        bool held = false; // a value set and not yet told to the host
    };
    static void tell (Stream& s, std::uint32_t nowMs);

    std::vector<Stream> open; // the parameters in a gesture now
};
} // namespace sorvane
