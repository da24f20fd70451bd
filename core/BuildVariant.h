#pragma once

#include <cstdint>

// The plug-in is built twice from the same sources. The build system defines
// SORVANE_SOURCE_COUNT (32 or 8); every setting that differs between the two builds
// follows from it here, at compile time.

#ifndef SORVANE_SOURCE_COUNT
 #error "SORVANE_SOURCE_COUNT must be defined by the build (32 or 8)"
#endif

namespace sorvane::build
{
inline constexpr int sourceCount = SORVANE_SOURCE_COUNT;
static_assert (sourceCount == 32 || sourceCount == 8, "only the 32- and 8-source builds exist");

inline constexpr int outputCount = 192;

// The quote characters are part of the name the host shows.
inline constexpr const char* pluginName = sourceCount == 32 ? "\"Sorvane\"_i32_o192_1"
                                                            : "\"Sorvane\"_i8_o192_1";

inline constexpr std::uint32_t vst2UniqueId = sourceCount == 32 ? 0x51774C20u : 0x51774C08u;
} // namespace sorvane::build
