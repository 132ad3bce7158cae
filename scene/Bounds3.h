#pragma once
// Axis-aligned bounding box of single-precision points.
#include <limits>

#include "scene/Matrix4x4.h"
#include "scene/Vector.h"

namespace tessaly::scene {

struct Bounds3 {
    static constexpr float Largest = std::numeric_limits<float>::max();

    Vector3 Min{Largest, Largest, Largest};
    Vector3 Max{-Largest, -Largest, -Largest};

    // Min at the largest finite value, Max at its negative: the union's neutral element.
    static constexpr Bounds3 Empty() { return {}; }

    bool IsEmpty() const { return Min.X > Max.X || Min.Y > Max.Y || Min.Z > Max.Z; }
    Vector3 Size() const { return IsEmpty() ? Vector3{} : Max - Min; }
    Vector3 Center() const { return IsEmpty() ? Vector3{} : (Min + Max) * 0.5f; }
    // Corner k of 0..7: bit 0 picks Max.X, bit 1 Max.Y, bit 2 Max.Z.
    Vector3 Corner(int k) const {
        return {(k & 1) ? Max.X : Min.X, (k & 2) ? Max.Y : Min.Y, (k & 4) ? Max.Z : Min.Z};
    }

    // Grows the box to hold p.
    void Include(Vector3 p) {
        Min = Vector3::Min(Min, p);
        Max = Vector3::Max(Max, p);
    }

    static Bounds3 Union(const Bounds3& a, const Bounds3& b);
    // The box of the eight transformed corners; an empty box stays unchanged.
    Bounds3 Transform(const Matrix4x4& m) const;

    friend bool operator==(const Bounds3&, const Bounds3&) = default;
};

}  // namespace tessaly::scene
