#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// How many query answers a remote-control port sends, and to whom: each asking address has a
// budget of answers and of bytes per second, and all of them together a larger one for the
// port. A query is small and its answers can be many, and UDP does not prove who asked: so that
// one asker cannot starve another, and a sender that forges its address (or many) cannot draw
// more than the port's budget, whoever the answers then land on.
//
// Budgets are buckets that hold one second's worth and refill continuously. An answer goes out
// only when both its asker's bucket and the port's hold one answer and its bytes. The clock is
// the caller's (seconds, from any origin, never going back), so that a test can drive it. One
// thread: the port's receiving thread.

namespace sorvane::remote
{
class ReplyBudget
{
public:
    struct Limits
    {
        double answers; // per second
        double bytes;   // per second, OSC bytes (the address, type tags and arguments)
    };
    // A console asking each second for the position, gain, mute and name of 64 sources draws
    // 256 answers and at most 15.9 KB (names of 128 bytes).
    static constexpr Limits perAsker { 400.0, 24.0 * 1024.0 };
    static constexpr Limits perPort { 2000.0, 128.0 * 1024.0 };
    // Askers remembered at once; a new one takes the place of the one heard from least lately.
    static constexpr int maxAskers = 32;

    // Takes one answer of `bytes` to `address` from the budgets at time `now` (seconds); false,
    // taking nothing, when either budget would go below zero.
    bool take (std::uint32_t address, std::size_t bytes, double now);

private:
    struct Bucket
    {
        double answers = 0.0, bytes = 0.0, refilled = 0.0;
        void refill (const Limits& limits, double now);
    };
    struct Asker
    {
        std::uint32_t address = 0;
        bool used = false;
        Bucket bucket;
    };

    Bucket& askerAt (std::uint32_t address, double now);

    Bucket port { perPort.answers, perPort.bytes, 0.0 };
    bool started = false;
    std::array<Asker, maxAskers> askers {};
};
} // namespace sorvane::remote
