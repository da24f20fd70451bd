#pragma once

#include "core/CheckedXml.h"

#include <cstddef>
#include <string>

// Markup built to make a checker slow: each pattern repeats what a careless one scans again
// and again, up to a given size. The linear-growth test and the markup benchmark share them.
namespace sorvane::test
{
struct AdversarialMarkup
{
    const char* name;
    std::string (*make) (std::size_t bytes); // a document of about `bytes` bytes
    bool accepted;                           // whether the check lets it through
};

namespace adversarial
{
// `unit` repeated between `head` and `tail` to make about `bytes` bytes.
inline std::string repeated (const std::string& head, const std::string& unit, const std::string& tail, std::size_t bytes)
{
    std::string text = head;
    text.reserve (bytes + unit.size() + tail.size());
    while (text.size() + unit.size() + tail.size() <= bytes)
        text += unit;
    return text + tail;
}

// Elements nested `levels` deep inside the document element, opened and closed.
inline std::string nest (int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

// One comment holding nothing but comment openers: each opener begins a search for "-->"
// that ends only at the end of the text.
inline std::string commentOpeners (std::size_t bytes) { return repeated ("<r><!--", "<!--", "--></r>", bytes); }

// Character data that is nothing but references.
inline std::string references (std::size_t bytes) { return repeated ("<r>", "&amp;", "</r>", bytes); }

// Elements as deep as the reader is allowed to go, again and again.
inline std::string deepNesting (std::size_t bytes) { return repeated ("<r>", nest (CheckedXml::maxDepth - 1), "</r>", bytes); }

// The same, with one element a level too deep at the very end.
inline std::string tooDeepAtTheEnd (std::size_t bytes)
{
    return repeated ("<r>", nest (CheckedXml::maxDepth - 1), nest (CheckedXml::maxDepth) + "</r>", bytes);
}

// One attribute value as long as the text.
inline std::string longAttributeValue (std::size_t bytes) { return repeated ("<r v=\"", "0123456789abcdef", "\"/>", bytes); }
} // namespace adversarial

inline const AdversarialMarkup adversarialMarkup[] = {
    { "comment-openers", adversarial::commentOpeners, true },
    { "references", adversarial::references, true },
    { "deep-nesting", adversarial::deepNesting, true },
    { "too-deep-at-the-end", adversarial::tooDeepAtTheEnd, false },
    { "long-attribute-value", adversarial::longAttributeValue, true },
};
} // namespace sorvane::test
