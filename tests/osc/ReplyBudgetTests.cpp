#include "osc/ReplyBudget.h"

#include <gtest/gtest.h>

// The port's answer budgets, on a clock the test drives: per asking address, under the port's.

namespace
{
using sorvane::remote::ReplyBudget;

// Answers of `bytes` taken for `address` at `now`, until refused (at most `limit`).
int takeUntilRefused (ReplyBudget& b, std::uint32_t address, std::size_t bytes, double now, int limit = 100000)
{
    int n = 0;
    while (n < limit && b.take (address, bytes, now))
        ++n;
    return n;
}

constexpr std::uint32_t console = 0x0A000001u, other = 0x0A000002u;

TEST (ReplyBudget, EachAskerHasItsOwnBudgetUnderThePorts)
{
    ReplyBudget b;
    const auto perAsker = (int) ReplyBudget::perAsker.answers;
    // Small answers: the count is what runs out.
    EXPECT_EQ (takeUntilRefused (b, console, 24, 100.0), perAsker);
    // Another asker is not starved by the first.
    EXPECT_EQ (takeUntilRefused (b, other, 24, 100.0), perAsker);
    // Half a second later, half a second's worth.
    EXPECT_EQ (takeUntilRefused (b, console, 24, 100.5), perAsker / 2);
}

TEST (ReplyBudget, BytesRunOutBeforeAnswersForLongAnswers)
{
    ReplyBudget b;
    const int expected = (int) (ReplyBudget::perAsker.bytes / 156.0);
    EXPECT_EQ (takeUntilRefused (b, console, 156, 5.0), expected);
    // A smaller answer still fits in what is left.
    EXPECT_TRUE (b.take (console, 4, 5.0));
}

TEST (ReplyBudget, ForgedAddressesDrawNoMoreThanThePortsBudget)
{
    ReplyBudget b;
    int total = 0;
    // Every datagram from another made-up address, over two seconds.
    for (int step = 0; step <= 200; ++step)
        for (std::uint32_t k = 0; k < 50; ++k)
            total += takeUntilRefused (b, 0xC6336400u + (std::uint32_t) step * 50 + k, 100, step * 0.01, 1000);
    const double seconds = 2.0;
    EXPECT_LE (total * 100.0, ReplyBudget::perPort.bytes * (1.0 + seconds) + 100.0);
    EXPECT_LE (total, ReplyBudget::perPort.answers * (1.0 + seconds) + 1.0);
    EXPECT_GT (total * 100.0, ReplyBudget::perPort.bytes * seconds * 0.9); // and the port does answer
}

TEST (ReplyBudget, AConsoleAskingForEverythingOnceASecondIsServed)
{
    // 64 sources' xyz (36 bytes), gain and mute (28) and name (156 at 128 bytes), each second,
    // while another asker takes all it can.
    ReplyBudget b;
    for (int second = 0; second < 10; ++second)
    {
        const double now = 50.0 + second;
        takeUntilRefused (b, other, 156, now);
        int served = 0;
        for (int s = 0; s < 64; ++s)
            served += b.take (console, 36, now) + b.take (console, 28, now) + b.take (console, 28, now) + b.take (console, 156, now);
        EXPECT_EQ (served, 256) << "second " << second;
    }
}
} // namespace
