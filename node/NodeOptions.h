#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace sorvane::node
{
// What `sorvane node` was asked to do, as its command line says it.
struct NodeOptions
{
    juce::File state;                            // the state file, read at the start and saved back
    std::optional<juce::File> layout;            // overrides the state's layout
    int sources = 32;                            // input ports, one source each (1 to 64)
    std::optional<int> rendererId;               // overrides the state's renderer ID
    std::map<juce::String, juce::String> remote; // remote-control settings overriding the state's
    juce::String clientName = "sorvane";         // the JACK client's name
    juce::String connectInputs, connectOutputs;  // extended regular expressions; empty: connect nothing
    int threads = 1;                             // threads one period is rendered on (1 to 16)
    double saveEverySeconds = 10.0;              // how often changes are saved
    bool readOnly = false;                       // never write the state file
};

inline constexpr int mostSources = 64;
inline constexpr int mostThreads = 16;

// Reads the words after `node` on the command line (relative paths from `cwd`). Returns the
// options, or leaves `error` saying which word is wrong and why (a usage error: nothing is
// started and nothing written).
std::optional<NodeOptions> parseOptions (const juce::StringArray& args, const juce::File& cwd, juce::String& error);
} // namespace sorvane::node
