/*
 * Provides a small value type with componentwise arithmetic, equality and hashing. The std::hash
 * specialization forwards to Hash, so pairs can serve as keys in unordered containers.
 */
#pragma once
// A double-precision pair: surface parameters (u in X, v in Y) and triangulation-plane points.
#include <cstddef>
#include <string>

#include "brep/detail/NumberText.h"

namespace tessaly::brep {

struct Vector2D {
    double X = 0;
    double Y = 0;

    constexpr Vector2D() = default;
    constexpr Vector2D(double x, double y) : X(x), Y(y) {}

    friend constexpr Vector2D operator+(Vector2D a, Vector2D b) { return {a.X + b.X, a.Y + b.Y}; }
    friend constexpr Vector2D operator-(Vector2D a, Vector2D b) { return {a.X - b.X, a.Y - b.Y}; }
    friend constexpr Vector2D operator*(Vector2D a, double s) { return {a.X * s, a.Y * s}; }
    // There is no check for zero: IEEE division then gives infinities or NaN.
    friend constexpr Vector2D operator/(Vector2D a, double s) { return {a.X / s, a.Y / s}; }

    // By value; NaN equals NaN and +0 equals -0.
    friend bool operator==(Vector2D a, Vector2D b) noexcept {
        return detail::SameDouble(a.X, b.X) && detail::SameDouble(a.Y, b.Y);
    }

    // Must stay in step with operator==: equal pairs need equal hashes, which HashDouble ensures
    // for NaN and for +0 and -0.
    std::size_t Hash() const noexcept { return detail::HashCombine(detail::HashDouble(X), detail::HashDouble(Y)); }

    // "(1.5, -0.333333)".
    std::string ToString() const;
};

}  // namespace tessaly::brep

template <>
struct std::hash<tessaly::brep::Vector2D> {
    std::size_t operator()(const tessaly::brep::Vector2D& v) const noexcept { return v.Hash(); }
};
