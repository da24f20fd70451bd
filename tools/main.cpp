// sorvane: the command-line front door of the renderer. It loads a built plug-in binary
// exactly as a DAW does and reports or drives what the host sees.

#include "tools/FieldCommand.h"
#include "tools/PluginHost.h"
#include "tools/RenderCommand.h"
#include "tools/ToolStatus.h"

#include <cstdio>
#include <iostream>

namespace
{
const char* const usage =
    "usage: sorvane <command> [arguments]\n"
    "\n"
    "Loads a built plug-in binary through the VST2 ABI, as a host does.\n"
    "\n"
    "commands:\n"
    "  info PLUGIN                        what a host sees: name, vendor, version, unique ID,\n"
    "                                     inputs, outputs, parameters, programs\n"
    "  params PLUGIN                      every parameter: index, name, label, value text\n"
    "  state get PLUGIN FILE              write the plug-in's state chunk to FILE\n"
    "  state set PLUGIN FILE [--readback OUT]\n"
    "                                     hand FILE to the plug-in as its state chunk; with\n"
    "                                     --readback, write the chunk it then reports to OUT\n"
    "  state scene PLUGIN --layout FILE --source N:X,Y[,GAIN] [--move ...] --out FILE\n"
    "                                     hand the plug-in a scene (render's options) and\n"
    "                                     write the state chunk it then reports\n"
    "  render PLUGIN --layout FILE --source N:X,Y[,GAIN] [options] --out OUT.wav\n"
    "                                     play a scene through the plug-in offline and write\n"
    "                                     its outputs, one channel per loudspeaker, to a\n"
    "                                     32-bit float WAV file; print where the sources are\n"
    "                                     and the peak and RMS level of each side of the array\n"
    "  screenshot PLUGIN --layout FILE --source N:X,Y[,GAIN] [options] --out OUT.png\n"
    "                                     set up the same scene, open the plug-in's window on\n"
    "                                     the X server in DISPLAY as a host does, let the\n"
    "                                     sources move for --seconds (default 3) and write\n"
    "                                     what the server shows of the window to a PNG file\n"
    "  field --layout FILE (--signals OUT.wav | --plugin PLUGIN --source X,Y)\n"
    "        (--freq HZ | --time MS) [--area L,R,B,T] [--width PX] [--pulse MS] --out OUT.png\n"
    "                                     simulate the free field of the loudspeaker signals in\n"
    "                                     the horizontal plane (each loudspeaker a point source):\n"
    "                                     the real part at one frequency (from the steady part\n"
    "                                     of a tone, or the transfer function of an impulse\n"
    "                                     response), or the pressure MS after the first sample\n"
    "                                     (signals shaped by a Gaussian pulse, default 0.25 ms);\n"
    "                                     with --plugin, an impulse from a source at X,Y is\n"
    "                                     rendered through the plug-in first\n"
    "  accuracy PLUGIN --layout FILE --source X,Y [--step M] [--plot OUT.png]\n"
    "                                     the mean level error against an ideal point source\n"
    "                                     over the listening area (the array inset by 0.5 m),\n"
    "                                     per third octave from 100 Hz to the aliasing\n"
    "                                     frequency, beside textbook 2.5D WFS on the same array\n"
    "  help, --help, -h                   this text\n"
    "\n"
    "render options:\n"
    "  --layout FILE                      the loudspeaker layout the plug-in loads\n"
    "  --source N:X,Y[,GAIN]              source N (1 is the plug-in's first input) at X,Y\n"
    "                                     metres from the centre (x right, y up), within the\n"
    "                                     layout's maxDistance wide square; GAIN in dB from\n"
    "                                     -72 to 0 (default -3); repeat for more sources.\n"
    "                                     Sources not named are muted\n"
    "  --move N:VX,VY,W,R                 source N drifts at VX,VY m/s (each 0 or 1 to 36 in\n"
    "                                     size; it wraps round the square) and circles its\n"
    "                                     drifting position at W rad/s (0 or 1 to 6.283 in\n"
    "                                     size, anticlockwise when positive) with radius R m\n"
    "  --signal N:noise|sine:HZ|impulse   what source N plays: white noise (the default) or\n"
    "                                     a sine, both peaking at -6 dBFS, or one sample of\n"
    "                                     1.0 at the first written sample\n"
    "  --input N:FILE.wav                 source N plays a mono WAV file, which must be at\n"
    "                                     the render's rate (it is not resampled)\n"
    "  --seconds S                        length written (default: the longest --input file,\n"
    "                                     or 4 s without one)\n"
    "  --rate HZ                          sample rate (default 48000)\n"
    "  --block N                          samples per block (default 512)\n"
    "  --out OUT.wav                      the file written\n"
    "for example:\n"
    "  sorvane render PLUGIN --layout layouts/default-192.xml --source 1:-3,6,-6\n"
    "      --source 2:0,0 --signal 2:sine:440 --move 2:0,0,1,2 --seconds 4 --out scene.wav\n"
    "\n"
    "The plug-in first loads the layout and plays about two seconds of pre-roll (silent\n"
    "while it starts, then the fade-in of its sources); the tool renders it in real time\n"
    "and discards it, so every signal starts at the first written sample. Sources begin to\n"
    "move at the layout load. With --move the whole render runs in real time, because the\n"
    "plug-in advances its sources on its own clock; otherwise the written part runs as fast\n"
    "as it can. Progress is shown on standard error when it is a terminal; the plug-in's\n"
    "own messages go to standard error too.\n"
    "\n"
    "Exit status: 0 on success, 1 when the plug-in cannot be loaded or an operation fails,\n"
    "2 on a usage error.\n";

using namespace SorvaneTool;

juce::String versionText (std::int32_t code)
{
    return juce::String ((code >> 16) & 0xff) + "." + juce::String ((code >> 8) & 0xff) + "." + juce::String (code & 0xff)
         + " (0x" + juce::String::toHexString (code).paddedLeft ('0', 8) + ")";
}

juce::String categoryText (int category)
{
    switch (category)
    {
        case 1:  return "effect";
        case 2:  return "synth";
        default: return "other (" + juce::String (category) + ")";
    }
}

void printLine (const char* key, const juce::String& value)
{
    std::cout << juce::String (key).paddedRight (' ', 18) << value << "\n";
}

std::unique_ptr<PluginHost> loadOrReport (const juce::String& pathText, int& status)
{
    juce::String error;
    auto host = PluginHost::load (juce::File::getCurrentWorkingDirectory().getChildFile (pathText), error);

    if (host == nullptr)
        status = fail (error);

    return host;
}

int runInfo (const juce::StringArray& args)
{
    if (args.size() != 1)
        return usageFail ("info takes exactly one plug-in path");

    int status = ok;
    auto host = loadOrReport (args[0], status);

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
    std::cout.flush();
    return ok;
}

int runParams (const juce::StringArray& args)
{
    if (args.size() != 1)
        return usageFail ("params takes exactly one plug-in path");

    int status = ok;
    auto host = loadOrReport (args[0], status);

    if (host == nullptr)
        return status;

    const auto count = host->facts().parameters;

    for (int i = 0; i < count; ++i)
    {
        const auto p = host->parameter (i);
        std::cout << p.index << "\t" << p.name << "\t" << p.label << "\t" << p.display << "\t" << p.value << "\n";
    }

    std::cout.flush();
    return ok;
}

int writeChunk (PluginHost& host, const juce::File& file)
{
    const auto chunk = host.getChunk();

    if (! chunk.has_value())
        return fail ("the plug-in returned no state chunk");

    if (! file.replaceWithData (chunk->getData(), chunk->getSize()))
        return fail ("cannot write " + file.getFullPathName());

    return ok;
}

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
    const bool withReadback = isSet && args.size() == 5 && args[3] == "--readback";

