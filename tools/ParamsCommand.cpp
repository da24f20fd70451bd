/*
 * Loads the one plug-in named on the command line and prints its parameters in index order, one
 * tab-separated line each.
 */
#include "tools/Commands.h"

#include "tools/PluginHost.h"
#include "tools/ToolStatus.h"

#include <iostream>

namespace sorvane::tool
{
int runParams (const juce::StringArray& args)
{
    if (args.size() != 1)
        return usageFail ("params takes exactly one plug-in path");

    // Without a host, the command returns whatever loadOrReport left in status.
    int status = ok;
    auto host = loadOrReport (args[0], status);

    if (host == nullptr)
        return status;

    const auto count = host->facts().parameters;

    for (int i = 0; i < count; ++i)
    {
        const auto p = host->parameter (i);
        std::cout << p.index << "\t" << p.name << "\t" << p.label << "\t" << p.display << "\t" << p.value << "\n";
    }

    std::cout.flush();
    return ok;
}
} // namespace sorvane::tool
