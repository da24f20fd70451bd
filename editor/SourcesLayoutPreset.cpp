/*
 * Writes a parameter state to an XML file and reads one back, replacing the live state only once
 * the file has proved to hold the same type of tree.
 */
#include "editor/SourcesLayoutPreset.h"

namespace SourcesLayoutPreset
{
juce::String save (juce::AudioProcessorValueTreeState& state, const juce::File& file)
{
    const auto xml = state.copyState().createXml();

    if (xml == nullptr || ! xml->writeTo (file))
        return "Cannot write the sources layout to " + file.getFullPathName();

    return {};
}

bool load (juce::AudioProcessorValueTreeState& state, const juce::File& file)
{
    const auto xml = juce::XmlDocument::parse (file);

    // xml is null for an unreadable file as well as for malformed XML. The root tag is compared
    // without regard to case.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (state.state.getType().toString()))
        return false;

    state.replaceState (juce::ValueTree::fromXml (*xml));
    return true;
}
} // namespace SourcesLayoutPreset
