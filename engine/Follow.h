#pragma once

#include "engine/Limits.h"
#include "engine/RemoteField.h"

#include <algorithm>
#include <array>
#include <cstdint>

// A follower: a renderer that runs no motion of its own and renders the sources where a master
// (another instance's remote-control sender, or any show controller) says they are, steps
// received over the network with the time tags of the master's clock.
//
// Network jitter must not become vibrato: the follower places each step by its time tag, not
// by when it arrived. It renders, at each of its own motion steps, the newest step whose tag
// lies at least `holdBack` before the step's own time, so that a master's steps, tagged one
// parameter period apart, are taken one per period, each exactly as late as the one before.
//
// Times are OSC (NTP) time tags as 64-bit counts of 2^-32 s, as the wire carries them.

namespace sorvane::follow
{
inline constexpr double ticksPerSecond = 4294967296.0; // 2^32

// The time tag `samples` after `origin` on a clock running at `rate` (wrapping as NTP time does).
std::uint64_t tagAfter (std::uint64_t origin, std::int64_t samples, double rate);

// The time tag of a wall-clock time given in seconds since 1970 (NTP counts from 1900).
std::uint64_t tagFromUnixSeconds (double seconds);

// Seconds from `a` to `b`, wrap-safe.
double secondsBetween (std::uint64_t a, std::uint64_t b);

// Ticks from `a` to `b`, wrap-safe: the tags are read modulo 2^64 (as NTP time wraps), so that
// tags however far apart never overflow a signed difference.
std::int64_t ticksBetween (std::uint64_t a, std::uint64_t b);

// A sender's IPv4 address and UDP port as one value (Step::sender).
inline constexpr std::uint64_t senderOf (std::uint32_t address, std::uint16_t port) { return (std::uint64_t) address << 16 | port; }

// One step from the master: what it says of each source it names, at one time.
struct Step
{
    std::uint64_t tag = 0;
    std::uint64_t arrival = 0;                    // when it came, on the follower's wall clock
    std::uint64_t sender = 0;                     // who sent it: its address and port, as senderOf packs them
    std::array<std::uint8_t, maxSources> mask {}; // per source, bits of the fields (bitOf)
    std::array<std::array<float, remoteFieldCount>, maxSources> value {};

    bool empty() const;
    void clear();
    void set (int source, RemoteField f, float v);
};

// How long a follower holds a step back, in seconds: one parameter period, so that a step
// that is late by up to a master's block and the network's jitter is still taken on time; and
// for host blocks longer than half a period, which render two or more motion steps at once,
// ahead of their time, a block more and half a period. With steps taken at the follower's own
// periods, the latency from a step's tag to the sound is this plus 0 to one period, fixed while
// the clocks hold: 1 to 2 periods for blocks of up to half a period (1024 samples of 2048).
double holdBackSeconds (int period, int blockSize, double rate);

// The floor of a quantity that jitters upwards only (a time seen late, never early), in ticks:
// the least value of each window of `windowSize` observations. It settles when two windows in a
// row agree within `tolerance` and then stays put, so that what is placed by it stays put,
// while each window agrees with it; a window that moves further (a stall, a host's late block)
// is taken once the next confirms it, the old floor staying in use meanwhile. Before it settles,
// value() is the least seen so far.
class SettledFloor
{
public:
    SettledFloor (int windowSize, std::int64_t tolerance);

    void reset();
    void observe (std::int64_t v);
    void setTolerance (std::int64_t t) { tolerance = t; }

    bool any() const { return count > 0; }
    bool settled() const { return isSettled; }
    std::int64_t value() const { return isSettled ? fixed : least; }

private:
    int window;
    std::int64_t tolerance;
    bool isSettled = false;
    int seen = 0, windows = 0, count = 0;
    std::int64_t earliest = 0, least = 0, fixed = 0, previous = 0;
};

inline constexpr std::int64_t ticksOf (double seconds) { return (std::int64_t) (seconds * ticksPerSecond); }

// Where the audio clock of a follower stands against the wall clock: the wall-clock time tag of
// its sample 0 since it was prepared. Fed (by a thread that may read the wall clock, never the
// audio thread) the wall time of an observation and the samples rendered by then; a host hands
// blocks out at block granularity, so the earliest anchor (seen right after a block) is the one
// (a SettledFloor of windows of `windowSize` observations). A clock that steps back (a new
// preparation) or changes rate starts again.
class ClockAnchor
{
public:
    static constexpr int windowSize = 30;
    static constexpr double moveSeconds = 0.02;

    void reset();
    void observe (std::uint64_t wallTag, std::int64_t samplesRendered, double rate);

