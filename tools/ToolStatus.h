#pragma once

#include "tools/PluginHost.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <unistd.h>

// Exit statuses of the tool and the one-line messages its sub-commands fail with.
namespace sorvane::tool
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

// The plug-in binary at `pathText` (from the working directory), loaded as a host loads it;
// null when it cannot be, with the reason written and `status` set.
inline std::unique_ptr<PluginHost> loadOrReport (const juce::String& pathText, int& status)
{
    juce::String error;
    auto host = PluginHost::load (juce::File::getCurrentWorkingDirectory().getChildFile (pathText), error);

    if (host == nullptr)
        status = fail (error);

    return host;
}

// The plug-in reports on its standard output ("Loading configuration", "Sample Rate: ...").
// It shares this process, so while it is loaded the tool points that stream at standard error:
// standard output then carries the tool's summary alone and can be piped. Nests.
class PlugInChatterToStderr
{
public:
    PlugInChatterToStderr()
    {
        std::cout.flush();
        std::fflush (stdout);
        saved = ::dup (STDOUT_FILENO);
        if (saved >= 0)
            ::dup2 (STDERR_FILENO, STDOUT_FILENO);
    }

    ~PlugInChatterToStderr()
    {
        std::cout.flush();
        std::fflush (stdout);
        if (saved >= 0)
        {
            ::dup2 (saved, STDOUT_FILENO);
            ::close (saved);
        }
    }

private:
    int saved = -1;
};
} // namespace sorvane::tool
