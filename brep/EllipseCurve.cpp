/*
 * Projects points onto an ellipse by refining a first angle, and carries the ellipse through
 * transforms and sampling.
 */
#include "brep/EllipseCurve.h"

#include <algorithm>
#include <cmath>

#include "brep/CircleCurve.h"

namespace tessaly::brep {

double EllipseCurve::Project(const Vector3D& point) const {
    constexpr double period = 2 * std::numbers::pi;
    Vector3D local = Frame.ToLocal(point);
    // Dividing by the semi-axes maps the ellipse to a unit circle, exact only for points on it:
    // semi-axes 4 and 2 with local (0, 2) give atan2(1, 0) = pi/2.
    double start = std::atan2(local.Y / SemiAxis2, local.X / SemiAxis1);
    // A zero semi-axis (a degenerate ellipse) gives no usable angle from the quotients.
    if (SemiAxis1 == 0 || SemiAxis2 == 0 || std::isnan(start)) start = CoarseProjection(point, 0, period, 32);
    double t = std::fmod(RefineProjection(point, start, 0, period), period);
    if (std::isnan(t)) return 0;
    // fmod keeps the sign, so -pi/2 becomes 3 pi/2.
    return t < 0 ? t + period : t;
}

std::shared_ptr<const BrepCurve> EllipseCurve::Transformed(const Transform3D& transform) const {
    double scale = 0;
    auto frame = Frame.Transformed(transform, scale);
    if (!frame) return nullptr;
    // One scale serves both semi-axes, so their ratio is kept; it is read only after the frame's
    // transform has succeeded.
    return std::make_shared<EllipseCurve>(*frame, SemiAxis1 * scale, SemiAxis2 * scale);
}

void EllipseCurve::Sample(double t0, double t1, const TessellationTolerance& tolerance,
                          std::vector<Vector3D>& points) const {
    SampleArc(*this, t0, t1, std::abs(std::max(SemiAxis1, SemiAxis2)), tolerance, points);
}

}  // namespace tessaly::brep
