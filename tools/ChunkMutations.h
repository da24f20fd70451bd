#pragma once

#include <juce_core/juce_core.h>

#include <random>
#include <vector>

// What the stress runs do to the plug-in's state chunk before handing it back, as hosts and
// broken session files do: the command-line tool's `stress` and the host stress tests both
// restore these.
namespace sorvane::tool
{
// The plug-in's own chunk with `layout` named in it instead; `chunk` itself when it is not one.
juce::MemoryBlock withLayout (const juce::MemoryBlock& chunk, const juce::File& layout);

// Damaged chunks made from a valid one: cut in half, with 32 bytes flipped at places drawn from
// `random`, and 256 bytes of `random` that are no chunk at all.
std::vector<juce::MemoryBlock> damagedChunks (const juce::MemoryBlock& valid, std::mt19937& random);
} // namespace sorvane::tool
