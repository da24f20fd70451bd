#pragma once

#include "core/Product.h"

namespace sorvane::plugin
{
// The variant this plug-in binary is: its source and output counts and the name a host shows,
// one row of the product table. The variants are compile-time constants of the plug-in layer:
// PluginVariant.cpp is compiled once per row (the build defines SORVANE_SOURCE_COUNT for it), and
// the processor, built once for all of them, is given its row as an argument. Any thread.
const product::Variant& variant() noexcept;
} // namespace sorvane::plugin
