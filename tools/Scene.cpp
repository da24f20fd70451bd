/*
 * Turns a command line into a Scene and hands that scene to a loaded plug-in as its saved state.
 * readScene parses the words and then reads the layout, whose width the source positions are
 * scaled by. loadScene loads the plug-in, builds the state from scene and layout, sets it and
 * reads the written parameters back to see that they were taken. The parsing and state-building
 * steps return a problem as a text, empty for none, and readScene and loadScene turn it into a
 * message and an exit status. readScene has to succeed first, because loadScene relies on at least
 * one source and a positive width.
 */
#include "tools/Scene.h"

#include "core/StateFormat.h"
#include <algorithm>

#include "core/LayoutFile.h"
#include "core/PluginParameters.h"
#include "core/PluginState.h"
#include "engine/Gain.h"
#include "engine/Motion.h"
#include "engine/Units.h"
#include "tools/Numbers.h"
#include "tools/ToolStatus.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace sorvane::tool
{
namespace
{
// "N:REST" with N a source number; REST also split at commas.
struct Addressed
{
    int source = 0;
    juce::String rest;
    juce::StringArray items;
};

// Splits at the first colon only: "2:sine:440" gives source 2 with the rest "sine:440", and
// "1:0.5,-2" gives the items "0.5" and "-2". Yields nothing when the colon or a plain number
// before it is missing. Source 0 gets through here and is refused at the end of parseScene.
std::optional<Addressed> addressed (const juce::String& text)
{
    if (! text.containsChar (':'))
        return std::nullopt;

    const auto head = text.upToFirstOccurrenceOf (":", false, false).trim();

    // Digits alone keep out signs, so the number is never negative, and at most four of them keep
    // it far inside the range of int.
    if (head.isEmpty() || head.length() > 4 || ! head.containsOnly ("0123456789"))
        return std::nullopt;

    Addressed a;
    a.source = head.getIntValue();
    a.rest = text.fromFirstOccurrenceOf (":", false, false);
    a.items = juce::StringArray::fromTokens (a.rest, ",", "");
    return a;
}

// Reads the command line into `scene`; returns an empty text or what is wrong with it.
juce::String parseScene (const juce::StringArray& args, Scene& scene, const juce::String& command, const juce::String& outForm)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Moves and signals are collected apart from the sources and joined to them after the loop, so
    // --move 2:... may stand before --source 2:... on the command line.
    std::map<int, Motion> moves;
    std::map<int, Signal> signals;
    // Which of --signal and --input gave a source its signal, so that a message after the loop can
    // name the word the user typed.
    std::map<int, juce::String> signalOptions;
    juce::String pluginPath, layoutPath, outPath;
    bool loadGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];

        // Values are stepped over together with their option below, so a word without dashes that
        // arrives here can only be the plug-in path.
        if (! option.startsWith ("--"))
        {
            if (pluginPath.isNotEmpty())
                return command + " takes one plug-in path, not also '" + option + "'";
            pluginPath = option;
            continue;
        }

        // The one option without a value.
        if (option == "--paced" && command == "render")
        {
            scene.paced = true;
            continue;
        }

        if (i + 1 >= args.size())
            return option + " needs a value";

        // The next word is taken as the value whatever it looks like, even when it begins with
        // dashes.
        const auto& value = args[++i];
        const auto bad = [&option, &value] (const juce::String& expected) { return option + " " + value + ": expected " + expected; };

        if (option == "--layout")
            layoutPath = value;
        else if (option == "--out")
            outPath = value;
        else if (option == "--seconds")
        {
            const auto v = number (value);
            if (! v.has_value() || *v <= 0.0 || *v > longestRender)
                return bad ("a length in seconds, more than 0 and at most " + juce::String (longestRender));
            scene.seconds = *v;
        }
        else if (option == "--rate")
        {
            const auto v = number (value);
            // A number that differs from its floor is not whole: 44100.5 is refused because its
            // floor is 44100. The same test guards the other whole-number options before their
            // cast to int.
            if (! v.has_value() || *v != std::floor (*v) || *v < 8000.0 || *v > 384000.0)
                return bad ("a whole sample rate in Hz from 8000 to 384000");
            scene.rate = *v;
        }
        else if (option == "--block")
        {
            const auto v = number (value);
            if (! v.has_value() || *v != std::floor (*v) || *v < 16.0 || *v > 8192.0)
                return bad ("a whole block size from 16 to 8192 samples");
            scene.block = (int) *v;
        }
        else if (option == "--renderer-id")
        {
            const auto v = number (value);
            if (! v.has_value() || *v != std::floor (*v) || *v < 0.0 || *v > 1000.0)
                return bad ("a whole renderer ID from 0 (drives nothing) to 1000");
            // Stays unset without the option, and buildState then writes no renderer ID at all.
            scene.rendererId = (int) *v;
        }
        else if (option == "--remote")
        {
            // Split at the first equals sign, so the value itself may contain more of them. The
            // name is checked here because buildState writes it into the state as an attribute
            // unchanged. A name given twice keeps the later value.
            const auto name = value.upToFirstOccurrenceOf ("=", false, false).trim();
            if (! value.contains ("=") || ! stored::isRemoteSetting (name))
                return bad ("NAME=VALUE with NAME one of " + stored::remoteSettingNames());
            scene.remote[name] = value.fromFirstOccurrenceOf ("=", false, false).trim();
        }
        else if (option == "--load" && command == "render")
        {
            const auto v = number (value);
            if (! v.has_value() || *v != std::floor (*v) || *v < 0.0 || *v > (double) mostLoadThreads)
                return bad ("a whole number of busy threads from 0 to " + juce::String (mostLoadThreads));
            scene.load = (int) *v;
            // Remembered apart from the count, so that even --load 0 is refused without --paced.
            loadGiven = true;
        }
        else if (option == "--source")
        {
            const auto a = addressed (value);
            // Both checks end in `v`: it is empty when the address or one of the numbers cannot be
            // read. Once `v` holds a value, `a` does too and may be dereferenced.
            const auto v = a.has_value() ? numbers (a->items) : std::nullopt;
            if (! v.has_value() || v->size() < 2 || v->size() > 3)
                return bad ("N:X,Y or N:X,Y,GAIN_DB");
            if (scene.sources.count (a->source) != 0)
                return "source " + juce::String (a->source) + " is given twice";

            Source s;
            s.number = a->source;
            s.x = (*v)[0];
            s.y = (*v)[1];
            // Without a third number gainDb stays unset, and the plug-in keeps its default gain.
            if (v->size() == 3)
            {
                if ((*v)[2] < gain::floorDb || (*v)[2] > 0.0)
                    return bad ("a gain from " + juce::String ((int) gain::floorDb) + " to 0 dB");
                s.gainDb = (*v)[2];
            }
            scene.sources[a->source] = std::move (s);
        }
        else if (option == "--move")
        {
            const auto a = addressed (value);
            const auto v = a.has_value() ? numbers (a->items) : std::nullopt;
            if (! v.has_value() || v->size() != 4)
                return bad ("N:VX,VY,W,R (m/s, m/s, rad/s, m)");
            if (moves.count (a->source) != 0)
                return "source " + juce::String (a->source) + " is moved twice";
            // The order is that of Motion's fields: "1:2,0,1.5,3" drifts at 2 m/s along x and
            // circles at 1.5 rad/s with a radius of 3 m. Ranges are checked in buildState, where
            // the width that bounds the radius is known.
            moves[a->source] = { (*v)[0], (*v)[1], (*v)[2], (*v)[3] };
        }
        else if (option == "--signal" || option == "--input")
        {
            const auto a = addressed (value);
            if (! a.has_value())
                return bad (option == "--signal" ? "N:noise, N:sine:HZ or N:impulse" : "N:FILE.wav");
            if (signals.count (a->source) != 0)
                return "source " + juce::String (a->source) + " is given two signals";

            Signal s;
            if (option == "--input")
            {
                if (a->rest.isEmpty())
                    return bad ("N:FILE.wav");
                s.kind = SignalKind::file;
                // A relative path starts at the working directory, an absolute one is taken as it
                // is. Whether the file can be read is not looked at here; loadInput reports that.
                s.file = cwd.getChildFile (a->rest);
            }
            else if (a->rest == "noise")
                s.kind = SignalKind::noise;
            else if (a->rest == "impulse")
                s.kind = SignalKind::impulse;
            else if (a->rest.startsWith ("sine:"))
            {
                const auto f = number (a->rest.fromFirstOccurrenceOf (":", false, false));
                if (! f.has_value() || *f <= 0.0)
                    return bad ("N:sine:HZ with a frequency above 0 Hz");
                s.kind = SignalKind::sine;
                s.frequency = *f;
            }
            else
                return bad ("N:noise, N:sine:HZ or N:impulse");

            signals[a->source] = std::move (s);
            signalOptions[a->source] = option;
        }
        else
            return "unknown " + command + " option '" + option + "'";
    }

    if (pluginPath.isEmpty())
        return command + " needs a plug-in path";
    if (layoutPath.isEmpty())
        return command + " needs --layout FILE";
    if (outPath.isEmpty())
        return command + " needs --out " + outForm;
    if (scene.sources.empty())
        return command + " needs at least one --source N:X,Y";
    if (loadGiven && ! scene.paced)
        return "--load loads the machine of a paced render: it needs --paced";

    // `addressed` yields 0 or more, so this refuses source 0. buildState looks sources up from 1
    // and would pass over it without a word.
    for (const auto& [n, source] : scene.sources)
        if (n < 1)
            return "sources are numbered from 1";

    for (auto& [n, motion] : moves)
    {
        // Tested before the subscript below, which would otherwise create a source at (0, 0) that
        // the user never placed.
        if (scene.sources.count (n) == 0)
            return "--move " + juce::String (n) + ": source " + juce::String (n) + " has no --source";
        scene.sources[n].motion = motion;
    }

    // A source with neither --signal nor --input keeps the default of Signal, which is noise.
    for (auto& [n, s] : signals)
    {
        if (scene.sources.count (n) == 0)
            return signalOptions[n] + " " + juce::String (n) + ": source " + juce::String (n) + " has no --source";
        scene.sources[n].signal = s;
    }

    // Checked after the loop because --rate may follow --signal. A sine has to stay below half the
    // rate: at 48000 Hz, 23999 Hz passes and 24000 Hz does not.
    for (const auto& [n, s] : scene.sources)
        if (s.signal.kind == SignalKind::sine && s.signal.frequency >= scene.rate * 0.5)
            return "source " + juce::String (n) + ": a sine of " + juce::String (s.signal.frequency) + " Hz needs a rate above twice that";

    scene.plugin = cwd.getChildFile (pluginPath);
    scene.layout = cwd.getChildFile (layoutPath);
    scene.out = cwd.getChildFile (outPath);
    return {};
}

