// The markup check every user's markup goes through (core/CheckedXml) on markup built to make a
// checker slow, 1 MiB and 16 MiB of each pattern (tests/support/AdversarialMarkup.h): comment
// openers with the one "-->" at the end, runs of references, elements nested as deep as allowed
// (and once a level deeper, refused at the end), one long attribute value. The check is one
// pass, so the bytes per second of each pattern should not fall from 1 MiB to 16 MiB.

#include "core/CheckedXml.h"
#include "tests/support/AdversarialMarkup.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
void check (benchmark::State& state, const sorvane::test::AdversarialMarkup* pattern)
{
    const auto text = pattern->make ((std::size_t) state.range (0));

    if (CheckedXml::problemWith (text.data(), text.size()).isEmpty() != pattern->accepted)
    {
        state.SkipWithError ("the check does not decide as the pattern expects");
        return;
    }

    for (auto _ : state)
    {
        auto problem = CheckedXml::problemWith (text.data(), text.size());
        benchmark::DoNotOptimize (problem);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    for (const auto& pattern : sorvane::test::adversarialMarkup)
        benchmark::RegisterBenchmark ((std::string ("check/") + pattern.name).c_str(), check, &pattern)
            ->Arg (1 << 20)
            ->Arg (16 << 20)
            ->Unit (benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
