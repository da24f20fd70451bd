/*
 * Matches object numbers, written in decimal, against one segment of an address. parse sorts the
 * segment into a plain number, a compiled pattern or one that fits nothing; matching then answers
 * for up to 64 consecutive objects in one word, where bit k stands for object first + k.
 */
#include "osc/ObjectPattern.h"

#include <algorithm>

namespace sorvane::remote
{
bool ObjectPattern::parse (std::string_view segment)
{
    if (segment.empty() || segment.size() > maxLength || segment.find ('/') != std::string_view::npos ||
        segment.find ('\0') != std::string_view::npos)
        return false;

    literal = std::all_of (segment.begin(), segment.end(), [] (char c) { return c >= '0' && c <= '9'; });
    if (literal)
    {
        number = -1; // matches nothing: a leading zero, or more digits than an object number has
        if (segment[0] != '0' && segment.size() <= 5)
        {
            number = 0;
            for (const auto c : segment)
                number = number * 10 + (c - '0');
        }
        return true;
    }
    // A segment that does not compile is still accepted, but it matches no object.
    nothing = ! pattern.compile (segment);
    return true;
}

namespace
{
// The decimal digits of a positive number; returns how many.
int digitsOf (int number, char (&out)[8])
{
    char reversed[8];
    int n = 0;
    do
    {
        // Digits come out last first, so 120 gives 0, 2, 1 and is turned round below.
        reversed[n++] = (char) ('0' + number % 10);
        number /= 10;
    } while (number != 0 && n < 8);
    for (int k = 0; k < n; ++k)
        out[k] = reversed[n - 1 - k];
    return n;
}
} // namespace

bool ObjectPattern::matches (int object) const { return (matching (object, 1) & 1u) != 0; }

std::uint64_t ObjectPattern::matching (int first, int count) const
{
    std::uint64_t matched = 0;
    count = std::min (count, 64);
    // A plain number needs no automaton: 70 asked for from 65 sets bit 5.
    if (literal)
        return number >= first && number - first < count ? std::uint64_t { 1 } << (number - first) : 0;
    if (nothing)
        return 0;

    // The live states after each leading digit of the number before.
    AddressPattern::States live[8] {};
    live[0] = pattern.start();
    char previous[8] {};
    int previousLength = 0;
    for (int k = 0; k < count; ++k)
    {
        const auto object = first + k;
        if (object < 1 || object > maxObject)
            continue;
        char digits[8];
        const auto length = digitsOf (object, digits);
        int same = 0;
        // live[d] holds the states after d digits. Going from 128 to 129 keeps live[0] to live[2]
        // and steps only over the 9; a number of another length starts again from live[0].
        if (length == previousLength)
            while (same < length && digits[same] == previous[same])
                ++same;
        for (int d = same; d < length; ++d)
            live[d + 1] = live[d] == 0 ? 0 : pattern.step (live[d], digits[d]);
        if (pattern.accepts (live[length]))
            matched |= std::uint64_t { 1 } << k;
        std::copy (digits, digits + length, previous);
        previousLength = length;
    }
    return matched;
}
} // namespace sorvane::remote
