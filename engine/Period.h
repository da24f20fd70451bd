#pragma once

// The parameter period: every this many samples the motion advances one step and the renderer
// takes a new parameter record.

namespace sorvane
{
inline constexpr int parameterPeriod = 2048;
} // namespace sorvane
