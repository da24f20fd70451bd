#pragma once

#include "node/NodeOptions.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace sorvane::node
{
// The state file of a render node: the plug-in's state as it stores it, either its XML text or
// the binary chunk `sorvane state get` writes (core/PluginState.h). It is saved in the form it
// was read in.
enum class StateForm
{
    xml,
    chunk
};

// Reads `file`: the state element, and the form it was in. Null, with `error` saying why, when
// the file cannot be read, is neither form, or holds something other than a state.
std::unique_ptr<juce::XmlElement> readState (const juce::File& file, StateForm& form, juce::String& error);

// The settings the command line sets over the state's (--layout, --renderer-id, --remote), as
// state property names and values.
juce::NamedValueSet overridesOf (const NodeOptions& options);

// Sets `overrides` on `state`.
void applyOverrides (juce::XmlElement& state, const juce::NamedValueSet& overrides);

// Why the processor could not render `state`: its layout is missing, does not exist or cannot
// be read. Empty when it can.
juce::String stateProblem (const juce::XmlElement& state);

// What is saved back: the processor's `current` state with the settings the command line
// overrode put back as the file had them (`asRead`), so the file keeps its own.
std::unique_ptr<juce::XmlElement> stateToSave (const juce::XmlElement& current, const juce::XmlElement& asRead,
                                               const juce::NamedValueSet& overrides);

// The bytes of `state` in `form`.
juce::MemoryBlock encodeState (const juce::XmlElement& state, StateForm form);

// Replaces `file` with `bytes` so that a reader (or a power cut) sees the old file or the new,
// never part of one: a new file beside it, flushed to the disk, renamed over it, the folder
// flushed. False, with `error` saying why, when it could not; the old file is then untouched.
bool replaceAtomically (const juce::File& file, const juce::MemoryBlock& bytes, juce::String& error);
} // namespace sorvane::node
