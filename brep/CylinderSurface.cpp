/*
 * Inverts the cylinder's parametrisation and gives its tangents and grid spacing.
 */
#include "brep/CylinderSurface.h"

#include <cmath>
#include <limits>

namespace tessaly::brep {

Vector2D CylinderSurface::Project(const Vector3D& point, std::optional<Vector2D>) const {
    Vector3D local = Frame.ToLocal(point);
    // Distance from the axis plays no part; u comes out in [-pi, pi].
    return {std::atan2(local.Y, local.X), local.Z};
}

void CylinderSurface::Derivatives(double u, double, Vector3D& du, Vector3D& dv) const {
    du = Frame.DirectionToWorld(-Radius * std::sin(u), Radius * std::cos(u), 0);
    dv = Frame.Z;
}

Vector2D CylinderSurface::GridStep(const TessellationTolerance& tolerance, Vector2D, Vector2D) const {
    // Straight along v, so only the turn in u limits the step.
    return {tolerance.AngleStep(Radius), std::numeric_limits<double>::infinity()};
}

}  // namespace tessaly::brep
