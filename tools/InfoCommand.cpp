/*
 * Prints what a plug-in reports about itself, as one "key: value" line per fact on standard
 * output. runInfo loads the plug-in named by its single argument, takes the facts from the host in
 * one go and formats them with the helpers above it. Parameters are asked for separately, and only
 * when there are some.
 */
#include "tools/Commands.h"

#include "tools/PluginHost.h"
#include "tools/ToolStatus.h"

#include <iostream>

namespace sorvane::tool
{
namespace
{
// Shows the low three bytes as a dotted version and the whole code in hex: 0x00010203 becomes
// "1.2.3 (0x00010203)". The top byte appears only in the hex part.
juce::String versionText (std::int32_t code)
{
    return juce::String ((code >> 16) & 0xff) + "." + juce::String ((code >> 8) & 0xff) + "." + juce::String (code & 0xff) + " (0x" +
        juce::String::toHexString (code).paddedLeft ('0', 8) + ")";
}

// An unlisted category keeps its number in the text, so nothing is lost.
juce::String categoryText (int category)
{
    switch (category)
    {
        case 1:
            return "effect";
        case 2:
            return "synth";
        default:
            return "other (" + juce::String (category) + ")";
    }
}

// The longest key, "no sound in stop:", has 17 characters, so a width of 18 still leaves a space
// before the value.
void printLine (const char* key, const juce::String& value) { std::cout << juce::String (key).paddedRight (' ', 18) << value << "\n"; }
} // namespace

int runInfo (const juce::StringArray& args)
{
    if (args.size() != 1)
        return usageFail ("info takes exactly one plug-in path");

    int status = ok;
    auto host = loadOrReport (args[0], status);

    // loadOrReport has set `status` by now, and it becomes the exit status of the command.
    if (host == nullptr)
        return status;

    const auto f = host->facts();
    const auto yesNo = [] (bool b) { return juce::String (b ? "yes" : "no"); };

    printLine ("file:", juce::File::getCurrentWorkingDirectory().getChildFile (args[0]).getFullPathName());
    printLine ("name:", f.effectName);
    printLine ("product:", f.productName);
    printLine ("vendor:", f.vendor);
    printLine ("vendor version:", versionText (f.vendorVersion));
    printLine ("effect version:", versionText (f.effectVersion));
    printLine ("unique id:", "0x" + juce::String::toHexString (f.uniqueId).toUpperCase().paddedLeft ('0', 8));
    printLine ("category:", categoryText (f.category));
    printLine ("inputs:", juce::String (f.inputs));
    printLine ("outputs:", juce::String (f.outputs));
    printLine ("parameters:", juce::String (f.parameters));

    // With no parameters, the last index would be -1. With a single one, both lines name the same
    // parameter.
    if (f.parameters > 0)
    {
        const auto first = host->parameter (0);
        const auto last = host->parameter (f.parameters - 1);
        printLine ("first parameter:", "id " + first.id + " \"" + first.name + "\"");
        printLine ("last parameter:", "id " + last.id + " \"" + last.name + "\"");
    }

    printLine ("programs:", juce::String (f.programs));
    printLine ("program chunks:", yesNo (f.programChunks));
    printLine ("editor:", yesNo (f.hasEditor));
    printLine ("synth:", yesNo (f.isSynth));
    printLine ("no sound in stop:", yesNo (f.noSoundInStop));
    printLine ("32-bit process:", yesNo (f.canReplacing));
    printLine ("64-bit process:", yesNo (f.canDoubleReplacing));
    printLine ("initial delay:", juce::String (f.initialDelay));
    printLine ("first input pin:", f.firstInputLabel);
    printLine ("last output pin:", f.lastOutputLabel);
    // printLine ends its lines with a plain newline, which does not flush.
    std::cout.flush();
    return ok;
}
} // namespace sorvane::tool
