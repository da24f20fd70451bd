#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// The built command-line tool, run as a user runs it (SORVANE_TOOL is its path), and a
// scratch folder for the files it reads and writes.

namespace sorvane::test
{
struct Run
{
    int exitCode;
    juce::String output;
};

inline Run runTool (const juce::StringArray& args)
{
    juce::StringArray command { SORVANE_TOOL };
    command.addArray (args);

    juce::ChildProcess process;
    EXPECT_TRUE (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}

struct TempDir
{
    juce::File dir = juce::File::createTempFile ("sorvane-test");
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
};
} // namespace sorvane::test
