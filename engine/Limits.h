#pragma once

// The engine's fixed limits, each defined here and nowhere else. The product table
// (cmake/SorvaneVariants.cmake) must agree with them: plugin/PluginVariant.cpp checks each
// variant's row against them when it is compiled.

namespace sorvane
{
// The output channels one renderer (one plug-in instance) drives, and so the length of a
// parameter record: renderer r drives loudspeakers (r - 1) * maxOutputs + 1 .. r * maxOutputs.
// Every variant has exactly this many outputs.
inline constexpr int maxOutputs = 192;

// The most sources an instance's remote control addresses, its sender sends and a follower's
// steps carry (a bit per source where a mask of them is kept). Every variant's sources fit.
inline constexpr int maxSources = 64;

// The parameter period: every this many samples the motion advances one step and the renderer
// takes a new parameter record.
inline constexpr int parameterPeriod = 2048;

// How long the outputs stay silent after a layout is loaded, while the new renderers fill their
// delay lines, in seconds.
inline constexpr double layoutMuteSeconds = 2.0;

// The whole blocks of `blockSize` samples at `rate` that the silence after a layout load lasts;
// 0 while the block length is not known (before a host prepared the processor).
constexpr int layoutMuteBlocks (int blockSize, double rate)
{
    const auto blockSeconds = blockSize > 0 && rate > 0.0 ? blockSize / rate : 0.0;
    return blockSeconds > 0.0 ? (int) (layoutMuteSeconds / blockSeconds) : 0;
}

namespace gain
{
// The gain floor: the Gain parameter runs from here to 0 dB, and a gain at or below it is
// silence.
inline constexpr double floorDb = -72.0;
} // namespace gain
} // namespace sorvane
