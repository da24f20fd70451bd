#include "core/HostLog.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The log every host keeps (core/HostLog.h): which stream a line goes to, and that lines written
// by several threads at once come out whole.

namespace
{
using Kind = sorvane::HostServices::LogKind;

// Line `index` of writer `writer`: long enough that a write split in two would show.
std::string lineOf (int writer, int index)
{
    return std::string (300, static_cast<char> ('a' + writer)) + " writer " + std::to_string (writer) + " line " + std::to_string (index);
}

// How often each line of `text` occurs; a last line without its newline counts as "(unended)".
std::map<std::string, int> countLines (const std::string& text)
{
    std::map<std::string, int> counts;
    std::istringstream in (text);
    std::string line;
    while (std::getline (in, line))
        ++counts[in.eof() ? "(unended) " + line : line];
    return counts;
}
} // namespace

TEST (HostLog, ProgressGoesToStandardOutputAndProblemsToStandardError)
{
    struct Case
    {
        Kind kind;
        const char* out;
        const char* err;
    };
    for (const auto& c : { Case { Kind::progress, "Loading configuration\n", "" }, Case { Kind::problem, "", "Loading configuration\n" } })
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        sorvane::writeHostLog (c.kind, "Loading configuration");
        const auto err = testing::internal::GetCapturedStderr();
        const auto out = testing::internal::GetCapturedStdout();
        EXPECT_EQ (out, c.out);
        EXPECT_EQ (err, c.err);
    }
}

TEST (HostLog, LinesOfSeveralThreadsComeOutWholeAndOnce)
{
    // Writers 0 and 2 report progress, 1 and 3 problems, all at once.
    constexpr int writers = 4;
    constexpr int linesEach = 200;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        std::vector<std::thread> threads;
        threads.reserve (writers);
        for (int w = 0; w < writers; ++w)
            threads.emplace_back ([w] {
                for (int i = 0; i < linesEach; ++i)
                    sorvane::writeHostLog (w % 2 == 0 ? Kind::progress : Kind::problem, juce::String (lineOf (w, i)));
            });
        for (auto& thread : threads)
            thread.join();
    }
    const auto err = countLines (testing::internal::GetCapturedStderr());
    const auto out = countLines (testing::internal::GetCapturedStdout());

    for (const auto& [stream, counts, first] : { std::tuple { "standard output", &out, 0 }, std::tuple { "standard error", &err, 1 } })
    {
        SCOPED_TRACE (stream);
        std::map<std::string, int> expected;
        for (int w = first; w < writers; w += 2)
            for (int i = 0; i < linesEach; ++i)
                expected[lineOf (w, i)] = 1;
        EXPECT_EQ (*counts, expected);
    }
}