//==============================================================================
// The scene as the plug-in's state: the layout to load, and for every source either its
// position, gain and motion or, for the sources the command line does not name, Mute on.
// Parameters not listed keep their defaults.
struct Setting
{
    int index = 0;           // host parameter index
    float normalised = 0.0f; // what the host then reads back
};

// Fills the state for all `sourceCount` inputs of the plug-in and records in `settings` what
// loadScene expects to read back. `sourceCount` is the plug-in's own number, not that of the
// scene. The first problem ends the work, and as the chunk is written last, it is filled only when
// every source has passed.
juce::String buildState (const Scene& scene, const WFSlayout& layout, int sourceCount, juce::MemoryBlock& chunk,
                         std::vector<Setting>& settings)
{
    // The plug-in spans its position parameters over the layout's maxDistance, as it read it.
    const auto width = (double) layout.maxDistance;
    juce::XmlElement root (stored::stateType);
    // The full path keeps the state independent of the directory the command ran in.
    root.setAttribute (stored::layoutFilePath, scene.layout.getFullPathName());
    if (scene.rendererId.has_value())
        root.setAttribute (stored::rendererId, *scene.rendererId);
    for (const auto& [name, value] : scene.remote)
        root.setAttribute (name, value);

    // The state stores the plain value while `settings` keeps the normalised one: for a parameter
    // running from 0 to 100, a plain 25 is written as 25 and expected back as 0.25. `source`
    // counts from 0 here.
    const auto set = [&] (int source, const char* idStem, double plain) {
        const auto slot = slotOf (idStem);
        const auto& parameter = sourceParameterSpecs[slot];
        auto* param = root.createNewChildElement (stored::parameterTag);
        param->setAttribute (stored::idAttribute, stored::parameterId (idStem, source));
        param->setAttribute (stored::valueAttribute, plain);
        settings.push_back (
            { stored::parameterIndex (source, slot), (float) ((plain - parameter.minimum) / (parameter.maximum - parameter.minimum)) });
    };

    for (int i = 0; i < sourceCount; ++i)
    {
        // Sources are numbered from 1 on the command line and in the map, but from 0 in the
        // parameter ids and indices.
        const auto found = scene.sources.find (i + 1);

        if (found == scene.sources.end())
        {
            set (i, "Mute", 1.0);
            continue;
        }

        const auto& s = found->second;
        const auto label = "source " + juce::String (s.number) + ": ";

        // The area is centred on the origin, so a width of 20 m allows -10 to 10 m on both axes.
        // The tiny margin forgives rounding at the very edge, and the clamping below brings what
        // it lets through back into the 0 to 100 range of the knobs.
        if (std::abs (s.x) > width * 0.5 + 1.0e-9 || std::abs (s.y) > width * 0.5 + 1.0e-9)
            return label + "(" + juce::String (s.x) + ", " + juce::String (s.y) + ") m lies outside the " + juce::String (width) +
                " m wide area of the layout (-" + juce::String (width * 0.5) + " to " + juce::String (width * 0.5) + " m)";

        set (i, "XPos", juce::jlimit (0.0, 100.0, units::positionFromMetres (s.x, width)));
        set (i, "YPos", juce::jlimit (0.0, 100.0, units::positionFromMetres (s.y, width)));

        if (s.gainDb.has_value())
            set (i, "Gain", *s.gainDb);

        // Without --move the motion parameters stay out of the state and keep their defaults.
        if (! s.motion.has_value())
            continue;

        // The motion law's knobs reach from the slowest motion they express, 1 unit per
        // second, to their top speed; the command line speaks metres and seconds.
        const auto& m = *s.motion;
        // Zero passes as no movement at all; anything else needs a size from 1 to `top`, so -1.5
        // passes and 0.5 does not. The margin of 0.001 admits a top speed typed as the message
        // prints it, since rounding to three decimals is off by at most 0.0005.
        const auto outside = [] (double v, double top) { return v != 0.0 && (std::abs (v) < 1.0 || std::abs (v) > top + 1.0e-3); };

        if (outside (m.vx, motion::maxDriftSpeed) || outside (m.vy, motion::maxDriftSpeed))
            return label + "a drift speed is 0 or from 1 to " + juce::String (motion::maxDriftSpeed) +
                " m/s in size (the plug-in cannot drift slower than 1 m/s)";
        if (outside (m.omega, motion::maxAngularSpeed))
            return label + "an angular speed is 0 or from 1 to " + juce::String (motion::maxAngularSpeed, 3) + " rad/s in size";

        // "Max Speed" at 100 lets the drift knobs reach the top drift speed.
        set (i, "MaxSpeed", 100.0);
        set (i, "XSpeed", motion::knobFromSpeed (m.vx, motion::maxDriftSpeed));
        set (i, "YSpeed", motion::knobFromSpeed (m.vy, motion::maxDriftSpeed));
        set (i, "AngSpeed", motion::knobFromSpeed (m.omega, motion::maxAngularSpeed));

        // The radius counts only for a circling source. With no angular speed it is neither
        // checked nor written, so "1:2,0,0,0" is a valid straight drift.
        if (m.omega != 0.0)
        {
            const auto largest = width * 0.5;
            // The largest radius is half the width of the area. On a layout so small that this
            // does not exceed the smallest circle, no radius is accepted.
            if (m.radius < motion::smallestCircle - 1.0e-9 || m.radius > largest + 1.0e-9 || largest <= motion::smallestCircle)
                return label + "a circle's radius is from " + juce::String (motion::smallestCircle) + " to " + juce::String (largest) +
                    " m on this layout";
            set (i, "Radius", juce::jlimit (0.0, 100.0, motion::radiusKnobFor (m.radius, width)));
        }
    }

    PluginState::writeChunk (root, chunk);
    return {};
}
} // namespace

