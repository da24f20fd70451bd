#pragma once

// A JACK client in the test process (all of them on one server at a time: libjack joins one
// server per process, and a client on another server is refused here): one that plays given signals and one that records what
// reaches its inputs, on the same clock. Both count in the server's frames: the player starts
// its signals at a frame it chooses at its first period after start() (the period after that
// one, so that the recorder has seen the choice before any sample of it), and the recorder
// keeps the samples from that frame on. A chain player -> X -> recorder thus records X's output
// against the played signals with no delay of JACK's own (JACK runs a chain within one period),
// only X's.
//
// Comparisons to the sample are run with the server freewheeling (setFreewheel): the server
// then runs each period as soon as every client has finished the last, so no period can be
// late on a busy machine, and none is skipped.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace sorvane::test
{
class JackClient
{
public:
    // Joins the named server (never starting one) as `name`, with `outputs` ports
    // "play_1".. that play and `inputs` ports "record_1".. that record.
    JackClient (const std::string& server, const std::string& name, int outputs, int inputs);
    ~JackClient();

    JackClient (const JackClient&) = delete;
    JackClient& operator= (const JackClient&) = delete;

    bool ready() const { return client != nullptr; }
    const std::string& problem() const { return why; }
    std::string name() const;
    std::string playPort (int n) const;   // "client:play_n", n from 1
    std::string recordPort (int n) const; // "client:record_n", n from 1

    // What to play (one signal per output; the outputs are silent past their end and before
    // start()) and how many samples to record, with `lead` samples of silence before the
    // signals start (for what must settle first). Call before start(); nothing is allocated
    // while the server runs the client.
    void prepare (std::vector<std::vector<float>> signals, int recordSamples, int lead = 0);
    bool activate();
    bool connect (const std::string& from, const std::string& to);

    // Plays and records from the second period on. Waits (at most `timeout`) for the recording
    // to be whole; false if it is not by then or the server went away.
    void start();
    // Plays (and records) from the server's frame `frame` instead, which must still lie ahead.
    void startAt (long long frame)
    {
        startFrame.store (frame);
        armed = true;
    }
    // A recorder on another client records along with `player`'s signals: from the frame that
    // player chose at its start(). Call before start().
    void recordAlong (const JackClient& player) { clock = &player.startFrame; }
    bool waitRecorded (std::chrono::milliseconds timeout) const;
    const std::vector<std::vector<float>>& recorded() const { return recordings; }

    // The server's settings, and what a client may ask of it.
    int bufferSize() const;
    // The server's frame now (an estimate between its periods).
    long long frameTime() const;
    int sampleRate() const;
    bool setFreewheel (bool on);
    // The ports of the server matching `pattern` (an extended regular expression, as JACK
    // takes), in the server's order; `flags` as jack_get_ports takes (JackPortIsInput ...).
    std::vector<std::string> ports (const std::string& pattern, unsigned long flags = 0) const;
    std::vector<std::string> connections (const std::string& port) const;
    // The latency JACK reports for a port of another client: playback or capture, its range.
    jack_latency_range_t latency (const std::string& port, jack_latency_callback_mode_t mode) const;

    // True once the server has shut the client down (the server went away).
    bool serverGone() const { return gone.load(); }
    // The periods that came after the one before them had ended late (JACK's xrun count).
    int xruns() const { return overruns.load(); }
    // Whether every sample recorded so far is finite.
    bool allFinite() const { return finite.load(); }

private:
    jack_client_t* client = nullptr;
    bool counted = false;
    std::string why;
    std::vector<jack_port_t*> outPorts, inPorts;
    std::vector<std::vector<float>> signals, recordings;
    int leadSamples = 0;

    std::atomic<bool> armed { false }, gone { false }, finite { true };
    std::atomic<long long> startFrame { -1 }; // the frame of the signals' first sample
    const std::atomic<long long>* clock = &startFrame;
    std::atomic<long long> recordedUpTo { 0 };
    std::atomic<int> overruns { 0 };

    int process (jack_nframes_t frames);
    static int processCallback (jack_nframes_t frames, void* self);
    static void shutdownCallback (void* self);
    static int xrunCallback (void* self);
};
} // namespace sorvane::test
