// sorvane: the command-line front door of the renderer. It loads a built plug-in binary
// exactly as a DAW does and reports or drives what the host sees.

#include "tools/Commands.h"
#include "tools/ToolStatus.h"

#include <cstdio>
#include <iostream>

namespace
{
// One string literal, joined by the compiler from the adjacent pieces, so each line carries its
// own \n and a forgotten one would run two lines together. The defaults, ranges and exit statuses
// quoted in it are plain text and are not built from any constant: whoever changes an option in a
// command has to change it here too. The renderer ID example follows blocks of 192: ID n drives
// loudspeakers (n - 1) * 192 + 1 to n * 192, so ID 2 gives 193 to 384 and ID 3 would give 385 to
// 576.
const char* const usage = "usage: sorvane <command> [arguments]\n"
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
                          "  state scene PLUGIN --layout FILE --source N:X,Y[,GAIN] [--move ...] [--renderer-id N] --out FILE\n"
                          "                                     hand the plug-in a scene (render's options) and\n"
                          "                                     write the state chunk it then reports\n"
                          "  render PLUGIN --layout FILE --source N:X,Y[,GAIN] [options] --out OUT.wav\n"
                          "                                     play a scene through the plug-in, offline or paced\n"
                          "                                     as live, and write its outputs, one channel per\n"
                          "                                     loudspeaker, to a 32-bit float WAV file; print\n"
                          "                                     where the sources are and the peak and RMS level of\n"
                          "                                     each side of the array\n"
                          "  screenshot PLUGIN --layout FILE --source N:X,Y[,GAIN] [options] --out OUT.png\n"
                          "                                     set up the same scene, open the plug-in's window on\n"
                          "                                     the X server in DISPLAY as a host does, let the\n"
                          "                                     sources move for --seconds (default 3) and write\n"
                          "                                     what the server shows of the window to a PNG file\n"
                          "  field --layout FILE (--signals OUT.wav [--signals ...] | --plugin PLUGIN --source X,Y)\n"
                          "        (--freq HZ | --time MS) [--area L,R,B,T] [--width PX] [--pulse MS] --out OUT.png\n"
                          "                                     simulate the free field of the loudspeaker signals in\n"
                          "                                     the horizontal plane (each loudspeaker a point source):\n"
                          "                                     the real part at one frequency (from the steady part\n"
                          "                                     of a tone, or the transfer function of an impulse\n"
                          "                                     response), or the pressure MS after the first sample\n"
                          "                                     (signals shaped by a Gaussian pulse, default 0.25 ms);\n"
                          "                                     with --plugin, an impulse from a source at X,Y is\n"
                          "                                     rendered through the plug-in first; several\n"
                          "                                     --signals (a cluster's nodes) are read as one, their\n"
                          "                                     channels in the order given\n"
                          "  field --layout FILE (--signals OUT.wav | --plugin PLUGIN --source X,Y) --at X,Y --out P.wav\n"
                          "                                     the pressure at one point over time, as a mono WAV\n"
                          "  accuracy PLUGIN --layout FILE --source X,Y [--step M] [--plot OUT.png]\n"
                          "                                     the mean level error against an ideal point source\n"
                          "                                     over the listening area (the array inset by 0.5 m),\n"
                          "                                     per third octave from 100 Hz to the aliasing\n"
                          "                                     frequency, beside textbook 2.5D WFS on the same array\n"
                          "  check LAYOUT [--json]              read a layout file as the plug-in does and report\n"
                          "                                     what to know before a concert: the counts declared\n"
                          "                                     against the entries found, the array's orientation,\n"
                          "                                     loudspeakers at one place, the largest spacing and\n"
                          "                                     its aliasing frequency, whether the array encloses\n"
                          "                                     the centre, the delay lines at 48 and 96 kHz and\n"
                          "                                     their memory, loudspeakers no output drives, and\n"
                          "                                     where sources ask for delays the lines cannot\n"
                          "                                     serve; errors (refused, or nothing plays) apart\n"
                          "                                     from warnings; --json prints one JSON object\n"
                          "  stress PLUGIN --layout FILE [--layout FILE ...] [--steps N] [--seed N]\n"
                          "                                     host the plug-in as a busy host does: blocks of 1 to\n"
                          "                                     4096 samples on one thread while another re-prepares\n"
                          "                                     it at 44.1, 48 and 96 kHz between blocks and restores\n"
                          "                                     chunks (naming each layout, cut, damaged) at any time,\n"
                          "                                     N steps (default 200); fails unless every output is\n"
                          "                                     finite and it plays again once restored\n"
                          "  node --state FILE [--layout FILE] [--sources N] [--renderer-id N] [--remote NAME=VALUE ...]\n"
                          "       [--name CLIENT] [--connect-inputs REGEX] [--connect-outputs REGEX] [--threads N]\n"
                          "       [--save-every SECONDS] [--read-only]\n"
                          "                                     render live as a JACK client, without a DAW or the\n"
                          "                                     plug-in binary (docs/render-node.md): joins the server\n"
                          "                                     JACK_DEFAULT_SERVER names (never starts one) as\n"
                          "                                     CLIENT (default sorvane) with inputs source_1 to\n"
                          "                                     source_N (N 1 to 64, default 32) and an output\n"
                          "                                     speaker_K for each loudspeaker K of the layout the\n"
                          "                                     renderer drives. FILE is a state as the plug-in\n"
                          "                                     stores it (XML, or a chunk from 'state get'); the\n"
                          "                                     layout, renderer ID and remote settings given\n"
                          "                                     override it. Input n is connected to the n-th\n"
                          "                                     output port of another client matching\n"
                          "                                     --connect-inputs, output m (1 to 192) to the m-th\n"
                          "                                     input port matching --connect-outputs. Changes\n"
                          "                                     made by remote control are saved to FILE in its own\n"
                          "                                     form every --save-every seconds (default 10) and on\n"
                          "                                     SIGTERM or SIGINT, unless --read-only. --threads N\n"
                          "                                     (1 to 16) shares a period out over N threads. On a\n"
                          "                                     terminal a status line shows the loads, xruns and\n"
                          "                                     remote counts. Exits 0 when stopped by a signal, 1\n"
                          "                                     when it cannot start or the server goes away\n"
                          "  help, --help, -h                   this text\n"
                          "\n"
                          "render options (screenshot and state scene take all but --paced and --load):\n"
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
                          "  --block N                          samples per block the host asks for, 16 to 8192\n"
                          "                                     (default 512)\n"
                          "  --renderer-id N                    the plug-in's renderer ID: which block of 192 of the\n"
                          "                                     layout's loudspeakers it drives, on its outputs 1-192\n"
                          "                                     (ID 2: loudspeakers 193-384; 0 drives none; default 1)\n"
                          "  --remote NAME=VALUE                a remote-control setting: RemotePort (where it\n"
                          "                                     listens for ADM-OSC), RemoteFirstObject,\n"
                          "                                     RemoteReplyPort, RemoteAllow, RemoteGroup,\n"
                          "                                     RemoteGroupInterface, RemoteSendTo (host:port the\n"
                          "                                     sources are sent to), RemoteFollow (1: a follower,\n"
                          "                                     which renders the sources a master sends to\n"
                          "                                     RemotePort, by their time tags, with no motion of\n"
                          "                                     its own), RemoteFollowLatency (a follower's\n"
                          "                                     hold-back in ms, 10 to 2000, the same on every\n"
                          "                                     node); repeat for more\n"
                          "  --paced                            play as a DAW plays live: the tool does not report\n"
                          "                                     offline processing and asks for one block per\n"
                          "                                     block duration on a steady clock, pre-roll included,\n"
                          "                                     from an audio thread while its message thread runs;\n"
                          "                                     a block done after the next was due is counted late\n"
                          "                                     (see the summary) and the blocks after it keep the\n"
                          "                                     pace from then on, none rushed to catch up\n"
                          "  --load N                           with --paced, a busy machine: N threads (0, the\n"
                          "                                     default, to 8) keep the processors busy beside the\n"
                          "                                     render and, unless N is 0, the message thread stalls\n"
                          "                                     for 30 to 80 ms every 200 ms\n"
                          "  --out OUT.wav                      the file written\n"
                          "for example:\n"
                          "  sorvane render PLUGIN --layout layouts/default-192.xml --source 1:-3,6,-6\n"
                          "      --source 2:0,0 --signal 2:sine:440 --move 2:0,0,1,2 --seconds 4 --out scene.wav\n"
                          "\n"
                          "The plug-in first loads the layout and plays about two seconds of pre-roll (silent\n"
                          "while it starts, then the fade-in of its sources); the tool renders and discards it, so\n"
                          "every signal starts at the first written sample. Sources begin to move at the first\n"
                          "block. By default the tool renders offline, as a DAW bounces, and says so: the render\n"
                          "runs as fast as the machine allows. With --paced it plays live instead and takes at\n"
                          "least the scene's time and the pre-roll's. Either way the plug-in moves its sources\n"
                          "with the audio (one motion step every 2048 samples), so a scene at a given block size\n"
                          "gives the same samples every time, offline or paced. Progress is shown on standard\n"
                          "error when it is a terminal; the plug-in's own messages go to standard error too.\n"
                          "\n"
                          "Exit status: 0 on success, 1 when the plug-in cannot be loaded or an operation fails,\n"
                          "2 on a usage error; for check, 0 when the layout has no errors (warnings allowed), 1\n"
                          "when it has.\n";
} // namespace