// Compares the whole stem, case included. An unknown stem is a programming error: it raises the
// assertion in a debug build and otherwise gives slot 0, so callers must pass a stem that stands
// in sourceParameterSpecs.
int slotOf (const char* idStem)
{
    for (int slot = 0; slot < parametersPerSource; ++slot)
        if (std::strcmp (sourceParameterSpecs[slot].idStem, idStem) == 0)
            return slot;

    jassertfalse;
    return 0;
}

//==============================================================================
std::unique_ptr<WFSlayout> readLayoutFile (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no such layout file: " + file.getFullPathName();
        return nullptr;
    }

    auto layout = LayoutFile::read (file);
    // Failure shows in parseError and not in the pointer, which is used without a null test. An
    // empty parseError does not promise any content; the callers test for the parts they need.
    if (! layout->parseError.empty())
    {
        error = "cannot use layout " + file.getFullPathName() + ": " + juce::String (layout->parseError);
        return nullptr;
    }

    return layout;
}

std::unique_ptr<WFSlayout> readArrayLayout (const juce::File& file, juce::String& error)
{
    auto layout = readLayoutFile (file, error);
    // A null layout passes straight through with the error text readLayoutFile has set. Fewer than
    // three segments cannot enclose an area, so they do not count as a polygon.
    if (layout != nullptr && (layout->filePath.empty() || layout->channels.empty() || layout->segments.size() < 3))
    {
        error = "cannot use layout " + file.getFullPathName() + ": it lists no loudspeakers or no array polygon";
        return nullptr;
    }
    return layout;
}

