#pragma once
// An orthonormal right-handed placement: the frame of every analytic curve and surface.
#include <optional>
#include <string>

#include "brep/Transform3D.h"
#include "brep/Vector3D.h"

namespace tessaly::brep {

struct Frame3D {
    Vector3D Origin{};
    Vector3D X{1, 0, 0};
    Vector3D Y{0, 1, 0};
    Vector3D Z{0, 0, 1};

    Frame3D() = default;
    // Z from the axis ((0, 0, 1) when zero), X from the reference direction made perpendicular to Z
    // (any perpendicular when it is zero or parallel), Y = Z x X.
    Frame3D(const Vector3D& origin, const Vector3D& axis, const Vector3D& reference);

    Vector3D ToWorld(double x, double y, double z) const { return Origin + X * x + Y * y + Z * z; }
    Vector3D DirectionToWorld(double x, double y, double z) const { return X * x + Y * y + Z * z; }
    Vector3D ToLocal(const Vector3D& point) const {
        Vector3D d = point - Origin;
        return {Vector3D::Dot(d, X), Vector3D::Dot(d, Y), Vector3D::Dot(d, Z)};
    }
    Transform3D ToTransform() const { return {X, Y, Z, Origin}; }

    // The frame carried by a transform, or none when the transform does not map the frame's X-Y
    // plane similarly; scale (always set) is the factor for lengths in that plane.
    std::optional<Frame3D> Transformed(const Transform3D& transform, double& scale) const;

    // "origin (..) z (..) x (..)".
    std::string ToString() const;
};

}  // namespace tessaly::brep
