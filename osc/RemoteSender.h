#pragma once

#include "engine/SpscQueue.h"
#include "osc/RemoteInbox.h"

#include <lo/lo.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// The remote-control sender: the instance's sources as ADM-OSC, for other renderers and
// displays. At each motion step the audio thread hands over a fixed-size record of the step;
// a thread of the sender's own sends it as one time-tagged bundle: every audible (not muted)
// source's position as /adm/obj/{n}/xy, and gain and mute whenever they change (all of them
// in the first bundle after a start).

namespace sorvane::remote
{
// One motion step as the audio thread sees it. Positions in parameter units (0 .. 100), gains
// in dB, as the parameters hold them.
struct MotionStep
{
    static constexpr int maxSources = RemoteInbox::maxSources;

    std::int64_t samplePosition = 0; // of the step, on the audio clock
    double sampleRate = 0.0;
    int sourceCount = 0;
    float xPos[maxSources] {};
    float yPos[maxSources] {};
    float gainDb[maxSources] {};
    bool mute[maxSources] {};
};

// The OSC (NTP) time of `sample` on an audio clock that was at `originSample` at the time
// `origin`: origin + (sample - originSample) / sampleRate, to the nearest 2^-32 s, wrapping as
// NTP time does. A rate that is not a positive number gives the origin. A pure function: any
// thread.
lo_timetag timetagAt (lo_timetag origin, std::int64_t originSample, std::int64_t sample, double sampleRate);

// Seconds from `a` to `b`, wrap-safe. Any thread.
double secondsBetween (lo_timetag a, lo_timetag b);

// Ties the audio clock to the wall clock: the first step's time tag is the wall-clock time it
// is sent at, and each later one follows the audio clock from there, so that steps are spaced
// exactly as the audio is. It starts again from the wall clock when the rate changes, when the
// audio clock steps back (a transport relocation), or when the two clocks have drifted apart
// by more than maxDriftSeconds (a jump forward, an offline render). Used by the sender's
// thread only.
class StepClock
{
public:
    static constexpr double maxDriftSeconds = 0.5;

    lo_timetag tagFor (std::int64_t sample, double sampleRate, lo_timetag now);

private:
    bool anchored = false;
    lo_timetag origin {};
    std::int64_t originSample = 0, lastSample = 0;
    double rate = 0.0;
};

// "host:port" to its parts; false with `error` set when it is not that (port 1 .. 65535). Any
// thread.
bool parseDestination (std::string_view text, std::string& host, int& port, std::string& error);

class RemoteSender
{
public:
    static constexpr std::size_t queueCapacity = 32; // steps, about 1.4 s at 48 kHz

    struct Counts
    {
        std::uint64_t stepsTaken = 0;   // steps the sender thread took from the queue
        std::uint64_t bundlesSent = 0;  // bundles sent (a step with nothing to say sends none)
        std::uint64_t stepsDropped = 0; // steps the queue was too full to take
        std::uint64_t sendFailures = 0; // bundles the network refused
    };

    // Message thread. Sends sources 0 .. sourceCount - 1 (at most MotionStep::maxSources).
    explicit RemoteSender (int sourceCount);
    // Message thread: stops first.
    ~RemoteSender();

    RemoteSender (const RemoteSender&) = delete;
    RemoteSender& operator= (const RemoteSender&) = delete;

    // Message thread. Starts sending to `destination`, "host:port" (a unicast address, a host
    // name or an IPv4 multicast group, which is sent to with a time-to-live of 1, so that it
    // stays on the local network), numbering objects from `firstObject`. Stops first what was
    // running; counts start again. False, with errorText() set, when the text is no
    // destination.
    bool start (std::string_view destination, int firstObject);

    // Message thread. Stops the thread; steps pushed afterwards are refused.
    void stop();

    // The audio thread: hands over one step. Wait-free, no allocation, lock or system call.
    // False when the sender is not running, or when the queue is full (the step is dropped
    // and counted).
    bool push (const MotionStep& step);

    // --- Status: any thread ---
    bool isRunning() const { return accepting.load (std::memory_order_relaxed); }
    std::string errorText() const;
    Counts counts() const;

private:
    void run (const std::string& host, const std::string& port, int firstObject);
    void send (const MotionStep& step, lo_address destination, int firstObject, StepClock& clock, bool& first);
    void setError (std::string text);

    const int sources;
    SpscQueue<MotionStep, queueCapacity> queue;
    std::atomic<bool> accepting { false }, stopping { false };
    std::atomic<std::uint64_t> taken { 0 }, sent { 0 }, dropped { 0 }, failures { 0 };
    float lastGainDb[MotionStep::maxSources] {};
    bool lastMute[MotionStep::maxSources] {};
    std::thread thread;
    mutable std::mutex errorMutex;
    std::string error;
};
} // namespace sorvane::remote
