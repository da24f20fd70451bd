#pragma once

#include "core/HostServices.h"

namespace sorvane
{
// The processor's log as every host of this project keeps it, the plug-in layer's
// (plugin::PluginServices) and the headless host's (headless::HeadlessHost) alike: a progress
// line on standard output, a problem on standard error. Each line is written whole, newline
// included, in one write, and flushed at once, so that the lines of two threads or two
// instances never interleave and a line is out before the process can die. Every line is kept:
// the processor itself decides what to say and how often (a load's progress, what could not be
// done, a follower's report at most once a second), never on the audio thread.
//
// Any thread but the audio thread; blocks on the stream and allocates.
void writeHostLog (HostServices::LogKind kind, const juce::String& line);
} // namespace sorvane
