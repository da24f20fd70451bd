#include "core/CheckedXml.h"

#include "engine/Utf8.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace CheckedXml
{
namespace
{
bool isSpace (unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit (unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter (unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameStart (unsigned char c) { return isLetter (c) || c == '_' || c == ':'; }
bool isNameCharacter (unsigned char c) { return isNameStart (c) || isDigit (c) || c == '-' || c == '.'; }

int hexValue (unsigned char c)
{
    if (isDigit (c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The most digits the reader takes in a numeric reference; it misreads longer ones.
constexpr std::size_t maxHexDigits = 8;
constexpr std::size_t maxDecimalDigits = 12;

// Where a problem is and what it is: the message is `what` + " at byte " + offset + `why`.
struct Problem
{
    bool found = false;
    std::size_t offset = 0;
    juce::String what, why;
};

// One pass over UTF-8 text, from the first byte to the last: every position is looked at a
// bounded number of times, and every search goes on from where the previous one ended.
//
// The context decides what a comment is. The reader takes "<!--" as a comment between
// elements and before the document element (content, here), but reads an attribute value
// character by character, references expanded; and after a malformed tag it goes on reading
// the tag's remains as content. So within a tag, values included, nothing is passed over:
// there "<!--" is refused like every other '<', and '&' must open a complete reference.
// Since no '<' may stand within a tag, the reader can never be inside a tag or a value where
// this scanner is in content, nor deeper in elements than this scanner counts.
class Scanner
{
public:
    Scanner (const unsigned char* text, std::size_t size, std::size_t start)
        : bytes (text),
          length (size),
          at (start)
    {}

    Problem run()
    {
        if (! declaration())
            return problem;

        while (at < length && ! problem.found)
        {
            const auto c = bytes[at];

            if (c == 0 || c >= 0x80)
            {
                if (character() && context == Context::content)
                    documentStarted = true;
                continue;
            }

            switch (context)
            {
                case Context::content:
                    content (c);
                    break;
                case Context::comment:
                    if (c == '-' && startsWith ("-->"))
                    {
                        context = Context::content;
                        at += 3;
                    }
                    else
                        ++at;
                    break;
                case Context::tag:
                    tag (c);
                    break;
                case Context::value:
                    value (c);
                    break;
            }
        }

        if (! problem.found)
        {
            if (context == Context::comment)
                refuse (openedAt, "a comment", " is not closed");
            else if (context == Context::tag)
                refuse (openedAt, "a tag", " is not closed");
            else if (context == Context::value)
                refuse (openedAt, "an attribute value", " is not closed");
        }

        return problem;
    }

private:
    enum class Context
    {
        content,
        comment,
        tag,
        value
    };

    const unsigned char* bytes;
    std::size_t length;
    std::size_t at;
    Problem problem;

    Context context = Context::content;
    std::size_t openedAt = 0; // where the comment, tag or value in progress began
    bool closingTag = false;
    unsigned char quote = 0;
    std::size_t valueReferences = 0;
    int depth = 0; // elements open around `at`
    // Until the document element or text begins, a document type may be declared.
    bool documentStarted = false;
    bool documentTypeSeen = false;

    void refuse (std::size_t offset, const juce::String& what, const juce::String& why)
    {
        problem.found = true;
        problem.offset = offset;
        problem.what = what;
        problem.why = why;
    }

    bool startsWith (const char* prefix) const
    {
        const auto n = std::strlen (prefix);
        return at + n <= length && std::memcmp (bytes + at, prefix, n) == 0;
    }

    // Steps over the character at `at`, which must be allowed in the text.
    bool character()
    {
        if (bytes[at] == 0)
        {
            refuse (at, "the text holds a zero byte", {});
            return false;
        }

        const auto n = sorvane::utf8::sequenceLength (bytes + at, length - at);

        if (n == 0)
        {
            refuse (at, "the text is not valid UTF-8", {});
            return false;
        }

        at += n;
        return true;
    }

    // A leading XML declaration, the one processing instruction the reader is given.
    bool declaration()
    {
        auto i = at;
        while (i < length && isSpace (bytes[i]))
            ++i;

        if (! (i + 5 < length && std::memcmp (bytes + i, "<?xml", 5) == 0 && isSpace (bytes[i + 5])))
        {
            at = i;
            return true;
        }

        openedAt = i;
        at = i + 5;

        while (at < length)
        {
            if (bytes[at] == '?' && startsWith ("?>"))
            {
                at += 2;
                return true;
            }

            if (! character())
                return false;
        }

        refuse (openedAt, "the XML declaration", " is not closed");
        return false;
    }

    void content (unsigned char c)
    {
        if (c == '&')
        {
            documentStarted = true;
            reference();
        }
        else if (c != '<')
        {
            documentStarted = documentStarted || ! isSpace (c);
            ++at;
        }
        else if (startsWith ("<!--"))
        {
            context = Context::comment;
            openedAt = at;
            at += 4;
        }
        else if (startsWith ("<!DOCTYPE"))
            documentType();
        else if (at + 1 < length && (bytes[at + 1] == '?' || bytes[at + 1] == '!'))
            markup();
        else
        {
            documentStarted = true;
            closingTag = at + 1 < length && bytes[at + 1] == '/';

            if (! closingTag && depth >= maxDepth)
            {
                refuse (at, "an element nested " + juce::String (depth + 1) + " deep",
                        " (elements may be nested " + juce::String (maxDepth) +
                            " deep at most: the reader takes a level of its stack for each)");
                return;
            }

            context = Context::tag;
            openedAt = at;
            at += closingTag ? 2 : 1;
        }
    }

    void tag (unsigned char c)
    {
        if (c == '>')
        {
            if (closingTag)
                depth = depth > 0 ? depth - 1 : 0;
            else if (bytes[at - 1] != '/')
                ++depth;

            context = Context::content;
            ++at;
        }
        else if (c == '"' || c == '\'')
        {
            context = Context::value;
            quote = c;
            openedAt = at;
            valueReferences = 0;
            ++at;
        }
        else if (c == '&')
            reference();
        else if (c == '<')
            markup();
        else
            ++at;
    }

    void value (unsigned char c)
    {
        if (c == quote)
        {
            const auto valueLength = at - openedAt - 1;

            if (valueReferences > 0 && valueLength > maxValueCopying / valueReferences)
            {
                refuse (openedAt, "an attribute value",
                        " holds " + juce::String ((juce::int64) valueReferences) + " references in " +
                            juce::String ((juce::int64) valueLength) +
                            " bytes (the reader copies what it has read of a value at each reference; the product may be " +
                            juce::String ((juce::int64) maxValueCopying) + " at most)");
                return;
            }

            context = Context::tag;
            ++at;
        }
        else if (c == '&')
        {
            ++valueReferences;
            reference();
        }
        else if (c == '<')
            markup();
        else
            ++at;
    }

    // Refuses the '<' at `at`, which starts a processing instruction, a markup declaration, or
    // stands within a tag.
    void markup()
    {
        if (startsWith ("<?"))
            refuse (at, "a processing instruction", " (only a leading XML declaration is read)");
        else if (startsWith ("<![CDATA["))
            refuse (at, "a CDATA section", " (the reader does not take one everywhere: write its text with references such as \"&lt;\")");
        else if (startsWith ("<!ENTITY"))
            refuse (at, "an entity declaration", " (the reader would expand entities without bound)");
        else if (startsWith ("<!DOCTYPE"))
            refuse (at, "a document type", " (one may only come before the document element)");
        else if (context != Context::content && startsWith ("<!--"))
            refuse (at, "a comment within a tag", " (comments may only stand between elements)");
        else if (startsWith ("<!"))
            refuse (at, "a markup declaration", " (a document type, entity or CDATA section is not read)");
        else
            refuse (at, "a '<' within a tag", " (write \"&lt;\" in an attribute value)");
    }

    // "&name;", "&#digits;" or "&#xhex;" at `at`, for a character the text could hold.
    void reference()
    {
        const auto start = at;
        auto i = at + 1;
        const auto unfinished = [&] {
            refuse (start, "an unfinished reference", " ('&' must start \"&name;\", \"&#number;\" or \"&#xhex;\")");
        };

        if (i < length && bytes[i] == '#')
        {
            ++i;
            const bool hex = i < length && (bytes[i] == 'x' || bytes[i] == 'X');
            if (hex)
                ++i;

            const auto digitsStart = i;
            const auto limit = hex ? maxHexDigits : maxDecimalDigits;
            std::uint64_t code = 0;

            for (; i < length && (hex ? hexValue (bytes[i]) >= 0 : isDigit (bytes[i])); ++i)
            {
                if (i - digitsStart == limit)
                {
                    refuse (start, "a character reference with more than " + juce::String ((int) limit) + " digits", {});
                    return;
                }

                code = code * (hex ? 16u : 10u) + (std::uint64_t) (hex ? hexValue (bytes[i]) : bytes[i] - '0');
            }

            if (i == digitsStart || i >= length || bytes[i] != ';')
                return unfinished();

            if (code == 0 || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            {
                refuse (start, "a reference to no character", " (zero, a surrogate or beyond U+10FFFF)");
                return;
            }
        }
        else
        {
            if (i >= length || ! isNameStart (bytes[i]))
                return unfinished();

            while (i < length && isNameCharacter (bytes[i]))
                ++i;

            if (i >= length || bytes[i] != ';')
                return unfinished();
        }

        at = i + 1;
    }

    // "<!DOCTYPE name>", optionally with a SYSTEM or PUBLIC identifier, before the document
    // element. The reader reads a document type up to the '>' that balances its '<', and looks
    // entities up in an internal subset only; an external one it would load only from a file
    // the document was read from, which a text never is.
    void documentType()
    {
        const auto start = at;

        if (documentStarted || documentTypeSeen)
        {
            refuse (start, "a document type", " (one may only come before the document element, once)");
            return;
        }

        documentTypeSeen = true;
        const auto malformed = [&] {
            refuse (start, "a malformed document type", " (only \"<!DOCTYPE name>\", with a SYSTEM or PUBLIC identifier, is read)");
        };
        at += 9;

        if (! spaces() || at >= length || ! isNameStart (bytes[at]))
            return malformed();

        while (at < length && isNameCharacter (bytes[at]))
            ++at;

        if (spaces())
        {
            auto literals = 0;
            if (startsWith ("SYSTEM"))
                literals = 1;
            else if (startsWith ("PUBLIC"))
                literals = 2;

            if (literals > 0)
            {
                at += 6;
                for (int n = 0; n < literals; ++n)
                    if (! spaces() || ! literal())
                        return problem.found ? void() : malformed();
                spaces();
            }
        }

        if (problem.found)
            return;

        if (at < length && bytes[at] == '[')
            refuse (start, "a document type with an internal subset", " (the reader would expand its entities without bound)");
        else if (at >= length || bytes[at] != '>')
            malformed();
        else
            ++at;
    }

    // Steps over white space; whether there was any.
    bool spaces()
    {
        const auto from = at;
        while (at < length && isSpace (bytes[at]))
            ++at;
        return at > from;
    }

    // A quoted identifier of a document type, with nothing the reader would take for markup,
    // a subset or a reference.
    bool literal()
    {
        if (at >= length || (bytes[at] != '"' && bytes[at] != '\''))
            return false;

        const auto q = bytes[at++];

        while (at < length && bytes[at] != q)
        {
            if (bytes[at] != 0 && std::strchr ("<>[]%&", bytes[at]) != nullptr)
                return false;
            if (! character())
                return false;
        }

        if (at >= length)
            return false;

        ++at;
        return true;
    }
};

Problem check (const unsigned char* text, std::size_t size)
{
    const std::size_t start = size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    return Scanner (text, size, start).run();
}

// Text that begins with a UTF-16 byte-order mark, as UTF-8.
struct Utf16
{
    bool bigEndian = false;

    static bool startsText (const unsigned char* text, std::size_t size, bool& bigEndian)
    {
        if (size >= 2 && text[0] == 0xff && text[1] == 0xfe)
            bigEndian = false;
        else if (size >= 2 && text[0] == 0xfe && text[1] == 0xff)
            bigEndian = true;
        else
            return false;
        return true;
    }

    unsigned unitAt (const unsigned char* text, std::size_t offset) const
    {
        return bigEndian ? (unsigned) (text[offset] << 8 | text[offset + 1]) : (unsigned) (text[offset + 1] << 8 | text[offset]);
    }

    static std::size_t utf8Length (std::uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

    // The code point at `offset` and the bytes it takes, or 0 bytes for a lone surrogate.
    std::size_t codePointAt (const unsigned char* text, std::size_t size, std::size_t offset, std::uint32_t& c) const
    {
        const auto unit = unitAt (text, offset);

        if (unit < 0xd800 || unit > 0xdfff)
        {
            c = unit;
            return 2;
        }

        if (unit >= 0xdc00 || offset + 4 > size)
            return 0;

        const auto low = unitAt (text, offset + 2);

        if (low < 0xdc00 || low > 0xdfff)
            return 0;

        c = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
        return 4;
    }

    Problem convert (const unsigned char* text, std::size_t size, std::string& utf8) const
    {
        Problem p;

        if (size % 2 != 0)
        {
            p.found = true;
            p.offset = size - 1;
            p.what = "the UTF-16 text ends in half a character";
            return p;
        }

        utf8.reserve (size + size / 2);

        for (std::size_t i = 2; i < size;)
        {
            std::uint32_t c = 0;
            const auto n = codePointAt (text, size, i, c);

            if (n == 0)
            {
                p.found = true;
                p.offset = i;
                p.what = "the UTF-16 text holds a lone surrogate";
                return p;
            }

            if (c < 0x80)
                utf8 += (char) c;
            else if (c < 0x800)
            {
                utf8 += (char) (0xc0 | (c >> 6));
                utf8 += (char) (0x80 | (c & 0x3f));
            }
            else if (c < 0x10000)
            {
                utf8 += (char) (0xe0 | (c >> 12));
                utf8 += (char) (0x80 | ((c >> 6) & 0x3f));
                utf8 += (char) (0x80 | (c & 0x3f));
            }
            else
            {
                utf8 += (char) (0xf0 | (c >> 18));
                utf8 += (char) (0x80 | ((c >> 12) & 0x3f));
                utf8 += (char) (0x80 | ((c >> 6) & 0x3f));
                utf8 += (char) (0x80 | (c & 0x3f));
            }

            i += n;
        }

        return p;
    }

    // The offset in the UTF-16 text of the character that byte `utf8Offset` of its
    // conversion belongs to.
    std::size_t offsetOf (const unsigned char* text, std::size_t size, std::size_t utf8Offset) const
    {
        std::size_t converted = 0;

        for (std::size_t i = 2; i < size;)
        {
            std::uint32_t c = 0;
            const auto n = codePointAt (text, size, i, c);
            converted += utf8Length (c);

            if (converted > utf8Offset || n == 0)
                return i;

            i += n;
        }

        return size;
    }
};

juce::String describe (const Problem& p) { return p.what + " at byte " + juce::String ((juce::int64) p.offset) + p.why; }

juce::String tooLong (std::size_t size)
{
    return "the text is " + juce::String ((juce::int64) size) + " bytes long, more than the " + juce::String ((juce::int64) maxBytes) +
        " a document may have";
}

// Checks `size` bytes of text; when they may be parsed, `utf8` points to their UTF-8 form
// (in `converted` for UTF-16) without a byte-order mark.
juce::String prepare (const char* text, std::size_t size, std::string& converted, const char*& utf8, std::size_t& utf8Size)
{
    if (size > maxBytes)
        return tooLong (size);

    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    Utf16 utf16;

    if (Utf16::startsText (bytes, size, utf16.bigEndian))
    {
        if (const auto p = utf16.convert (bytes, size, converted); p.found)
            return describe (p);

        auto p = check (reinterpret_cast<const unsigned char*> (converted.data()), converted.size());

        if (p.found)
        {
            p.offset = utf16.offsetOf (bytes, size, p.offset);
            return describe (p);
        }

        utf8 = converted.data();
        utf8Size = converted.size();
        return {};
    }

    if (const auto p = check (bytes, size); p.found)
        return describe (p);

    const std::size_t mark = size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    utf8 = text + mark;
    utf8Size = size - mark;
    return {};
}
} // namespace

juce::String problemWith (const char* text, std::size_t size)
{
    std::string converted;
    const char* utf8 = nullptr;
    std::size_t utf8Size = 0;
    return prepare (text, size, converted, utf8, utf8Size);
}

Parsed parse (const char* text, std::size_t size)
{
    Parsed result;
    std::string converted;
    const char* utf8 = nullptr;
    std::size_t utf8Size = 0;
    result.error = prepare (text, size, converted, utf8, utf8Size);

    if (result.error.isNotEmpty())
        return result;

    juce::XmlDocument document (juce::String::fromUTF8 (utf8, (int) utf8Size));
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
        result.error = "the file is " + juce::String (size) + " bytes long, more than the " + juce::String ((juce::int64) maxBytes) +
            " a document may have";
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
