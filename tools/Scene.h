#pragma once

#include "engine/WFSlayout.h"
#include "tools/PluginHost.h"
#include "tools/Signals.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <optional>

// The scene that render, screenshot and state scene set up in a plug-in: the layout it loads,
// read by the plug-in's own reader, and the sources the command line names, with where they
// stand, how loud they are, how they move and what they play. The plug-in takes it as its
// state, the way a host restores a project.
namespace sorvane::tool
{
struct Motion
{
    double vx = 0.0, vy = 0.0; // drift, m/s
    double omega = 0.0;        // circling, rad/s, anticlockwise when positive
    double radius = 0.0;       // m
};

struct Source
{
    int number = 0; // 1 = the plug-in's first input
    double x = 0.0, y = 0.0;
    std::optional<double> gainDb;
    std::optional<Motion> motion;
    Signal signal;
};

struct Scene
{
    juce::File plugin, layout, out;
    std::map<int, Source> sources;
    std::optional<double> seconds;
    double rate = 48000.0;
    int block = 512;

    // The renderer ID the plug-in gets ("RendererId"): which block of the layout's
    // loudspeakers it drives. Unset: the plug-in's own default, 1.
    std::optional<int> rendererId;

    // The remote control's settings the plug-in gets ("RemotePort" and the other "Remote..."
    // state properties), from --remote NAME=VALUE.
    std::map<juce::String, juce::String> remote;

    // render only: played as a DAW plays live (not offline, one block per block duration on a
    // steady clock), with `load` busy threads beside it and its message thread stalled now and
    // then while it plays.
    bool paced = false;
    int load = 0;
};

// The most busy threads --load may start.
inline constexpr int mostLoadThreads = 8;

// The longest render the command line may ask for, in seconds.
inline constexpr double longestRender = 3600.0;

// Where the source parameter whose id begins with `idStem` sits among a source's parameters.
int slotOf (const char* idStem);

// The layout file named on the command line, read by the plug-in's own reader. Null when there
// is no such file or the plug-in cannot use it; `error` then says why, in the plug-in's words.
std::unique_ptr<WFSlayout> readLayoutFile (const juce::File& file, juce::String& error);

// The same for a layout a field is computed over, which must also list loudspeakers and an
// array polygon.
std::unique_ptr<WFSlayout> readArrayLayout (const juce::File& file, juce::String& error);

// Reads the command line and the layout it names. `command` names the command in the messages,
// `outForm` the file --out takes. Returns the tool's status; on failure the message has been
// written.
int readScene (const juce::StringArray& args, const juce::String& command, const juce::String& outForm, Scene& scene,
               std::unique_ptr<WFSlayout>& layout);

// Loads the plug-in and hands it the scene as its state, checking that it took every setting.
// Returns the tool's status; on failure the message has been written.
int loadScene (const Scene& scene, const WFSlayout& layout, std::unique_ptr<PluginHost>& host, PluginHost::Facts& facts);
} // namespace sorvane::tool
