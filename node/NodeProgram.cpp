#include "node/NodeProgram.h"

#include "core/PluginProcessor.h"
#include "core/PluginState.h"
#include "engine/Limits.h"
#include "engine/Renderers.h"
#include "headless/HeadlessHost.h"
#include "node/JackNode.h"
#include "node/NodeRenderer.h"
#include "node/SharePool.h"
#include "node/StateFile.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace sorvane::node
{
namespace
{
std::atomic<int> stopSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler only stores a lock-free atomic");

extern "C" void onStopSignal (int signal) { stopSignal.store (signal); }

int failWith (const juce::String& message)
{
    std::cerr << "sorvane: " << message << std::endl;
    return 1;
}

void say (const juce::String& line) { std::cout << line << std::endl; }

// What the status says, and what a log line is written for when it changes.
struct Status
{
    double dspLoad = 0.0, nodeLoad = 0.0;
    std::uint64_t xruns = 0, accepted = 0, ignored = 0;
    bool following = false;
    double followLatencyMs = -1.0;
    std::uint64_t followLate = 0;

    juce::String text() const
    {
        auto line = "DSP " + juce::String (dspLoad, 1) + "% | node " + juce::String (nodeLoad * 100.0, 1) + "% of the period | xruns " +
            juce::String (xruns) + " | remote " + juce::String (accepted) + " accepted, " + juce::String (ignored) + " ignored";
        if (following)
            line << " | follower latency " << (followLatencyMs < 0.0 ? juce::String ("-") : juce::String (followLatencyMs, 1) + " ms")
                 << ", late steps " << juce::String (followLate);
        return line;
    }
    // What a log line is written for: not the loads, which change every second.
    bool sameEvents (const Status& o) const
    {
        return xruns == o.xruns && accepted == o.accepted && ignored == o.ignored && following == o.following && followLate == o.followLate;
    }
};

// The state file and what has been saved to it.
class Saver
{
public:
    Saver (MarivoAudioProcessor& p, const NodeOptions& o, const juce::XmlElement& read, StateForm f)
        : processor (p),
          options (o),
          asRead (read),
          form (f),
          overrides (overridesOf (o))
    {}

    // The state as the node would save it now.
    juce::MemoryBlock current()
    {
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        const auto state = PluginState::readChunk (chunk.getData(), (int) chunk.getSize());
        if (state == nullptr)
            return {};
        return encodeState (*stateToSave (*state, asRead, overrides), form);
    }

    // What counts as unchanged: the state once restored.
    void settle() { saved = current(); }

    // Saves the state when it changed since the last save (never with --read-only).
    void saveIfChanged()
    {
        if (options.readOnly)
            return;
        const auto now = current();
        if (now.isEmpty() || now == saved)
            return;
        juce::String error;
        if (replaceAtomically (options.state, now, error))
        {
            saved = now;
            say ("saved " + options.state.getFullPathName());
        }
        else
            std::cerr << "sorvane: the state was not saved: " << error << std::endl;
    }

private:
    MarivoAudioProcessor& processor;
    const NodeOptions& options;
    const juce::XmlElement& asRead;
    const StateForm form;
    const juce::NamedValueSet overrides;
    juce::MemoryBlock saved;
};
} // namespace

std::vector<int> speakersOfOutputs (const WFSlayout& layout, int rendererId)
{
    std::vector<int> speakers ((size_t) maxOutputs, 0);
    const auto used = renderers::outputsUsed (layout.nchannel, rendererId, maxOutputs);
    for (int m = 0; m < used; ++m)
    {
        const auto speaker = renderers::speakerOnOutput (m, rendererId, maxOutputs);
        if (speaker >= 0 && speaker < (std::int64_t) layout.channels.size() && renderers::isListed (layout.channels[(size_t) speaker]))
            speakers[(size_t) m] = (int) speaker + 1;
    }
    return speakers;
}

int runNode (const NodeOptions& options)
{
    // A stop asked for while the node starts is taken once it runs: it stops at once, cleanly.
    struct sigaction action
    {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);

    // The state: read, overridden, and checked before anything starts.
    StateForm form = StateForm::xml;
    juce::String error;
    const auto asRead = readState (options.state, form, error);
    if (asRead == nullptr)
        return failWith (error);
    juce::XmlElement state (*asRead);
    applyOverrides (state, overridesOf (options));
    if (const auto problem = stateProblem (state); problem.isNotEmpty())
        return failWith ("the state cannot be rendered: " + problem);
    if (! options.readOnly && ! options.state.hasWriteAccess())
        return failWith ("state file " + options.state.getFullPathName() + " cannot be written (give --read-only to leave it as it is)");

    // The processor, as the plug-in would be with this many inputs, in the headless host.
    static const product::Variant variant { "node", options.sources, maxOutputs, "\"Sorvane\"_node", "Sorvane_node", 0 };
    const auto processor = std::make_unique<MarivoAudioProcessor> (variant, headless::services());
    {
        juce::MemoryBlock chunk;
        PluginState::writeChunk (state, chunk);
        processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    }

    // Made before the client, so that it outlives the client's callbacks.
    NodeRenderer renderer (*processor, options.sources, maxOutputs);
    // The worker pool, with --threads: declared before the client so that it outlives the client's
    // callbacks, and detached from the core before it goes.
    std::unique_ptr<SharePool> pool;
    struct Detach
    {
        ProcessorCore& core;
        ~Detach() { core.setOutputShares (nullptr); }
    } detach { processor->core() };

    auto jack = JackNode::open (options.clientName, error);
    if (jack == nullptr)
        return failWith (error);

    if (options.threads > 1)
    {
        // Each period's outputs shared out over the audio thread and threads - 1 workers, JACK's
        // real-time threads at its priority; the same samples as one thread's.
        pool = std::make_unique<SharePool> (options.threads, jack->realtimeThreads());
        if (pool->shares() < options.threads)
            say ("only " + juce::String (pool->shares()) + " of " + juce::String (options.threads) +
                 " threads could be started; the period is shared over those");
        processor->core().setOutputShares (pool.get());
    }

    renderer.prepare (jack->sampleRate(), jack->bufferSize());
    const auto layout = processor->core().currentLayout();
    if (! processor->core().layoutLoaded() || layout == nullptr)
        return failWith ("the state cannot be rendered: " + processor->core().layoutProblem());

    const auto speakers = speakersOfOutputs (*layout, processor->core().parameters().rendererId());
    if (! jack->registerPorts (options.sources, speakers, error) || ! jack->activate (renderer, error))
        return failWith (error);

    const auto registered = (int) std::count_if (speakers.begin(), speakers.end(), [] (int s) { return s > 0; });
    say ("JACK client " + jack->clientName() + ": " + juce::String (options.sources) + " sources, " + juce::String (registered) +
         " loudspeakers at " + juce::String ((int) jack->sampleRate()) + " Hz, " + juce::String (jack->bufferSize()) + " samples a period" +
         (pool != nullptr ? ", " + juce::String (pool->shares()) + " threads" : juce::String()));

    juce::StringArray connected;
    if (options.connectInputs.isNotEmpty() && ! jack->connectInputs (options.connectInputs, connected, error))
        return failWith (error);
    if (options.connectOutputs.isNotEmpty() && ! jack->connectOutputs (options.connectOutputs, connected, error))
        return failWith (error);
    for (const auto& line : connected)
        say (line);

    Saver saver (*processor, options, *asRead, form);
    auto* messages = juce::MessageManager::getInstance();
    // The restored state's settings (the remote control, the names) are applied by the message
    // loop; what the node saves is measured against the state once they are.
    messages->runDispatchLoopUntil (200);
    saver.settle();

    const bool terminal = ::isatty (STDOUT_FILENO) != 0;
    Status shown;
    bool anyShown = false;
    int shownBlock = renderer.blockSize();
    auto nextStatus = juce::Time::getMillisecondCounterHiRes() + 1000.0;
    auto nextSave = juce::Time::getMillisecondCounterHiRes() + options.saveEverySeconds * 1000.0;

    bool firstSaid = false;
    while (stopSignal.load() == 0 && ! jack->serverGone())
    {
        messages->runDispatchLoopUntil (50);
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // Where the node's clock starts on the server's, for whoever lines up a signal with the
        // sources' motion.
        if (const auto frame = jack->firstPeriodFrame(); frame >= 0 && ! firstSaid)
        {
            firstSaid = true;
            say ("playing from JACK frame " + juce::String (frame) + ": the sources move from there");
        }

        if (const auto block = renderer.blockSize(); block != shownBlock)
        {
            shownBlock = block;
            say ((terminal && anyShown ? "\n" : "") + juce::String ("JACK buffer size now ") + juce::String (block) +
                 " samples: the processor is prepared for it");
        }

        if (now >= nextStatus)
        {
            nextStatus = now + 1000.0;
            const auto remote = processor->core().remote().status();
            Status s;
            s.dspLoad = jack->cpuLoad();
            s.nodeLoad = renderer.takePeakLoad();
            s.xruns = jack->xruns();
            s.accepted = remote.accepted;
            s.ignored = remote.ignored;
            s.following = remote.following;
            s.followLatencyMs = remote.followLatencyMs;
            s.followLate = remote.followLate;
            if (terminal)
                std::cout << "\r" << s.text() << "\033[K" << std::flush;
            else if (! anyShown || ! s.sameEvents (shown))
                say (s.text());
            shown = s;
            anyShown = true;
        }
        if (now >= nextSave)
        {
            nextSave = now + options.saveEverySeconds * 1000.0;
            saver.saveIfChanged();
        }
    }
    if (terminal && anyShown)
        std::cout << std::endl;

    if (jack->serverGone())
    {
        const auto reason = jack->goneReason();
        saver.saveIfChanged();
        return failWith ("JACK server went away" + (reason.isNotEmpty() ? ": " + reason : juce::String()) + "; the node stops");
    }

    say (juce::String ("stopping (") + (stopSignal.load() == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    jack.reset();
    saver.saveIfChanged();
    return 0;
}
} // namespace sorvane::node