    if (! isSet || (args.size() != 3 && ! withReadback))
        return usageFail ("expected 'state get PLUGIN FILE', 'state set PLUGIN FILE [--readback OUT]' or 'state scene PLUGIN --layout FILE --source N:X,Y ... --out FILE'");

    const auto input = cwd.getChildFile (args[2]);
    juce::MemoryBlock chunk;

    if (! input.existsAsFile() || ! input.loadFileAsData (chunk))
        return fail ("cannot read " + input.getFullPathName());

    int status = ok;
    auto host = loadOrReport (args[1], status);

    if (host == nullptr)
        return status;

    host->setChunk (chunk);
    return withReadback ? writeChunk (*host, cwd.getChildFile (args[4])) : ok;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
    {
        std::cerr << usage;
        return usageError;
    }

    const auto command = args[0];
    args.remove (0);

    if (command == "help" || command == "--help" || command == "-h")
    {
        std::cout << usage;
        return ok;
    }

    // Hosting needs the framework's message loop on this thread.
    juce::ScopedJuceInitialiser_GUI framework;

    // The framework's hosting narrates every load; users of this tool want only the answer.
    struct QuietLogger : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    } quiet;
    juce::Logger::setCurrentLogger (&quiet);
    const juce::ScopeGuard restoreLogger { [] { juce::Logger::setCurrentLogger (nullptr); } };

    if (command == "info")
        return runInfo (args);
    if (command == "params")
        return runParams (args);
    if (command == "state")
        return runState (args);
    if (command == "render")
        return runRender (args);
    if (command == "screenshot")
        return runScreenshot (args);
    if (command == "field")
        return runField (args);
    if (command == "accuracy")
        return runAccuracy (args);

    return usageFail ("unknown command '" + command + "'");
}
