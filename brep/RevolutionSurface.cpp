/*
 * Turns a profile curve about an axis and maps points back to angle and profile parameter.
 * Projection swings the point into the profile's half-plane, projects it onto the profile there,
 * then measures the angle from the profile point found. The half-plane is worked out on first use
 * and kept.
 */
#include "brep/RevolutionSurface.h"

#include <algorithm>
#include <cmath>

#include "platform/Exceptions.h"

namespace tessaly::brep {

namespace {
const BrepCurvePtr& Required(const BrepCurvePtr& curve, const char* name) {
    if (!curve) throw ArgumentNullError(name);
    return curve;
}
}  // namespace

RevolutionSurface::RevolutionSurface(BrepCurvePtr profile, const Vector3D& axisPoint, const Vector3D& axisDirection)
    : Profile(Required(profile, "profile")), AxisPoint(axisPoint), AxisDirection(axisDirection.Normalized()) {}

Vector3D RevolutionSurface::Evaluate(double u, double v) const {
    Vector3D d = Profile->Evaluate(v) - AxisPoint;
    const Vector3D& a = AxisDirection;
    double c = std::cos(u), s = std::sin(u);
    // Rodrigues' rotation formula, which needs the unit axis that the constructor stores.
    return AxisPoint + d * c + Vector3D::Cross(a, d) * s + a * (Vector3D::Dot(a, d) * (1 - c));
}

Vector3D RevolutionSurface::Radial(const Vector3D& point) const {
    Vector3D d = point - AxisPoint;
    return d - AxisDirection * Vector3D::Dot(d, AxisDirection);
}

double RevolutionSurface::DistanceToAxis(const Vector3D& point) const {
    return Radial(point).Length();
}

Vector3D RevolutionSurface::HalfPlane() const {
    // Const calls from several threads may arrive together; call_once lets one of them fill the
    // cached direction.
    std::call_once(halfPlaneOnce_, [this] {
        double s0 = std::isfinite(Profile->Start()) ? Profile->Start() : 0;
        double s1 = std::isfinite(Profile->End()) ? Profile->End() : s0 + 1;
        Vector3D longest;
        // Nine samples are compared and the farthest from the axis wins, since a profile may touch
        // the axis, where no direction exists. If all lie practically on it, any perpendicular
        // serves.
        for (int i = 0; i <= 8; ++i) {
            Vector3D r = Radial(Profile->Evaluate(s0 + i * (s1 - s0) / 8));
            if (r.LengthSquared() > longest.LengthSquared()) longest = r;
        }
        halfPlane_ = longest.LengthSquared() < 1e-24 ? AxisDirection.AnyPerpendicular() : longest.Normalized();
    });
    return halfPlane_;
}

Vector2D RevolutionSurface::Project(const Vector3D& point, std::optional<Vector2D>) const {
    const Vector3D& a = AxisDirection;
    Vector3D d = point - AxisPoint;
    double h = Vector3D::Dot(d, a);
    Vector3D radial = d - a * h;
    Vector3D foot = AxisPoint + a * h;
    Vector3D q = foot + HalfPlane() * radial.Length();
    double v = Profile->Project(q);
    Vector3D g = Radial(Profile->Evaluate(v));
    // Signed angle about the axis from g to the point, between -pi and pi: with axis Z, g along X
    // and the point along Y, it is pi/2.
    double u = std::atan2(Vector3D::Dot(Vector3D::Cross(g, radial), a), Vector3D::Dot(g, radial));
    return {u, v};
}

bool RevolutionSurface::TryGetDomain(Vector2D& min, Vector2D& max) const {
    // Both corners are written even when an infinite profile end makes the result false.
    min = {0, Profile->Start()};
    max = {2 * std::numbers::pi, Profile->End()};
    return std::isfinite(Profile->Start()) && std::isfinite(Profile->End());
}

std::vector<double> RevolutionSurface::SingularV() const {
    double start = Profile->Start(), end = Profile->End();
    if (!std::isfinite(start) || !std::isfinite(end)) return {};
    double d0 = DistanceToAxis(Profile->Evaluate(start));
    double d1 = DistanceToAxis(Profile->Evaluate(end));
    // The tolerance scales with the larger end radius: radii 0 and 5 allow 5e-6, so only the first
    // end is singular.
    double size = std::max(1e-9, std::max(d0, d1));
    std::vector<double> values;
    if (d0 <= size * 1e-6) values.push_back(start);
    if (d1 <= size * 1e-6) values.push_back(end);
    return values;
}

}  // namespace tessaly::brep
