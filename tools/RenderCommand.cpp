#include "tools/RenderCommand.h"

#include "tools/Numbers.h"
#include "tools/PluginHost.h"
#include "core/PluginParameters.h"
#include "core/PluginState.h"
#include "tools/Progress.h"
#include "tools/SoundField.h"
#include "tools/ToolStatus.h"
#include "tools/XWindowCapture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace SorvaneTool;

namespace
{
// What the plug-in does after it has loaded a layout, as a host sees it: two seconds of blocks
// stay silent while its renderers start, then every source fades in over one ramp of the
// renderer (half the 2048-sample parameter period) at the position its motion timer last wrote.
constexpr double layoutMuteSeconds = 2.0;
constexpr int fadeInSamples = 1024;

// The plug-in's motion law, inverted so that the command line can speak metres and seconds.
// A speed knob at 50 stands still; towards either end it reaches top^(2 |knob/100 - 0.5|), so
// the slowest motion it can express is 1 unit per second and the fastest `top`.
constexpr double twoPi = 6.283185307179586;
constexpr double topDriftSpeed = 36.0;     // m/s, with "Max Speed" at 100
constexpr double topAngularSpeed = twoPi;  // rad/s
constexpr double smallestCircle = 0.1; // m, the radius at "Radius" 0

constexpr double longestRender = 3600.0; // s

// Test signals stay 6 dB below full scale; the impulse is one full-scale sample.
constexpr float testSignalPeak = 0.5f;

int slotOf (const char* idStem)
{
    for (int slot = 0; slot < parametersPerSource; ++slot)
        if (std::strcmp (sourceParameterSpecs[slot].idStem, idStem) == 0)
            return slot;

    jassertfalse;
    return 0;
}

//==============================================================================
struct Motion
{
    double vx = 0.0, vy = 0.0; // drift, m/s
    double omega = 0.0;        // circling, rad/s, anticlockwise when positive
    double radius = 0.0;       // m
};

enum class SignalKind
{
    noise,
    sine,
    impulse,
    file
};

struct Source
{
    int number = 0; // 1 = the plug-in's first input
    double x = 0.0, y = 0.0;
    std::optional<double> gainDb;
    std::optional<Motion> motion;
    SignalKind signal = SignalKind::noise;
    double frequency = 0.0;
    juce::File file;
    juce::AudioBuffer<float> samples; // the file's, for SignalKind::file
};

struct Scene
{
    juce::File plugin, layout, out;
    std::map<int, Source> sources;
    std::optional<double> seconds;
    double rate = 48000.0;
    int block = 512;
};

// "N:REST" with N a source number; REST also split at commas.
struct Addressed
{
    int source = 0;
    juce::String rest;
    juce::StringArray items;
};

std::optional<Addressed> addressed (const juce::String& text)
{
    if (! text.containsChar (':'))
        return std::nullopt;

    const auto head = text.upToFirstOccurrenceOf (":", false, false).trim();

    if (head.isEmpty() || head.length() > 4 || ! head.containsOnly ("0123456789"))
        return std::nullopt;

    Addressed a;
    a.source = head.getIntValue();
    a.rest = text.fromFirstOccurrenceOf (":", false, false);
    a.items = juce::StringArray::fromTokens (a.rest, ",", "");
    return a;
}

// Reads the command line into `scene`; returns an empty text or what is wrong with it.
// `command` names the command in the messages, `outForm` the file --out takes.
juce::String parseScene (const juce::StringArray& args, Scene& scene, const juce::String& command, const juce::String& outForm)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::map<int, Motion> moves;
    std::map<int, Source> signals; // only the signal fields are used
    std::map<int, juce::String> signalOptions;
    juce::String pluginPath, layoutPath, outPath;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];

        if (! option.startsWith ("--"))
        {
            if (pluginPath.isNotEmpty())
                return command + " takes one plug-in path, not also '" + option + "'";
            pluginPath = option;
            continue;
        }

        if (i + 1 >= args.size())
            return option + " needs a value";

        const auto value = args[++i];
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
        else if (option == "--source")
        {
            const auto a = addressed (value);
            const auto v = a.has_value() ? numbers (a->items) : std::nullopt;
            if (! v.has_value() || v->size() < 2 || v->size() > 3)
                return bad ("N:X,Y or N:X,Y,GAIN_DB");
            if (scene.sources.count (a->source) != 0)
                return "source " + juce::String (a->source) + " is given twice";

            Source s;
            s.number = a->source;
            s.x = (*v)[0];
            s.y = (*v)[1];
            if (v->size() == 3)
            {
                if ((*v)[2] < -72.0 || (*v)[2] > 0.0)
                    return bad ("a gain from -72 to 0 dB");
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
            moves[a->source] = { (*v)[0], (*v)[1], (*v)[2], (*v)[3] };
        }
        else if (option == "--signal" || option == "--input")
        {
            const auto a = addressed (value);
            if (! a.has_value())
                return bad (option == "--signal" ? "N:noise, N:sine:HZ or N:impulse" : "N:FILE.wav");
            if (signals.count (a->source) != 0)
                return "source " + juce::String (a->source) + " is given two signals";

            Source s;
            if (option == "--input")
            {
                if (a->rest.isEmpty())
                    return bad ("N:FILE.wav");
                s.signal = SignalKind::file;
                s.file = cwd.getChildFile (a->rest);
            }
            else if (a->rest == "noise")
                s.signal = SignalKind::noise;
            else if (a->rest == "impulse")
                s.signal = SignalKind::impulse;
            else if (a->rest.startsWith ("sine:"))
            {
                const auto f = number (a->rest.fromFirstOccurrenceOf (":", false, false));
                if (! f.has_value() || *f <= 0.0)
                    return bad ("N:sine:HZ with a frequency above 0 Hz");
                s.signal = SignalKind::sine;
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

    for (const auto& [n, source] : scene.sources)
        if (n < 1)
            return "sources are numbered from 1";

    for (auto& [n, motion] : moves)
    {
        if (scene.sources.count (n) == 0)
            return "--move " + juce::String (n) + ": source " + juce::String (n) + " has no --source";
        scene.sources[n].motion = motion;
    }

    for (auto& [n, s] : signals)
    {
        if (scene.sources.count (n) == 0)
            return signalOptions[n] + " " + juce::String (n) + ": source " + juce::String (n) + " has no --source";
        auto& target = scene.sources[n];
        target.signal = s.signal;
        target.frequency = s.frequency;
        target.file = s.file;
    }

    for (const auto& [n, s] : scene.sources)
        if (s.signal == SignalKind::sine && s.frequency >= scene.rate * 0.5)
            return "source " + juce::String (n) + ": a sine of " + juce::String (s.frequency) + " Hz needs a rate above twice that";

    scene.plugin = cwd.getChildFile (pluginPath);
    scene.layout = cwd.getChildFile (layoutPath);
    scene.out = cwd.getChildFile (outPath);
    return {};
}

//==============================================================================
// What the tool itself needs to know of the layout: the width of the area the position
// parameters span, where the loudspeakers stand (in output order) and the array polygon.
struct Layout
{
    double maxDistance = 0.0;
    std::vector<juce::Point<double>> speakers;
    std::vector<juce::Point<double>> polygon;
};

const juce::XmlElement* childIgnoringCase (const juce::XmlElement& parent, const char* tag)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}

juce::String readLayout (const juce::File& file, Layout& layout)
{
    if (! file.existsAsFile())
        return "no such layout file: " + file.getFullPathName();

    juce::XmlDocument document (file);
    const auto root = document.getDocumentElement();

    if (root == nullptr)
    {
        const auto reason = document.getLastParseError();
        return "cannot read layout " + file.getFullPathName() + ": " + (reason.isNotEmpty() ? reason : "it is not an XML file");
    }

    if (! root->getTagName().equalsIgnoreCase ("WFSLayout"))
        return file.getFullPathName() + " is not a loudspeaker layout (its root element is '" + root->getTagName() + "', not 'WFSLayout')";

    layout.maxDistance = root->getDoubleAttribute ("maxDistance");

    if (! (layout.maxDistance > 0.0))
        return "layout " + file.getFullPathName() + " gives no positive maxDistance";

    if (const auto* channels = childIgnoringCase (*root, "chanlist"))
        for (auto* c : channels->getChildIterator())
            if (c->getTagName().equalsIgnoreCase ("channel"))
                layout.speakers.push_back ({ c->getDoubleAttribute ("xpos"), c->getDoubleAttribute ("ypos") });

    if (const auto* segments = childIgnoringCase (*root, "segmlist"))
        for (auto* s : segments->getChildIterator())
            if (s->getTagName().equalsIgnoreCase ("segment"))
                if (const auto ref = s->getIntAttribute ("channelRef", -1); ref >= 0 && ref < (int) layout.speakers.size())
                    layout.polygon.push_back (layout.speakers[(size_t) ref]);

    return {};
}

// Consecutive outputs that drive loudspeakers on the same side of the array (the side of the
// loudspeakers' bounding box each one stands nearest to), and the outputs with no loudspeaker.
struct OutputGroup
{
    int first = 0, last = 0;
    juce::String name;
};

std::vector<OutputGroup> outputGroups (const Layout& layout, int outputs)
{
    auto minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;

    for (size_t i = 0; i < layout.speakers.size(); ++i)
    {
        const auto& p = layout.speakers[i];
        minX = i == 0 ? p.x : juce::jmin (minX, p.x);
        maxX = i == 0 ? p.x : juce::jmax (maxX, p.x);
        minY = i == 0 ? p.y : juce::jmin (minY, p.y);
        maxY = i == 0 ? p.y : juce::jmax (maxY, p.y);
    }

    const auto sideOf = [&] (int m) -> juce::String {
        if (m >= (int) layout.speakers.size())
            return "no loudspeaker";

        const auto& p = layout.speakers[(size_t) m];
        const double distances[] = { maxY - p.y, maxX - p.x, p.y - minY, p.x - minX };
        const char* const names[] = { "top", "right", "bottom", "left" };
        return names[std::min_element (std::begin (distances), std::end (distances)) - std::begin (distances)];
    };

    std::vector<OutputGroup> groups;

    for (int m = 0; m < outputs; ++m)
    {
        const auto name = sideOf (m);
        if (groups.empty() || groups.back().name != name)
            groups.push_back ({ m, m, name });
        else
            groups.back().last = m;
    }

    return groups;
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

juce::String buildState (const Scene& scene, const Layout& layout, int sourceCount, juce::MemoryBlock& chunk,
                         std::vector<Setting>& settings)
{
    const auto width = layout.maxDistance;
    juce::XmlElement root ("PARAMETERS");
    root.setAttribute ("LayoutFilePath", scene.layout.getFullPathName());

    const auto set = [&] (int source, const char* idStem, double plain) {
        const auto slot = slotOf (idStem);
        const auto& parameter = sourceParameterSpecs[slot];
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", juce::String (idStem) + juce::String (source));
        param->setAttribute ("value", plain);
        settings.push_back ({ parametersPerSource * source + slot,
                              (float) ((plain - parameter.minimum) / (parameter.maximum - parameter.minimum)) });
    };

    // A speed in units per second as the knob value that gives it with the knob's `top`.
    const auto speedKnob = [] (double speed, double top) {
        if (speed == 0.0)
            return 50.0;
        const auto share = juce::jmin (0.5, juce::jmax (1.0e-5, std::log (std::abs (speed)) / (2.0 * std::log (top))));
        return 50.0 + std::copysign (100.0 * share, speed);
    };

    for (int i = 0; i < sourceCount; ++i)
    {
        const auto found = scene.sources.find (i + 1);

        if (found == scene.sources.end())
        {
            set (i, "Mute", 1.0);
            continue;
        }

        const auto& s = found->second;
        const auto label = "source " + juce::String (s.number) + ": ";

        if (std::abs (s.x) > width * 0.5 + 1.0e-9 || std::abs (s.y) > width * 0.5 + 1.0e-9)
            return label + "(" + juce::String (s.x) + ", " + juce::String (s.y) + ") m lies outside the " + juce::String (width)
                 + " m wide area of the layout (-" + juce::String (width * 0.5) + " to " + juce::String (width * 0.5) + " m)";

        set (i, "XPos", juce::jlimit (0.0, 100.0, 50.0 + 100.0 * s.x / width));
        set (i, "YPos", juce::jlimit (0.0, 100.0, 50.0 + 100.0 * s.y / width));

        if (s.gainDb.has_value())
            set (i, "Gain", *s.gainDb);

        if (! s.motion.has_value())
            continue;

        const auto& m = *s.motion;
        const auto outside = [] (double v, double top) { return v != 0.0 && (std::abs (v) < 1.0 || std::abs (v) > top + 1.0e-3); };

        if (outside (m.vx, topDriftSpeed) || outside (m.vy, topDriftSpeed))
            return label + "a drift speed is 0 or from 1 to 36 m/s in size (the plug-in cannot drift slower than 1 m/s)";
        if (outside (m.omega, topAngularSpeed))
            return label + "an angular speed is 0 or from 1 to 6.283 rad/s in size";

        set (i, "MaxSpeed", 100.0);
        set (i, "XSpeed", speedKnob (m.vx, topDriftSpeed));
        set (i, "YSpeed", speedKnob (m.vy, topDriftSpeed));
        set (i, "AngSpeed", speedKnob (m.omega, topAngularSpeed));

        if (m.omega != 0.0)
        {
            const auto largest = width * 0.5;
            if (m.radius < smallestCircle - 1.0e-9 || m.radius > largest + 1.0e-9 || largest <= smallestCircle)
                return label + "a circle's radius is from 0.1 to " + juce::String (largest) + " m on this layout";
            set (i, "Radius", juce::jlimit (0.0, 100.0, 100.0 * (m.radius - smallestCircle) / (largest - smallestCircle)));
        }
    }

    PluginState::writeChunk (root, chunk);
    return {};
}

//==============================================================================
// Reads the command line and the layout it names. Returns the tool's status; on failure the
// message has been written.
int readScene (const juce::StringArray& args, const juce::String& command, const juce::String& outForm, Scene& scene, Layout& layout)
{
    if (const auto problem = parseScene (args, scene, command, outForm); problem.isNotEmpty())
        return usageFail (problem);
    if (const auto problem = readLayout (scene.layout, layout); problem.isNotEmpty())
        return fail (problem);
    return ok;
}

//==============================================================================
// Loads the plug-in and hands it the scene as its state, checking that it took every
// setting. Returns the tool's status; on failure the message has been written.
int loadScene (const Scene& scene, const Layout& layout, std::unique_ptr<PluginHost>& host, PluginHost::Facts& facts)
{
    juce::String error;
    host = PluginHost::load (scene.plugin, error);
    if (host == nullptr)
        return fail (error);

    facts = host->facts();

    if (const auto highest = scene.sources.rbegin()->first; highest > facts.inputs)
        return usageFail ("source " + juce::String (highest) + ": " + facts.effectName + " has " + juce::String (facts.inputs) + " sources");
    if (facts.outputs <= 0)
        return fail (facts.effectName + " has no outputs");

    juce::MemoryBlock chunk;
    std::vector<Setting> settings;
    if (const auto problem = buildState (scene, layout, facts.inputs, chunk, settings); problem.isNotEmpty())
        return usageFail (problem);

    // The state goes in before the plug-in is prepared: preparing is when it loads the
    // layout the state names.
    host->setChunk (chunk);

    for (const auto& s : settings)
        if (const auto p = host->parameter (s.index); std::abs (p.value - s.normalised) > 1.0e-4f)
            return fail (facts.effectName + " did not take the scene: parameter " + juce::String (s.index) + " (" + p.name + ") reads "
                         + juce::String (p.value) + " instead of " + juce::String (s.normalised));

    return ok;
}

//==============================================================================
juce::String loadInput (Source& source, double rate, int64_t length)
{
    const auto path = source.file.getFullPathName();
    auto stream = source.file.createInputStream();

    if (stream == nullptr)
        return "cannot read " + path;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    if (reader == nullptr)
        return "cannot read " + path + " as a WAV file";
    if (reader->numChannels != 1)
        return path + " has " + juce::String (reader->numChannels) + " channels; --input takes a mono file";
    if (reader->sampleRate != rate)
        return path + " is at " + juce::String (reader->sampleRate) + " Hz but the render runs at " + juce::String (rate)
             + " Hz: resample the file or choose its rate with --rate";

    const auto n = (int) juce::jmin ((int64_t) reader->lengthInSamples, length);
    source.samples.setSize (1, juce::jmax (n, 1));
    source.samples.clear();

    if (n > 0 && ! reader->read (&source.samples, 0, n, 0, true, false))
        return "cannot read the samples of " + path;

    source.samples.setSize (1, n, true);
    return {};
}

// Writes samples [start, start + n) of the source's signal, counted from the first written
// sample, into `dest`.
void fillSignal (Source& source, juce::Random& random, double rate, int64_t start, float* dest, int n)
{
    switch (source.signal)
    {
        case SignalKind::noise:
            for (int t = 0; t < n; ++t)
                dest[t] = testSignalPeak * (2.0f * random.nextFloat() - 1.0f);
            break;

        case SignalKind::sine:
            for (int t = 0; t < n; ++t)
                dest[t] = testSignalPeak * (float) std::sin (twoPi * source.frequency * (double) (start + t) / rate);
            break;

        case SignalKind::impulse:
            std::fill (dest, dest + n, 0.0f);
            if (start == 0 && n > 0)
                dest[0] = 1.0f;
            break;

        case SignalKind::file:
        {
            const auto available = (int64_t) source.samples.getNumSamples();
            for (int t = 0; t < n; ++t)
                dest[t] = start + t < available ? source.samples.getSample (0, (int) (start + t)) : 0.0f;
            break;
        }
    }
}



juce::String decibels (double linear)
{
    return linear > 0.0 ? juce::String (20.0 * std::log10 (linear), 1) : juce::String ("silent");
}

struct Levels
{
    std::vector<float> peak;
    std::vector<double> sumOfSquares;
};

juce::String describeSource (const Source& s, const Layout& layout, double preRollSeconds)
{
    juce::String text = "source " + juce::String (s.number);
    text = text.paddedRight (' ', 10) + ("(" + juce::String (s.x, 2) + ", " + juce::String (s.y, 2) + ") m").paddedRight (' ', 20);
    text += (juce::String (s.gainDb.value_or ((double) sourceParameterSpecs[slotOf ("Gain")].defaultValue), 1) + " dB").paddedRight (' ', 10);

    switch (s.signal)
    {
        case SignalKind::noise:   text += juce::String ("noise").paddedRight (' ', 16); break;
        case SignalKind::sine:    text += ("sine " + juce::String (s.frequency) + " Hz").paddedRight (' ', 16); break;
        case SignalKind::impulse: text += juce::String ("impulse").paddedRight (' ', 16); break;
        case SignalKind::file:    text += s.file.getFileName().paddedRight (' ', 16); break;
    }

    if (layout.polygon.size() >= 3)
        text += SoundField::insidePolygon (layout.polygon, { s.x, s.y }) ? "inside the array (focused)" : "outside the array";

    if (s.motion.has_value())
    {
        const auto& m = *s.motion;
        juce::StringArray parts;
        if (m.vx != 0.0 || m.vy != 0.0)
            parts.add ("drifting at (" + juce::String (m.vx, 2) + ", " + juce::String (m.vy, 2) + ") m/s");
        if (m.omega != 0.0)
            parts.add ("circling at " + juce::String (m.radius, 2) + " m, " + juce::String (m.omega, 2) + " rad/s");
        if (! parts.isEmpty())
            text += "; from there " + parts.joinIntoString (" and ") + " (moving from " + juce::String (preRollSeconds, 2)
                  + " s before the first written sample)";
    }

    return text.trimEnd();
}
} // namespace

//==============================================================================
int runRender (const juce::StringArray& args)
{
    Scene scene;
    Layout layout;
    if (const auto status = readScene (args, "render", "FILE.wav", scene, layout); status != ok)
        return status;

    // Input files first: without --seconds the longest of them sets the length.
    auto seconds = scene.seconds.value_or (0.0);
    for (auto& [n, source] : scene.sources)
    {
        if (source.signal != SignalKind::file)
            continue;
        if (const auto problem = loadInput (source, scene.rate, (int64_t) std::ceil (scene.seconds.value_or (longestRender) * scene.rate));
            problem.isNotEmpty())
            return fail (problem);
        if (! scene.seconds.has_value())
            seconds = juce::jmax (seconds, source.samples.getNumSamples() / scene.rate);
    }

    if (! scene.seconds.has_value() && seconds <= 0.0)
        seconds = 4.0;

    const auto totalSamples = juce::jmax ((int64_t) 1, (int64_t) std::llround (seconds * scene.rate));

    // The output is opened before the long part starts, and removed again if the render fails.
    if (scene.out.isDirectory())
        return fail ("cannot write " + scene.out.getFullPathName() + ": it is a folder");

    auto stream = std::make_unique<juce::FileOutputStream> (scene.out);
    if (stream->failedToOpen() || ! stream->setPosition (0) || stream->truncate().failed())
        return fail ("cannot write " + scene.out.getFullPathName() + ": " + stream->getStatus().getErrorMessage());

    bool written = false;
    const juce::ScopeGuard removeUnfinished { [&] {
        if (! written)
            scene.out.deleteFile();
    } };

    juce::String pluginName;
    int outputs = 0;
    Levels levels;
    std::vector<OutputGroup> groups;
    double preRollSeconds = 0.0;
    bool fellBehind = false;

    {
        const PlugInChatterToStderr chatter;

        std::unique_ptr<PluginHost> host;
        PluginHost::Facts facts;
        if (const auto status = loadScene (scene, layout, host, facts); status != ok)
            return status;

        pluginName = facts.effectName;
        outputs = facts.outputs;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), scene.rate, juce::AudioChannelSet::discreteChannels (outputs), 32, {}, 0));
        if (writer == nullptr)
            return fail ("cannot write a " + juce::String (outputs) + "-channel WAV file to " + scene.out.getFullPathName());
        stream.release(); // the writer owns it now

        host->prepareToPlay (scene.rate, scene.block);

        // Pre-roll, rendered and thrown away: the blocks the plug-in keeps silent after loading
        // the layout, the fade-in of its sources, and one block to spare. Nothing is fed in yet,
        // so every signal starts at the first written sample, at full level.
        //
        // The sources' positions reach the renderers only through the plug-in's motion timer,
        // which runs every 2048 samples' worth of wall-clock time on the message thread that the
        // framework's VST2 client runs inside the plug-in; until its first tick every source
        // target is silent. That thread cannot be
        // driven or observed from the host, so the tool does what a live host does: it delivers
        // the pre-roll at the pace of the audio clock. The sources have then had two seconds
        // (dozens of ticks) to reach their positions before the first written block. A moving
        // source's position advances only with those ticks, so while any source moves the whole
        // render keeps that pace; a static scene renders the written part as fast as it can.
        const auto blockSeconds = scene.block / scene.rate;
        const auto mutedBlocks = (int64_t) (layoutMuteSeconds / blockSeconds);
        const auto preRollBlocks = mutedBlocks + (fadeInSamples + scene.block - 1) / scene.block + 1;
        const auto writtenBlocks = (totalSamples + scene.block - 1) / scene.block;
        preRollSeconds = (double) preRollBlocks * blockSeconds;

        bool anyMoving = false;
        for (const auto& [n, s] : scene.sources)
            anyMoving = anyMoving || (s.motion.has_value() && (s.motion->vx != 0.0 || s.motion->vy != 0.0 || s.motion->omega != 0.0));

        juce::AudioBuffer<float> buffer (juce::jmax (facts.inputs, outputs, 1), scene.block);
        std::map<int, juce::Random> noise;
        for (const auto& [n, s] : scene.sources)
            noise.emplace (n, juce::Random ((juce::int64) n));

        levels.peak.assign ((size_t) outputs, 0.0f);
        levels.sumOfSquares.assign ((size_t) outputs, 0.0);
        std::vector<const float*> channels ((size_t) outputs);

        Progress progress;
        const auto started = std::chrono::steady_clock::now();
        const auto paceTo = [&] (int64_t block) {
            std::this_thread::sleep_until (started + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                         std::chrono::duration<double> ((double) block * blockSeconds)));
        };

        for (int64_t k = 0; k < preRollBlocks; ++k)
        {
            paceTo (k);
            buffer.clear();
            host->processBlock (buffer);
            progress.show ("pre-roll", (double) (k + 1) * blockSeconds, preRollSeconds);
        }

        for (int64_t k = 0; k < writtenBlocks; ++k)
        {
            if (anyMoving)
                paceTo (preRollBlocks + k);

            const auto start = k * scene.block;
            const auto n = (int) juce::jmin ((int64_t) scene.block, totalSamples - start);

            buffer.clear();
            for (auto& [number, source] : scene.sources)
                fillSignal (source, noise.at (number), scene.rate, start, buffer.getWritePointer (number - 1), scene.block);

            host->processBlock (buffer);

            for (int m = 0; m < outputs; ++m)
            {
                const auto* samples = buffer.getReadPointer (m);
                channels[(size_t) m] = samples;
                const auto range = juce::FloatVectorOperations::findMinAndMax (samples, n);
                levels.peak[(size_t) m] = juce::jmax (levels.peak[(size_t) m], -range.getStart(), range.getEnd());
                double sum = 0.0;
                for (int t = 0; t < n; ++t)
                    sum += (double) samples[t] * (double) samples[t];
                levels.sumOfSquares[(size_t) m] += sum;
            }

            if (! writer->writeFromFloatArrays (channels.data(), outputs, n))
                return fail ("cannot write " + scene.out.getFullPathName() + " (disk full?)");

            progress.show ("rendering", (double) (start + n) / scene.rate, seconds);
        }

        host->releaseResources();

        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        fellBehind = anyMoving && elapsed > 1.1 * (preRollSeconds + (double) writtenBlocks * blockSeconds);

        writer.reset();
        if (! scene.out.existsAsFile())
            return fail ("cannot write " + scene.out.getFullPathName());

        progress.finish ("rendered " + juce::String (seconds, 2) + " s after " + juce::String (preRollSeconds, 2) + " s of pre-roll, in "
                         + juce::String (elapsed, 1) + " s");
        groups = outputGroups (layout, outputs);
    }

    written = true;

    if (fellBehind)
        std::cerr << "sorvane: the render ran slower than real time, so the sources moved further per second of audio "
                     "than they would live"
                  << std::endl;

    // The summary: where the sources are and how loud each side of the array plays.
    std::cout << "plug-in   " << pluginName << "\n";
    std::cout << "layout    " << scene.layout.getFullPathName() << ": " << layout.speakers.size() << " loudspeakers, positions span "
              << juce::String (layout.maxDistance) << " m\n";

    for (const auto& [n, s] : scene.sources)
        std::cout << describeSource (s, layout, preRollSeconds) << "\n";

    std::cout << "written   " << scene.out.getFullPathName() << ": " << outputs << " channels, 32-bit float, "
              << (int) scene.rate << " Hz, " << juce::String (seconds, 2) << " s (" << totalSamples << " samples)\n\n";

    std::cout << juce::String ("outputs").paddedRight (' ', 11) << juce::String ("loudspeakers").paddedRight (' ', 16)
              << juce::String ("peak dBFS").paddedLeft (' ', 10) << juce::String ("RMS dBFS").paddedLeft (' ', 10) << "\n";

    bool anySound = false;

    for (const auto& g : groups)
    {
        float peak = 0.0f;
        double sum = 0.0;
        for (int m = g.first; m <= g.last; ++m)
        {
            peak = juce::jmax (peak, levels.peak[(size_t) m]);
            sum += levels.sumOfSquares[(size_t) m];
        }

        anySound = anySound || peak > 0.0f;
        const auto rms = std::sqrt (sum / ((double) (g.last - g.first + 1) * (double) totalSamples));
        std::cout << (juce::String (g.first) + "-" + juce::String (g.last)).paddedRight (' ', 11) << g.name.paddedRight (' ', 16)
                  << decibels (peak).paddedLeft (' ', 10) << decibels (rms).paddedLeft (' ', 10) << "\n";
    }

    std::cout.flush();

    if (! anySound)
        std::cerr << "sorvane: every output is silent; if the plug-in refused the layout it said why above" << std::endl;

    return ok;
}

