#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// An OSC 1.0 address pattern, matched in time proportional to (pattern length x address
// length) whatever the pattern: `?` one character, `*` any run of characters, `[abc]`,
// `[a-z]` and `[!...]` one character in (or not in) a set, `{foo,bar}` one of the strings
// listed (read literally: no pattern inside the braces; an alternative may be empty).
//
// The pattern is compiled into a small automaton whose states are its positions (a Thompson
// automaton with the alternatives as branches); matching carries the set of live states along
// the address, one bit each, so that no position is tried twice for one character: there is no
// backtracking to blow up, however many stars or groups follow one another.
//
// In a set, a '-' first or last is itself; a range given high to low (`[5-1]`) is the same as
// low to high. An empty set (`[]`) matches nothing, `[!]` any character. An unclosed '[' or
// '{' is refused. A '/' is an ordinary character here: the caller splits an address into its
// parts. A value: any thread may use its own.

namespace sorvane::remote
{
class AddressPattern
{
public:
    // Patterns longer than this are refused (the states are bits of one 64-bit word).
    static constexpr std::size_t maxLength = 48;

    // False when `pattern` is longer than maxLength, or has an unclosed '[' or '{'.
    bool compile (std::string_view pattern);

    // Whether the whole of `address` matches. `steps`, when given, grows by the states visited:
    // at most (states + 1) x (address length + 1), states <= pattern length + 1.
    bool matches (std::string_view address, std::uint64_t* steps = nullptr) const;

    // The automaton's states once compiled (the step bound's factor).
    int stateCount() const { return count; }

    // Matching a character at a time, for addresses that share their beginnings: the live
    // states before any character, after one more (0 once nothing can match any more), and
    // whether they accept. `matches` is these three.
    using States = std::uint64_t;
    States start() const { return count == 0 ? 0 : closure[0]; }
    States step (States live, char c, std::uint64_t* steps = nullptr) const;
    bool accepts (States live) const { return (live & accepting) != 0; }

private:
    static constexpr int maxStates = (int) maxLength + 1;
    static_assert (maxStates <= 64, "a state is one bit of a 64-bit word");

    enum class Kind : std::uint8_t
    {
        set,    // one character of its set, then `next`
        star,   // one character of any, staying here; or nothing, going on to `next`
        split,  // nothing, going on to each of `branches`
        accept, // the end of the pattern
    };
    struct State
    {
        Kind kind = Kind::accept;
        std::uint8_t next = 0;
        States branches = 0;
    };

    void computeClosures();

    std::array<State, maxStates> states {};
    int count = 0;
    // The live states reached from each state without reading a character (itself included
    // when it reads one, or accepts).
    std::array<States, maxStates> closure {};
    // The live states after a state reads a character it takes.
    std::array<States, maxStates> follow {};
    // The states that take each character (stars take every one).
    std::array<States, 256> takes {};
    States accepting = 0;
    States anyCharacter = 0; // the '?' states, until the table is filled
};
} // namespace sorvane::remote
