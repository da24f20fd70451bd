/*
 * Runs a renderer as a client of an already running JACK server. The order matters: open joins the
 * server, registerPorts creates the ports and sizes the buffer arrays, activate takes the renderer
 * and starts the callbacks, and only then can the connect methods link ports. From there JACK
 * drives the work, and each period onProcess passes the ports' buffers to the renderer. The
 * callbacks leave what they learn in atomics: the first frame time, the xrun count and the gone
 * flag.
 */
#include "node/JackNode.h"

#include <jack/jack.h>
#include <jack/thread.h>

#include <cerrno>
#include <cstring>

namespace sorvane::node
{
std::unique_ptr<JackNode> JackNode::open (const juce::String& name, juce::String& error)
{
    std::unique_ptr<JackNode> node (new JackNode());
    jack_status_t status {};
    // With JackUseExactName a name already taken makes the open fail, where JACK would otherwise
    // pick another name.
    node->client = jack_client_open (name.toRawUTF8(), (jack_options_t) (JackNoStartServer | JackUseExactName), &status);
    if (node->client == nullptr)
    {
        const auto server = juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {});
        const auto which = server.isNotEmpty() ? "JACK server '" + server + "'" : juce::String ("the default JACK server");
        // The status is a set of bits and several may be set at once, so the most specific cause
        // is tested first.
        if ((status & JackNameNotUnique) != 0)
            error = "a client named '" + name + "' is already on " + which + " (give another with --name)";
        else if ((status & JackServerFailed) != 0 || (status & JackServerError) != 0)
            error = "cannot join " + which + ": is it running? (the node never starts one)";
        else
            error = "cannot join " + which + " (status 0x" + juce::String::toHexString ((int) status) + ")";
        return nullptr;
    }
    return node;
}

JackNode::~JackNode()
{
    if (client != nullptr)
    {
        // Once the server has gone there is nothing to deactivate, but the client handle must
        // still be closed.
        if (active && ! gone.load())
            jack_deactivate (client);
        jack_client_close (client);
    }
}

// These ask JACK on each call and keep no copy, so a changed buffer size shows at once.
double JackNode::sampleRate() const { return (double) jack_get_sample_rate (client); }
int JackNode::bufferSize() const { return (int) jack_get_buffer_size (client); }
juce::String JackNode::clientName() const { return juce::String::fromUTF8 (jack_get_client_name (client)); }
double JackNode::cpuLoad() const { return (double) jack_cpu_load (client); }

juce::String JackNode::goneReason() const { return gone.load() ? juce::String::fromUTF8 (goneText) : juce::String(); }

ThreadHooks JackNode::realtimeThreads() const
{
    auto* const jackClient = client;
    // The hooks hold the client pointer, not this object: threads made with them must be joined
    // before the destructor closes the client. They get the client's own real-time priority, and
    // JACK's 0 for success becomes true.
    return { [jackClient] (pthread_t& thread, void* (*body) (void*), void* argument) {
                return jack_client_create_thread (jackClient, &thread, jack_client_real_time_priority (jackClient),
                                                  jack_is_realtime (jackClient), body, argument) == 0;
            },
             [] (pthread_t thread) { pthread_join (thread, nullptr); } };
}

