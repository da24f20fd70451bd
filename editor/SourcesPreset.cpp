/*
 * Saves the parameter state as XML and loads it back, reporting failure by return value: a text
 * from save, false from load. load works on the parsed XML alone until its last step, so the
 * checks before replaceState can give up without having changed the state.
 */
#include "editor/SourcesPreset.h"

#include "core/CheckedXml.h"
#include "core/PluginParameters.h"

#include <iostream>

namespace SourcesPreset
{
juce::String save (MarivoParameters& parameters, const juce::File& file)
{
    try
    {
        const auto xml = parameters.copyState().createXml();

        if (xml == nullptr || ! xml->writeTo (file))
            return "Cannot write the sources preset to " + file.getFullPathName();
    }
    catch (const std::exception& e)
    {
        return "Cannot write the sources preset to " + file.getFullPathName() + ": " + e.what();
    }

    return {};
}

bool load (MarivoParameters& parameters, const juce::File& file)
{
    // The state is replaced whole or not at all; nothing thrown reaches the editor or the host.
    try
    {
        const auto parsed = CheckedXml::parse (file);
        const auto& xml = parsed.root;

        if (xml == nullptr)
        {
            std::cerr << "Sources preset " << file.getFullPathName() << " cannot be loaded: " << parsed.error << std::endl;
            return false;
        }

        // Well-formed XML of another kind is refused here without a message on std::cerr, unlike a
        // file that does not parse.
        if (! xml->getTagName().equalsIgnoreCase (MarivoParameters::stateType.toString()))
            return false;

        // Amends the XML in place, so it has to come before fromXml, which builds the tree the
        // parameters take their values from.
        replaceNonFiniteValues (*xml, parameters.valueTreeState());
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
        return true;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Sources preset " << file.getFullPathName() << " cannot be loaded: " << e.what() << std::endl;
        return false;
    }
}
} // namespace SourcesPreset
