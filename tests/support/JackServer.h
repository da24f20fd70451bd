#pragma once

// A JACK server of the test's own, and the programs a test runs beside it (the render node,
// JACK's and the network bridge's tools, oscsend), as child processes that end with the test.
//
// Every server runs jackd (jackd2) on the dummy backend under a name no other test process
// uses ("sorvane-test-<pid>-<n>"), so tests running at once never meet on one server. A child
// is given JACK_DEFAULT_SERVER, so JACK's conventions lead it to the test's server. Whatever
// happens in the test, the destructors stop every process started: first SIGTERM, then, after
// a bounded wait, SIGKILL, and the process is reaped; and should the test process itself
// crash, its children are sent SIGTERM by the kernel.

#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace sorvane::test
{
using Environment = std::vector<std::pair<std::string, std::string>>;

// A program run as a child process, its standard output and error read together into one
// text as it writes them; standard input reads nothing.
class Process
{
public:
    // Starts `args[0]` (found on PATH unless it has a slash) with the rest as arguments and
    // the test process's environment plus `environment` (a name given there replaces it).
    explicit Process (std::vector<std::string> args, const Environment& environment = {});
    ~Process();

    Process (const Process&) = delete;
    Process& operator= (const Process&) = delete;

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }
    const std::vector<std::string>& arguments() const { return args; }

    // What the process has written so far.
    std::string output() const;
    // Waits, at most `timeout`, until the output holds `text`; true when it does.
    bool waitForOutput (const std::string& text, std::chrono::milliseconds timeout) const;

    // Sends a signal, if the process is still there.
    void signal (int number);
    // True while the process runs (not yet exited).
    bool running();
    // Waits, at most `timeout`, for the process to end. Its exit status: the code it exited
    // with, or 128 + the signal that ended it; nothing when it still runs.
    std::optional<int> wait (std::chrono::milliseconds timeout);
    // Ends it now: SIGTERM, up to `grace` for it to go, then SIGKILL; returns its exit status.
    int stop (std::chrono::milliseconds grace = std::chrono::milliseconds (3000));

private:
    std::vector<std::string> args;
    pid_t pid = -1;
    std::optional<int> status;
    int pipeRead = -1;
    std::thread reader;
    mutable std::mutex lock;
    std::string text;

    void poll (bool block);
};

// Runs a program to its end (bounded by `timeout`, then killed) and returns its exit status
// and output.
struct Finished
{
    int exitCode = -1;
    std::string output;
};
Finished runToEnd (std::vector<std::string> args, const Environment& environment = {},
                   std::chrono::milliseconds timeout = std::chrono::milliseconds (60000));

// True when a program is found on PATH.
bool installed (const std::string& program);

// The ports of a server, as JACK's jack_lsp lists them (in a process of its own, so that any
// server can be asked, whichever one this process's clients are on).
std::vector<std::string> listPorts (const Environment& server);

// A jackd of the test's own on the dummy backend.
class JackServer
{
public:
    // Starts the server and waits (at most 15 s) until a client can join it. On a machine
    // that refuses real-time scheduling, it runs without (--no-realtime).
    explicit JackServer (int period = 512, int rate = 48000);
    ~JackServer();

    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

    // Whether a client could join; when not, why not (with jackd's own words).
    bool ready() const { return joined; }
    std::string problem() const;

    const std::string& name() const { return serverName; }
    int period() const { return periodSize; }
    int rate() const { return sampleRate; }
    // What a child needs to find this server: JACK_DEFAULT_SERVER.
    Environment environment() const { return { { "JACK_DEFAULT_SERVER", serverName } }; }

    // The server gone under its clients: jackd killed at once (SIGKILL), as a crash does.
    void kill();
    std::string log() const;

private:
    std::string serverName;
    int periodSize, sampleRate;
    std::unique_ptr<Process> jackd;
    bool joined = false;
    std::string why;

    bool start (bool realtime);
    void release();
};
} // namespace sorvane::test
