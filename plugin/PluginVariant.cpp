#include "plugin/PluginVariant.h"

#ifndef SORVANE_SOURCE_COUNT
# error "SORVANE_SOURCE_COUNT must be defined by the build"
#endif

namespace sorvane::plugin
{
namespace
{
constexpr const product::Variant& thisVariant = product::variantWithSources (SORVANE_SOURCE_COUNT);
static_assert (thisVariant.sources == SORVANE_SOURCE_COUNT, "the source count must be one of the product table's");
} // namespace

const product::Variant& variant() noexcept { return thisVariant; }
} // namespace sorvane::plugin
