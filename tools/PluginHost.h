#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <optional>

// A built plug-in binary loaded the way a host loads it: through the VST2 entry point and
// dispatcher, wrapped by the framework's VST2 hosting.
class PluginHost
{
public:
    // What a host learns about an effect through the VST2 ABI.
    struct Facts
    {
        juce::String effectName, productName, vendor;
        std::int32_t vendorVersion = 0, effectVersion = 0, uniqueId = 0;
        int inputs = 0, outputs = 0, parameters = 0, programs = 0;
        bool programChunks = false, hasEditor = false, isSynth = false, noSoundInStop = false;
        bool canReplacing = false, canDoubleReplacing = false;
        int category = 0, initialDelay = 0, tailSize = 0;
        juce::String firstInputLabel, lastOutputLabel;
    };

    struct Parameter
    {
        int index = 0;
        juce::String id, name, label, display;
        float value = 0.0f;
    };

    // Loads the binary at `path`; on failure returns null and puts the reason into `error`.
    static std::unique_ptr<PluginHost> load (const juce::File& path, juce::String& error);

    ~PluginHost();

    Facts facts();
    Parameter parameter (int index);
    bool setParameter (int index, float normalisedValue);

    // The program chunk (what a host stores with a project), read and written through the
    // effect's chunk opcodes.
    std::optional<juce::MemoryBlock> getChunk();
    void setChunk (const juce::MemoryBlock& chunk);

    // Audio, driven as a host drives it. Preparing sets the rate and block size, switches the
    // effect on and starts processing (the moment the plug-in loads its layout); every block
    // then goes through the effect's processReplacing. The buffer carries the inputs in its
    // first channels on the way in and the outputs on the way out, so it needs as many
    // channels as the effect has inputs or outputs, whichever is more.
    void prepareToPlay (double sampleRate, int blockSize);
    // Whether the host renders offline (a bounce or an export) rather than in real time: what
    // it answers when the effect asks for the process level. Takes effect at the next
    // preparation, when the effect asks.
    void setOffline (bool offline);
    void processBlock (juce::AudioBuffer<float>& buffer);
    void releaseResources();

    // The plug-in's window, as a host embeds it (null when it has none). The caller deletes
    // it before the host.
    juce::AudioProcessorEditor* createEditor();

private:
    PluginHost() = default;
    std::intptr_t dispatch (int opcode, int index, std::intptr_t value, void* ptr, float opt);
    juce::String dispatchString (int opcode, int index, std::size_t capacity);

    juce::VSTPluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer noMidi;
    void* effect = nullptr; // the AEffect the entry point returned
};
