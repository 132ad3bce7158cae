/*
 * Turns the edges of the model into polylines and builds closed loops out of curve segments.
 * Sampled is the way in for an edge: on a cache miss Compute asks TryGetRange for the parameter
 * range, samples the curve over it, and Ends pins the result to the vertices and turns it to run
 * from Start to End. Edges without a usable curve become the straight line between their vertices.
 * Natural lays four segments round a parameter rectangle and hands them to Chain, which has
 * Oriented turn them head to tail before it makes the shared vertices and edges.
 */
#include "brep/BrepTopology.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brep/LineCurve.h"
#include "brep/ParameterCurve.h"
#include "platform/Exceptions.h"

namespace tessaly::brep {

std::string BrepEdge::Sampling::ToString() const {
    return "Sampling { Tolerance = " + Tolerance.ToString() +
           ", Points = " + std::to_string(Points ? Points->size() : 0) + " points, Parameters = " +
           (Parameters ? std::to_string(Parameters->size()) + " pairs" : std::string("none")) + " }";
}

BrepEdge::BrepEdge(BrepCurvePtr curve, BrepVertexPtr start, BrepVertexPtr end, bool sameSense)
    : Curve(std::move(curve)),
      Start(std::move(start)),
      End(std::move(end)),
      T0(std::numeric_limits<double>::quiet_NaN()),
      T1(std::numeric_limits<double>::quiet_NaN()),
      SameSense(sameSense) {
    // The members are tested because the arguments have been moved from. The curve may be null,
    // but both vertices are dereferenced without a check from here on.
    if (!Start) throw ArgumentNullError("start");
    if (!End) throw ArgumentNullError("end");
}

// On success t0 to t1 follows the curve's own direction whatever SameSense says; Ends does the
// reversing later. The result can still have t0 > t1, which Compute reads as a run over the seam
// when the curve closes on itself.
bool BrepEdge::TryGetRange(const TessellationTolerance& tolerance, double& t0, double& t1) const {
    t0 = 0;
    t1 = 0;
    if (!Curve) return false;
    if (!std::isnan(T0) && !std::isnan(T1)) {
        // An explicit range wins over the vertices. Chain may store T0 = 1, T1 = 0 for a turned
        // segment; that becomes 0..1 here, with SameSense false carrying the direction.
        t0 = std::min(T0, T1);
        t1 = std::max(T0, T1);
        return std::isfinite(t0) && std::isfinite(t1);
    }
    bool closed = IsClosed();
    // Two distinct vertices at practically one point cannot tell a tiny edge from a full turn, so
    // the edge falls back to a straight line.
    if (!closed && (Start->Point - End->Point).Length() <= tolerance.Chord * 0.001) return false;
    const Vector3D& a = SameSense ? Start->Point : End->Point;
    const Vector3D& b = SameSense ? End->Point : Start->Point;
    t0 = Curve->Project(a);
    t1 = Curve->Project(b);
    if (!std::isfinite(t0) || !std::isfinite(t1)) return false;
    double period = Curve->Period();
    if (period > 0) {
        if (closed) {
            // Both ends project to the same parameter, so a closed edge takes one whole period
            // from there.
            t1 = t0 + period;
        } else {
            // Closed-form shifts: no loop whose count depends on the parameter values.
            if (t0 >= t1) t1 += (std::floor((t0 - t1) / period) + 1) * period;
            // With period 10, t0 = 8 and t1 = 3 have just become 8..13. Here 2..29 loses two
            // periods and becomes 2..9; the ceil minus one leaves a span of exactly one period
            // alone.
            if (t1 - t0 > period) t1 -= (std::ceil((t1 - t0) / period) - 1) * period;
            // Rounding in the shifts can still leave an empty range, which is then taken as a full
            // turn.
            if (!(t1 > t0)) t1 = t0 + period;
        }
    } else if (closed && std::isfinite(Curve->Start()) && std::isfinite(Curve->End())) {
        t0 = Curve->Start();
        t1 = Curve->End();
    } else if (t0 > t1 && ClosesOnItself(*Curve, tolerance)) {
        // A vertex on the seam of a closed curve projects to either end of its range; the end that
        // runs forward is the one meant. Ranges that still run backwards go over the seam.
        const Vector3D seam = Curve->Evaluate(Curve->Start());
        // On a range 0..1, an edge from 0.7 to a seam vertex projected to 0 gets t1 = 1; one from
        // a seam vertex projected to 1 up to 0.3 gets t0 = 0.
        if ((b - seam).Length() <= tolerance.Chord)
            t1 = Curve->End();
        else if ((a - seam).Length() <= tolerance.Chord)
            t0 = Curve->Start();
    }
    return true;
}

bool BrepEdge::ClosesOnItself(const BrepCurve& curve, const TessellationTolerance& tolerance) {
    const double start = curve.Start(), end = curve.End();
    // Periodic curves are left out because TryGetRange already moves their t1 past t0.
    if (curve.Period() > 0 || !std::isfinite(start) || !std::isfinite(end) || !(end > start)) return false;
    const Vector3D a = curve.Evaluate(start), b = curve.Evaluate(end), middle = curve.Evaluate(0.5 * (start + end));
    // Both ends at one point, apart from rounding, on a curve that goes somewhere in between.
    return (a - b).Length() <= tolerance.Chord * 0.001 && (middle - a).Length() > tolerance.Chord;
}

void BrepEdge::Ends(std::vector<Vector3D>& points) {
    if (points.size() < 2) return;
    const Vector3D& a = SameSense ? Start->Point : End->Point;
    const Vector3D& b = SameSense ? End->Point : Start->Point;
    // The gap must be measured before the end points are overwritten. Overwriting them makes edges
    // that share a vertex meet in exactly the same point.
    gap_.store(std::max((points.front() - a).Length(), (points.back() - b).Length()), std::memory_order_relaxed);
    points.front() = a;
    points.back() = b;
    if (!SameSense) std::reverse(points.begin(), points.end());
}

void BrepEdge::Compute(const TessellationTolerance& tolerance, std::vector<Vector3D>& points,
                       std::vector<Vector2D>& parameters, bool& hasParameters) {
    hasParameters = false;
    double t0 = 0, t1 = 0;
    // A line needs no sampling: its two vertices, set at the bottom, describe it fully.
    if (Curve && !dynamic_cast<const LineCurve*>(Curve.get()) && TryGetRange(tolerance, t0, t1)) {
        auto* pc = dynamic_cast<const ParameterCurve*>(Curve.get());
        auto sample = [&](double from, double to) {
            if (pc)
                pc->Sample(from, to, tolerance, points, parameters);
            else
                Curve->Sample(from, to, tolerance, points);
        };
        if (t0 > t1 && ClosesOnItself(*Curve, tolerance)) {
            // Over the seam: to the end of the curve, then on from its start.
            sample(t0, Curve->End());
            // The second run begins at the seam point that ended the first, so one copy goes,
            // together with its parameter pair to keep both lists in step.
            if (!points.empty()) points.pop_back();
            if (!parameters.empty()) parameters.pop_back();
            sample(Curve->Start(), t1);
        } else {
            sample(t0, t1);
        }
        // Parameters are only usable when they pair one to one with the points. They are reversed
        // here because Ends turns the points alone.
        if (pc && parameters.size() == points.size()) {
            hasParameters = true;
            if (!SameSense) std::reverse(parameters.begin(), parameters.end());
        }
        if (points.size() >= 2) {
            Ends(points);
            return;
        }
        hasParameters = false;
        parameters.clear();
        points.clear();
    }
    // Already in Start to End order, so SameSense plays no part.
    points = {Start->Point, End->Point};
}

std::shared_ptr<const BrepEdge::Sampling> BrepEdge::Sampled(const TessellationTolerance& tolerance) {
    auto cached = sampling_.load(std::memory_order_acquire);
    // Only the latest tolerance is kept, so alternating between two recomputes each time. Threads
    // that miss together each compute and return their own sampling, and the last store stays
    // cached.
    if (cached && cached->Tolerance == tolerance) return cached;
    std::vector<Vector3D> points;
    std::vector<Vector2D> parameters;
    bool hasParameters = false;
    Compute(tolerance, points, parameters, hasParameters);
    auto sampling = std::make_shared<Sampling>();
    sampling->Tolerance = tolerance;
    sampling->Points = std::make_shared<const std::vector<Vector3D>>(std::move(points));
    if (hasParameters) sampling->Parameters = std::make_shared<const std::vector<Vector2D>>(std::move(parameters));
    std::shared_ptr<const Sampling> published = std::move(sampling);
    sampling_.store(published, std::memory_order_release);
    return published;
}

namespace {

// A closed segment (a full circle) has no nearer end: rounding in its end points must not turn it.
bool IsClosed(const CurveSegment& s) {
    const Vector3D a = s.StartPoint(), b = s.EndPoint();
    const Vector3D middle = s.Curve->Evaluate(0.5 * (s.First + s.Last));
    // The limit scales with the segment: a full circle of radius 5 has its middle 10 from both
    // ends, giving 2e-8. A segment collapsed to a point also counts as closed.
    return (a - b).Length() <= 1e-9 * ((middle - a).Length() + (middle - b).Length());
}

}  // namespace

std::vector<CurveSegment> BrepLoop::Oriented(const std::vector<CurveSegment>& segments) {
    if (segments.size() < 2) return segments;
    std::vector<CurveSegment> result(segments.size());
    {
        const CurveSegment& first = segments[0];
        const CurveSegment& second = segments[1];
        Vector3D s2 = second.StartPoint(), e2 = second.EndPoint();
        Vector3D s1 = first.StartPoint(), e1 = first.EndPoint();
        // The first segment has no predecessor, so the second decides: for 1 to 0 followed by 1 to
        // 2, dEnd is 1 and dStart 0, and the first is turned to 0 to 1. A tie keeps it as given.
        double dEnd = std::min((e1 - s2).Length(), (e1 - e2).Length());
        double dStart = std::min((s1 - s2).Length(), (s1 - e2).Length());
        result[0] = dEnd > dStart && !IsClosed(first) ? Turned(first) : first;
    }
    for (std::size_t i = 1; i < segments.size(); ++i) {
        Vector3D p = result[i - 1].EndPoint();
        const CurveSegment& s = segments[i];
        // Each segment follows the already turned one before it; the order of the list is never
        // changed.
        result[i] = (p - s.EndPoint()).Length() < (p - s.StartPoint()).Length() && !IsClosed(s) ? Turned(s) : s;
    }
    return result;
}

std::shared_ptr<BrepLoop> BrepLoop::Chain(const std::vector<CurveSegment>& segments, bool outer) {
    if (segments.empty()) throw ArgumentOutOfRangeError("segments.Count");
    for (const auto& s : segments)
        if (!s.Curve) throw ArgumentNullError("segments");
    auto oriented = Oriented(segments);
    auto loop = std::make_shared<BrepLoop>();
    loop->IsOuter = outer;
    auto first = std::make_shared<BrepVertex>(oriented[0].StartPoint());
    BrepVertexPtr previous = first;
    for (std::size_t i = 0; i < oriented.size(); ++i) {
        const CurveSegment& s = oriented[i];
        // The last edge ends in the first vertex object, which closes the loop even if the end
        // points differ slightly. A single segment thus gets the same vertex at both ends.
        BrepVertexPtr end = i + 1 == oriented.size() ? first : std::make_shared<BrepVertex>(s.EndPoint());
        auto edge = std::make_shared<BrepEdge>(s.Curve, previous, end, s.Last >= s.First);
        edge->T0 = s.First;
        edge->T1 = s.Last;
        loop->Coedges.emplace_back(std::move(edge), true);
        previous = end;
    }
    return loop;
}

std::shared_ptr<BrepLoop> BrepLoop::Natural(BrepSurfacePtr surface, Vector2D minimum, Vector2D maximum) {
    if (!surface) throw ArgumentNullError("surface");
    const Vector2D corners[4] = {
        {minimum.X, minimum.Y}, {maximum.X, minimum.Y}, {maximum.X, maximum.Y}, {minimum.X, maximum.Y}};
    std::vector<CurveSegment> segments;
    for (int i = 0; i < 4; ++i) {
        Vector2D a = corners[i], b = corners[(i + 1) % 4];
        // The direction is the full difference of the corners, so 0..1 covers exactly one side:
        // for (0, 0) to (2, 1) the second side starts at (2, 0) and runs by (0, 1).
        auto line = std::make_shared<LineCurve>(Vector3D(a.X, a.Y, 0), Vector3D(b.X - a.X, b.Y - a.Y, 0));
        segments.push_back({std::make_shared<ParameterCurve>(surface, line, 0, 1), 0, 1});
    }
    return Chain(segments, true);
}

}  // namespace tessaly::brep
