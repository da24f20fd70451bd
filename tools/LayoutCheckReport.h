#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The report `sorvane check` makes of a layout (tools/LayoutAudit.h), and the words and
// numbers it is written in.
namespace sorvane::tool::layoutcheck
{
// How many loudspeakers, pairs or positions a finding names before it counts the rest.
inline constexpr int examplesNamed = 4;

// The report: facts in the order they are printed, each also under a name in the JSON object,
// and the findings kept apart as errors (the file is refused, or nothing would play) and
// warnings (it plays, but the user should know).
struct Report
{
    juce::DynamicObject::Ptr json = new juce::DynamicObject();
    juce::StringArray lines;
    juce::StringArray errors, warnings;

    void line (const juce::String& label, const juce::String& text) { lines.add ((label + ":").paddedRight (' ', 18) + text); }
    void set (const juce::Identifier& key, const juce::var& value) { json->setProperty (key, value); }
};

// `value` with at most `decimals` decimals and no trailing zeros.
juce::String trimmed (double value, int decimals);

juce::String metres (double value);

// A value read from single precision, as JSON carries it: rounded to the micrometre, so that
// 0.18f reads 0.18.
juce::var tidy (double value);

// One-based numbers of zero-based indices, runs joined: "1-16, 20, 22-30".
juce::String describeIndices (const std::vector<int>& indices);

// "loudspeaker 2" or "loudspeakers 1-16".
juce::String named (const char* noun, const std::vector<int>& indices);

// "loudspeaker 2 has" or "loudspeakers 1-16 have".
juce::String subject (const char* noun, const std::vector<int>& indices, const char* singularVerb, const char* pluralVerb);

// One-based numbers of zero-based indices, as a JSON array.
juce::var indexArray (const std::vector<int>& indices);

// Writes the report to the standard output: its lines, errors, warnings and their count, or
// with `json` one JSON object holding its facts, errors and warnings.
void print (const Report& report, bool json);
} // namespace sorvane::tool::layoutcheck
