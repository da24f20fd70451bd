#pragma once

#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

// Helpers for tests that drive a processor the way a host does, without the loader's
// progress lines cluttering the test output.

// The example layouts shipped in layouts/.
inline juce::File exampleLayout (const char* name) { return juce::File (SORVANE_SOURCE_DIR).getChildFile ("layouts").getChildFile (name); }

// A host sets the framework's rate and block size, then calls prepareToPlay. With no layout
// remembered the processor reports the empty path as not found; that line is swallowed.
inline void prepareLikeAHost (MarivoAudioProcessor& p, double rate, int block)
{
    p.setRateAndBufferSizeDetails (rate, block);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.prepareToPlay (rate, block);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
}

// Loads a layout file, swallowing the loader's lines on standard output and error.
inline void loadQuietly (MarivoAudioProcessor& p, const juce::File& file)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.LoadConfiguration (file);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
}
