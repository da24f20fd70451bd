#pragma once

#include <cstddef>
#include <string_view>

// Well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates, nothing beyond U+10FFFF.
// The one reading of it for every text that comes from outside: layout and state files
// (core/CheckedXml) and the names a remote control sends (osc/RemoteDecoder).
namespace sorvane::utf8
{
// The length of the well-formed sequence at `p`, of which `available` bytes (at least 1) may
// be read, or 0 when there is none.
std::size_t sequenceLength (const unsigned char* p, std::size_t available);

// True when all of `text` is well-formed.
bool isValid (std::string_view text);
} // namespace sorvane::utf8
