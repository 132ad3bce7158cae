#pragma once
// A general affine map: the images of the three unit axes and a translation.
#include <cstddef>
#include <optional>

#include "brep/Vector3D.h"
#include "scene/model/Matrix4x4.h"

namespace tessaly::brep {

struct Transform3D {
    Vector3D X{1, 0, 0};
    Vector3D Y{0, 1, 0};
    Vector3D Z{0, 0, 1};
    Vector3D Translation{};

    constexpr Transform3D() = default;
    constexpr Transform3D(const Vector3D& x, const Vector3D& y, const Vector3D& z, const Vector3D& translation)
        : X(x), Y(y), Z(z), Translation(translation) {}

    static constexpr Transform3D Identity() { return {}; }
    static constexpr Transform3D Scale(double factor) { return {{factor, 0, 0}, {0, factor, 0}, {0, 0, factor}, {}}; }

    constexpr Vector3D Apply(const Vector3D& p) const { return X * p.X + Y * p.Y + Z * p.Z + Translation; }
    constexpr Vector3D ApplyDirection(const Vector3D& v) const { return X * v.X + Y * v.Y + Z * v.Z; }

    // Applies b first, then a.
    friend constexpr Transform3D operator*(const Transform3D& a, const Transform3D& b) {
        return {a.ApplyDirection(b.X), a.ApplyDirection(b.Y), a.ApplyDirection(b.Z), a.Apply(b.Translation)};
    }

    constexpr double Determinant() const { return Vector3D::Dot(X, Vector3D::Cross(Y, Z)); }

    // The inverse map, or none when the transform is singular (or not finite), so that readers can
    // report the entity instead of placing it with a made-up identity.
    std::optional<Transform3D> TryInverse() const;
    // The inverse map; the identity for a singular transform.
    Transform3D Inverse() const { return TryInverse().value_or(Identity()); }

    // Exactly the identity (a NaN anywhere gives false).
    bool IsIdentity() const;
    // Unit, mutually perpendicular axes and a positive determinant.
    bool IsRigid() const;

    // The scene's single-precision row-vector matrix: the axes are the first three rows and the
    // translation the fourth.
    scene::Matrix4x4 ToMatrix4x4() const;

    friend bool operator==(const Transform3D& a, const Transform3D& b) noexcept {
        return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.Translation == b.Translation;
    }
    std::size_t Hash() const noexcept {
        return detail::HashCombine(detail::HashCombine(X.Hash(), Y.Hash()),
                                   detail::HashCombine(Z.Hash(), Translation.Hash()));
    }
};

}  // namespace tessaly::brep

template <>
struct std::hash<tessaly::brep::Transform3D> {
    std::size_t operator()(const tessaly::brep::Transform3D& t) const noexcept { return t.Hash(); }
};
