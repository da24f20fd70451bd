#pragma once

#include "engine/WFSlayout.h"

#include <juce_core/juce_core.h>

#include <memory>

// Reading of loudspeaker layout files: XML with root "WFSLayout" (tag names compared without
// regard to case, attribute names exactly) holding "chanlist"/"channel", "segmlist"/"segment"
// and "room"/"wall" lists. The format is described for users in docs/layout-format.md.
namespace LayoutFile
{
// What a layout may ask of the renderer. Every loudspeaker, vertex and wall is a table entry,
// and every delay line holds the longest path (maxDistance + addDistance) plus a block, so
// these bound the memory and time a load takes: 500 m is 2^17 samples at 48 kHz and 2^20 up to
// 384 kHz, and no array built is a tenth of it.
inline constexpr int maxEntries = 4096;                        // loudspeakers, array vertices, room corners
inline constexpr double maxLongestPath = maxLongestPathMetres; // metres, maxDistance + addDistance
inline constexpr double maxCoordinate = 1000.0;                // metres from the centre, any position

// Reads a decimal number the way C reads one: leading white space, optional sign, digits,
// fraction and exponent, stopping at the first character that cannot continue it; 0 when
// nothing can be read. Never yields infinity or NaN: `ok` is cleared for a value beyond float.
double readReal (const juce::String& text, bool& ok);
int readInteger (const juce::String& text, bool& ok);

// Fills `layout` from a parsed root element, visiting its children in document order. Returns
// an empty text on success, otherwise why the file cannot be represented (a negative count or
// one beyond maxEntries, more entries than declared, a "channelRef" naming no loudspeaker, a
// number out of range, a position beyond maxCoordinate, a longest path beyond maxLongestPath);
// `layout` is then left in an unspecified state and must be discarded.
juce::String readLayout (const juce::XmlElement& root, WFSlayout& layout);

// Parses `file` into a new model. A file that is not well-formed XML, or whose content cannot
// be represented, gives an empty model with `parseError` set and `filePath` empty; so does a
// "WFSLayout" whose "maxDistance" is missing, not finite or not positive, with a reason naming
// the file and the attribute. A root other than "WFSLayout" gives an empty model with
// `filePath` set. `onParsed` runs once the XML has
// been read, before the content is.
std::unique_ptr<WFSlayout> read (const juce::File& file, const std::function<void()>& onParsed = {});
} // namespace LayoutFile
