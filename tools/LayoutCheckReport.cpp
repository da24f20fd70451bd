/*
 * Turns a layout's facts and findings into words and numbers, and writes the finished report as
 * plain text or as one JSON object. The wording helpers build on one another: subject extends
 * named, which extends describeIndices, while trimmed gives metres its digits. Callers pass
 * zero-based indices, which become one-based only here.
 */
#include "tools/LayoutCheckReport.h"

#include <iostream>

namespace sorvane::tool::layoutcheck
{
juce::String trimmed (double value, int decimals)
{
    // Passing 0 decimals to juce::String does not round to a whole number, so this case rounds
    // first.
    if (decimals == 0)
        return juce::String (juce::roundToInt (value));

    auto text = juce::String (value, decimals);
    // Zeros may go only after a point, or 100 would shrink to 1. At two decimals, -0.001 becomes
    // "-0.00", then "-0", and is returned as "0".
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text == "-0" ? juce::String ("0") : text;
}

juce::String metres (double value) { return trimmed (value, 2) + " m"; }

juce::var tidy (double value) { return std::round (value * 1.0e6) / 1.0e6; }

juce::String describeIndices (const std::vector<int>& indices)
{
    // A run grows only while the next index is one higher, so the list should ascend: {0, 1, 2, 5}
    // gives "1-3, 6".
    juce::StringArray runs;
    for (size_t i = 0; i < indices.size();)
    {
        auto j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1)
            ++j;
        const auto first = indices[i] + 1, last = indices[j] + 1;
        runs.add (first == last ? juce::String (first) : juce::String (first) + "-" + juce::String (last));
        i = j + 1;
    }

    // The limit counts runs, not indices: of eleven runs, eight stay and "and 3 more runs"
    // follows.
    if (runs.size() > 2 * examplesNamed)
    {
        const auto rest = runs.size() - 2 * examplesNamed;
        runs.removeRange (2 * examplesNamed, rest);
        runs.add ("and " + juce::String (rest) + " more runs");
    }

    return runs.joinIntoString (", ");
}

juce::String named (const char* noun, const std::vector<int>& indices)
{
    return juce::String (noun) + (indices.size() == 1 ? " " : "s ") + describeIndices (indices);
}

juce::String subject (const char* noun, const std::vector<int>& indices, const char* singularVerb, const char* pluralVerb)
{
    return named (noun, indices) + " " + (indices.size() == 1 ? singularVerb : pluralVerb);
}

juce::var indexArray (const std::vector<int>& indices)
{
    juce::Array<juce::var> numbers;
    for (auto i : indices)
        numbers.add (i + 1);
    return numbers;
}

void print (const Report& report, bool json)
{
    if (json)
    {
        // The object is held by pointer, so these properties are added to it although the report
        // is const.
        report.json->setProperty ("errors", report.errors);
        report.json->setProperty ("warnings", report.warnings);
        std::cout << juce::JSON::toString (juce::var (report.json.get()), true) << std::endl;
    }
    else
    {
        for (const auto& line : report.lines)
            std::cout << line << "\n";
        std::cout << "\n";
        for (const auto& error : report.errors)
            std::cout << "error: " << error << "\n";
        for (const auto& warning : report.warnings)
            std::cout << "warning: " << warning << "\n";
        std::cout << report.errors.size() << (report.errors.size() == 1 ? " error, " : " errors, ") << report.warnings.size()
                  << (report.warnings.size() == 1 ? " warning" : " warnings") << std::endl;
    }
}
} // namespace sorvane::tool::layoutcheck
