#pragma once

#include "tools/LayoutCheckReport.h"

#include "engine/WFSlayout.h"

// The delay lines the renderer allocates for a layout, and where sources ask for delays the
// lines cannot serve: a part of `sorvane check` (tools/LayoutAudit.h).
namespace sorvane::tool::layoutcheck
{
// Adds the lines' lengths and memory, the delays asked over the area, and a warning for each
// kind of delay the lines cannot serve, at each rate the plug-in is checked at.
void auditDelays (const WFSlayout& layout, Report& report);
} // namespace sorvane::tool::layoutcheck
