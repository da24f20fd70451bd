// A render node's state file: whatever a user points `sorvane node --state` at, a state saved
// as XML text or as a host's chunk, one edited by hand, cut short by a full disk, or another
// file altogether. It is read as the node reads it, given the command line's overrides, checked
// for what would stop it rendering, and written back in the form it came in.
//
// A file is either refused with a reason or read as a state; a state written back reads again
// as the same state, in the same form.

#include "fuzz/FuzzCheck.h"
#include "fuzz/ScratchFile.h"
#include "node/StateFile.h"

#include <cstddef>
#include <cstdint>

namespace
{
struct Rig
{
    ScratchFile state { "node-state", ".state" };
    ScratchFile saved { "node-saved", ".state" };
    sorvane::node::NodeOptions options;

    Rig()
    {
        options.rendererId = 2;
        options.remote["RemotePort"] = "9000";
    }
};

Rig* rig = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    rig = new Rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace sorvane::node;

    rig->state.write (data, size);
    auto form = StateForm::xml;
    juce::String error;
    const auto read = readState (rig->state.file, form, error);
    if (read == nullptr)
    {
        SORVANE_FUZZ_CHECK (error.isNotEmpty());
        return 0;
    }

    juce::XmlElement overridden (*read);
    const auto overrides = overridesOf (rig->options);
    applyOverrides (overridden, overrides);
    [[maybe_unused]] const auto problem = stateProblem (overridden);

    // What the node would save: the file's own settings kept, in the file's form, and read back.
    const auto toSave = stateToSave (overridden, *read, overrides);
    SORVANE_FUZZ_CHECK (toSave != nullptr);
    const auto bytes = encodeState (*toSave, form);
    rig->saved.write (bytes.getData(), bytes.getSize());
    auto formAgain = form == StateForm::xml ? StateForm::chunk : StateForm::xml;
    juce::String errorAgain;
    const auto again = readState (rig->saved.file, formAgain, errorAgain);
    SORVANE_FUZZ_CHECK (again != nullptr);
    SORVANE_FUZZ_CHECK (formAgain == form);
    SORVANE_FUZZ_CHECK (again->isEquivalentTo (toSave.get(), false));
    return 0;
}
