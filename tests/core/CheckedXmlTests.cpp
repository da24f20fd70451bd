// Markup from users is checked before the framework's XML reader sees it: the inputs that
// made that reader read out of bounds, loop for ever or take time without end are refused with
// a reason and the byte where it lies, by the checker itself and by each loader that uses it;
// ordinary documents, comments, document types and UTF-16 included, still parse and mean what
// they say.

#include "core/CheckedXml.h"
#include "core/LayoutFile.h"
#include "core/PluginProcessor.h"
#include "core/PluginState.h"
#include "tests/support/AdversarialMarkup.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <limits>
#include <string>

namespace
{
// Runs tables of short texts through CheckedXml, expecting an exact reason and byte offset for
// refused ones and the right attribute and text values for accepted ones. A timing test then
// compares the check on 1 MiB and 16 MiB of hostile markup. The last two tests take stored inputs
// from the repository and pass them through the layout reader, the state reader and a whole
// processor, which must come out unchanged. The helpers here build texts too long or too awkward
// to write as literals.
std::string repeat (const std::string& unit, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

// `utf8` as UTF-16 after a byte-order mark, little- or big-endian.
std::string utf16 (const std::string& utf8, bool bigEndian)
{
    // The mark is U+FEFF, written in the byte order of the units that follow it.
    std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
    const auto text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    // The pointer steps by character, not by unit, so a surrogate pair is one turn of the loop. It
    // points into `text`, which must stay alive and unchanged meanwhile.
    for (auto p = text.toUTF16(); ! p.isEmpty(); ++p)
    {
        // A character beyond U+FFFF is two units.
        juce::CharPointer_UTF16::CharType units[2] = {};
        juce::CharPointer_UTF16 out (units);
        out.write (*p);
        // The second unit stays 0 unless a pair was written, and the low half of a pair is never
        // 0. U+1F3B5 becomes D83C DFB5 and gives two units; an "a" gives one.
        for (auto i = 0; i < (units[1] != 0 ? 2 : 1); ++i)
        {
            // A unit may be a signed type, so shifting a surrogate can carry its sign down; the
            // cast keeps just the eight bits wanted.
            const auto hi = (char) (units[i] >> 8), lo = (char) (units[i] & 0xff);
            // The braces make a string of exactly two characters, zeros included, which matters
            // because the high byte of an ASCII character is 0.
            bytes += bigEndian ? std::string { hi, lo } : std::string { lo, hi };
        }
    }
    return bytes;
}

struct RefusedCase
{
    const char* what;
    // A std::string rather than a pointer, because some texts hold zero bytes. Those rows give the
    // length explicitly, such as 9 for two 4-byte elements with a zero between them; a plain
    // literal would end at the zero.
    std::string text;
    // Matched as a part of the error, so a row may leave out the end of a long message. The offset
    // counts from 0 and includes any byte-order mark.
    const char* reason;
};

// Offsets mark where the offending construct starts. In the UTF-16 row the mark takes 2 bytes,
// "<a>" 6, the accented letter 2 and the note sign 4, so the ampersand is at byte 14. In the
// nesting row 256 tags of 3 bytes precede the one too many, at 768. In the last row 3000
// references of 5 bytes make 15000. The backslash in the row with "<?\?>" keeps the compiler from
// seeing a trigraph.
const RefusedCase refusedCases[] = {
    // Found by fuzzing: each read past its input or hung the framework's reader.
    { "lead byte at the end", "<u>\xff", "not valid UTF-8 at byte 3" },
    { "cut multi-byte sequence", "<S\xe9", "not valid UTF-8 at byte 2" },
    { "processing instruction before a malformed document type", std::string ("<?\?><!DOCTYPE<<\x8a>>?><S e=\"&;", 28),
      "processing instruction at byte 0" },
    { "document type with an entity", "<!DOCTYPE a [<!ENTITY e \"x\">]><a v=\"&e;\"/>", "document type with an internal subset at byte 0" },
    { "processing instruction before text", "<WFSLayout><?y?>z</WFSLayout>", "processing instruction at byte 11" },
    { "unfinished hex reference at the end", "<PARAMETERS>&#x", "unfinished reference at byte 12" },
    { "processing instruction in a CDATA section within a tag", "<S><c x<![CDATA[<?x>?>b]]>", "CDATA section at byte 7" },

    // The encoding.
    { "zero byte", std::string ("<a/>\0<b/>", 9), "zero byte at byte 4" },
    { "overlong encoding", "<a v=\"\xc0\xaf\"/>", "not valid UTF-8 at byte 6" },
    { "surrogate", "<a v=\"\xed\xa0\x80\"/>", "not valid UTF-8 at byte 6" },
    { "malformed UTF-8 in a comment", "<a><!-- \xf5 --></a>", "not valid UTF-8 at byte 8" },
    { "malformed UTF-8 in a document type", "<!DOCTYPE a SYSTEM \"\x8a\"><a/>", "not valid UTF-8 at byte 20" },
    { "UTF-16 cut in half a unit", std::string ("\xff\xfe<\0a", 5), "UTF-16 text ends in half a character at byte 4" },
    { "UTF-16 lone surrogate", std::string ("\xff\xfe<\0\x00\xd8/\0", 8), "lone surrogate at byte 4" },
    { "UTF-16 offsets count its own bytes", utf16 ("<a>\xc3\xa9\xf0\x9f\x8e\xb5&x</a>", false), "unfinished reference at byte 14" },
    { "UTF-16 zero character", std::string ("\xfe\xff\0<\0a\0>\0\0\0<\0/\0a\0>", 18), "zero byte at byte 8" },

    // References: complete, with the digits the reader takes, to a character.
    { "reference without its semicolon", "<a v=\"&amp\"/>", "unfinished reference at byte 6" },
    { "bare ampersand", "<a v=\"R&D\"/>", "unfinished reference at byte 7" },
    { "ampersand in a tag", "<a & v=\"1\"/>", "unfinished reference at byte 3" },
    { "empty name", "<a>&;</a>", "unfinished reference at byte 3" },
    { "name starting with a digit", "<a>&1a;</a>", "unfinished reference at byte 3" },
    { "no digits", "<a v=\"&#;\"/>", "unfinished reference at byte 6" },
    { "no hex digits", "<a>&#x;</a>", "unfinished reference at byte 3" },
    { "letter among decimal digits", "<a>&#12a;</a>", "unfinished reference at byte 3" },
    { "thirteen decimal digits", "<a v=\"&#0000000000065;\"/>", "more than 12 digits at byte 6" },
    { "nine hex digits", "<a>&#x00010FFFF;</a>", "more than 8 digits at byte 3" },
    { "reference to zero", "<a>&#0;</a>", "reference to no character at byte 3" },
    { "reference to a surrogate", "<a v=\"&#xD800;\"/>", "reference to no character at byte 6" },
    { "reference beyond Unicode", "<a>&#x110000;</a>", "reference to no character at byte 3" },
    { "reference beyond Unicode that the reader writes as malformed UTF-8", "<a v=\"&#xFFFFFFFF;\"/>",
      "reference to no character at byte 6" },

    // Markup the reader mistakes or loops on, outside comments.
    { "processing instruction in an attribute value", "<a v=\"<?p?>\"/>", "processing instruction at byte 6" },
    { "comment within a tag", "<a <!-- & --> v=\"1\"/>", "comment within a tag at byte 3" },
    { "comment in an attribute value", "<a v=\"<!-- & -->\"/>", "comment within a tag at byte 6" },
    { "'<' in an attribute value", "<a v=\"x<y\"/>", "'<' within a tag at byte 7" },
    { "'<' in a tag", "<a <b>", "'<' within a tag at byte 3" },
    { "CDATA section", "<a><![CDATA[x]]></a>", "CDATA section at byte 3" },
    { "entity declaration", "<!ENTITY e \"x\"><a/>", "entity declaration at byte 0" },
    { "other declaration", "<!doctype a><a/>", "markup declaration at byte 0" },
    { "unclosed comment", "<a/><!-- note", "comment at byte 4 is not closed" },
    { "unclosed declaration", "<?xml version=\"1.0\"", "XML declaration at byte 0 is not closed" },
    { "unclosed tag", "<a><b", "tag at byte 3 is not closed" },
    { "unclosed value", "<a v=\"x", "attribute value at byte 5 is not closed" },

    // Document types: a name and an external identifier only, before the document element.
    { "internal subset after an identifier", "<!DOCTYPE a SYSTEM \"a.dtd\" [ ]><a/>", "document type with an internal subset at byte 0" },
    { "public identifier without its system one", "<!DOCTYPE a PUBLIC \"-//x\"><a/>", "malformed document type at byte 0" },
    { "'>' in an identifier", "<!DOCTYPE a SYSTEM \"x>y\"><a/>", "malformed document type at byte 0" },
    { "parameter entity in an identifier", "<!DOCTYPE a SYSTEM \"%p;\"><a/>", "malformed document type at byte 0" },
    { "no name", "<!DOCTYPE><a/>", "malformed document type at byte 0" },
    { "document type after the document element", "<a/><!DOCTYPE a>", "document type at byte 4" },
    { "second document type", "<!DOCTYPE a><!DOCTYPE a><a/>", "document type at byte 12" },

    // Nesting and what the reader would take quadratic time over.
    { "nesting a level too deep", repeat ("<a>", CheckedXml::maxDepth + 1),
      "element nested 257 deep at byte 768 (elements may be nested 256 deep at most" },
    { "references that make the reader copy a value over and over", "<a v=\"" + repeat ("&amp;", 3000) + "\"/>",
      "attribute value at byte 5 holds 3000 references in 15000 bytes" },
};

// Either expectation may be null, which leaves that value unchecked; the row then shows just that
// the text is accepted and has a document element.
struct AcceptedCase
{
    const char* what;
    std::string text;
    const char* value;   // UTF-8 of the document element's attribute "v", when checked
    const char* content; // UTF-8 of the document element's text, when checked
};

// The numeric row sits on the limits: 8 hex digits for U+10FFFF and 12 decimal digits for 66, a
// "B". That "B" is a literal of its own because, joined to the one before, it would be read as
// another digit of the \xbf escape. With a system identifier, `&e;` comes out as plain "e", since
// no declaration of it was loaded.
const AcceptedCase acceptedCases[] = {
    { "every predefined reference", "<a v=\"&amp;&lt;&gt;&quot;&apos;\">&amp;&lt;&gt;&quot;&apos;</a>", "&<>\"'", "&<>\"'" },
    { "numeric references up to the reader's limits",
      "<a v=\"&#65;&#x41;&#X41;&#x10FFFF;&#x0010FFFF;&#000000000066;\">&#65;&#x41;&#X41;&#x10FFFF;&#x0010FFFF;&#000000000066;</a>",
      "AAA\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf"
      "B",
      "AAA\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf"
      "B" },
    { "declaration and byte-order mark", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a v=\"&#x41;\"/>", "A", nullptr },
    { "non-ASCII text", "<a v=\"S\xc3\xa4le \xe2\x80\x93 \xf0\x9f\x8e\xb5\"/>", "S\xc3\xa4le \xe2\x80\x93 \xf0\x9f\x8e\xb5", nullptr },
    { "comments between elements hold anything but their end",
      "<?xml version=\"1.0\"?><!-- speakers & <?clockwise?> --><a><!-- left & right <!x <?y --><b/>z<!-- <![CDATA[ & --></a><!-- & -->",
      nullptr, "z" },
    { "bare document type", "<?xml version=\"1.0\"?>\n<!-- a layout -->\n<!DOCTYPE WFSLayout>\n<WFSLayout/>", nullptr, nullptr },
    { "document type with a system identifier, whose file is never read", "<!DOCTYPE a SYSTEM \"a.dtd\" ><a v=\"&e;\"/>", "e", nullptr },
    { "document type with a public identifier", "<!DOCTYPE a PUBLIC \"-//Sorvane//Layout//EN\"\n 'layout.dtd'><a/>", nullptr, nullptr },
    { "nesting at the limit", repeat ("<a>", CheckedXml::maxDepth) + repeat ("</a>", CheckedXml::maxDepth), nullptr, nullptr },
    { "UTF-16, little-endian", utf16 ("<a v=\"S\xc3\xa4le \xf0\x9f\x8e\xb5 &amp;\">&#x41;</a>", false), "S\xc3\xa4le \xf0\x9f\x8e\xb5 &",
      "A" },
    { "UTF-16, big-endian", utf16 ("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a v=\"\xe2\x80\x93\"/>", true), "\xe2\x80\x93", nullptr },
};
} // namespace

TEST (CheckedXml, RefusesWhatTheReaderCannotTakeWithTheReasonAndWhere)
{
    for (const auto& c : refusedCases)
    {
        SCOPED_TRACE (c.what);
        // Pointer and size go in together, so a zero byte inside the text does not cut it short.
        const auto parsed = CheckedXml::parse (c.text.data(), c.text.size());
        EXPECT_EQ (parsed.root, nullptr);
        EXPECT_THAT (parsed.error.toStdString(), testing::HasSubstr (c.reason));
        // Both entry points must give the same message, so a caller that just asks for the problem
        // learns what a parse would have reported.
        EXPECT_EQ (CheckedXml::problemWith (c.text.data(), c.text.size()), parsed.error);
    }
}

TEST (CheckedXml, ParsesWhatTheReaderCanTakeAndKeepsItsMeaning)
{
    for (const auto& c : acceptedCases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (CheckedXml::problemWith (c.text.data(), c.text.size()), "");
        const auto parsed = CheckedXml::parse (c.text.data(), c.text.size());
        EXPECT_TRUE (parsed.error.isEmpty()) << parsed.error;
        // An ASSERT would leave the whole test at the first bad row. Recording the failure and
        // moving on still reports the other rows, and keeps the null root from being dereferenced
        // below.
        if (parsed.root == nullptr)
        {
            ADD_FAILURE() << "no document element";
            continue;
        }

        if (c.value != nullptr)
        {
            EXPECT_EQ (parsed.root->getStringAttribute ("v"), juce::String::fromUTF8 (c.value));
        }
        if (c.content != nullptr)
        {
            // This gathers the text of nested elements too. In the comments row the child is empty
            // and the comments add nothing, so "z" is left.
            EXPECT_EQ (parsed.root->getAllSubText(), juce::String::fromUTF8 (c.content));
        }
    }
}

TEST (CheckedXml, TimeGrowsLinearlyWithTheLengthOfAdversarialMarkup)
{
#if SORVANE_SANITIZED
    // The skip returns from the test here, and the timing code below is not even compiled in such
    // a build.
    GTEST_SKIP() << "the sanitizers' instrumentation makes timings say nothing of the check";
#elif ! defined(NDEBUG)
    GTEST_SKIP() << "an unoptimised build's timings say nothing of the check";
#else
    // The fastest of a few runs of each size, in processor time of this thread, the two sizes
    // taking turns: the machine is shared, and only interruptions and other programs' use of
    // the caches and memory make a run slower, the more so the longer it takes.
    const auto now = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
    };

