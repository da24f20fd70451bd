/*
 * Loads a VST2 binary through the framework's plug-in format and keeps two handles on it: the
 * framework's instance, and the raw AEffect inside that instance. Audio, preparation and the
 * editor go through the instance, while facts, parameters and chunks go straight to the effect's
 * own function pointers. Loading hands out a host only when both handles are set, so the other
 * methods use them without a check. Sound needs a call to prepare before the first block.
 */
#include "tools/PluginHost.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <vector>

namespace
{
AEffect* asEffect (void* effect) { return static_cast<AEffect*> (effect); }
} // namespace

std::unique_ptr<PluginHost> PluginHost::load (const juce::File& path, juce::String& error)
{
    if (! path.existsAsFile())
    {
        error = "no such file: " + path.getFullPathName();
        return nullptr;
    }

    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<PluginHost> host (new PluginHost());

    juce::OwnedArray<juce::PluginDescription> types;
    host->format.findAllTypesForFile (types, path.getFullPathName());

    if (types.isEmpty())
    {
        error = path.getFullPathName() + " is not a VST2 plug-in (no VSTPluginMain, or the entry point returned no effect)";
        return nullptr;
    }

    // A binary that holds several effects yields its first one. The rate and block size are only
    // starting values, since prepareToPlay passes the real ones.
    host->instance = host->format.createInstanceFromDescription (*types[0], 48000.0, 512, error);

    if (host->instance == nullptr)
    {
        // The right-hand side still reads the framework's own reason from error before the
        // assignment replaces it.
        error = "cannot instantiate " + path.getFullPathName() + (error.isNotEmpty() ? ": " + error : juce::String());
        return nullptr;
    }

    // The framework calls visitVSTClient only for a VST instance; for anything else the pointer
    // stays null and the check below rejects it.
    struct EffectFinder : juce::ExtensionsVisitor
    {
        void visitVSTClient (const VSTClient& client) override { effect = client.getAEffectPtr(); }
        void* effect = nullptr;
    } finder;

    host->instance->getExtensions (finder);
    host->effect = finder.effect;

    if (host->effect == nullptr || asEffect (host->effect)->magic != 0x56737450 /* 'VstP' */)
    {
        error = path.getFullPathName() + " returned no valid VST2 effect";
        return nullptr;
    }

    return host;
}

// The raw effect pointer belongs to the instance and dangles from here on. The instance goes while
// the format that created it still exists.
PluginHost::~PluginHost() { instance.reset(); }

std::intptr_t PluginHost::dispatch (int opcode, int index, std::intptr_t value, void* ptr, float opt)
{
    auto* e = asEffect (effect);
    return (std::intptr_t) e->dispatcher (e, opcode, index, (t_fstPtrInt) value, ptr, opt);
}

// The buffer starts zeroed, so an effect that ignores the opcode gives an empty text. With a
// capacity of 64 it holds 320 bytes, and the last is forced to zero so that reading stops inside
// it.
juce::String PluginHost::dispatchString (int opcode, int index, std::size_t capacity)
{
    // Effects write up to their documented maximum plus a terminator; give them ample room.
    std::vector<char> text (capacity + 256, 0);
    dispatch (opcode, index, 0, text.data(), 0.0f);
    text.back() = 0;
    return juce::String::fromUTF8 (text.data());
}

PluginHost::Facts PluginHost::facts()
{
    auto* e = asEffect (effect);
    Facts f;
    f.effectName = dispatchString (effGetEffectName, 0, 64);
    f.productName = dispatchString (effGetProductString, 0, 64);
    f.vendor = dispatchString (effGetVendorString, 0, 64);
    f.vendorVersion = (std::int32_t) dispatch (effGetVendorVersion, 0, 0, nullptr, 0.0f);
    f.effectVersion = e->version;
    f.uniqueId = e->uniqueID;
    f.inputs = e->numInputs;
    f.outputs = e->numOutputs;
    f.parameters = e->numParams;
    f.programs = e->numPrograms;
    f.programChunks = (e->flags & effFlagsProgramChunks) != 0;
    f.hasEditor = (e->flags & effFlagsHasEditor) != 0;
    f.isSynth = (e->flags & effFlagsIsSynth) != 0;
    f.noSoundInStop = (e->flags & effFlagsNoSoundInStop) != 0;
    f.canReplacing = (e->flags & effFlagsCanReplacing) != 0;
    f.canDoubleReplacing = (e->flags & effFlagsCanDoubleReplacing) != 0;
    f.category = (int) dispatch (effGetPlugCategory, 0, 0, nullptr, 0.0f);
    f.initialDelay = e->initialDelay;

    VstPinProperties pin {};
    // A label may fill its whole array without a terminator, so strnlen bounds the length.
    if (f.inputs > 0 && dispatch (effGetInputProperties, 0, 0, &pin, 0.0f) != 0)
        f.firstInputLabel = juce::String::fromUTF8 (pin.label, (int) strnlen (pin.label, sizeof (pin.label)));

    // Cleared so that the input's label cannot show up as the output's.
    pin = {};
    // Pins count from zero: with 64 outputs the last is 63.
    if (f.outputs > 0 && dispatch (effGetOutputProperties, f.outputs - 1, 0, &pin, 0.0f) != 0)
        f.lastOutputLabel = juce::String::fromUTF8 (pin.label, (int) strnlen (pin.label, sizeof (pin.label)));

    return f;
}

PluginHost::Parameter PluginHost::parameter (int index)
{
    auto* e = asEffect (effect);
    Parameter p;
    p.index = index;
    // VST2 identifies a parameter by its index alone; that is the ID every host stores.
    p.id = juce::String (index);
    p.name = dispatchString (effGetParamName, index, 64);
    p.label = dispatchString (effGetParamLabel, index, 64);
    p.display = dispatchString (effGetParamDisplay, index, 64);
    p.value = e->getParameter (e, index);
    return p;
}

bool PluginHost::setParameter (int index, float normalisedValue)
{
    auto* e = asEffect (effect);

    if (index < 0 || index >= e->numParams)
        return false;

    e->setParameter (e, index, normalisedValue);
    return true;
}

std::optional<juce::MemoryBlock> PluginHost::getChunk()
{
    void* data = nullptr;
    const auto size = dispatch (effGetChunk, 1 /* program, not bank */, 0, &data, 0.0f);

    if (size <= 0 || data == nullptr)
        return std::nullopt;

    // The effect owns the memory behind the pointer, so the bytes are copied before it can reuse
    // or free them.
    return juce::MemoryBlock (data, (size_t) size);
}

void PluginHost::setChunk (const juce::MemoryBlock& chunk)
{
    // Hosts hand over a buffer they own; the effect must copy what it keeps.
    juce::MemoryBlock copy (chunk);
    dispatch (effSetChunk, 1 /* program, not bank */, (std::intptr_t) copy.getSize(), copy.getData(), 0.0f);
}

void PluginHost::prepareToPlay (double sampleRate, int blockSize) { instance->prepareToPlay (sampleRate, blockSize); }

void PluginHost::setOffline (bool offline) { instance->setNonRealtime (offline); }

void PluginHost::processBlock (juce::AudioBuffer<float>& buffer)
{
    // The instance may leave events in this buffer, which would otherwise go in with the next
    // block.
    noMidi.clear();
    instance->processBlock (buffer, noMidi);
}

void PluginHost::releaseResources() { instance->releaseResources(); }

juce::AudioProcessorEditor* PluginHost::createEditor() { return instance->hasEditor() ? instance->createEditorIfNeeded() : nullptr; }
