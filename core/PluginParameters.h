#pragma once

#include "core/RelaxedFloat.h"
#include "core/SourceControl.h"
#include "core/StateFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// The processor's parameter set: owns every host-automatable parameter through the
// framework's container, whose state tree also carries the plug-in's settings, and the
// engine settings derived from the build and the loaded layout.
class MarivoParameters : private juce::AsyncUpdater
{
public:
    // Message thread: one parameter set per input channel `processor` counts, and the
    // controls of the first `sources` of them.
    MarivoParameters (juce::AudioProcessor& processor, int sources);

    int rendererId() const;
    juce::String oscAddress() const;
    int oscPort() const;

    ~MarivoParameters() override;

    // The type of the state tree, and so the tag of a stored state.
    static const juce::Identifier stateType;

    // The settings the state tree carries beside the parameters (core/StateFormat.h). A host
    // saves and restores the state on its own threads while the editor and the loader read and
    // write settings on theirs: every access to the settings, and every copy or replacement of
    // the whole state, goes through these, which hold `stateLock`. Never called on the audio
    // thread.
    //
    // The tree itself is changed on the message thread only, where the framework's own timer
    // writes the parameters' values into it: a setting written on another thread (a load in
    // the host's preparation) is held aside and written there, and is what `setting`,
    // `hasSetting` and `copyState` see meanwhile. A state restored after it replaces it.
    juce::var setting (const juce::Identifier& name, const juce::var& fallback = {}) const;
    bool hasSetting (const juce::Identifier& name) const;
    void setSetting (const juce::Identifier& name, const juce::var& value);
    juce::ValueTree copyState();
    void replaceState (const juce::ValueTree& newState);

    // Any thread, as the framework allows: the parameters and their state tree (change the
    // settings only through setting/setSetting, the whole state through copyState/replaceState).
    juce::AudioProcessorValueTreeState& valueTreeState() noexcept { return treeState; }
    const juce::AudioProcessorValueTreeState& valueTreeState() const noexcept { return treeState; }

    // Any thread. One source's parameters and motion state per source (SourceControl says who
    // writes what), and how many sources there are.
    std::vector<SourceControl>& sourceControls() noexcept { return controls; }
    const std::vector<SourceControl>& sourceControls() const noexcept { return controls; }
    int sourceCount() const noexcept { return numSources; }

    // Any thread; written by a layout load. The width of the area the positions span, in metres.
    float positionScale() const noexcept { return scale; }
    void setPositionScale (float width) noexcept { scale = width; }

    // Tells the host the value of every parameter whose value, set to something that is not a
    // finite number, was replaced by its default (message thread: the publishing timer). The
    // replacement itself happens at once, on whatever thread the value came; the host hears of
    // it here, after the call that set the value has returned, so that the last value it is
    // told is the default rather than the NaN.
    void tellHostOfReplacedValues();

    // Used while the state has no "OscAddress": an administratively scoped (239/8)
    // IPv4 multicast group, so the broadcast stays inside the studio network.
    static constexpr const char* defaultOscAddress = "239.255.71.30";
    static constexpr const char* defaultOscPort = "7130";

private:
    juce::AudioProcessorValueTreeState treeState;
    std::vector<SourceControl> controls;
    int numSources;
    RelaxedFloat scale;

    mutable juce::CriticalSection stateLock;
    juce::NamedValueSet pendingSettings; // written off the message thread, not yet in the tree
    std::vector<std::pair<juce::AudioProcessorParameter*, std::atomic<bool>*>> replacedValueFlags;

    void handleAsyncUpdate() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (int parameterSets);
    void bindSourceControls();

    JUCE_DECLARE_NON_COPYABLE (MarivoParameters)
};

// Gives every child of a state tree (the framework finds a parameter's element by its id,
// whatever the tag) whose value is no number a float holds (a chunk or a preset saying "nan",
// "inf" or "1e3095555555") its parameter's default, and writes every other value back as plain
// text, before the state is restored: the framework would otherwise clamp an infinity to the
// end of the range, keep a NaN, or overflow its own number reader.
void replaceNonFiniteValues (juce::XmlElement& state, const juce::AudioProcessorValueTreeState& treeState);
