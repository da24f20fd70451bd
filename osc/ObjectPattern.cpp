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
    nothing = ! pattern.compile (segment);
    return true;
}

bool ObjectPattern::matches (int object) const
{
    if (literal)
        return object == number;
    if (nothing)
        return false;
    char digits[12];
    auto* end = digits + sizeof (digits);
    auto* p = end;
    auto n = (unsigned) std::max (object, 0);
    do
    {
        *--p = (char) ('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return pattern.matches ({ p, (std::size_t) (end - p) });
}
} // namespace sorvane::remote