using namespace sorvane::tool;

// Splits the command line into a command word and its arguments, answers the cases that need no
// hosting, then starts the framework and hands over to one run function, whose result becomes the
// exit status. For `sorvane info PLUGIN` the list starts as info, PLUGIN; the command becomes info
// and runInfo receives just PLUGIN. The order of the locals from the framework onwards matters,
// since they are destroyed in reverse when a command returns.
int main (int argc, char* argv[])
{
    // Holds the user's words without the program name; it is shortened once below and then passed
    // on to the chosen command.
    juce::StringArray args;
    // Starts at 1 because argv[0] is the program's own name. The bytes are decoded as UTF-8
    // explicitly, so that file names with accents or other non-ASCII letters arrive intact;
    // constructing a juce::String straight from a char pointer expects plain ASCII.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Tested before the first element is taken, so that a bare `sorvane` gets the whole help text
    // and not a complaint about an unknown command with no name.
    if (args.isEmpty())
    {
        // Goes to standard error because no command was given: a script that captures standard
        // output gets nothing it could mistake for a result. The text ends in its own newline, so
        // none is added.
        std::cerr << usage;
        // Leaves before the framework is started, so a mistyped call costs no start-up. The help
        // text promises status 2 for usage errors, which lets a script tell them from a command
        // that ran and failed with 1.
        return usageError;
    }

    // This has to be a copy. Plain auto drops the reference the array's operator returns; with a
    // reference, the removal that follows would leave the name bound to an element that has been
    // shifted or destroyed.
    const auto command = args[0];
    // Drops the command word so that each command finds its own first argument at index 0: `check
    // LAYOUT --json` reaches runCheck as LAYOUT, --json.
    args.remove (0);

    // Looks at the first word alone, and the comparison is case-sensitive. `sorvane help render`
    // prints the whole text and ignores the second word, while `sorvane render --help` does not
    // match here and passes --help on to runRender.
    if (command == "help" || command == "--help" || command == "-h")
    {
        // Here the text is the answer that was asked for, so it goes to standard output, where it
        // can be piped into a pager or a search.
        std::cout << usage;
        // Help counts as success. Returning at this point also keeps it independent of the
        // framework, which is initialised only after this block.
        return ok;
    }

    // Hosting needs the framework's message loop on this thread.
    juce::ScopedJuceInitialiser_GUI framework;

    // The framework's hosting narrates every load; users of this tool want only the answer.
    struct QuietLogger : juce::Logger
    {
        // An empty body is enough to discard a message. It silences what goes through juce::Logger
        // in this program and nothing else: text written directly to standard error, such as the
        // report of an X error, still appears.
        void logMessage (const juce::String&) override {}
    } quiet;
    // The framework keeps only the pointer and does not take ownership, so the logger can live on
    // main's stack as long as it is unregistered before it goes. It is set before the dispatch so
    // that the first plug-in load is already quiet.
    juce::Logger::setCurrentLogger (&quiet);
    // Runs on each way out from here on, including every return in the dispatch. Being declared
    // last, it is destroyed first: the pointer is cleared, then the logger goes, then the
    // framework shuts down. Without it, a message logged during that shutdown would be sent to an
    // object that no longer exists.
    const juce::ScopeGuard restoreLogger { [] { juce::Logger::setCurrentLogger (nullptr); } };

    // From here each test returns directly, so at most one command runs. Its result is computed
    // before the locals above are destroyed, which means the command has the framework and the
    // quiet logger for its whole run, and its status reaches the shell unchanged by main. A new
    // command needs a test in this chain and an entry in the help text.
    if (command == "info")
        return runInfo (args);
    // Names are compared whole, so a shortened form such as `param` is not accepted and falls
    // through to the error at the end.
    if (command == "params")
        return runParams (args);
    // The help text lists three forms of this command: get, set and scene. That second word is not
    // examined here; `state get PLUGIN FILE` arrives in runState as get, PLUGIN, FILE, and telling
    // the forms apart is left to it.
    if (command == "state")
        return runState (args);
    // Options are passed on unparsed and in the order typed. That matters for the ones the help
    // text allows to be repeated, such as --source, where each occurrence describes another
    // source.
    if (command == "render")
        return runRender (args);
    // Takes the same scene options as render according to the help text, except --paced and
    // --load, so a change to the shared options concerns both commands and `state scene` as well.
    if (command == "screenshot")
        return runScreenshot (args);
    // Unlike most of the commands, this one has no plug-in as its first argument in the help text:
    // the list starts with options, and a plug-in is named by --plugin when one is used. main
    // therefore cannot take the first argument to be a plug-in path on behalf of all commands.
    if (command == "field")
        return runField (args);
    // PLUGIN comes first again here, followed by the options, and the list is handed over just as
    // for the other commands.
    if (command == "accuracy")
        return runAccuracy (args);
    // The status carries the verdict here: the help text promises 0 for a layout with warnings
    // only and 1 for one with errors, so a script can rely on it without reading the report.
    if (command == "check")
        return runCheck (args);
    // Several --layout options may be given, and their order is kept in the list as typed.
    if (command == "stress")
        return runStress (args);
    // Described in the help text as running until a signal stops it, so unlike the other commands
    // it may hold main here for hours. The logger stays silenced for all that time, and the
    // clean-up above happens only once runNode returns.
    if (command == "node")
        return runNode (args);

    // Reached when no name matched, after the framework has started. The word is quoted so that
    // stray spaces or a wrong capital show up: `sorvane Render` gives unknown command 'Render'.
    return usageFail ("unknown command '" + command + "'");
}