    for (const auto& pattern : sorvane::test::adversarialMarkup)
    {
        SCOPED_TRACE (pattern.name);
        // Both texts are built before any clock is read, so the time to make them is not measured.
        const std::string texts[] = { pattern.make (std::size_t (1) << 20), pattern.make (std::size_t (16) << 20) };
        // Starting from the largest double lets the first run replace it whatever it took.
        double fastest[] = { std::numeric_limits<double>::max(), std::numeric_limits<double>::max() };

        for (int run = 0; run < 9; ++run)
            for (int size = 0; size < 2; ++size)
            {
                const auto start = now();
                const auto problem = CheckedXml::problemWith (texts[size].data(), texts[size].size());
                // The clock is read again before the expectation below, which keeps the test
                // framework's own work out of the figure.
                fastest[size] = std::min (fastest[size], now() - start);
                // Each timed run also has to reach the right verdict, so a check that was fast
                // because it gave up early on acceptable markup would fail here.
                EXPECT_EQ (problem.isEmpty(), pattern.accepted) << problem;
            }

        const auto ratio = fastest[1] / fastest[0];
        std::cout << pattern.name << ": 1 MiB " << fastest[0] * 1e3 << " ms, 16 MiB " << fastest[1] * 1e3 << " ms, ratio " << ratio
                  << std::endl;
        // Linear time gives a ratio near 16 and quadratic time one near 256. The limit of 32
        // leaves a factor of two for caches and noise, yet still catches quadratic growth.
        EXPECT_LE (ratio, 32.0) << "16 times the text took " << ratio << " times as long";
    }
#endif
}