// A mistake in the words goes through usageFail, a layout that cannot be used through fail. After
// `ok`, `layout` is not null and its maxDistance is positive, so callers may dereference it and
// scale by it. After a failure `scene` may be partly filled.
int readScene (const juce::StringArray& args, const juce::String& command, const juce::String& outForm, Scene& scene,
               std::unique_ptr<WFSlayout>& layout)
{
    if (const auto problem = parseScene (args, scene, command, outForm); problem.isNotEmpty())
        return usageFail (problem);

    juce::String error;
    layout = readLayoutFile (scene.layout, error);
    if (layout == nullptr)
        return fail (error);

    // The plug-in reads a file whose root is not a layout as an empty one; the tool cannot
    // place sources without the width of the area either way.
    if (! (layout->maxDistance > 0.0f))
        return fail ("layout " + scene.layout.getFullPathName() + " gives no positive maxDistance");

    return ok;
}

// The steps build on one another: the facts need the loaded plug-in, the state needs its number of
// inputs, and the comparison needs the state in place. The plug-in is not prepared here; a caller
// that wants to play calls prepareToPlay afterwards.
int loadScene (const Scene& scene, const WFSlayout& layout, std::unique_ptr<PluginHost>& host, PluginHost::Facts& facts)
{
    juce::String error;
    host = PluginHost::load (scene.plugin, error);
    if (host == nullptr)
        return fail (error);

    facts = host->facts();

    // The map is sorted by number, so its last key is the highest source; rbegin() is valid
    // because parseScene refuses a scene without sources. With 32 inputs, source 33 ends here,
    // where buildState's loop would simply not reach it.
    if (const auto highest = scene.sources.rbegin()->first; highest > facts.inputs)
        return usageFail ("source " + juce::String (highest) + ": " + facts.effectName + " has " + juce::String (facts.inputs) +
                          " sources");
    if (facts.outputs <= 0)
        return fail (facts.effectName + " has no outputs");

    juce::MemoryBlock chunk;
    std::vector<Setting> settings;
    if (const auto problem = buildState (scene, layout, facts.inputs, chunk, settings); problem.isNotEmpty())
        return usageFail (problem);

    // The state goes in before the plug-in is prepared: preparing is when it loads the
    // layout the state names.
    host->setChunk (chunk);

    // Reading back reveals a state the plug-in ignored or altered. The tolerance leaves room for
    // float rounding: on a knob from 0 to 100 it is 0.01 of a unit.
    for (const auto& s : settings)
        if (const auto p = host->parameter (s.index); std::abs (p.value - s.normalised) > 1.0e-4f)
            return fail (facts.effectName + " did not take the scene: parameter " + juce::String (s.index) + " (" + p.name + ") reads " +
                         juce::String (p.value) + " instead of " + juce::String (s.normalised));

    return ok;
}
} // namespace sorvane::tool
