/*
 * Builds an orthonormal frame from loose directions, and carries a frame through a transform by
 * mapping X and Y and passing the results to the same constructor.
 */
#include "brep/Frame3D.h"

#include <cmath>

namespace tessaly::brep {

Frame3D::Frame3D(const Vector3D& origin, const Vector3D& axis, const Vector3D& reference) : Origin(origin) {
    Z = axis.Normalized();
    if (Z.LengthSquared() == 0) Z = {0, 0, 1};
    Vector3D r = reference - Z * Vector3D::Dot(reference, Z);
    // The limit is on a squared length, so a remainder of 1e-12 or shorter counts as parallel.
    X = r.LengthSquared() > 1e-24 ? r.Normalized() : Z.AnyPerpendicular();
    Y = Vector3D::Cross(Z, X);
}

std::optional<Frame3D> Frame3D::Transformed(const Transform3D& transform, double& scale) const {
    Vector3D x = transform.ApplyDirection(X);
    Vector3D y = transform.ApplyDirection(Y);
    scale = x.Length();
    // Written as negated tests so that a NaN anywhere gives none.
    if (!(scale > 0)) return std::nullopt;
    if (!(std::abs(y.Length() - scale) <= scale * 1e-9)) return std::nullopt;
    if (!(std::abs(Vector3D::Dot(x, y)) <= scale * scale * 1e-9)) return std::nullopt;
    // Z is rebuilt from the mapped X and Y, so the frame stays right-handed even under a mirroring
    // transform.
    return Frame3D(transform.Apply(Origin), Vector3D::Cross(x, y), x);
}

std::string Frame3D::ToString() const {
    return "origin " + Origin.ToString() + " z " + Z.ToString() + " x " + X.ToString();
}

}  // namespace tessaly::brep
