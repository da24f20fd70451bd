/*
 * Turns an address pattern into tables and runs addresses through them with bit operations on one
 * 64-bit word. compile reads the pattern once from left to right, numbering states in that order
 * and linking each to the ones still waiting for a successor; computeClosures then works out where
 * a character leads from each. Matching uses only the tables, not the pattern text. Since compile
 * rewrites them, it must not overlap with matching on the same object.
 */
#include "osc/AddressPattern.h"

namespace sorvane::remote
{
namespace
{
using States = std::uint64_t;

// The 1 is 64 bits wide so that states from 32 up get a bit too; i must stay below 64.
constexpr States bit (int i) { return States { 1 } << i; }

// The result is undefined for 0, so callers loop only while bits remain, and `d &= d - 1` clears
// the bit just handled.
int lowest (States s) { return __builtin_ctzll (s); }
} // namespace

bool AddressPattern::compile (std::string_view pattern)
{
    // Zero states stands for no pattern. Resetting before the length test makes a refused pattern
    // match nothing instead of leaving the one before it in force.
    count = 0;
    takes.fill (0);
    accepting = 0;
    anyCharacter = 0;
    if (pattern.size() > maxLength)
        return false;

    // What the next state made is reached from: states whose `next` it is, and groups' splits
    // that branch to it (an alternative not yet begun, or an empty one).
    States danglingNext = 0, danglingSplit = 0;
    // Makes state k and points everything dangling at it; the caller then says what dangles from k
    // itself. A pattern character makes at most one state, and the end one more, which keeps k
    // inside the arrays.
    const auto add = [&] (Kind kind) {
        const auto k = count++;
        for (auto d = danglingNext; d != 0; d &= d - 1)
            states[(std::size_t) lowest (d)].next = (std::uint8_t) k;
        for (auto d = danglingSplit; d != 0; d &= d - 1)
            states[(std::size_t) lowest (d)].branches |= bit (k);
        danglingNext = danglingSplit = 0;
        states[(std::size_t) k] = { kind, 0, 0 };
        return k;
    };
    const auto literal = [&] (unsigned char c) {
        const auto k = add (Kind::set);
        takes[c] |= bit (k);
        danglingNext = bit (k);
    };

    const auto n = pattern.size();
    std::size_t i = 0;
    while (i < n)
    {
        const auto c = static_cast<unsigned char> (pattern[i]);
        if (c == '*')
        {
            ++i;
            // A run of stars is one star.
            if (count > 0 && danglingSplit == 0 && danglingNext == bit (count - 1) && states[(std::size_t) count - 1].kind == Kind::star)
                continue;
            const auto k = add (Kind::star);
            danglingNext = bit (k);
        }
        else if (c == '?')
        {
            ++i;
            const auto k = add (Kind::set);
            anyCharacter |= bit (k);
            danglingNext = bit (k);
        }
        else if (c == '[')
        {
            ++i;
            const bool negated = i < n && pattern[i] == '!';
            if (negated)
                ++i;
            bool members[256] {};
            while (i < n && pattern[i] != ']')
            {
                const auto from = static_cast<unsigned char> (pattern[i]);
                if (i + 2 < n && pattern[i + 1] == '-' && pattern[i + 2] != ']')
                {
                    const auto to = static_cast<unsigned char> (pattern[i + 2]);
                    // m is wider than a character, so a range that ends at 255 stops instead of
                    // wrapping round to 0.
                    for (unsigned m = from < to ? from : to; m <= (from < to ? to : from); ++m)
                        members[m] = true;
                    i += 3;
                }
                else
                {
                    members[from] = true;
                    ++i;
                }
            }
            if (i == n)
                return (count = 0), false; // unclosed
            ++i;
            const auto k = add (Kind::set);
            // For `[!a]` this sets the state's bit in 255 of the 256 entries, all but the one for
            // a.
            for (unsigned m = 0; m < 256; ++m)
                if (members[m] != negated)
                    takes[m] |= bit (k);
            danglingNext = bit (k);
        }
        else if (c == '{')
        {
            ++i;
            // `{ab,c}d` gives split 0, a 1, b 2, c 3 and d 4: the split branches to 1 and 3, and
            // both b and c go on to 4. In `{a,}b` the empty alternative leaves the split itself
            // dangling, so it also branches straight to b.
            const auto split = add (Kind::split);
            danglingSplit = bit (split);
            States ends = 0; // the alternatives' last states, or the split for an empty one
            while (i < n && pattern[i] != '}')
            {
                if (pattern[i] == ',')
                {
                    ends |= danglingNext | danglingSplit;
                    danglingNext = 0;
                    danglingSplit = bit (split);
                }
                else
                    literal (static_cast<unsigned char> (pattern[i]));
                ++i;
            }
            if (i == n)
                return (count = 0), false; // unclosed
            ++i;
            ends |= danglingNext | danglingSplit;
            // The state after the group is reached from each alternative's end: `next` for a
            // character's state, a branch for the split itself.
            danglingSplit = ends & bit (split);
            danglingNext = ends & ~bit (split);
        }
        else
        {
            ++i;
            literal (c);
        }
    }
    // This state is in no entry of `takes`, so a character left over after the pattern's end finds
    // no way on. That is why the whole address has to match.
    const auto end = add (Kind::accept);
    accepting = bit (end);
    computeClosures();
    return true;
}

void AddressPattern::computeClosures()
{
    // Every move without a character goes to a later state, so one pass from the end suffices.
    for (int k = count - 1; k >= 0; --k)
    {
        // For `a*` the states are a 0, star 1 and accept 2. closure[2] is {2}, closure[1] and
        // follow[1] are {1, 2}, closure[0] is {0} and follow[0] is {1, 2}.
        const auto& s = states[(std::size_t) k];
        auto& c = closure[(std::size_t) k];
        switch (s.kind)
        {
            case Kind::set:
                c = bit (k);
                follow[(std::size_t) k] = closure[s.next];
                break;
            case Kind::star:
                c = bit (k) | closure[s.next];
                follow[(std::size_t) k] = c;
                break;
            case Kind::split:
                // A split leaves itself out and so is never live, which is why it needs no
                // `follow` entry.
                c = 0;
                for (auto b = s.branches; b != 0; b &= b - 1)
                    c |= closure[(std::size_t) lowest (b)];
                break;
            case Kind::accept:
                c = bit (k);
                break;
        }
    }
    // Stars and '?' take every character.
    auto any = anyCharacter;
    for (int k = 0; k < count; ++k)
        if (states[(std::size_t) k].kind == Kind::star)
            any |= bit (k);
    for (auto& t : takes)
        t |= any;
}

AddressPattern::States AddressPattern::step (States live, char c, std::uint64_t* steps) const
{
    auto taking = live & takes[static_cast<unsigned char> (c)];
    States next = 0;
    std::uint64_t visited = 1;
    for (; taking != 0; taking &= taking - 1)
    {
        next |= follow[(std::size_t) lowest (taking)];
        ++visited;
    }
    if (steps != nullptr)
        *steps += visited;
    return next;
}

bool AddressPattern::matches (std::string_view address, std::uint64_t* steps) const
{
    // An empty pattern does not end here: it still has its accepting state, so its count is 1 and
    // it matches the empty address.
    if (count == 0)
        return false;
    if (steps != nullptr)
        ++*steps;
    // `a*` on `ab` starts at {0}; a leads to {1, 2}, and b, taken by the star, to {1, 2} again,
    // which holds the accepting state 2. The steps add up to 1 + 2 + 2 = 5.
    auto live = start();
    for (const auto ch : address)
        if ((live = step (live, ch, steps)) == 0)
            break;
    return accepts (live);
}
} // namespace sorvane::remote
