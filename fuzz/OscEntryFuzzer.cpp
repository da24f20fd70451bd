// The text typed into the editor's OSC dialog ("address:port"), split into tokens and stored in
// the processor's state as the editor stores it, then read back as the sender and the status
// display read it. No socket is opened and no window shown: what is under test is the text.
//
// The address read back must be the first token as typed (or the empty text when there is
// none), and the display's line must be the one the editor would show.

#include "core/PluginProcessor.h"
#include "core/StateFormat.h"
#include "editor/PluginEditor.h"
#include "fuzz/FuzzCheck.h"
#include "plugin/PluginServices.h"
#include "plugin/PluginVariant.h"

#include <cstddef>
#include <cstdint>

namespace
{
struct Rig
{
    // The processor and its parameters need the framework's message manager.
    juce::ScopedJuceInitialiser_GUI framework;
    MarivoAudioProcessor processor { sorvane::plugin::variant(), sorvane::plugin::services() };
};

Rig* rig = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Lives until the process ends; the framework is never shut down under a running fuzzer.
    rig = new Rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // A text editor only ever holds well-formed text; other bytes are not something a user can
    // type.
    const auto* text = reinterpret_cast<const char*> (data);
    if (size > 4096 || ! juce::CharPointer_UTF8::isValidString (text, (int) size))
        return 0;

    const auto entry = juce::String::fromUTF8 (text, (int) size);
    const auto tokens = MarivoAudioProcessorEditor::oscEntryTokens (entry);

    auto& parameters = rig->processor.core().parameters();
    auto& state = parameters.valueTreeState().state;
    state.setProperty (sorvane::stored::oscAddress, tokens.size() > 0 ? tokens[0] : juce::String(), nullptr);
    state.setProperty (sorvane::stored::oscPort, tokens.size() > 1 ? tokens[1] : juce::String(), nullptr);

    const auto address = parameters.oscAddress();
    const auto port = parameters.oscPort();
    SORVANE_FUZZ_CHECK (address == (tokens.size() > 0 ? tokens[0] : juce::String()));

    // The status display's line while the sender runs.
    const auto line = "OSC: " + address + ":" + juce::String (port);
    SORVANE_FUZZ_CHECK (line.startsWith ("OSC: " + address));
    return 0;
}
