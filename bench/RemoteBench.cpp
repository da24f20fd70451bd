// The remote-control decoder on the worst datagrams that can be built at the largest size it
// takes (32 KiB): bundles of queries whose object parts are patterns made to send a
// backtracking matcher through every split of the address (tests/support/RemoteOsc.h), and
// bundles of queries for every object's name, decoded for two instances of 64 sources each on
// the port, from an admitted sender and from one that none of them admits. The time per
// iteration is the receiving thread's time for one datagram.

#include "osc/RemoteDecoder.h"
#include "tests/support/RemoteOsc.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace sorvane::remote;
using namespace sorvane::test;

// Takes every answer and sends none: the cost measured is the decoder's.
struct DiscardingSink : ReplySink
{
    bool send (std::uint32_t, int, const char*, lo_message) override { return true; }
};

struct Port
{
    RemoteInbox inboxA { sorvane::maxSources }, inboxB { sorvane::maxSources };
    RemoteCounters countsA, countsB;
    RemoteTarget a, b;
    std::vector<RemoteTarget*> targets { &a, &b };

    explicit Port (const char* allow)
    {
        a.inbox = &inboxA;
        a.counters = &countsA;
        b.inbox = &inboxB;
        b.counters = &countsB;
        b.firstObject = 99999 - sorvane::maxSources + 1; // five digits: the longest addresses
        std::string error;
        a.allow.parse (allow, error);
        b.allow.parse (allow, error);
        for (int s = 0; s < sorvane::maxSources; ++s)
        {
            inboxA.postName (s, std::string (RemoteInbox::maxNameBytes, 'n'));
            inboxB.postName (s, std::string (RemoteInbox::maxNameBytes, 'n'));
        }
    }
};

void decode (benchmark::State& state, const Bytes& datagram, const char* allow)
{
    Port port (allow);
    DiscardingSink sink;
    if (datagram.size() > RemoteDecoder::maxPacketBytes)
    {
        state.SkipWithError ("larger than the decoder takes");
        return;
    }
    for (auto _ : state)
    {
        RemoteDecoder::decode (datagram.data(), datagram.size(), { loopback, 9000 }, port.targets, sink);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) datagram.size());
}

void registerAll()
{
    const auto patterns = adversarialObjectPatterns();
    const auto datagrams = patternFloodDatagrams();
    for (std::size_t i = 0; i < datagrams.size(); ++i)
    {
        for (const auto* allow : { "", "10.0.0.1" })
        {
            const auto name = "decode/" + patterns[i] + (*allow == 0 ? "/admitted" : "/refused");
            benchmark::RegisterBenchmark (name.c_str(), [d = datagrams[i], allow] (benchmark::State& s) {
                decode (s, d, allow);
            })->Unit (benchmark::kMillisecond);
        }
    }
    const auto names = bundleUpTo (bareQuery ("/adm/obj/*/name"), RemoteDecoder::maxPacketBytes);
    const auto name = "decode/every name asked " + std::to_string ((names.size() - 16) / 20) + " times/admitted";
    benchmark::RegisterBenchmark (name.c_str(), [names] (benchmark::State& s) { decode (s, names, ""); })->Unit (benchmark::kMillisecond);
}
} // namespace

int main (int argc, char** argv)
{
    registerAll();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
