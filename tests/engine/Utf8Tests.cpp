// The one reading of UTF-8 that layout files, state chunks and remote names go through.

#include "engine/Utf8.h"

#include <gtest/gtest.h>

#include <string>

// Runs whole strings, well-formed and broken, through the validity check, then asks for the length
// of single sequences, where 0 is the answer for one cut short.
TEST (Utf8, WellFormedTextIsTakenAndEveryBrokenFormRefused)
{
    struct Row
    {
        const char* what;
        // Built from a literal, so a zero byte written in a row would end its text there.
        std::string bytes;
        bool valid;
    };
    // Neighbouring rows pin the limits: f4 8f bf bf is U+10FFFF and passes, while f4 90 80 80
    // would be U+110000; c0 af would spell 2f in two bytes where one is enough.
    const Row rows[] = {
        { "empty", "", true },
        { "ASCII", "Source 1", true },
        { "two bytes", "\xc3\xa9", true },
        { "three bytes", "\xe2\x82\xac", true },
        { "four bytes", "\xf0\x9f\x8e\xb5", true },
        { "highest code point", "\xf4\x8f\xbf\xbf", true },
        { "lone continuation", "\x80", false },
        { "overlong two bytes", "\xc0\xaf", false },
        { "overlong three bytes", "\xe0\x80\xaf", false },
        { "overlong four bytes", "\xf0\x80\x80\xaf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", false },
        { "lead byte F5", "\xf5\x80\x80\x80", false },
        { "cut at the end", "abc\xe2\x82", false },
        { "bad second continuation", "\xe2\x82\x41", false },
        { "bad third continuation", "\xf0\x9f\x8e\x41", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (sorvane::utf8::isValid (row.bytes), row.valid);
    }
}

TEST (Utf8, ASequenceIsNeverReadPastWhatIsAvailable)
{
    // No terminating zero follows, so the count passed in is the only bound on reading.
    const unsigned char euro[] = { 0xe2, 0x82, 0xac };
    EXPECT_EQ (sorvane::utf8::sequenceLength (euro, 3), 3u);
    EXPECT_EQ (sorvane::utf8::sequenceLength (euro, 2), 0u);
    EXPECT_EQ (sorvane::utf8::sequenceLength (euro, 1), 0u);
    const unsigned char letter[] = { 'a' };
    EXPECT_EQ (sorvane::utf8::sequenceLength (letter, 1), 1u);
}
