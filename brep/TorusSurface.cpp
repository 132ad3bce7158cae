#include "brep/TorusSurface.h"

#include <algorithm>
#include <cmath>

namespace tessaly::brep {

Vector2D TorusSurface::Project(const Vector3D& point, std::optional<Vector2D>) const {
    Vector3D local = Frame.ToLocal(point);
    return {std::atan2(local.Y, local.X),
            std::atan2(local.Z, std::sqrt(local.X * local.X + local.Y * local.Y) - MajorRadius)};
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
    return {std::max(1e-6, std::abs(MajorRadius + MinorRadius * std::cos(uv.Y))), std::abs(MinorRadius)};
}

}  // namespace tessaly::brep
