// A sources preset, a file users keep, copy between machines and edit by hand, recalled
// into a processor's parameters as the editor's preset chooser does. Every parameter is then
// read back the ways a host and the editor read it: its normalised value, its text, its plain
// value, and the settings the state carries.
//
// Whatever the file holds, a host must never read a parameter outside 0 .. 1, nor a plain value
// that is not a number.

#include "core/PluginProcessor.h"
#include "core/SourceControl.h"
#include "editor/SourcesPreset.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ScratchFile.h"
#include "plugin/PluginServices.h"
#include "plugin/PluginVariant.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace
{
struct Rig
{
    // The processor and its parameters need the framework's message manager.
    juce::ScopedJuceInitialiser_GUI framework;
    MarivoAudioProcessor processor { sorvane::plugin::variant(), sorvane::plugin::services() };
    ScratchFile preset { "preset", ".wfslayout" };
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
    auto& processor = rig->processor;
    auto& parameters = processor.core().parameters();

    rig->preset.write (data, size);
    SourcesPreset::load (parameters, rig->preset.file);

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        SORVANE_FUZZ_CHECK (value >= 0.0f && value <= 1.0f);
        [[maybe_unused]] const auto text = parameter->getText (value, 1024);
        [[maybe_unused]] const auto label = parameter->getCurrentValueAsText();

        if (const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            SORVANE_FUZZ_CHECK (std::isfinite (plainValue (*ranged)));
    }

    [[maybe_unused]] const auto renderer = parameters.rendererId();
    [[maybe_unused]] const auto address = parameters.oscAddress();
    [[maybe_unused]] const auto port = parameters.oscPort();
    return 0;
}
