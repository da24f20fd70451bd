/*
 * Picks this binary's row of the product table at compile time from the build's source count, and
 * stops the build when that row and the engine's limits disagree.
 */
#include "plugin/PluginVariant.h"

#include "engine/Limits.h"

#ifndef SORVANE_SOURCE_COUNT
# error "SORVANE_SOURCE_COUNT must be defined by the build"
#endif

namespace sorvane::plugin
{
namespace
{
// A constexpr reference binds only to an object with static storage, so what variant() returns
// stays valid for the whole run.
constexpr const product::Variant& thisVariant = product::variantWithSources (SORVANE_SOURCE_COUNT);
static_assert (thisVariant.sources == SORVANE_SOURCE_COUNT, "the source count must be one of the product table's");
// The product table (cmake/SorvaneVariants.cmake) and the engine's limits must agree.
static_assert (thisVariant.outputs == maxOutputs, "a variant's outputs must be the outputs of one renderer (engine/Limits.h)");
static_assert (thisVariant.sources >= 1 && thisVariant.sources <= maxSources,
               "a variant's sources must fit the remote control's and a follower's source cap (engine/Limits.h)");
} // namespace

const product::Variant& variant() noexcept { return thisVariant; }
} // namespace sorvane::plugin
