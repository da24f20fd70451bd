#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace sorvane
{
// A bounded queue for one producer thread and one consumer thread, without locks, waits or
// allocation: a full queue refuses the item. Items are copied in and out whole.
template <typename T, std::size_t Capacity>
class SpscQueue
{
    static_assert (Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    // The producer.
    bool push (const T& item)
    {
        const auto h = head.load (std::memory_order_relaxed);
        if (h - tail.load (std::memory_order_acquire) == Capacity)
            return false;
        items[h % Capacity] = item;
        head.store (h + 1, std::memory_order_release);
        return true;
    }

    // The consumer.
    bool pop (T& item)
    {
        const auto t = tail.load (std::memory_order_relaxed);
        if (t == head.load (std::memory_order_acquire))
            return false;
        item = items[t % Capacity];
        tail.store (t + 1, std::memory_order_release);
        return true;
    }

private:
    alignas (64) std::atomic<std::size_t> head { 0 };
    alignas (64) std::atomic<std::size_t> tail { 0 };
    std::array<T, Capacity> items {};
};
} // namespace sorvane
