#include "core/CheckedXml.h"

#include <cstring>

namespace CheckedXml
{
namespace
{
// The length of the well-formed UTF-8 sequence at `p` (shortest form, no surrogate, at most
// U+10FFFF), or 0 when there is none.
std::size_t sequenceLength (const unsigned char* p, std::size_t available)
{
    const auto lead = p[0];

    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned low = 0x80, high = 0xbf; // bounds of the second byte

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // no overlong form
        if (lead == 0xed)
            high = 0x9f; // no surrogate
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90; // no overlong form
        if (lead == 0xf4)
            high = 0x8f; // nothing beyond U+10FFFF
    }
    else
        return 0;

    if (length > available || p[1] < low || p[1] > high)
        return 0;

    for (std::size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;

    return length;
}

bool startsWith (const char* text, std::size_t size, std::size_t at, const char* prefix)
{
    const auto n = std::strlen (prefix);
    return at + n <= size && std::memcmp (text + at, prefix, n) == 0;
}

// The position just after `terminator` searched from `at`, or `size` + 1 when it is missing.
std::size_t after (const char* text, std::size_t size, std::size_t at, const char* terminator)
{
    const auto n = std::strlen (terminator);

    for (auto i = at; i + n <= size; ++i)
        if (text[i] == terminator[0] && std::memcmp (text + i, terminator, n) == 0)
            return i + n;

    return size + 1;
}

bool isReferenceCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '_' || c == '-' || c == '.';
}

// The longest reference worth reading: "&#x10FFFF;" and the names of the predefined entities.
constexpr std::size_t longestReference = 12;

juce::String at (std::size_t offset) { return " at byte " + juce::String ((juce::int64) offset); }
} // namespace

juce::String problemWith (const char* text, std::size_t size)
{
    if (size > maxBytes)
        return "the text is " + juce::String ((juce::int64) size) + " bytes long, more than the " + juce::String ((juce::int64) maxBytes) + " a document may have";

    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    for (std::size_t i = 0; i < size;)
    {
        if (bytes[i] == 0)
            return "the text holds a zero byte" + at (i);

        const auto length = sequenceLength (bytes + i, size - i);

        if (length == 0)
            return "the text is not valid UTF-8" + at (i);

        i += length;
    }

    std::size_t start = startsWith (text, size, 0, "\xef\xbb\xbf") ? 3 : 0;

    // A leading XML declaration is the one processing instruction allowed.
    while (start < size && juce::CharacterFunctions::isWhitespace (text[start]))
        ++start;

    if (startsWith (text, size, start, "<?xml") && start + 5 < size && juce::CharacterFunctions::isWhitespace (text[start + 5]))
    {
        start = after (text, size, start, "?>");
        if (start > size)
            return "the XML declaration is not closed";
    }

    // The whole text is scanned, comments included: the reader does not see a comment as one
    // everywhere (within a tag, say), so nothing is passed over on the strength of being in one.
    for (auto i = start; i < size;)
    {
        if (text[i] != '<' && text[i] != '&')
            ++i;
        else if (startsWith (text, size, i, "<!--"))
        {
            if (after (text, size, i + 4, "-->") > size)
                return "a comment is not closed";
            i += 4;
        }
        else if (startsWith (text, size, i, "<?"))
            return "a processing instruction" + at (i) + " (only a leading XML declaration is read)";
        else if (startsWith (text, size, i, "<!"))
            return "a markup declaration" + at (i) + " (a document type, entity or CDATA section is not read)";
        else if (text[i] == '&')
        {
            auto end = i + 1;
            while (end < size && end - i <= longestReference && isReferenceCharacter (text[end]))
                ++end;

            if (end == i + 1 || end >= size || text[end] != ';')
                return "an unfinished reference" + at (i) + " ('&' must start \"&name;\" or \"&#number;\")";

            i = end + 1;
        }
        else
            ++i;
    }

    return {};
}

Parsed parse (const char* text, std::size_t size)
{
    Parsed result;
    result.error = problemWith (text, size);

    if (result.error.isNotEmpty())
        return result;

    const std::size_t mark = startsWith (text, size, 0, "\xef\xbb\xbf") ? 3 : 0;
    juce::XmlDocument document (juce::String::fromUTF8 (text + mark, (int) (size - mark)));
    result.root = document.getDocumentElement();

    if (result.root == nullptr)
    {
        // The reader gives no message for text that is not markup at all.
        result.error = document.getLastParseError();
        if (result.error.isEmpty())
            result.error = "not an XML document";
    }

    return result;
}

Parsed parse (const juce::File& file)
{
    Parsed result;

    if (! file.existsAsFile())
    {
        result.error = "no such file";
        return result;
    }

    const auto size = file.getSize();

    if (size > (juce::int64) maxBytes)
    {
        result.error = "the file is " + juce::String (size) + " bytes long, more than the " + juce::String ((juce::int64) maxBytes) + " a document may have";
        return result;
    }

    juce::MemoryBlock content;

    if (! file.loadFileAsData (content))
    {
        result.error = "the file cannot be read";
        return result;
    }

    return parse (static_cast<const char*> (content.getData()), content.getSize());
}
} // namespace CheckedXml
