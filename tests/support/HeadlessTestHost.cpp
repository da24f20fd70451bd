// The core's tests run the processor in the headless host (headless/), as a render node does:
// the real OSC sender and remote control, no window, log lines where the plug-in's go (so that a
// test can read them).

#include "headless/HeadlessHost.h"
#include "tests/support/TestProcessor.h"

namespace sorvane::test
{
HostServices& host() { return headless::services(); }
} // namespace sorvane::test
