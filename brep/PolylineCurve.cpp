/*
 * Evaluates, projects onto, transforms and samples a chain of straight segments. The whole part of
 * a parameter picks the segment and the fraction the place along it, a convention that Evaluate,
 * Project and Sample must share.
 */
#include "brep/PolylineCurve.h"

#include <algorithm>
#include <cmath>

namespace tessaly::brep {

Vector3D PolylineCurve::Evaluate(double t) const {
    if (Points.empty()) return {};
    double last = static_cast<double>(Points.size() - 1);
    // NaN clamps to the start.
    t = t >= 0 ? std::min(t, last) : 0;
    // The last segment also serves the end parameter: with 4 points, t = 3 gives i = 2 and
    // fraction 1. A single point gives i = -1 and is returned below.
    std::ptrdiff_t i =
        std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(Points.size()) - 2, static_cast<std::ptrdiff_t>(t));
    if (i < 0) return Points[0];
    return Points[i] + (Points[i + 1] - Points[i]) * (t - static_cast<double>(i));
}

double PolylineCurve::Project(const Vector3D& point) const {
    if (Points.size() < 2) return 0;
    double best = std::numeric_limits<double>::infinity();
    double result = 0;
    for (std::size_t i = 0; i + 1 < Points.size(); ++i) {
        Vector3D a = Points[i], ab = Points[i + 1] - a;
        double lengthSquared = ab.LengthSquared();
        // A segment of zero length is treated as its first point, which avoids dividing by zero.
        double s = lengthSquared > 0 ? std::clamp(Vector3D::Dot(point - a, ab) / lengthSquared, 0.0, 1.0) : 0.0;
        double d = (point - (a + ab * s)).LengthSquared();
        // The strict comparison keeps the earliest segment on a tie, such as at a shared vertex.
        if (d < best) best = d, result = static_cast<double>(i) + s;
    }
    return result;
}

std::shared_ptr<const BrepCurve> PolylineCurve::Transformed(const Transform3D& transform) const {
    std::vector<Vector3D> moved;
    moved.reserve(Points.size());
    for (const Vector3D& p : Points) moved.push_back(transform.Apply(p));
    return std::make_shared<PolylineCurve>(std::move(moved));
}

void PolylineCurve::Sample(double t0, double t1, const TessellationTolerance&, std::vector<Vector3D>& points) const {
    points.push_back(Evaluate(t0));
    // Vertex indices are bounded by the point count, so huge or NaN parameters cannot run away.
    double last = End();
    if (t0 <= t1) {
        // Starts at the first vertex strictly after t0, as t0 itself is already added: from 0.5 to
        // 2 the result holds parameters 0.5, 1 and 2.
        double from = std::max(std::floor(t0) + 1, 0.0);
        for (double i = from; i < t1 && i <= last; ++i) points.push_back(Points[static_cast<std::size_t>(i)]);
    } else if (t0 > t1) {
        double from = std::min(std::ceil(t0) - 1, last);
        for (double i = from; i > t1 && i >= 0; --i) points.push_back(Points[static_cast<std::size_t>(i)]);
    }
    points.push_back(Evaluate(t1));
}

}  // namespace tessaly::brep
