#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

// Numbers on the tool's command line: written out whole, nothing before or after them; and
// positions as the tool writes them back.
namespace sorvane::tool
{
// A whole decimal number, nothing before or after it.
inline std::optional<double> number (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return std::nullopt;

    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);

    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

// Every item a number, or nothing.
inline std::optional<std::vector<double>> numbers (const juce::StringArray& items)
{
    std::vector<double> values;

    for (const auto& item : items)
    {
        const auto v = number (item);
        if (! v.has_value())
            return std::nullopt;
        values.push_back (*v);
    }

    return values;
}

// Exactly `count` comma-separated numbers, or nothing.
inline std::optional<std::vector<double>> numberList (const juce::String& text, size_t count)
{
    auto values = numbers (juce::StringArray::fromTokens (text, ",", ""));
    if (! values.has_value() || values->size() != count)
        return std::nullopt;
    return values;
}

// A position in metres as the tool prints it, to the centimetre.
inline juce::String describePosition (double x, double y) { return "(" + juce::String (x, 2) + ", " + juce::String (y, 2) + ") m"; }
} // namespace sorvane::tool
