#pragma once

// What the render node's tests share: signals, comparisons, the network bridge between two
// test servers, the node run as a user runs it (`sorvane node`, SORVANE_TOOL) and the
// plug-in's own renders of the same scenes (`sorvane render` / `sorvane state scene` of the
// built plug-in, SORVANE_PLUGIN_I32).

#include "tests/support/JackClient.h"
#include "tests/support/JackServer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvane::test
{
using Signals = std::vector<std::vector<float>>;

// Signals: single samples of 1.0 at the given places; white noise at -12 dBFS peak, by seed;
// band-limited programme-like noise (the renderer tests' ProgrammeSignal).
std::vector<float> impulses (int length, const std::vector<int>& at);
std::vector<float> noise (int length, std::uint32_t seed);
std::vector<float> programme (int length, std::uint32_t seed);

// The first sample t of `expected` that `heard` does not hold `lag` samples later, within
// `tolerance` (exactly, by default; a sample past the end of `heard` counts as 0), or -1.
long firstDifference (const std::vector<float>& heard, const std::vector<float>& expected, int lag, float tolerance = 0.0f);

// The best alignment of `heard` with `played` (heard[t] ~ played[t + lag], lag within
// [minLag, maxLag]), its correlation, and the error: in each 50 ms, the RMS difference from
// `played` read at the best lag there (within 3 samples of the whole one, to a twentieth of a
// sample, by windowed-sinc interpolation) over the RMS of `played`; the worst, in dB.
struct Fit
{
    double lag = 0.0, errorDb = 0.0, correlation = 0.0;
};
Fit alignLoosely (const std::vector<float>& heard, const std::vector<float>& played, int minLag, int maxLag);

// What the bridge may change in a signal (alignLoosely's error). Measured on this 2-core
// machine under other builds' load (load average 3 to 5): -40 to -44 dB for the bridge alone,
// -37 to -42 dB behind the node (whose pre-filter lifts the highs the bridge's resampler
// changes most); allowed: -33 dB, 4 dB above the worst measured. A take with a dropout of the
// bridge (+3 to -28 dB) is played again.
inline constexpr double bridgeToleranceDb = -33.0;

double energy (const std::vector<float>& signal, size_t from = 0);
int loudest (const Signals& outputs);

// A UDP port on 127.0.0.1 that nothing holds now.
int freeUdpPort();
// The process of `program` whose command line holds `argument`, or -1.
pid_t findProcess (const std::string& program, const std::string& argument);
// Waits (bounded) until the server has at least `count` ports matching `pattern`.
bool waitForPorts (const JackClient& probe, const std::string& pattern, size_t count, std::chrono::milliseconds timeout);

// A player in a process of its own (this test binary, running its helper test
// JackHelper.DISABLED_Play), for a server other than the one this process's clients are on:
// it plays channel c (from 1) as programme (length, seed + c), from when it says "playing",
// into the ports `prefix` + c, and ends with the returned process.
std::unique_ptr<Process> startPlayer (const JackServer& server, int channels, std::uint32_t seed, int length, const std::string& prefix);

// zita-j2n on one server sending `channels` channels to zita-n2j on another, on 127.0.0.1,
// as clients j2n-N and n2j-N (N numbers the bridges of the test process).
class Bridge
{
public:
    Bridge (const JackServer& from, const JackServer& to, int port, int channels);
    bool ready() const;
    bool waitLocked (std::chrono::milliseconds timeout) const; // the receiver follows the sender, its ratio settled
    std::string output() const;
    std::string sendPort (int n) const { return "j2n-" + std::to_string (number) + ":in_" + std::to_string (n); }
    std::string receivePort (int n) const { return "n2j-" + std::to_string (number) + ":out_" + std::to_string (n); }
    std::string sendPrefix() const { return "j2n-" + std::to_string (number) + ":in_"; }

private:
    int number; // the clients' names are the bridge's own: one bridge may start before another has gone
    std::unique_ptr<Process> receiver, sender;
    bool portsUp = false;
};

//==============================================================================
// The node and the plug-in.
std::string tool();
std::string plugin();
std::string layoutFile (const std::string& name); // a file of layouts/

// `sorvane node ARGS...` on a server.
std::unique_ptr<Process> startNode (const JackServer& server, const std::vector<std::string>& args);

// A scene as the tool takes it (--layout, --source, --renderer-id ... options) written as the
// plug-in's state (`sorvane state scene`); empty on success, else what went wrong.
std::string writeState (const std::vector<std::string>& scene, const std::string& file);
// The plug-in's render of a scene and mono inputs (one WAV file per source, written here):
// every output of the plug-in, `seconds` long; empty on failure (with `problem` set). With
// `preRoll`, also the samples of pre-roll the tool played and threw away first (its sources'
// motion starts at the pre-roll's first sample, so the first written one is that far into it).
Signals renderScene (const std::vector<std::string>& scene, const Signals& inputs, const std::string& folder, double seconds,
                     std::string& problem, long long* preRoll = nullptr);
// A file's bytes.
std::string contents (const std::string& file);
} // namespace sorvane::test
