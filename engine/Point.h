#pragma once

// The engine's one point type: a place in the plane, or the step between two places. x runs
// right and y up. The renderer computes in float on the audio thread, the geometry and the
// unit conversions in double.

namespace sorvane
{
template <typename T>
struct Point
{
    T x {}, y {};
};

template <typename T>
constexpr Point<T> operator+ (Point<T> a, Point<T> b)
{
    return { a.x + b.x, a.y + b.y };
}

template <typename T>
constexpr Point<T> operator- (Point<T> a, Point<T> b)
{
    return { a.x - b.x, a.y - b.y };
}

template <typename T>
constexpr Point<T> operator* (T k, Point<T> a)
{
    return { k * a.x, k * a.y };
}
} // namespace sorvane