// Must run once, before activate, because onProcess indexes the buffer arrays without allocating.
// For speakerOfOutput { 1, 0, 3 } it registers speaker_1 and speaker_3, and outputPorts holds
// port, null, port. After a failure the ports already made stay until the client is closed.
bool JackNode::registerPorts (int sources, const std::vector<int>& speakerOfOutput, juce::String& error)
{
    for (int n = 1; n <= sources; ++n)
    {
        const auto portName = "source_" + juce::String (n);
        auto* port = jack_port_register (client, portName.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (port == nullptr)
        {
            error = "cannot register port " + portName;
            return false;
        }
        inputPorts.push_back (port);
    }
    for (const auto speaker : speakerOfOutput)
    {
        if (speaker <= 0)
        {
            // The null keeps each index equal to the renderer's output index.
            outputPorts.push_back (nullptr);
            continue;
        }
        const auto portName = "speaker_" + juce::String (speaker);
        auto* port = jack_port_register (client, portName.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsTerminal, 0);
        if (port == nullptr)
        {
            error = "cannot register port " + portName;
            return false;
        }
        outputPorts.push_back (port);
    }
    inputBuffers.assign (inputPorts.size(), nullptr);
    outputBuffers.assign (outputPorts.size(), nullptr);
    return true;
}

bool JackNode::activate (NodeRenderer& r, juce::String& error)
{
    // Set before jack_activate, since the callbacks use it as soon as they run. The renderer is
    // not owned and must outlive the activation.
    renderer = &r;
    jack_set_process_callback (client, &JackNode::onProcess, this);
    jack_set_buffer_size_callback (client, &JackNode::onBufferSize, this);
    jack_set_freewheel_callback (client, &JackNode::onFreewheel, this);
    jack_set_xrun_callback (client, &JackNode::onXrun, this);
    jack_on_info_shutdown (
        client, [] (jack_status_t code, const char* reason, void* self) { onShutdown ((int) code, reason, self); }, this);
    if (jack_activate (client) != 0)
    {
        error = "the JACK server refused to start the client";
        return false;
    }
    active = true;
    return true;
}

std::vector<juce::String> JackNode::matches (const juce::String& regex, unsigned long flags) const
{
    std::vector<juce::String> found;
    // The colon keeps the test to this client: for a client "node", "node:source_1" is dropped but
    // "node2:out" stays.
    const auto own = clientName() + ":";
    // JACK returns null when nothing matches, which gives an empty list.
    if (const char** ports = jack_get_ports (client, regex.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, flags))
    {
        for (const char** p = ports; *p != nullptr; ++p)
            if (! juce::String::fromUTF8 (*p).startsWith (own))
                found.push_back (juce::String::fromUTF8 (*p));
        jack_free (ports);
    }
    return found;
}

// Pairs the n-th match with the n-th source and stops at the shorter list: 4 sources and 2 matches
// make 2 connections and still succeed. A failure midway leaves the earlier connections, and their
// lines in done, in place.
bool JackNode::connectInputs (const juce::String& regex, juce::StringArray& done, juce::String& error)
{
    const auto found = matches (regex, JackPortIsOutput);
    if (found.empty())
    {
        error = "--connect-inputs '" + regex + "' matches no output port of another client";
        return false;
    }
    for (size_t n = 0; n < inputPorts.size() && n < found.size(); ++n)
    {
        const auto* ours = jack_port_name (inputPorts[n]);
        // EEXIST means the two ports are already connected, which is the result wanted.
        if (const auto code = jack_connect (client, found[n].toRawUTF8(), ours); code != 0 && code != EEXIST)
        {
            error = "cannot connect " + found[n] + " to " + ours;
            return false;
        }
        done.add ("connected " + found[n] + " -> " + ours);
    }
    return true;
}

bool JackNode::connectOutputs (const juce::String& regex, juce::StringArray& done, juce::String& error)
{
    const auto found = matches (regex, JackPortIsInput);
    if (found.empty())
    {
        error = "--connect-outputs '" + regex + "' matches no input port of another client";
        return false;
    }
    // Output m goes to the m-th match, so a loudspeaker the layout lacks leaves its match free.
    for (size_t m = 0; m < outputPorts.size() && m < found.size(); ++m)
    {
        if (outputPorts[m] == nullptr)
            continue;
        const auto* ours = jack_port_name (outputPorts[m]);
        if (const auto code = jack_connect (client, ours, found[m].toRawUTF8()); code != 0 && code != EEXIST)
        {
            error = "cannot connect " + juce::String (ours) + " to " + found[m];
            return false;
        }
        done.add ("connected " + juce::String (ours) + " -> " + found[m]);
    }
    return true;
}

// Runs on JACK's real-time thread, so it must not block or allocate.
int JackNode::onProcess (unsigned int frames, void* self) noexcept
{
    auto& node = *static_cast<JackNode*> (self);
    // A negative value means no period has run yet. JACK's frame time is unsigned, so once widened
    // it cannot be negative and only the first period stores it.
    if (node.firstFrame.load (std::memory_order_relaxed) < 0)
        node.firstFrame.store ((long long) jack_last_frame_time (node.client), std::memory_order_relaxed);
    // Buffers are fetched anew each period, because JACK does not promise the same pointer in the
    // next one.
    for (size_t n = 0; n < node.inputPorts.size(); ++n)
        node.inputBuffers[n] = static_cast<const float*> (jack_port_get_buffer (node.inputPorts[n], frames));
    // An output without a loudspeaker reaches the renderer as a null pointer.
    for (size_t m = 0; m < node.outputPorts.size(); ++m)
        node.outputBuffers[m] =
            node.outputPorts[m] != nullptr ? static_cast<float*> (jack_port_get_buffer (node.outputPorts[m], frames)) : nullptr;
    node.renderer->process (node.inputBuffers.data(), node.outputBuffers.data(), (int) frames);
    return 0;
}

int JackNode::onBufferSize (unsigned int frames, void* self) noexcept
{
    // JACK calls this on its notification thread, with no period processed until it returns
    // (and once when the client is activated): the processor is prepared again on JACK's terms.
    auto& node = *static_cast<JackNode*> (self);
    // An exception leaving this noexcept function would end the process; a non-zero return reports
    // the failure to JACK instead.
    try
    {
        node.renderer->prepare ((double) jack_get_sample_rate (node.client), (int) frames);
    }
    catch (...)
    {
        return 1;
    }
    return 0;
}

// JACK passes non-zero when freewheeling starts and 0 when it ends, so the renderer is offline
// exactly in between.
void JackNode::onFreewheel (int starting, void* self) noexcept { static_cast<JackNode*> (self)->renderer->setOffline (starting != 0); }

int JackNode::onXrun (void* self) noexcept
{
    static_cast<JackNode*> (self)->xrunCount.fetch_add (1, std::memory_order_relaxed);
    return 0;
}

void JackNode::onShutdown (int, const char* reason, void* self) noexcept
{
    auto& node = *static_cast<JackNode*> (self);
    if (reason != nullptr)
        std::strncpy (node.goneText, reason, sizeof (node.goneText) - 1);
    // Stored after the text is written, so a thread that sees the flag in goneReason also sees the
    // complete reason.
    node.gone.store (true);
}
} // namespace sorvane::node
