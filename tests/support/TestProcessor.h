#pragma once

#include "core/HostServices.h"
#include "core/PluginProcessor.h"
#include "plugin/PluginVariant.h"

namespace sorvane::test
{
// The services of the test binary: a headless host (support/HeadlessHost.cpp) for the core's
// tests, the plug-in layer's own (support/PluginTestHost.cpp) where a window is tested.
HostServices& host();
} // namespace sorvane::test

// A processor of the variant the test binary is linked for, as the plug-in layer makes one,
// served by the test binary's host.
class TestProcessor : public MarivoAudioProcessor
{
public:
    TestProcessor()
        : MarivoAudioProcessor (sorvane::plugin::variant(), sorvane::test::host())
    {}
};
