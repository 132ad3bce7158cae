/*
 * Turns curves that can only be evaluated into polylines, B-spline fits and projected parameters.
 * Sampling starts from a few even segments and halves each one until chord and angle tolerances
 * hold or a depth limit is reached. Fitting builds on that sampling: it interpolates coarse
 * samples and checks the result against fine ones. Projection comes in two steps, a coarse scan
 * that supplies a start and a Newton refinement that needs a good one.
 */
#include "brep/BrepCurve.h"

#include <algorithm>
#include <cmath>

#include "brep/BSplineCurve.h"
#include "platform/Exceptions.h"

namespace tessaly::brep {

// Converting a double outside the int range is undefined behaviour, so NaN and both extremes are
// handled before the cast. Values in between are truncated towards zero.
int SaturatingCount(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

std::shared_ptr<const BrepCurve> BrepCurve::Transformed(const Transform3D&) const {
    return nullptr;
}

void BrepCurve::Sample(double t0, double t1, const TessellationTolerance& tolerance,
                       std::vector<Vector3D>& points) const {
    SampleAdaptively(t0, t1, tolerance, points, nullptr);
}

void BrepCurve::SampleAdaptively(double t0, double t1, const TessellationTolerance& tolerance,
                                 std::vector<Vector3D>& points, std::vector<double>* parameters) const {
    Vector3D p0 = Evaluate(t0);
    int n = std::max(1, InitialSegments(t0, t1));
    if (tolerance.Chord > 0 && std::isfinite(tolerance.Chord)) {
        int m = SaturatingCount(std::ceil((Evaluate(t1) - p0).Length() / tolerance.Chord));
        // The distance between the ends limits the starting segments: with 8 initial segments and
        // Chord 1, ends 3 apart give 3 and ends 100 apart give 8. A closed curve has m = 0 and
        // still starts with 2, so its coincident ends do not hide the loop.
        n = std::clamp(m, 2, std::max(2, n));
    }
    points.push_back(p0);
    if (parameters) parameters->push_back(t0);
    Vector3D previous = p0;
    for (int i = 1; i <= n; ++i) {
        double ti = (t1 - t0) * i / n + t0;
        double tPrevious = (t1 - t0) * (i - 1) / n + t0;
        Vector3D pi = Evaluate(ti);
        // Subdivide appends only interior points, and the segment's end is added after it, so
        // joints are not duplicated and parameters stay parallel to points.
        Subdivide(tPrevious, ti, previous, pi, 0, tolerance, points, parameters);
        points.push_back(pi);
        if (parameters) parameters->push_back(ti);
        previous = pi;
    }
}

void BrepCurve::Subdivide(double a, double b, const Vector3D& pa, const Vector3D& pb, int depth,
                          const TessellationTolerance& tolerance, std::vector<Vector3D>& points,
                          std::vector<double>* parameters) const {
    // Depths 0 to 9 can each add midpoints, which bounds one starting segment to 1023 interior
    // points, even when NaN positions keep the tolerance test from passing.
    if (depth > 9) return;
    double m = (a + b) / 2;
    Vector3D pm = Evaluate(m);
    // Measured to the middle of the chord, not to its nearest point, so uneven parameter speed on
    // a straight piece also counts: positions 0, 3 and 10 deviate by 2.
    double deviation = (pm - (pa + pb) * 0.5).Length();
    Vector3D first = pm - pa;
    Vector3D second = pb - pm;
    double lengths = first.Length() * second.Length();
    double angle = 0;
    // Rounding can push the cosine slightly past 1, where acos gives NaN, hence the clamp. A half
    // of zero length has no direction and leaves the angle at 0.
    if (lengths > 0) angle = std::acos(std::clamp(Vector3D::Dot(first, second) / lengths, -1.0, 1.0));
    if (deviation <= tolerance.Chord && angle <= tolerance.Angle) return;
    Subdivide(a, m, pa, pm, depth + 1, tolerance, points, parameters);
    points.push_back(pm);
    if (parameters) parameters->push_back(m);
    Subdivide(m, b, pm, pb, depth + 1, tolerance, points, parameters);
}

std::vector<Vector3D> BrepCurve::Samples(double t0, double t1, const TessellationTolerance& tolerance) const {
    std::vector<Vector3D> points;
    // Sampling runs from the lower parameter in either case, so opposite directions give the same
    // points in reverse order. The virtual Sample is called, so a curve type's own override
    // applies.
    Sample(std::min(t0, t1), std::max(t0, t1), tolerance, points);
    if (t0 > t1) std::reverse(points.begin(), points.end());
    return points;
}

std::vector<Vector3D> BrepCurve::Distinct(const std::vector<Vector3D>& points, const TessellationTolerance& tolerance) {
    std::vector<Vector3D> kept;
    if (points.empty()) return kept;
    kept.reserve(points.size());
    kept.push_back(points.front());
    double limit = tolerance.Chord * 0.001;
    for (std::size_t i = 1; i < points.size(); ++i) {
        // Comparing with the last kept point lets small steps add up: with a limit of 0.001,
        // points at 0, 0.0006 and 0.0012 keep the first and third. The final point can be dropped
        // too.
        if ((points[i] - kept.back()).Length() > limit) kept.push_back(points[i]);
    }
    return kept;
}

double BrepCurve::SegmentDistance(const Vector3D& p, const Vector3D& a, const Vector3D& b) {
    Vector3D ab = b - a;
    double lengthSquared = ab.LengthSquared();
    // The clamp holds the foot point on the segment. For a segment from (0,0,0) to (10,0,0) and p
    // = (13,4,0), s = 1.3 becomes 1 and the distance is 5.
    double s = lengthSquared > 0 ? std::clamp(Vector3D::Dot(p - a, ab) / lengthSquared, 0.0, 1.0) : 0.0;
    return (p - (a + ab * s)).Length();
}

bool BrepCurve::Follows(const BSplineCurve& curve, const std::vector<Vector3D>& samples,
                        const TessellationTolerance& tolerance) {
    TessellationTolerance fine{tolerance.Chord * 0.25, tolerance.Angle};
    std::vector<Vector3D> dense = curve.Samples(curve.Start(), curve.End(), fine);
    if (dense.size() < 2) return false;
    std::ptrdiff_t k = 0;
    std::ptrdiff_t segments = static_cast<std::ptrdiff_t>(dense.size()) - 1;
    for (const Vector3D& q : samples) {
        double best = std::numeric_limits<double>::infinity();
        std::ptrdiff_t bestIndex = -1;
        // Samples must come in curve order: the search covers one segment before the last match to
        // 31 after it. This bounds the work and keeps a sample from matching a far part of the
        // curve that passes nearby.
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(k - 1, 0); i < std::min(k + 32, segments); ++i) {
            double d = SegmentDistance(q, dense[i], dense[i + 1]);
            if (d < best) best = d, bestIndex = i;
        }
        if (bestIndex < 0 || !(best <= tolerance.Chord)) return false;
        k = bestIndex;
    }
    return true;
}

std::shared_ptr<const BSplineCurve> BrepCurve::Fitted(double t0, double t1,
                                                      const TessellationTolerance& tolerance) const {
    std::vector<Vector3D> fine = Distinct(Samples(t0, t1, tolerance), tolerance);
    // Coarser samples give fewer control points, so they are tried first, and skipped when they
    // save none. With Chord 0.01 the attempts use 0.16, 0.04 and 0.01, yet each is checked against
    // the fine samples at the original tolerance.
    for (double factor : {16.0, 4.0, 1.0}) {
        std::vector<Vector3D> coarse;
        if (factor != 1) {
            TessellationTolerance coarser{tolerance.Chord * factor, tolerance.Angle};
            coarse = Distinct(Samples(t0, t1, coarser), tolerance);
        }
        const std::vector<Vector3D>& candidate = factor == 1 ? fine : coarse;
        if (factor == 1 || candidate.size() < fine.size()) {
            auto curve = BSplineCurve::Interpolate(candidate, nullptr, 3);
            if (curve && Follows(*curve, fine, tolerance)) return curve;
        }
    }
    // If no cubic passes, the degree 1 curve through the fine samples is the fallback; it is null
    // if that cannot be built.
    return BSplineCurve::Interpolate(fine, nullptr, 1);
}

double BrepCurve::CoarseProjection(const Vector3D& point, double lo, double hi, int count) const {
    if (count < 0) return lo;
    double best = std::numeric_limits<double>::infinity();
    double result = lo;
    for (int i = 0; i <= count; ++i) {
        double t = count == 0 ? lo : i * (hi - lo) / count + lo;
        double d = (Evaluate(t) - point).LengthSquared();
        // The strict comparison keeps the lowest parameter on ties and ignores NaN distances, so
        // lo is returned if no trial is usable.
        if (d < best) best = d, result = t;
    }
    return result;
}

double BrepCurve::RefineProjection(const Vector3D& point, double t, double lo, double hi) const {
    bool periodic = Period() != 0;
    if (!periodic && lo > hi) throw ArgumentError("The lower bound is above the upper bound.", "lo");
    // h is both the difference step and the convergence threshold; a range of 0 to 2 gives 2e-6.
    // Infinite bounds make it infinite, and the start is returned unchanged.
    double h = std::max(1e-9, std::abs(hi - lo)) * 1e-6;
    if (!std::isfinite(h)) return t;
    double next = t;
    for (int round = 0; round < 12; ++round) {
        Vector3D c = Evaluate(t);
        Vector3D cPlus = Evaluate(t + h);
        Vector3D cMinus = Evaluate(t - h);
        Vector3D d1 = (cPlus - cMinus) / (2 * h);
        Vector3D d2 = (cPlus - c * 2 + cMinus) / (h * h);
        Vector3D r = c - point;
        double g = Vector3D::Dot(d1, r);
        // Newton's method on half the squared distance finds any stationary point, so the start
        // must already be near the closest one. For a curve moving at unit speed along x, target 3
        // and t = 1 give g = -2, a second derivative of 1 and next = 3.
        double hessian = Vector3D::Dot(d2, r) + Vector3D::Dot(d1, d1);
        if (std::abs(hessian) < 1e-30) return t;
        next = t - g / hessian;
        // A step that is not a number (from non-finite geometry) ends the refinement where it stands.
        if (std::isnan(next)) return t;
        if (!periodic) next = std::clamp(next, lo, hi);
        if (std::abs(next - t) < h) return next;
        t = next;
    }
    return next;
}

}  // namespace tessaly::brep
