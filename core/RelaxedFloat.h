#pragma once

#include <atomic>

// A float that one thread writes and others read while it changes (the motion state, read by
// the OSC sender; the area's width): each access is a single relaxed atomic 32-bit load or
// store, so readers see an old or a new value, never a torn one, and nothing is ordered.
class RelaxedFloat
{
public:
    RelaxedFloat (float initial = 0.0f) noexcept // NOLINT(google-explicit-constructor): stands in for a float
        : value (initial)
    {}
    RelaxedFloat (const RelaxedFloat& other) noexcept
        : value (other.load())
    {}
    RelaxedFloat& operator= (const RelaxedFloat& other) noexcept { return *this = other.load(); }
    RelaxedFloat& operator= (float v) noexcept
    {
        value.store (v, std::memory_order_relaxed);
        return *this;
    }
    operator float() const noexcept { return load(); } // NOLINT(google-explicit-constructor): stands in for a float
    float load() const noexcept { return value.load (std::memory_order_relaxed); }

private:
    std::atomic<float> value;
};
