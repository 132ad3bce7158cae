/*
 * Computes the parameters, derivatives and sampling steps of a torus from its two radii and its
 * frame. Project undoes the header's Evaluate, so the sign conventions of the two must change
 * together. Its angles lie in [-pi, pi] while the domain runs from 0 to 2 pi, so they may differ
 * by a whole period.
 */
#include "brep/TorusSurface.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaly::brep {

Vector2D TorusSurface::Project(const Vector3D& point, std::optional<Vector2D> hint) const {
    // When the tube crosses the axis (minor radius above major) the meridian at the opposite angle
    // reaches this side too: take the nearer of the two tube circles of the meridian plane.
    Vector3D local = Frame.ToLocal(point);
    double u = std::atan2(local.Y, local.X);
    double radial = std::sqrt(local.X * local.X + local.Y * local.Y);
    double r = std::abs(MinorRadius);
    double d = std::abs(std::hypot(radial - MajorRadius, local.Z) - r);
    // The opposite tube circle is centred at -MajorRadius. With radii 1 and 3, a point at radial
    // 2, height 0 has d = 2 but dOpposite = 0.
    double dOpposite = std::abs(std::hypot(radial + MajorRadius, local.Z) - r);
    double v = std::atan2(local.Z, radial - MajorRadius);
    double vOpposite = std::atan2(local.Z, -radial - MajorRadius);
    // With a negative minor radius Evaluate flips both the sine and the cosine term, so both atan2
    // arguments change sign.
    if (MinorRadius < 0) {
        v = std::atan2(-local.Z, MajorRadius - radial);
        vOpposite = std::atan2(-local.Z, MajorRadius + radial);
    }
    double tie = 1e-9 * (std::abs(MajorRadius) + r);
    bool opposite = dOpposite < d - tie;
    if (!opposite && hint && std::abs(dOpposite - d) <= tie) {
        // The remainder makes angles a whole turn apart count as equal.
        auto gap = [](double a, double b) { return std::abs(std::remainder(a - b, 2 * std::numbers::pi)); };
        double uOpposite = u + std::numbers::pi;
        opposite = gap(uOpposite, hint->X) + gap(vOpposite, hint->Y) < gap(u, hint->X) + gap(v, hint->Y);
    }
    if (!opposite) return {u, v};
    return {u > 0 ? u - std::numbers::pi : u + std::numbers::pi, vOpposite};
}

bool TorusSurface::TryGetDomain(Vector2D& min, Vector2D& max) const {
    min = {0, 0};
    max = {2 * std::numbers::pi, 2 * std::numbers::pi};
    return true;
}

void TorusSurface::Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const {
    double cu = std::cos(u), su = std::sin(u), cv = std::cos(v), sv = std::sin(v);
    double w = MajorRadius + MinorRadius * cv;
    du = Frame.DirectionToWorld(-w * su, w * cu, 0);
    dv = Frame.DirectionToWorld(-MinorRadius * sv * cu, -MinorRadius * sv * su, MinorRadius * cv);
}

Vector2D TorusSurface::GridStep(const TessellationTolerance& tolerance, Vector2D, Vector2D) const {
    return {tolerance.AngleStep(MajorRadius + std::abs(MinorRadius)), tolerance.AngleStep(MinorRadius)};
}

Vector2D TorusSurface::Metric(Vector2D uv) const {
    // The floor keeps the u scale above zero where the surface meets the axis.
    return {std::max(1e-6, std::abs(MajorRadius + MinorRadius * std::cos(uv.Y))), std::abs(MinorRadius)};
}

}  // namespace tessaly::brep
