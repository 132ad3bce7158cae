/*
 * Handles a cone as straight generators turning about the frame's Z, with a signed radius that
 * changes linearly with height. Project inverts Evaluate for points near the surface, and the
 * other methods derive step sizes, derivatives and the apex from the same radius formula.
 */
#include "brep/ConeSurface.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace tessaly::brep {

Vector2D ConeSurface::Project(const Vector3D& point, std::optional<Vector2D> hint) const {
    // The surface is a double cone: past the apex the radius turns negative and the point lies on
    // the generator at the opposite angle. Project onto both generators of the meridian plane.
    Vector3D local = Frame.ToLocal(point);
    double u = std::atan2(local.Y, local.X);
    double radial = std::sqrt(local.X * local.X + local.Y * local.Y);
    double c = std::cos(SemiAngle), s = std::sin(SemiAngle);
    auto onGenerator = [&](double signedRadial) {
        // Height of the foot of the perpendicular on the generator. With Radius 1, a semi-angle of
        // 45 degrees and a point at radial 3, height 0, v is 1, where the radius is 2.
        double v = (s * (signedRadial - Radius) + c * local.Z) * c;
        double dr = Radius + v * Slope - signedRadial, dz = v - local.Z;
        return std::pair{v, dr * dr + dz * dz};
    };
    auto [v, d] = onGenerator(radial);
    auto [vOpposite, dOpposite] = onGenerator(-radial);
    double tie = 1e-18 * (Radius * Radius + local.LengthSquared());
    bool opposite = dOpposite < d - tie;
    // On the axis both generators are equally close; the hint's height then decides, keeping
    // neighbouring projections on one side of the apex.
    if (!opposite && hint && std::abs(dOpposite - d) <= tie)
        opposite = std::abs(vOpposite - hint->Y) < std::abs(v - hint->Y);
    if (!opposite) return {u, v};
    return {u > 0 ? u - std::numbers::pi : u + std::numbers::pi, vOpposite};
}

std::vector<double> ConeSurface::SingularV() const {
    if (Slope == 0) return {};
    return {-Radius / Slope};
}

void ConeSurface::Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const {
    double r = Radius + v * Slope;
    double c = std::cos(u), s = std::sin(u);
    du = Frame.DirectionToWorld(-r * s, r * c, 0);
    dv = Frame.DirectionToWorld(Slope * c, Slope * s, 1);
}

Vector2D ConeSurface::GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const {
    // The radius is linear in v, so its magnitude peaks at an end of the range.
    double radius = std::max(std::abs(Radius + Slope * min.Y), std::abs(Radius + Slope * max.Y));
    return {tolerance.AngleStep(radius), std::numeric_limits<double>::infinity()};
}

Vector2D ConeSurface::Metric(Vector2D uv) const {
    // The floor keeps the u scale above zero at the apex.
    return {std::max(1e-6, std::abs(Radius + uv.Y * Slope)), std::sqrt(Slope * Slope + 1)};
}

}  // namespace tessaly::brep
