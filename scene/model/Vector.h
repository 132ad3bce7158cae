#pragma once
// Single-precision vectors of scenes. Vector4 doubles as an RGBA colour in 0..1.
#include <cmath>

namespace tessaly::scene {

struct Vector2 {
    float X = 0, Y = 0;
    friend bool operator==(const Vector2&, const Vector2&) = default;
};

struct Vector3 {
    float X = 0, Y = 0, Z = 0;

    friend bool operator==(const Vector3&, const Vector3&) = default;
    friend Vector3 operator+(Vector3 a, Vector3 b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
    friend Vector3 operator-(Vector3 a, Vector3 b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
    friend Vector3 operator*(Vector3 a, float s) { return {a.X * s, a.Y * s, a.Z * s}; }
    Vector3& operator+=(Vector3 o) {
        X += o.X;
        Y += o.Y;
        Z += o.Z;
        return *this;
    }

    static float Dot(Vector3 a, Vector3 b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
    static Vector3 Cross(Vector3 a, Vector3 b) {
        return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
    }
    static Vector3 Min(Vector3 a, Vector3 b) {
        return {a.X < b.X ? a.X : b.X, a.Y < b.Y ? a.Y : b.Y, a.Z < b.Z ? a.Z : b.Z};
    }
    static Vector3 Max(Vector3 a, Vector3 b) {
        return {a.X > b.X ? a.X : b.X, a.Y > b.Y ? a.Y : b.Y, a.Z > b.Z ? a.Z : b.Z};
    }
    // Squares of components beyond about 1.8e19 overflow single precision: such lengths are taken
    // in double, so vectors of huge models still normalise.
    float Length() const {
        const float squared = X * X + Y * Y + Z * Z;
        if (squared <= 3.40282347e38f) return std::sqrt(squared);
        return static_cast<float>(
            std::sqrt(static_cast<double>(X) * X + static_cast<double>(Y) * Y + static_cast<double>(Z) * Z));
    }
};

struct Vector4 {
    float X = 0, Y = 0, Z = 0, W = 0;
    friend bool operator==(const Vector4&, const Vector4&) = default;
};

}  // namespace tessaly::scene
