/*
 * Parses the permitted senders into pairs of address and mask, then tests a sender against the
 * pairs until one fits. Addresses are numbers with the first part in the top byte, and allows
 * expects its argument in the same order. An empty list means no restriction, not that nobody may
 * send.
 */
#include "osc/AllowList.h"

#include <algorithm>

namespace sorvane::remote
{
bool parseIpv4 (std::string_view text, std::uint32_t& address)
{
    std::uint32_t result = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part)
    {
        if (part > 0)
        {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        // At most three digits are read, so value cannot pass 999 before the range test. A fourth
        // digit stays at pos and fails the dot test or the final length test.
        const auto start = pos;
        unsigned value = 0;
        while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + (unsigned) (text[pos++] - '0');
        if (pos == start || value > 255)
            return false;
        result = result << 8 | value;
    }
    if (pos != text.size())
        return false;
    address = result;
    return true;
}

namespace
{
std::string_view trimmed (std::string_view s)
{
    while (! s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix (1);
    while (! s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix (1);
    return s;
}
} // namespace

bool AllowList::parse (std::string_view text, std::string& error)
{
    std::vector<Network> parsed;
    if (! trimmed (text).empty())
    {
        std::size_t start = 0;
        while (start <= text.size())
        {
            const auto comma = std::min (text.find (',', start), text.size());
            const auto entry = trimmed (text.substr (start, comma - start));
            start = comma + 1;

            const auto slash = entry.find ('/');
            std::uint32_t address = 0;
            int bits = 32;
            bool good = parseIpv4 (entry.substr (0, slash), address);
            if (good && slash != std::string_view::npos)
            {
                const auto prefix = entry.substr (slash + 1);
                // The digits are checked before stoi, which would throw on text without a number
                // and would accept a sign.
                good = ! prefix.empty() && prefix.size() <= 2 &&
                    std::all_of (prefix.begin(), prefix.end(), [] (char c) { return c >= '0' && c <= '9'; });
                bits = good ? std::stoi (std::string (prefix)) : 0;
                good = good && bits <= 32;
            }
            if (! good)
            {
                error = "not an IPv4 address or network: \"" + std::string (entry) + "\"";
                return false;
            }
            // Shifting a 32-bit value by 32 is undefined, hence the separate case for /0, whose
            // zero mask fits every address. For /24 the mask is 0xFFFFFF00.
            const auto mask = bits == 0 ? 0u : ~0u << (32 - bits);
            parsed.push_back ({ address & mask, mask });
        }
    }
    networks = std::move (parsed);
    return true;
}

bool AllowList::allows (std::uint32_t address) const
{
    if (networks.empty())
        return true;
    return std::any_of (networks.begin(), networks.end(), [address] (const Network& n) { return (address & n.mask) == n.address; });
}

} // namespace sorvane::remote
