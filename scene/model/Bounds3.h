#pragma once
// Axis-aligned bounding box of single-precision points.
#include <cmath>
#include <limits>

#include "scene/model/Matrix4x4.h"
#include "scene/model/Vector.h"

namespace tessaly::scene {

struct Bounds3 {
    static constexpr float Largest = std::numeric_limits<float>::max();

    Vector3 Min{Largest, Largest, Largest};
    Vector3 Max{-Largest, -Largest, -Largest};

    // Min at the largest finite value, Max at its negative: the union's neutral element.
    static constexpr Bounds3 Empty() { return {}; }

    bool IsEmpty() const { return Min.X > Max.X || Min.Y > Max.Y || Min.Z > Max.Z; }
    // Empty, or every corner finite.
    bool IsFinite() const {
        return IsEmpty() || (std::abs(Min.X) <= Largest && std::abs(Min.Y) <= Largest && std::abs(Min.Z) <= Largest &&
                             std::abs(Max.X) <= Largest && std::abs(Max.Y) <= Largest && std::abs(Max.Z) <= Largest);
    }
    Vector3 Size() const { return IsEmpty() ? Vector3{} : Max - Min; }
    // Halves first: the sum of two huge coordinates would overflow.
    Vector3 Center() const { return IsEmpty() ? Vector3{} : Min * 0.5f + Max * 0.5f; }
    // Corner k of 0..7: bit 0 picks Max.X, bit 1 Max.Y, bit 2 Max.Z.
    Vector3 Corner(int k) const { return {(k & 1) ? Max.X : Min.X, (k & 2) ? Max.Y : Min.Y, (k & 4) ? Max.Z : Min.Z}; }

    // Grows the box to hold p. A NaN coordinate has no place and is left out; an infinite one
    // makes the box infinite (IsFinite tells).
    void Include(Vector3 p) {
        if (std::isnan(p.X) || std::isnan(p.Y) || std::isnan(p.Z)) return;
        Min = Vector3::Min(Min, p);
        Max = Vector3::Max(Max, p);
    }

    static Bounds3 Union(const Bounds3& a, const Bounds3& b);
    // The box of the eight transformed corners; an empty box stays unchanged, an infinite one
    // becomes infinite in every direction.
    Bounds3 Transform(const Matrix4x4& m) const;

    friend bool operator==(const Bounds3&, const Bounds3&) = default;
};

}  // namespace tessaly::scene
