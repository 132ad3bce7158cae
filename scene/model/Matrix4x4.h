#pragma once
// Single-precision 4x4 matrix in the row-vector convention: a point p maps to p x M and the
// translation is the fourth row. M[row][column], stored row-major.
#include <optional>

#include "scene/model/Vector.h"

namespace tessaly::scene {

struct Matrix4x4 {
    float M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static Matrix4x4 Identity() { return {}; }
    static Matrix4x4 CreateTranslation(Vector3 t);
    static Matrix4x4 CreateScale(float s);
    // Right-handed rotations about the axes, angle in radians.
    static Matrix4x4 CreateRotationX(float angle);
    static Matrix4x4 CreateRotationY(float angle);
    static Matrix4x4 CreateRotationZ(float angle);

    friend Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);
    friend bool operator==(const Matrix4x4&, const Matrix4x4&) = default;

    // The inverse, or none for a singular matrix.
    std::optional<Matrix4x4> Inverted() const;
    bool IsIdentity() const { return *this == Matrix4x4{}; }
    // Of the full 4x4 matrix, in double precision; negative for a mirroring transform.
    double Determinant() const;

    // x*row1 + y*row2 + z*row3 + row4, without division by w.
    Vector3 TransformPoint(Vector3 p) const {
        return {p.X * M[0][0] + p.Y * M[1][0] + p.Z * M[2][0] + M[3][0],
                p.X * M[0][1] + p.Y * M[1][1] + p.Z * M[2][1] + M[3][1],
                p.X * M[0][2] + p.Y * M[1][2] + p.Z * M[2][2] + M[3][2]};
    }
    // Direction: the upper 3x3 only.
    Vector3 TransformVector(Vector3 v) const {
        return {v.X * M[0][0] + v.Y * M[1][0] + v.Z * M[2][0], v.X * M[0][1] + v.Y * M[1][1] + v.Z * M[2][1],
                v.X * M[0][2] + v.Y * M[1][2] + v.Z * M[2][2]};
    }
};

}  // namespace tessaly::scene
