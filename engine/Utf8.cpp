/*
 * Validates UTF-8 from the lead byte, which fixes the length and the second byte's range; later
 * bytes need only be continuations. isValid advances by each length sequenceLength returns and
 * stops at the first 0.
 */
#include "engine/Utf8.h"

namespace sorvane::utf8
{
std::size_t sequenceLength (const unsigned char* p, std::size_t available)
{
    const auto lead = p[0];

    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned low = 0x80, high = 0xbf; // bounds of the second byte

    // C0 and C1 could only begin overlong forms, so they end in the final else, as stray
    // continuation bytes do.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // no overlong form
        if (lead == 0xed)
            high = 0x9f; // no surrogate
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90; // no overlong form
        if (lead == 0xf4)
            high = 0x8f; // nothing beyond U+10FFFF
    }
    else
        return 0;

    // The length test comes first so that p[1] is never read beyond `available`.
    if (length > available || p[1] < low || p[1] > high)
        return 0;

    for (std::size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;

    return length;
}

bool isValid (std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
    std::size_t at = 0;
    while (at < text.size())
    {
        const auto n = sequenceLength (bytes + at, text.size() - at);
        if (n == 0)
            return false;
        at += n;
    }
    return true;
}
} // namespace sorvane::utf8
