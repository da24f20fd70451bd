#pragma once

#include "engine/WFSlayout.h"
#include "node/NodeOptions.h"

#include <vector>

namespace sorvane::node
{
// Runs a render node until SIGTERM or SIGINT (exit status 0, the state saved) or until the
// JACK server goes away or it cannot start (1, with the reason on standard error). Call it on
// the thread that runs the framework's message loop (a juce::ScopedJuceInitialiser_GUI in scope).
int runNode (const NodeOptions& options);

// The loudspeaker number (from 1) each of the 192 outputs of renderer `rendererId` drives, and
// so its port's name (speaker_K); 0 for an output whose loudspeaker `layout` lacks, which gets
// no port.
std::vector<int> speakersOfOutputs (const WFSlayout& layout, int rendererId);
} // namespace sorvane::node
