#include "editor/RendererIdMenu.h"

#include "engine/DrivingFunction.h"
#include "engine/Renderers.h"

namespace RendererIdMenu
{
namespace
{
// Item IDs are the renderer IDs plus this (an item ID of 0 would mean "dismissed").
constexpr int itemOffset = 1000;
} // namespace

juce::PopupMenu create (const juce::Array<int>& choices, int current, int outputs)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("renderer ID");
    for (const auto id : choices)
    {
        const auto shown = sorvane::renderers::shownSpeakers (id, outputs, maxOutputs);
        menu.addItem (
            id + itemOffset,
            juce::String (id) +
                (shown.none ? ": no loudspeaker" : ": loudspeakers " + juce::String (shown.first) + " - " + juce::String (shown.last)),
            true, id == current);
    }
    return menu;
}

int chosenId (int result) { return result >= itemOffset ? result - itemOffset : -1; }
} // namespace RendererIdMenu
