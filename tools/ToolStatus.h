#pragma once

#include <juce_core/juce_core.h>

#include <iostream>

// Exit statuses of the tool and the one-line messages its sub-commands fail with.
namespace SorvaneTool
{
enum Status
{
    ok = 0,
    failed = 1,
    usageError = 2
};

inline int fail (const juce::String& message)
{
    std::cerr << "sorvane: " << message << std::endl;
    return failed;
}

inline int usageFail (const juce::String& message)
{
    std::cerr << "sorvane: " << message << "\n(see 'sorvane --help')" << std::endl;
    return usageError;
}
} // namespace SorvaneTool
