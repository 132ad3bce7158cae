/*
 * Turns points into circle angles and arcs into polylines: CircleCurve::Sample passes its radius,
 * made positive, to SampleArc, which picks a step count from the tolerance and calls the curve's
 * Evaluate for each point.
 */
#include "brep/CircleCurve.h"

#include <cmath>

namespace tessaly::brep {

double CircleCurve::Project(const Vector3D& point) const {
    Vector3D local = Frame.ToLocal(point);
    double t = std::atan2(local.Y, local.X);
    // atan2 gives negative angles below the X axis, so -pi/2 becomes 3 pi/2.
    return t < 0 ? t + 2 * std::numbers::pi : t;
}

std::shared_ptr<const BrepCurve> CircleCurve::Transformed(const Transform3D& transform) const {
    double scale = 0;
    auto frame = Frame.Transformed(transform, scale);
    if (!frame) return nullptr;
    return std::make_shared<CircleCurve>(*frame, Radius * scale);
}

void CircleCurve::Sample(double t0, double t1, const TessellationTolerance& tolerance,
                         std::vector<Vector3D>& points) const {
    SampleArc(*this, t0, t1, std::abs(Radius), tolerance, points);
}

void SampleArc(const BrepCurve& curve, double t0, double t1, double radius, const TessellationTolerance& tolerance,
               std::vector<Vector3D>& points) {
    int n = SaturatingCount(std::ceil(std::abs(t1 - t0) / tolerance.AngleStep(radius)));
    // Equal ends give a count of 0; one step still appends both.
    if (n <= 0) n = 1;
    if (n > 4096) n = 4096;
    for (int i = 0; i <= n; ++i) points.push_back(curve.Evaluate(i * (t1 - t0) / n + t0));
}

}  // namespace tessaly::brep
