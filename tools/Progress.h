#pragma once

#include <juce_core/juce_core.h>

#include <iostream>
#include <unistd.h>

namespace sorvane::tool
{
// One updating progress line on standard error when it is a terminal; otherwise nothing
// until the closing line.
class Progress
{
public:
    Progress()
        : interactive (::isatty (STDERR_FILENO) == 1)
    {}

    // `done` of `total` in `unit`, shown with `decimals` decimals.
    void show (const char* phase, double done, double total, const char* unit = "s", int decimals = 2)
    {
        if (! interactive)
            return;

        const auto percent = total > 0.0 ? juce::jlimit (0, 100, (int) (100.0 * done / total)) : 100;
        if (percent == lastPercent && phase == lastPhase)
            return;

        lastPercent = percent;
        lastPhase = phase;
        const int width = 30;
        const auto filled = percent * width / 100;
        const auto bar = juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled);
        std::cerr << "\rsorvane: " << juce::String (phase).paddedRight (' ', 9) << " [" << bar << "] "
                  << juce::String (percent).paddedLeft (' ', 3) << "%  " << juce::String (done, decimals) << " / "
                  << juce::String (total, decimals) << " " << unit << std::flush;
    }

    void finish (const juce::String& line) { std::cerr << (interactive ? "\r\x1b[K" : "") << "sorvane: " << line << std::endl; }

private:
    bool interactive;
    int lastPercent = -1;
    const char* lastPhase = nullptr;
};
} // namespace sorvane::tool