//==============================================================================
int runScreenshot (const juce::StringArray& args)
{
    Scene scene;
    Layout layout;
    if (const auto status = readScene (args, "screenshot", "FILE.png", scene, layout); status != ok)
        return status;

    if (scene.out.isDirectory())
        return fail ("cannot write " + scene.out.getFullPathName() + ": it is a folder");

    const auto seconds = scene.seconds.value_or (3.0);
    juce::Image picture;

    {
        const PlugInChatterToStderr chatter;

        // Before the plug-in connects to the X server: it learns the server's atoms then.
        XWindowCapture::prepareDisplay();

        std::unique_ptr<PluginHost> host;
        PluginHost::Facts facts;
        if (const auto status = loadScene (scene, layout, host, facts); status != ok)
            return status;

        host->prepareToPlay (scene.rate, scene.block);

        // The plug-in plays silence at the pace of the audio clock while its window is open,
        // as it would in a host's transport.
        std::atomic<bool> playing { true };
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (juce::jmax (facts.inputs, facts.outputs, 1), scene.block);
            const auto blockDuration = std::chrono::duration<double> (scene.block / scene.rate);
            auto next = std::chrono::steady_clock::now();
            while (playing.load())
            {
                buffer.clear();
                host->processBlock (buffer);
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
                std::this_thread::sleep_until (next);
            }
        });
        const juce::ScopeGuard stopAudio { [&] {
            playing = false;
            audio.join();
            host->releaseResources();
        } };

        std::unique_ptr<juce::AudioProcessorEditor> window (host->createEditor());
        if (window == nullptr)
            return fail (facts.effectName + " has no editor");

        window->setOpaque (true);
        window->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);

        // The plug-in opens its editor inside the window, then follows its moving sources.
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));

        juce::String error;
        auto* peer = window->getPeer();
        picture = XWindowCapture::capture (peer != nullptr ? peer->getNativeHandle() : nullptr, error);
        window.reset();

        if (! picture.isValid())
            return fail ("cannot capture the plug-in's window: " + error);
    }

    // A window the plug-in never drew into is one flat colour.
    const auto first = picture.getPixelAt (0, 0);
    bool drawn = false;
    for (int y = 0; y < picture.getHeight() && ! drawn; y += 7)
        for (int x = 0; x < picture.getWidth() && ! drawn; x += 7)
            drawn = picture.getPixelAt (x, y) != first;
    if (! drawn)
        return fail ("the plug-in's window stayed empty");

    scene.out.deleteFile();
    juce::FileOutputStream out (scene.out);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (picture, out))
        return fail ("cannot write " + scene.out.getFullPathName());

    std::cout << "captured " << picture.getWidth() << " x " << picture.getHeight() << " pixels of the plug-in's window after "
              << juce::String (seconds, 1) << " s into " << scene.out.getFullPathName() << std::endl;
    return ok;
}

//==============================================================================
int runSceneState (const juce::StringArray& args)
{
    Scene scene;
    Layout layout;
    if (const auto status = readScene (args, "state scene", "FILE", scene, layout); status != ok)
        return status;

    const PlugInChatterToStderr chatter;
    std::unique_ptr<PluginHost> host;
    PluginHost::Facts facts;
    if (const auto status = loadScene (scene, layout, host, facts); status != ok)
        return status;

    // What the plug-in itself reports once it has taken the scene: the chunk a host would
    // store in its project.
    const auto chunk = host->getChunk();
    if (! chunk.has_value())
        return fail (facts.effectName + " returned no state chunk");
    if (! scene.out.replaceWithData (chunk->getData(), chunk->getSize()))
        return fail ("cannot write " + scene.out.getFullPathName());

    return ok;
}
