#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The menu a click on the header's "ID: n" opens: one item per renderer ID the window offers,
// with the loudspeakers each drives, the current one ticked. Shown without waiting
// (juce::PopupMenu::showMenuAsync).
namespace RendererIdMenu
{
// `choices` are the IDs offered, `current` the one stored, `outputs` the instance's outputs.
juce::PopupMenu create (const juce::Array<int>& choices, int current, int outputs);

// The ID an item of that menu stands for, from the result the menu calls back with; -1 when
// the menu was dismissed.
int chosenId (int result);
} // namespace RendererIdMenu
