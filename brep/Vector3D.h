#pragma once
// A double-precision point or direction in model space.
#include <cmath>
#include <cstddef>
#include <string>

#include "brep/detail/NumberText.h"
#include "export/base/ExchangePoint.h"
#include "scene/model/Vector.h"

namespace tessaly::brep {

struct Vector3D {
    double X = 0;
    double Y = 0;
    double Z = 0;

    constexpr Vector3D() = default;
    constexpr Vector3D(double x, double y, double z) : X(x), Y(y), Z(z) {}

    constexpr double LengthSquared() const { return X * X + Y * Y + Z * Z; }
    double Length() const { return std::sqrt(LengthSquared()); }

    static constexpr double Dot(const Vector3D& a, const Vector3D& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
    static constexpr Vector3D Cross(const Vector3D& a, const Vector3D& b) {
        return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
    }

    // The unit vector, or the zero vector when the length is not positive.
    Vector3D Normalized() const {
        double length = Length();
        return length > 0 ? Vector3D(X / length, Y / length, Z / length) : Vector3D();
    }

    // A unit vector perpendicular to this one; the zero vector for the zero vector.
    Vector3D AnyPerpendicular() const {
        return (std::abs(X) < 0.9 ? Cross(*this, {1, 0, 0}) : Cross(*this, {0, 1, 0})).Normalized();
    }

    friend constexpr Vector3D operator+(const Vector3D& a, const Vector3D& b) {
        return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
    }
    friend constexpr Vector3D operator-(const Vector3D& a, const Vector3D& b) {
        return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
    }
    friend constexpr Vector3D operator-(const Vector3D& a) { return {-a.X, -a.Y, -a.Z}; }
    friend constexpr Vector3D operator*(const Vector3D& a, double s) { return {a.X * s, a.Y * s, a.Z * s}; }
    friend constexpr Vector3D operator*(double s, const Vector3D& a) { return {a.X * s, a.Y * s, a.Z * s}; }
    friend constexpr Vector3D operator/(const Vector3D& a, double s) { return {a.X / s, a.Y / s, a.Z / s}; }
    Vector3D& operator+=(const Vector3D& b) {
        X += b.X, Y += b.Y, Z += b.Z;
        return *this;
    }
    Vector3D& operator-=(const Vector3D& b) {
        X -= b.X, Y -= b.Y, Z -= b.Z;
        return *this;
    }

    // By value; NaN equals NaN and +0 equals -0.
    friend bool operator==(const Vector3D& a, const Vector3D& b) noexcept {
        return detail::SameDouble(a.X, b.X) && detail::SameDouble(a.Y, b.Y) && detail::SameDouble(a.Z, b.Z);
    }

    std::size_t Hash() const noexcept {
        return detail::HashCombine(detail::HashCombine(detail::HashDouble(X), detail::HashDouble(Y)),
                                   detail::HashDouble(Z));
    }

    // The scene's single-precision vector, each component rounded to the nearest float.
    scene::Vector3 ToVector3() const { return {static_cast<float>(X), static_cast<float>(Y), static_cast<float>(Z)}; }
    // The exchange writers' point record, unchanged.
    exporting::ExchangePoint ToExchange() const { return {X, Y, Z}; }

    // "(1, 0, -2.25)".
    std::string ToString() const;
};

}  // namespace tessaly::brep

template <>
struct std::hash<tessaly::brep::Vector3D> {
    std::size_t operator()(const tessaly::brep::Vector3D& v) const noexcept { return v.Hash(); }
};
