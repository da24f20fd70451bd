#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// Markup a user hands the plug-in (a layout file, a host's state chunk, a sources-layout
// preset) is checked here before the framework's XML reader sees it. That reader trusts its
// input: it reads past the end of malformed UTF-8 and of an unfinished character reference,
// and loops for ever on a processing instruction followed by text. So the text must be UTF-8,
// hold no zero byte, have its only processing instruction as a leading XML declaration, no
// other markup declaration than comments (no document type, entity or CDATA section), and
// every '&' must open a complete reference ("&name;"). Comments are held to the same rules:
// the reader does not treat them as comments everywhere.
namespace CheckedXml
{
// Larger than any layout the reader accepts (4096 entries in each of three lists) by far.
inline constexpr std::size_t maxBytes = 16 * 1024 * 1024;

struct Parsed
{
    std::unique_ptr<juce::XmlElement> root;
    juce::String error; // why the text was refused or not parsed; empty when `root` is set
};

// What is wrong with `size` bytes of text before they may be parsed, or an empty string.
juce::String problemWith (const char* text, std::size_t size);

// The document element of `size` bytes of UTF-8 (a leading byte-order mark is allowed).
Parsed parse (const char* text, std::size_t size);

// The document element of a file's content, read whole when it is at most `maxBytes` long.
Parsed parse (const juce::File& file);
} // namespace CheckedXml
