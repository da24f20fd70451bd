// `sorvane check`: its command line. The audit is tools/LayoutAudit.h, the report it makes
// tools/LayoutCheckReport.h.

#include "tools/Commands.h"
#include "tools/LayoutAudit.h"
#include "tools/ToolStatus.h"

namespace sorvane::tool
{
int runCheck (const juce::StringArray& args)
{
    bool json = false;
    juce::StringArray paths;

    for (const auto& arg : args)
    {
        if (arg == "--json")
            json = true;
        else if (arg.startsWith ("--"))
            return usageFail ("check: unknown option '" + arg + "'");
        else
            paths.add (arg);
    }

    // Options and the path may come in any order, so the number of paths is known only after the
    // loop; none and several are both usage errors.
    if (paths.size() != 1)
        return usageFail ("check takes exactly one layout file (and --json)");

    // The file is resolved against the working directory, while the path is also passed on as it
    // was typed.
    const auto report = layoutcheck::auditLayout (juce::File::getCurrentWorkingDirectory().getChildFile (paths[0]), paths[0]);

    layoutcheck::print (report, json);
    // Warnings alone still return ok.
    return report.errors.isEmpty() ? ok : failed;
}
} // namespace sorvane::tool
