/*
 * Parses the arguments, with the current directory passed along, then returns the node's result,
 * or a usage failure carrying the parser's error.
 */
#include "tools/Commands.h"

#include "node/NodeOptions.h"
#include "node/NodeProgram.h"
#include "tools/ToolStatus.h"

namespace sorvane::tool
{
int runNode (const juce::StringArray& args)
{
    juce::String error;
    const auto options = node::parseOptions (args, juce::File::getCurrentWorkingDirectory(), error);
    if (! options.has_value())
        return usageFail (error);
    return node::runNode (*options);
}
} // namespace sorvane::tool