    bool settled() const { return floor.settled(); }
    // The time tag of sample 0; meaningful once settled.
    std::uint64_t anchor() const { return base + (std::uint64_t) floor.value(); }

private:
    SettledFloor floor { windowSize, ticksOf (moveSeconds) };
    std::uint64_t base = 0; // the first anchor seen since the reset: the floor counts from it
    std::int64_t lastSamples = 0;
    double lastRate = 0.0;
};

// How late a master's steps arrive after their time tags, at the least: the network's least
// delay, and the difference of the two machines' wall clocks. A follower places each step by
// its tag plus this, so that a master whose tags run early or late against the follower's clock
// (no common time, or a master that lost time to late blocks) is followed all the same,
// one step per period, with the hold-back covering only the jitter above the least.
//
// It moves only when the least moves by more than half the hold-back (and at least
// `moveSeconds`): a master that loses a few milliseconds to a late block leaves its steps well
// within the hold-back, and a placement that stayed put keeps the latency, so the follower's
// sound does not jump; one that lost more, or again and again, is placed anew before its steps
// come late.
class ArrivalDelay
{
public:
    static constexpr int windowSize = 12; // steps: half a second at 48 kHz
    static constexpr double moveSeconds = 0.02;

    void reset() { floor.reset(); }
    // `holdBack` in ticks.
    void observe (std::uint64_t tag, std::uint64_t arrival, std::int64_t holdBack)
    {
        floor.setTolerance (std::max (ticksOf (moveSeconds), holdBack / 2));
        floor.observe (ticksBetween (tag, arrival));
    }

    bool any() const { return floor.any(); }
    std::int64_t ticks() const { return floor.value(); }

private:
    SettledFloor floor { windowSize, ticksOf (moveSeconds) };
};

// What a follower renders of each source: the latest value per field, with the tag it came with.
struct Followed
{
    std::array<std::array<float, remoteFieldCount>, maxSources> value {};
    std::array<std::array<std::uint64_t, remoteFieldCount>, maxSources> tag {};
    std::array<std::uint8_t, maxSources> known {}; // bits of fields ever received
    // Bits of fields whose tag counts: a newer tag wins them. A new placement (another master, a
    // master whose clock stepped) clears them, so that the values stay until its steps are due
    // and are then taken whatever their tags.
    std::array<std::uint8_t, maxSources> dated {};
};

// The steps received and not yet due, on the audio thread: a fixed pool, so that steps arriving
// out of order (each over its own network path) are still applied by their tags. Bounded: when
// it is full, the step with the oldest tag is applied at once to make room.
class Schedule
{
public:
    static constexpr int capacity = 128;

    // Audio thread. Takes a received step; false when it was late: due before the last
    // applyDue already (it is applied at the next, where it may still win fields not newer).
    bool add (const Step& step, Followed& into);

    // Audio thread. Applies every step whose tag is at or before `due`, each field taking the
    // value of the newest tag; returns how many steps were applied, and the newest tag among
    // them in `newest` (unchanged when none).
    int applyDue (std::uint64_t due, Followed& into, std::uint64_t& newest);

    int pending() const { return count; }
    void clear()
    {
        count = 0;
        anyDue = false;
    }

private:
    static void apply (const Step& step, Followed& into);

    std::array<Step, capacity> steps {};
    int count = 0;
    bool anyDue = false;
    std::uint64_t lastDue = 0;
};
// A follower's placement of its master's steps, on the audio thread: who its master is, how late
// its steps arrive (ArrivalDelay), the schedule, and what is rendered of each source.
//
// It cannot be held by time tags. A step whose tag, placed by the least delay its master's steps
// arrive with, lies more than `refusalHoldBacks` hold-backs beyond the follower's clock or behind
// it is refused and counted: a step tagged far in the future never takes a field for good, nor a
// stale one late. Should `confirmSteps` refused steps in a row agree among themselves (within the
// same window), the master's clock has stepped, back or forward: the placement starts again from
// them (the delay measured anew, the steps pending dropped, the fields' tags forgotten, their
// values kept until the new steps are due). One master at a time: steps from another sender are
// refused until the master has sent nothing for `switchSeconds`, when the other becomes the
// master, with a new placement.
class Follower
{
public:
    static constexpr int refusalHoldBacks = 4;
    static constexpr int confirmSteps = 4;
    static constexpr double switchSeconds = 0.5;

    enum class Taken
    {
        onTime,
        late,    // after its time: applied at the next motion step, never over a newer field
        refused, // beyond the window, or from a second master
        stale,   // arrived before following started
    };

    // Forgets everything: the master, the placement, the steps pending and what was followed.
    // Steps that arrived before `since` (the follower's wall clock when following started; 0:
    // none) are stale.
    void restart (std::uint64_t since);

    // Takes a received step; `holdBack` in ticks.
    Taken take (const Step& step, std::int64_t holdBack);

    // Applies the steps due at `now` (the follower's clock, a wall-clock tag): those whose tag,
    // plus the least delay, lies `holdBack` ticks or more before it. Returns how many, and the
    // newest tag among them in `newest` (unchanged when none).
    int applyDue (std::uint64_t now, std::int64_t holdBack, std::uint64_t& newest);

    const Followed& followed() const { return state; }
    bool placed() const { return delay.any(); }
    std::int64_t delayTicks() const { return delay.ticks(); }
    int placements() const { return placementCount; } // how often the placement started

private:
    void place();

    Schedule schedule;
    Followed state;
    ArrivalDelay delay;
    std::uint64_t since = 0, master = 0, lastFromMaster = 0;
    bool hasMaster = false;
    int refusedInARow = 0, placementCount = 0;
    std::int64_t refusedDelay = 0; // the arrival delay of the first of them
};
} // namespace sorvane::follow
