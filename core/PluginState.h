#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The opaque block a host stores in its project for each instance (the VST2 chunk):
//
//   offset 0      4 bytes  magic 0x21324356 ("VC2!"), little-endian
//   offset 4      4 bytes  length n of the XML text, little-endian (block size − 9)
//   offset 8      n bytes  UTF-8 XML on one line: declaration, one space, root element
//   offset 8 + n  1 byte   zero
//
// A block edited by hand may hold its text as UTF-16 after a byte-order mark instead; it is
// read too, up to its first zero character.
namespace PluginState
{
inline constexpr std::uint32_t magic = 0x21324356;
inline constexpr int headerSize = 8;

// Replaces the content of `dest` with the block for `xml`.
void writeChunk (const juce::XmlElement& xml, juce::MemoryBlock& dest);

// The XML element stored in a block, or null when the block is too short, carries another
// magic number, a non-positive length, or text that is not a well-formed XML document.
// A stored length beyond the block is cut to the bytes present; a zero byte ends the text (a
// zero character in UTF-16).
std::unique_ptr<juce::XmlElement> readChunk (const void* data, int sizeInBytes);
} // namespace PluginState
