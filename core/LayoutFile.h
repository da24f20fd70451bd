#pragma once

#include "engine/wfslayout.h"

#include <juce_core/juce_core.h>

#include <memory>

// Reading of loudspeaker layout files: XML with root "WFSLayout" (tag names compared without
// regard to case, attribute names exactly) holding "chanlist"/"channel", "segmlist"/"segment"
// and "room"/"wall" lists. The format is described for users in docs/layout-format.md.
namespace LayoutFile
{
// Reads a decimal number the way C reads one: leading white space, optional sign, digits,
// fraction and exponent, stopping at the first character that cannot continue it; 0 when
// nothing can be read. Never yields infinity or NaN: `ok` is cleared for a value beyond float.
double readReal (const juce::String& text, bool& ok);
int readInteger (const juce::String& text, bool& ok);

// Fills `layout` from a parsed root element, visiting its children in document order. Returns
// an empty text on success, otherwise why the file cannot be represented (a negative count,
// more entries than declared, a "channelRef" naming no loudspeaker, a number out of range);
// `layout` is then left in an unspecified state and must be discarded.
juce::String readLayout (const juce::XmlElement& root, WFSlayout& layout);

// Parses `file` into a new model. A file that is not well-formed XML, or whose content cannot
// be represented, gives an empty model with `parseError` set and `filePath` empty; a root other
// than "WFSLayout" gives an empty model with `filePath` set. `onParsed` runs once the XML has
// been read, before the content is.
std::unique_ptr<WFSlayout> read (const juce::File& file, const std::function<void()>& onParsed = {});
} // namespace LayoutFile
