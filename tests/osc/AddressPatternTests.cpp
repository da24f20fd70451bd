#include "osc/AddressPattern.h"
#include "osc/ObjectPattern.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <string>
#include <vector>

// The OSC 1.0 address pattern: what each construct matches and refuses (with liblo's matcher as
// a second opinion where the two read the construct alike), and the work matching costs, counted
// in states visited, on patterns built to make a backtracking matcher take exponential time.

namespace
{
using namespace sorvane::remote;

struct Case
{
    const char* pattern;
    std::vector<const char*> matching, notMatching;
    bool libloAgrees = true; // liblo's matcher reads the construct the same way
};

const Case cases[] = {
    { "12", { "12" }, { "1", "2", "123", "21", "" } },
    { "?", { "1", "7", "a" }, { "", "12" } },
    { "1?3", { "123", "1a3" }, { "13", "1234", "223" } },
    { "*", { "", "1", "99999" }, {} },
    { "1*", { "1", "12", "1999" }, { "21", "" } },
    { "*1", { "1", "21", "111" }, { "12", "" } },
    { "*1*", { "1", "212", "9991" }, { "2", "999" } },
    { "?*?", { "12", "123", "99999" }, { "1", "" } },
    { "**1", { "1", "31" }, { "13" } },
    { "[123]", { "1", "2", "3" }, { "4", "12", "" } },
    { "[1-3]", { "1", "2", "3" }, { "0", "4", "13" } },
    { "[0-9][0-9]", { "10", "64" }, { "1", "100", "a1" } },
    { "[!1]", { "2", "9", "a" }, { "1", "22", "" } },
    { "[!0-4]*", { "5", "59", "9000" }, { "4", "0", "" } },
    { "[-1]", { "-", "1" }, { "2", "0" } },
    { "[a-]", { "a", "-" }, { "b" }, false },            // liblo reads "a-]" as a range that is never closed
    { "[1-]", { "1", "-" }, { "2" }, false },            // liblo reads "1-]" as a range that is never closed
    { "[5-1]", { "1", "3", "5" }, { "0", "6" }, false }, // liblo takes only the two ends
    { "[]", {}, { "", "1", "]" } },
    { "{1,2}", { "1", "2" }, { "12", "3", "" } },
    { "{1,12}3", { "13", "123" }, { "1", "12", "3" } },
    { "{,1}1", { "1", "11" }, { "111", "" } },
    { "{1,2,}", { "1", "2" }, { "12", "3" } },
    { "{1*,2}", { "1*", "2" }, { "1", "12" } }, // the alternatives are read literally
    { "*{1,2}", { "1", "31", "42" }, { "13", "" } },
    { "{1,2}*", { "1", "23", "1999" }, { "3", "" }, false },                       // liblo refuses "1" and "2"
    { "{12,1}{2,23}", { "12", "122", "123", "1223" }, { "1", "13", "2" }, false }, // liblo takes the first alternative only
    { "[1-3]{0,5}?", { "101", "259", "35a" }, { "10", "401", "1011" } },
    { "*[13]", { "1", "23", "99993" }, { "2", "12" } },
    { "{,,}{,,}{,,}{,,}{,,}{,,}{,,}{,,}", { "" }, { "1", "12345" } },
    { "[", {}, {} },    // unclosed: refused
    { "{1,2", {}, {} }, // unclosed: refused
};

TEST (AddressPattern, EachConstructMatchesWhatItSays)
{
    for (const auto& c : cases)
    {
        AddressPattern p;
        const std::string pattern (c.pattern);
        const bool unclosed = pattern == "[" || pattern == "{1,2";
        ASSERT_EQ (p.compile (pattern), ! unclosed) << pattern;
        for (const auto* address : c.matching)
        {
            EXPECT_TRUE (p.matches (address)) << pattern << " against \"" << address << "\"";
            if (c.libloAgrees && *address != 0)
            {
                EXPECT_NE (lo_pattern_match (address, c.pattern), 0) << "liblo: " << pattern << " against " << address;
            }
        }
        for (const auto* address : c.notMatching)
        {
            EXPECT_FALSE (p.matches (address)) << pattern << " against \"" << address << "\"";
            if (c.libloAgrees && *address != 0)
            {
                EXPECT_EQ (lo_pattern_match (address, c.pattern), 0) << "liblo: " << pattern << " against " << address;
            }
        }
    }
}

TEST (AddressPattern, AgreesWithLibloOnEveryObjectNumberForPlainPatterns)
{
    for (const auto* pattern : { "*", "1*", "*0", "?", "??", "[1-3]?", "[!5]*", "{1,2,3}", "{10,20}", "*{5,7}", "1?3", "*1*2*", "[0-9]9" })
    {
        ObjectPattern p;
        ASSERT_TRUE (p.parse (pattern)) << pattern;
        for (int object = 1; object <= 2000; ++object)
            EXPECT_EQ (p.matches (object), lo_pattern_match (std::to_string (object).c_str(), pattern) != 0) << pattern << " " << object;
        // A range of objects at once, across a change in the number of digits and past the
        // highest object number, is each object on its own.
        for (const int first : { 1, 5, 950, 99936, 99990 })
        {
            const auto mask = p.matching (first, 64);
            for (int k = 0; k < 64; ++k)
            {
                const auto object = first + k;
                const bool expected =
                    object <= ObjectPattern::maxObject && lo_pattern_match (std::to_string (object).c_str(), pattern) != 0;
                EXPECT_EQ ((mask >> k & 1u) != 0, expected) << pattern << " " << object;
            }
        }
    }
}

// Patterns that send a backtracking matcher through every way of splitting the address among
// their stars and groups. Here each costs at most (states + 1) x (address length + 1) states
// visited, states being at most the pattern's length + 1.
TEST (AddressPattern, MatchingCostsAtMostPatternTimesAddress)
{
    const std::string stars16 = "*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?";
    const std::vector<std::string> patterns = {
        "{,,}{,,}{,,}{,,}{,,}{,,}{,,}{,,}",
        stars16,
        std::string (48, '*'),
        "*1*1*1*1*1*1*1*1*1*1*1*1*1*1*1*2",
        "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*ab",
        "{1,11,111}{1,11,111}{1,11,111}{1,11,111}2",
        "[0-9]*[0-9]*[0-9]*[0-9]*[0-9]*[0-9]*[0-9]*x",
        "{1,}{1,}{1,}{1,}{1,}{1,}{1,}{1,}{1,}{1,}{1,}2",
        "[!x]*[!x]*[!x]*[!x]*[!x]*[!x]*[!x]*[!x]*[!x]*",
        "?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*x",
    };
    const std::vector<std::string> addresses = {
        "", "1", "12345", "99999", std::string (64, '1'), std::string (64, 'a'), std::string (200, '1'), std::string (200, 'a'),
    };
    for (const auto& pattern : patterns)
    {
        AddressPattern p;
        ASSERT_TRUE (p.compile (pattern)) << pattern;
        EXPECT_LE (p.stateCount(), (int) pattern.size() + 1) << pattern;
        for (const auto& address : addresses)
        {
            std::uint64_t steps = 0;
            p.matches (address, &steps);
            const auto bound = (std::uint64_t) (p.stateCount() + 1) * (address.size() + 1);
            EXPECT_LE (steps, bound) << pattern << " against " << address.size() << " characters";
            EXPECT_GT (steps, 0u);
        }
    }
    // The steps are counted: a pattern that keeps many states alive costs more than one that
    // keeps few.
    AddressPattern many, few;
    ASSERT_TRUE (many.compile (stars16));
    ASSERT_TRUE (few.compile ("1"));
    std::uint64_t manySteps = 0, fewSteps = 0;
    many.matches (std::string (200, '1'), &manySteps);
    few.matches (std::string (200, '1'), &fewSteps);
    EXPECT_GT (manySteps, 20 * fewSteps);
}

TEST (AddressPattern, RefusesPatternsItCannotHold)
{
    AddressPattern p;
    EXPECT_TRUE (p.compile (std::string (AddressPattern::maxLength, '?')));
    EXPECT_TRUE (p.matches (std::string (AddressPattern::maxLength, 'x')));
    EXPECT_FALSE (p.compile (std::string (AddressPattern::maxLength + 1, '?')));
    EXPECT_FALSE (p.matches (std::string (AddressPattern::maxLength + 1, 'x')));
}
} // namespace
