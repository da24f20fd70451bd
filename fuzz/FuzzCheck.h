#pragma once

#include <cstdio>
#include <cstdlib>

// What every input must leave true. A broken property aborts, so that the fuzzer saves the
// input as a crash; the message names the property and where it is checked.
namespace sorvane::fuzz
{
[[noreturn]] inline void fail (const char* property, const char* file, int line)
{
    std::fprintf (stderr, "%s:%d: property does not hold: %s\n", file, line, property);
    std::fflush (stderr);
    std::abort();
}
} // namespace sorvane::fuzz

#define SORVANE_FUZZ_CHECK(property) ((property) ? (void) 0 : sorvane::fuzz::fail (#property, __FILE__, __LINE__))
