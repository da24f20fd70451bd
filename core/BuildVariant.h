#pragma once

#include "core/Product.h"

// The plug-in is built once per row of the product table. The build system defines
// SORVANE_SOURCE_COUNT for the variant a library is compiled for; every setting that differs
// between the builds follows from it here, at compile time.

#ifndef SORVANE_SOURCE_COUNT
# error "SORVANE_SOURCE_COUNT must be defined by the build"
#endif

namespace sorvane::build
{
inline constexpr const product::Variant& variant = product::variantWithSources (SORVANE_SOURCE_COUNT);
static_assert (variant.sources == SORVANE_SOURCE_COUNT, "the source count must be one of the product table's");

inline constexpr int sourceCount = variant.sources;
inline constexpr int outputCount = variant.outputs;
inline constexpr const char* pluginName = variant.pluginName;
} // namespace sorvane::build
