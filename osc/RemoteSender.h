#pragma once

#include "engine/Limits.h"
#include "engine/SpscQueue.h"
#include "osc/RemoteInbox.h"

#include <lo/lo.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The remote-control sender: the instance's sources as ADM-OSC, for other renderers and
// displays. At each motion step the audio thread hands over a fixed-size record of the step;
// a thread of the sender's own sends it as one time-tagged bundle: every audible (not muted)
// source's position as /adm/obj/{n}/xy, and gain and mute whenever they change (all of them
// in the first bundle after a start).
//
// Nothing here blocks the message thread on the network: a destination given by name is
// looked up by the sender's thread through a lookup that is begun and then asked whether it
// has finished (glibc's getaddrinfo_a, whose own thread does the work), and a lookup that has
// not finished when the sender stops is abandoned, not waited for. The bundles leave through
// a UDP socket the sender owns.

namespace sorvane::remote
{
// One motion step as the audio thread sees it. Positions in parameter units (0 .. 100), gains
// in dB, as the parameters hold them.
struct MotionStep
{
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

// A host name being looked up. Begun without waiting (by a LookupStarter), then asked from
// time to time whether it has finished; destroyed before it has, it is abandoned without
// waiting for it. Used by the sender's thread only.
class PendingLookup
{
public:
    virtual ~PendingLookup() = default;
    // False while the lookup runs. True once it has finished: with `address` set (the first
    // IPv4 address, with the port), or with `error` saying why there is none.
    virtual bool finished (sockaddr_in& address, std::string& error) = 0;
};

// Begins looking up `host` (a name, not a numeric address) for UDP port `port`; never waits.
using LookupStarter = std::function<std::unique_ptr<PendingLookup> (const std::string& host, int port)>;

// The system's: glibc's getaddrinfo_a, IPv4 only. An abandoned lookup is cancelled when it has
// not started yet; one that has started finishes on glibc's thread, and its memory is freed at
// a later lookup (or left to the process when none comes).
std::unique_ptr<PendingLookup> systemLookup (const std::string& host, int port);

class RemoteSender
{
public:
    static constexpr std::size_t queueCapacity = 32; // steps, about 1.4 s at 48 kHz
    // While the destination cannot be resolved, or the network refuses what is sent, the
    // sender tries again this often; steps meanwhile are taken and dropped.
    static constexpr std::chrono::milliseconds defaultRetry { 5000 };

    struct Counts
    {
        std::uint64_t stepsTaken = 0;   // steps the sender thread took from the queue
        std::uint64_t bundlesSent = 0;  // bundles sent (a step with nothing to say sends none)
        std::uint64_t stepsDropped = 0; // steps the queue was too full to take
        std::uint64_t sendFailures = 0; // bundles the network refused
    };

    // Message thread. Sends sources 0 .. sourceCount - 1 (at most maxSources),
    // looking names up with `lookup`, and trying again after a failure every `retry`.
    explicit RemoteSender (int sourceCount, LookupStarter lookup = systemLookup, std::chrono::milliseconds retry = defaultRetry);
    // Message thread: stops first.
    ~RemoteSender();

    RemoteSender (const RemoteSender&) = delete;
    RemoteSender& operator= (const RemoteSender&) = delete;

    // Message thread; never waits for the network. Starts sending to `destination`,
    // "host:port" (an IPv4 address, a host name, looked up by the sender's thread, or an IPv4
    // multicast group, which is sent to with a time-to-live of 1, so that it stays on the
    // local network), numbering objects from `firstObject`. Stops first what was running;
    // counts start again. False, with errorText() set, when the text is no destination.
    bool start (std::string_view destination, int firstObject);

    // Message thread. Stops the thread, in a bounded time whatever the network does (a lookup
    // still running is abandoned); steps pushed afterwards are refused.
    void stop();

    // The audio thread: hands over one step. Wait-free, no allocation, lock or system call.
    // False when the sender is not running, or when the queue is full (the step is dropped
    // and counted).
    bool push (const MotionStep& step);

    // --- Status: any thread ---
    // Started (and not stopped, nor refused at start): steps are taken, and sent whenever
    // the destination is known and the network takes them.
    bool isRunning() const { return accepting.load (std::memory_order_relaxed); }
    // Why nothing is sent now, when that is so: the destination text, or the lookup or the
    // network failing ("cannot resolve \"name\": ..., retrying every 5 s"). Empty otherwise.
    std::string errorText() const;
    // The IPv4 address ("a.b.c.d") the bundles go to; empty before the destination is known.
    std::string address() const;
    Counts counts() const;

private:
    struct Target;
    void run (const Target& target);
    // Sends one step's bundle (when it has anything to say), tagged `tag`; the error (errno)
    // when the network refuses it for more than a moment, else 0.
    int send (const MotionStep& step, lo_timetag tag, int socket, const sockaddr_in& to, int firstObject);
    void setStatus (std::string errorText, std::string addressText);
    std::string retryText() const;

    const int sources;
    const LookupStarter lookup;
    const std::chrono::milliseconds retry;
    SpscQueue<MotionStep, queueCapacity> queue;
    std::atomic<bool> accepting { false }, stopping { false };
    std::atomic<std::uint64_t> taken { 0 }, sent { 0 }, dropped { 0 }, failures { 0 };
    // The sender's thread's: what the last bundle sent said, its clock, and the bundle's bytes.
    float lastGainDb[maxSources] {};
    bool lastMute[maxSources] {};
    bool first = true;
    StepClock clock;
    std::vector<char> datagram;
    std::thread thread;
    // Wakes the sender's thread when it is told to stop (never touched by the audio thread).
    std::mutex wakeMutex;
    std::condition_variable wake;
    mutable std::mutex statusMutex;
    std::string error, resolved;
};
} // namespace sorvane::remote
