/*
 * Reads a plug-in's state chunk into a file or restores one from a file, and hands the scene form
 * on to runSceneState. The arguments are matched by count and first word, and the plug-in is
 * loaded once they fit. Both get and the readback of set end in writeChunk, whose status becomes
 * the command's.
 */
#include "tools/Commands.h"

#include "tools/PluginHost.h"
#include "tools/ToolStatus.h"

namespace sorvane::tool
{
namespace
{
int writeChunk (PluginHost& host, const juce::File& file)
{
    const auto chunk = host.getChunk();

    if (! chunk.has_value())
        return fail ("the plug-in returned no state chunk");

    if (! file.replaceWithData (chunk->getData(), chunk->getSize()))
        return fail ("cannot write " + file.getFullPathName());

    return ok;
}
} // namespace

int runState (const juce::StringArray& args)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (args.size() >= 1 && args[0] == "scene")
        return runSceneState (juce::StringArray (args.begin() + 1, args.size() - 1));

    if (args.size() == 3 && args[0] == "get")
    {
        int status = ok;
        auto host = loadOrReport (args[1], status);
        return host == nullptr ? status : writeChunk (*host, cwd.getChildFile (args[2]));
    }

    const bool isSet = args.size() >= 3 && args[0] == "set";
    // Four arguments fit neither form of set, so an option without its file ends in the usage
    // message.
    const bool withReadback = isSet && args.size() == 5 && args[3] == "--readback";

    if (! isSet || (args.size() != 3 && ! withReadback))
        return usageFail ("expected 'state get PLUGIN FILE', 'state set PLUGIN FILE [--readback OUT]' or 'state scene PLUGIN --layout FILE "
                          "--source N:X,Y ... --out FILE'");

    const auto input = cwd.getChildFile (args[2]);
    juce::MemoryBlock chunk;

    // Read before the plug-in is loaded, so an unreadable file fails without loading it.
    if (! input.existsAsFile() || ! input.loadFileAsData (chunk))
        return fail ("cannot read " + input.getFullPathName());

    int status = ok;
    auto host = loadOrReport (args[1], status);

    if (host == nullptr)
        return status;

    host->setChunk (chunk);
    // The readback asks the same instance for its chunk after the restore, so it shows what the
    // plug-in reports rather than a copy of the input.
    return withReadback ? writeChunk (*host, cwd.getChildFile (args[4])) : ok;
}
} // namespace sorvane::tool
