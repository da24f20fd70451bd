#pragma once

#include "osc/AddressPattern.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The object part of a remote-control address, a number or an OSC 1.0 pattern, and which
// object numbers it matches. A number is compared as a number; a pattern goes through the
// address pattern's automaton, whose time is bounded by the pattern's length times the
// number's digits. A value: any thread may use its own.

namespace sorvane::remote
{
class ObjectPattern
{
public:
    static constexpr std::size_t maxLength = 32;
    static_assert (maxLength <= AddressPattern::maxLength);
    // Object numbers run from 1 to this.
    static constexpr int maxObject = 99999;

    // False when `segment` is empty, too long, or holds a '/' or a zero byte. A pattern with an
    // unclosed '[' or '{' matches nothing.
    bool parse (std::string_view segment);
    bool matches (int object) const;
    // Which of the `count` (at most 64) objects from `first` on it matches: bit k for object
    // first + k. Consecutive numbers share their leading digits, so each object costs about one
    // digit's step rather than all of its digits.
    std::uint64_t matching (int first, int count) const;

private:
    AddressPattern pattern;
    bool nothing = false; // a pattern that cannot be read
    bool literal = false; // digits only: compared as a number, without the automaton
    int number = 0;
};
} // namespace sorvane::remote
