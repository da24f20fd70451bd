#pragma once

#include "node/NodeOptions.h"

namespace sorvane::node
{
// Runs a render node until SIGTERM or SIGINT (exit status 0, the state saved) or until the
// JACK server goes away or it cannot start (1, with the reason on standard error). Call it on
// the thread that runs the framework's message loop (a juce::ScopedJuceInitialiser_GUI in scope).
int runNode (const NodeOptions& options);
} // namespace sorvane::node
