#include "tools/Commands.h"

#include "tools/PluginHost.h"
#include "tools/Scene.h"
#include "tools/ToolStatus.h"

namespace sorvane::tool
{
int runSceneState (const juce::StringArray& args)
{
    Scene scene;
    std::unique_ptr<WFSlayout> layout;
    if (const auto status = readScene (args, "state scene", "FILE", scene, layout); status != ok)
        return status;

    const PlugInChatterToStderr chatter;
    std::unique_ptr<PluginHost> host;
    PluginHost::Facts facts;
    if (const auto status = loadScene (scene, *layout, host, facts); status != ok)
        return status;

    // What the plug-in itself reports once it has taken the scene: the chunk a host would
    // store in its project.
    const auto chunk = host->getChunk();
    if (! chunk.has_value())
        return fail (facts.effectName + " returned no state chunk");
    if (! scene.out.replaceWithData (chunk->getData(), chunk->getSize()))
        return fail ("cannot write " + scene.out.getFullPathName());

    return ok;
}
} // namespace sorvane::tool
