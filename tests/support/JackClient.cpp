/*
 * Joins a named JACK server, plays signals held in memory on its outputs and stores what reaches
 * its inputs, both placed by the server's frame count. The test thread fills the buffers with
 * prepare(), activates and connects the client, then arms it; process(), on the server's thread,
 * settles the first frame and copies samples. The threads meet in atomics: armed and startFrame go
 * in, recordedUpTo, finite, gone and overruns come out. prepare() has to be done before the client
 * is armed, because process() then uses those buffers without a lock.
 */
#include "tests/support/JackClient.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace sorvane::test
{
using namespace std::chrono_literals;

namespace
{
// libjack joins one server per process: a client opened on a second server while one is open
// on a first would join the first. The clients of this process keep to one server at a time.
std::mutex serverLock;
// Has a meaning only while clientsOpen is above 0; the name stays after the last client closes,
// and the next client may replace it.
std::string serverInUse;
int clientsOpen = 0;
} // namespace

JackClient::JackClient (const std::string& server, const std::string& clientName, int outputs, int inputs)
{
    {
        const std::lock_guard<std::mutex> guard (serverLock);
        if (clientsOpen > 0 && serverInUse != server)
        {
            why = "this process has clients on " + serverInUse + ": libjack cannot join " + server + " as well";
            return;
        }
        serverInUse = server;
        ++clientsOpen;
        // Set before the client is opened, so that the destructor gives the place back even when
        // opening fails.
        counted = true;
    }

    jack_status_t status {};
    // With these options the call fails where JACK would otherwise start a server or alter a name
    // already taken; the port names that tests build rely on the exact one.
    client = jack_client_open (clientName.c_str(), (jack_options_t) (JackNoStartServer | JackServerName | JackUseExactName), &status,
                               server.c_str());
    if (client == nullptr)
    {
        why = "cannot join the JACK server " + server + " as " + clientName + " (status " + std::to_string ((int) status) + ")";
        return;
    }

    for (int n = 1; n <= outputs; ++n)
        outPorts.push_back (
            jack_port_register (client, ("play_" + std::to_string (n)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    for (int n = 1; n <= inputs; ++n)
        inPorts.push_back (
            jack_port_register (client, ("record_" + std::to_string (n)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

    // One missing port makes the whole client unusable: it is closed and the handle set to null,
    // so ready() is false and process() never meets a null port.
    if (std::find (outPorts.begin(), outPorts.end(), nullptr) != outPorts.end() ||
        std::find (inPorts.begin(), inPorts.end(), nullptr) != inPorts.end())
    {
        why = "cannot register the ports of " + clientName;
        jack_client_close (client);
        client = nullptr;
        return;
    }

    // process() indexes both lists by port, so they get one (empty) entry per port even if
    // prepare() is not called. The callbacks are set here because JACK wants them in place before
    // activation.
    signals.resize (outPorts.size());
    recordings.resize (inPorts.size());
    jack_set_process_callback (client, processCallback, this);
    jack_on_shutdown (client, shutdownCallback, this);
    jack_set_xrun_callback (client, xrunCallback, this);
}

JackClient::~JackClient()
{
    if (client != nullptr)
    {
        if (! gone.load())
        {
            // Freewheeling is a state of the server, not of this client, and would go on for the
            // others after it had left.
            jack_set_freewheel (client, 0);
            jack_deactivate (client);
        }
        jack_client_close (client);
    }
    if (counted)
    {
        // The count drops after the client has closed, so no other thread can turn to a second
        // server while libjack is still joined to this one.
        const std::lock_guard<std::mutex> guard (serverLock);
        --clientsOpen;
    }
}

std::string JackClient::name() const { return client != nullptr ? jack_get_client_name (client) : std::string(); }
std::string JackClient::playPort (int n) const { return name() + ":play_" + std::to_string (n); }
std::string JackClient::recordPort (int n) const { return name() + ":record_" + std::to_string (n); }

void JackClient::prepare (std::vector<std::vector<float>> toPlay, int recordSamples, int lead)
{
    signals = std::move (toPlay);
    // Outputs without a signal get an empty one and play silence; signals beyond the number of
    // outputs are dropped.
    signals.resize (outPorts.size());
    recordings.assign (inPorts.size(), std::vector<float> ((size_t) std::max (0, recordSamples), 0.0f));
    leadSamples = std::max (0, lead);
    recordedUpTo = 0;
    finite = true;
}

bool JackClient::activate() { return client != nullptr && jack_activate (client) == 0; }

bool JackClient::connect (const std::string& from, const std::string& to)
{
    return client != nullptr && jack_connect (client, from.c_str(), to.c_str()) == 0;
}

void JackClient::start() { armed = true; }

bool JackClient::waitRecorded (std::chrono::milliseconds timeout) const
{
    // prepare() gives all recordings one length, so the first stands for all. With no inputs the
    // length is 0 and the wait succeeds at once.
    const auto length = recordings.empty() ? 0 : (long long) recordings.front().size();
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        if (recordedUpTo.load() >= length)
            return true;
        if (gone.load())
            return false;
        // Polling keeps the server's thread free of locks and wake-ups; it just stores a number.
        std::this_thread::sleep_for (5ms);
    }
    // A last look, for a recording completed during the final sleep or a timeout of zero.
    return recordedUpTo.load() >= length;
}

int JackClient::bufferSize() const { return client != nullptr ? (int) jack_get_buffer_size (client) : 0; }
int JackClient::sampleRate() const { return client != nullptr ? (int) jack_get_sample_rate (client) : 0; }
bool JackClient::setFreewheel (bool on) { return client != nullptr && jack_set_freewheel (client, on ? 1 : 0) == 0; }

std::vector<std::string> JackClient::ports (const std::string& pattern, unsigned long flags) const
{
    std::vector<std::string> found;
    if (client == nullptr)
        return found;
    // JACK returns null when nothing matches, which leaves the list empty; otherwise the array
    // ends with a null pointer and is the caller's to free with jack_free.
    if (const char** names = jack_get_ports (client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags))
    {
        for (auto** n = names; *n != nullptr; ++n)
            found.emplace_back (*n);
        jack_free (names);
    }
    return found;
}

std::vector<std::string> JackClient::connections (const std::string& port) const
{
    std::vector<std::string> found;
    auto* p = client != nullptr ? jack_port_by_name (client, port.c_str()) : nullptr;
    if (p == nullptr)
        return found;
    // This call, unlike jack_port_get_connections, also answers for ports that belong to other
    // clients.
    if (const char** names = jack_port_get_all_connections (client, p))
    {
        for (auto** n = names; *n != nullptr; ++n)
            found.emplace_back (*n);
        jack_free (names);
    }
    return found;
}

long long JackClient::frameTime() const { return client != nullptr ? (long long) jack_frame_time (client) : -1; }

jack_latency_range_t JackClient::latency (const std::string& port, jack_latency_callback_mode_t mode) const
{
    // An unknown port, or a client that never joined, reports a latency of 0 to 0.
    jack_latency_range_t range { 0, 0 };
    if (auto* p = client != nullptr ? jack_port_by_name (client, port.c_str()) : nullptr)
        jack_port_get_latency_range (p, mode, &range);
    return range;
}

//==============================================================================
// The server's thread: no allocation, no lock; the buffers were sized by prepare().
int JackClient::process (jack_nframes_t frames)
{
    const auto first = (long long) jack_last_frame_time (client);
    // A negative startFrame means not chosen yet, so the choice is made once and a frame given by
    // startAt() stands. With periods of 512, a period beginning at frame 10240 and a lead of 100,
    // the signals start at 10240 + 512 + 100 = 10852.
    if (armed.load (std::memory_order_relaxed) && startFrame.load (std::memory_order_relaxed) < 0)
        startFrame.store (first + (long long) frames + leadSamples);
    // After recordAlong() this reads the player's startFrame, so the player must outlive this
    // client's processing.
    const auto start = clock->load();

    for (size_t p = 0; p < outPorts.size(); ++p)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (outPorts[p], frames));
        const auto& signal = signals[p];
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            // t is the position within the signal. With start at 10852, the period that begins at
            // 10752 has t = -100 at i = 0 and reaches the first sample at i = 100.
            const auto t = first + (long long) i - start;
            // Every frame is written, silence included, since JACK does not clear an output buffer
            // beforehand.
            out[i] = start >= 0 && t >= 0 && t < (long long) signal.size() ? signal[(size_t) t] : 0.0f;
        }
    }

    if (start >= 0 && ! inPorts.empty())
    {
        auto upTo = recordedUpTo.load (std::memory_order_relaxed);
        bool allFiniteHere = true;
        for (size_t p = 0; p < inPorts.size(); ++p)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (inPorts[p], frames));
            auto& recording = recordings[p];
            for (jack_nframes_t i = 0; i < frames; ++i)
            {
                const auto t = first + (long long) i - start;
                // The check runs from the moment a start frame is known, so it also covers the
                // lead and input past the recording's end.
                allFiniteHere = allFiniteHere && std::isfinite (in[i]);
                if (t >= 0 && t < (long long) recording.size())
                {
                    recording[(size_t) t] = in[i];
                    // This is the furthest position reached, not a count of samples stored: a
                    // period that was skipped leaves zeros behind it.
                    upTo = std::max (upTo, t + 1);
                }
            }
        }
        if (! allFiniteHere)
            finite = false;
        // Stored after every port's samples are written, so a thread that sees the new value in
        // waitRecorded() also sees the samples.
        recordedUpTo.store (upTo);
    }
    return 0;
}

int JackClient::processCallback (jack_nframes_t frames, void* self) { return static_cast<JackClient*> (self)->process (frames); }
void JackClient::shutdownCallback (void* self) { static_cast<JackClient*> (self)->gone = true; }

int JackClient::xrunCallback (void* self)
{
    ++static_cast<JackClient*> (self)->overruns;
    return 0;
}
} // namespace sorvane::test
