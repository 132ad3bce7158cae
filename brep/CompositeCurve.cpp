/*
 * Joins trimmed curves into one curve whose parameter counts segments: 1.25 is a quarter of the
 * way through the second. SegmentIndex picks the segment, Local maps the fraction to that
 * segment's own range, and the segment's curve does the geometry. Project searches the segments
 * for the closest point, while Sample walks them in order and merges the joints.
 */
#include "brep/CompositeCurve.h"

#include <algorithm>
#include <cmath>

#include "platform/Exceptions.h"

namespace tessaly::brep {

namespace {
// Runs before Segments is initialised, since that member is const and SegmentIndex relies on a
// non-empty list.
std::vector<CurveSegment> Checked(std::vector<CurveSegment> segments) {
    if (segments.empty()) throw ArgumentOutOfRangeError("segments.Count", "A composite curve needs a segment.");
    for (const CurveSegment& segment : segments)
        if (!segment.Curve) throw ArgumentNullError("segments");
    return segments;
}
}  // namespace

CompositeCurve::CompositeCurve(std::vector<CurveSegment> segments) : Segments(Checked(std::move(segments))) {}

std::size_t CompositeCurve::SegmentIndex(double t) const {
    double last = static_cast<double>(Segments.size() - 1);
    double index = std::floor(t);
    // NaN falls into the first segment.
    index = index >= 0 ? std::min(index, last) : 0;
    return static_cast<std::size_t>(index);
}

Vector3D CompositeCurve::Evaluate(double t) const {
    std::size_t i = SegmentIndex(t);
    const CurveSegment& segment = Segments[i];
    return segment.Curve->Evaluate(Local(segment, t - static_cast<double>(i)));
}

double CompositeCurve::Project(const Vector3D& point) const {
    double best = std::numeric_limits<double>::infinity();
    double result = 0;
    for (std::size_t i = 0; i < Segments.size(); ++i) {
        const CurveSegment& segment = Segments[i];
        double t = segment.Curve->Project(point);
        double lo = std::min(segment.First, segment.Last), hi = std::max(segment.First, segment.Last);
        double period = segment.Curve->Period();
        // Shifts by whole periods to the turn nearest the middle of the range. For a range of 6 to
        // 7 and a period of 2 pi, 0.1 becomes about 6.38 and needs no clamping.
        if (period > 0 && (t < lo || t > hi)) t += period * std::nearbyint(((lo + hi) / 2 - t) / period);
        t = std::clamp(t, lo, hi);
        double d = (point - segment.Curve->Evaluate(t)).LengthSquared();
        if (d < best) {
            best = d;
            double span = segment.Last - segment.First;
            result = static_cast<double>(i) + (span != 0 ? (t - segment.First) / span : 0);
        }
    }
    return result;
}

std::shared_ptr<const BrepCurve> CompositeCurve::Transformed(const Transform3D& transform) const {
    std::vector<CurveSegment> moved;
    moved.reserve(Segments.size());
    for (const CurveSegment& segment : Segments) {
        auto curve = segment.Curve->Transformed(transform);
        // One segment that cannot be transformed fails the whole curve, so no gap appears.
        if (!curve) return nullptr;
        moved.push_back({std::move(curve), segment.First, segment.Last});
    }
    return std::make_shared<CompositeCurve>(std::move(moved));
}

void CompositeCurve::Sample(double t0, double t1, const TessellationTolerance& tolerance,
                            std::vector<Vector3D>& points) const {
    std::size_t start = points.size();
    double lo = std::min(t0, t1), hi = std::max(t0, t1);
    std::size_t count = Segments.size();
    std::size_t first = SegmentIndex(lo);
    for (std::size_t i = first; i < count && static_cast<double>(i) < hi; ++i) {
        double index = static_cast<double>(i);
        double s = std::max(lo, index) - index;
        double e = std::min(hi, index + 1) - index;
        // The first segment is exempt, so an empty range such as 1.5 to 1.5 still reaches its
        // curve.
        if (e <= s && i != first) continue;
        const CurveSegment& segment = Segments[i];
        double a = Local(segment, s), b = Local(segment, e);
        std::size_t before = points.size();
        // Segments may run backwards (First above Last); their curves are sampled upwards and the
        // new points then reversed.
        segment.Curve->Sample(std::min(a, b), std::max(a, b), tolerance, points);
        if (a > b) std::reverse(points.begin() + static_cast<std::ptrdiff_t>(before), points.end());
        // The first point repeats the previous segment's last one.
        if (before > start && points.size() > before)
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(before));
    }
    // Reverses from start only, leaving the caller's earlier points in place.
    if (t0 > t1) std::reverse(points.begin() + static_cast<std::ptrdiff_t>(start), points.end());
}

}  // namespace tessaly::brep