namespace
{
// The inputs that once broke a fuzz target, kept in the repository beside its seeds.
juce::Array<juce::File> regressionsOf (const char* target)
{
    // The search stays in the target's own folder and takes files only. A missing folder gives an
    // empty list rather than an error, so callers must check for that.
    return juce::File (SORVANE_SOURCE_DIR)
        .getChildFile ("fuzz/regressions")
        .getChildFile (target)
        .findChildFiles (juce::File::findFiles, false);
}
} // namespace

TEST (CheckedXml, EveryLayoutThatBrokeTheReaderIsRefusedWithAReason)
{
    const auto files = regressionsOf ("fuzz_layout");
    // With no files the loop below would run zero times and the test would pass without testing
    // anything.
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        // A refused file still yields a layout object, one that carries the error and has no
        // channels.
        const auto layout = LayoutFile::read (file);
        EXPECT_FALSE (layout->parseError.empty());
        EXPECT_TRUE (layout->channels.empty());
    }
}

TEST (CheckedXml, EveryChunkThatBrokeTheReaderChangesNothing)
{
    const auto files = regressionsOf ("fuzz_state");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock chunk;
        ASSERT_TRUE (file.loadFileAsData (chunk));
        // The reader alone must turn the chunk down; the rest of the loop checks the same chunk
        // through the processor.
        EXPECT_EQ (PluginState::readChunk (chunk.getData(), (int) chunk.getSize()), nullptr);

        TestProcessor processor;
        // Gives the state a value of the test's own, so that a chunk which overwrote or reset it
        // would show in the comparison.
        processor.getParameters()[0]->setValueNotifyingHost (0.25f);
        juce::MemoryBlock before;
        processor.getStateInformation (before);
        // This call returns nothing, so saving the state before and after is how the test sees
        // whether the chunk had any effect.
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        juce::MemoryBlock after;
        processor.getStateInformation (after);
        // The two blocks are compared byte for byte, which also requires that saving an unchanged
        // state twice gives identical data.
        EXPECT_EQ (after, before);
    }
}
