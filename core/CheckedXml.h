#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// Markup a user hands the plug-in (a layout file, a host's state chunk, a sources
// preset) is checked here before the framework's XML reader sees it. That reader trusts its
// input: it reads past the end of malformed UTF-8 and of an unfinished character reference,
// loops for ever on a processing instruction followed by text, expands the entities of a
// document type without bound and calls itself once per level of nesting. So the text must be
// UTF-8 (or UTF-16 with a byte-order mark, converted first), hold no zero byte, have its only
// processing instruction as a leading XML declaration, no markup declaration but comments and
// a document type without an internal subset, no element nested deeper than `maxDepth`, and
// every '&' must open a complete reference ("&name;", "&#number;") to a character the text
// could hold. Comments are passed over only where the reader takes them as comments, between
// elements and before the document element; within a tag everything is checked.
//
// The check is one pass over the text: its time grows with the length and nothing else.
// docs/layout-format.md tells users what is read and why the rest is refused.
namespace CheckedXml
{
// Larger than any layout the reader accepts (4096 entries in each of three lists) by far.
inline constexpr std::size_t maxBytes = 16 * 1024 * 1024;

// The deepest an element may be nested (the document element is at depth 1). Layouts, states
// and presets are three levels deep; each level costs the reader two frames of its stack.
inline constexpr int maxDepth = 256;

// The reader copies what it has read of an attribute value at every reference the value
// holds, so its time grows with their product: a value whose references times its length in
// bytes exceed this is refused. A path of a thousand characters beyond ASCII, which the
// framework writes as numeric references, is well within.
inline constexpr std::size_t maxValueCopying = std::size_t (1) << 25;

struct Parsed
{
    std::unique_ptr<juce::XmlElement> root;
    juce::String error; // why the text was refused or not parsed; empty when `root` is set
};

// What is wrong with `size` bytes of text before they may be parsed, or an empty string.
// Offsets in the message count bytes of the text as given (UTF-16 included).
juce::String problemWith (const char* text, std::size_t size);

// The document element of `size` bytes of UTF-8, or of UTF-16 after its byte-order mark (a
// leading UTF-8 byte-order mark is allowed too).
Parsed parse (const char* text, std::size_t size);

// The document element of a file's content, read whole when it is at most `maxBytes` long.
Parsed parse (const juce::File& file);
} // namespace CheckedXml
