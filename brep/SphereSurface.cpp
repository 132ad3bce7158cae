/*
 * Computes a sphere's parameters, tangents and grid measures in its local frame, with u as
 * longitude and v as latitude.
 */
#include "brep/SphereSurface.h"

#include <algorithm>
#include <cmath>

namespace tessaly::brep {

Vector2D SphereSurface::Project(const Vector3D& point, std::optional<Vector2D>) const {
    Vector3D local = Frame.ToLocal(point);
    // The square root is never negative, which keeps v between -pi/2 and pi/2; u comes out between
    // -pi and pi.
    return {std::atan2(local.Y, local.X), std::atan2(local.Z, std::sqrt(local.X * local.X + local.Y * local.Y))};
}

bool SphereSurface::TryGetDomain(Vector2D& min, Vector2D& max) const {
    min = {0, -std::numbers::pi / 2};
    max = {2 * std::numbers::pi, std::numbers::pi / 2};
    return true;
}

void SphereSurface::Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const {
    double cu = std::cos(u), su = std::sin(u), cv = std::cos(v), sv = std::sin(v);
    // This tangent shrinks to zero at the poles, where cos v vanishes.
    du = Frame.DirectionToWorld(-Radius * cv * su, Radius * cv * cu, 0);
    dv = Frame.DirectionToWorld(-Radius * sv * cu, -Radius * sv * su, Radius * cv);
}

Vector2D SphereSurface::GridStep(const TessellationTolerance& tolerance, Vector2D, Vector2D) const {
    double step = tolerance.AngleStep(Radius);
    return {step, step};
}

Vector2D SphereSurface::Metric(Vector2D uv) const {
    // The floor keeps the u scale above zero at the poles for a nonzero radius.
    return {std::max(std::abs(Radius) * 1e-6, std::abs(Radius * std::cos(uv.Y))), std::abs(Radius)};
}

}  // namespace tessaly::brep
