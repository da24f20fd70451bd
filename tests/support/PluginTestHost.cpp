// The window's tests run the processor with the plug-in layer's own services.

#include "plugin/PluginServices.h"
#include "tests/support/TestProcessor.h"

namespace sorvane::test
{
HostServices& host() { return plugin::services(); }
} // namespace sorvane::test
