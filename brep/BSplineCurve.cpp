/*
 * Builds B-spline curves, rational or not, and evaluates, projects onto, moves and subdivides
 * them. The constructor checks the knots against the control points, so the other methods can go
 * from a knot span straight to its points without testing indices. It also stores the knot breaks
 * once for estimating segments. Interpolation works the other way, from points to a curve: it
 * chooses parameters and knots, solves a banded system for the control points and passes them
 * through the same constructor. It returns null for input it cannot solve.
 */
#include "brep/BSplineCurve.h"

#include <algorithm>
#include <cmath>

#include "platform/Exceptions.h"

namespace tessaly::brep {

namespace {
const KnotVector& Checked(const KnotVector& knots, std::size_t pointCount) {
    if (!knots.Fits(static_cast<std::int64_t>(pointCount)))
        throw ArgumentError("the knot vector does not match the control points", "knots");
    if (!knots.IsNonDecreasing()) throw ArgumentError("the knots are not finite and non-decreasing", "knots");
    return knots;
}
}  // namespace

// The members must be declared in this order: the weights are compared with the Points member
// because the parameter has been moved from, and the breaks come from the stored knots. Weights
// whose count differs from the points are dropped, which leaves a non-rational curve.
BSplineCurve::BSplineCurve(KnotVector knots, std::vector<Vector3D> points, std::vector<double> weights)
    : Knots(Checked(knots, points.size())),
      Points(std::move(points)),
      Weights(weights.size() == Points.size() ? std::move(weights) : std::vector<double>{}),
      breaks_(Knots.Breaks()) {}

// Only degree + 1 control points act on a span: degree 3 in span 5 blends points 2 to 5. Dividing
// by the weight sum gives the rational curve; without weights that sum is 1 up to rounding. A zero
// sum returns the undivided blend.
Vector3D BSplineCurve::Evaluate(double t) const {
    int p = Knots.Degree();
    int span = Knots.FindSpan(t);
    double small[KnotVector::MaxDegree + 1];
    Knots.Basis(span, t, small);
    Vector3D sum;
    double weightSum = 0;
    const bool rational = !Weights.empty();
    for (int i = 0; i <= p; ++i) {
        std::size_t k = static_cast<std::size_t>(span - p + i);
        double w = rational ? small[i] * Weights[k] : small[i];
        sum += Points[k] * w;
        weightSum += w;
    }
    return weightSum != 0 ? sum / weightSum : sum;
}

double BSplineCurve::Project(const Vector3D& point) const {
    // Four trials per span and basis function: 10 spans of degree 3 give 160. The cap of 2000
    // bounds the cost on long curves.
    std::int64_t trials = std::min<std::int64_t>(2000, std::int64_t{4} * Knots.SpanCount() * (Knots.Degree() + 1));
    return RefineProjection(point, CoarseProjection(point, Start(), End(), static_cast<int>(trials)), Start(), End());
}

std::shared_ptr<const BrepCurve> BSplineCurve::Transformed(const Transform3D& transform) const {
    // Moving the control points moves the whole curve under an affine map, so knots, weights and
    // parameters stay as they are.
    std::vector<Vector3D> moved;
    moved.reserve(Points.size());
    for (const Vector3D& p : Points) moved.push_back(transform.Apply(p));
    return std::make_shared<BSplineCurve>(Knots, std::move(moved), Weights);
}

int BSplineCurve::InitialSegments(double t0, double t1) const {
    double lo = std::min(t0, t1), hi = std::max(t0, t1);
    // Counts the breaks strictly between the ends. With breaks 0, 1, 2, 3 and the range 0.5 to 2
    // only 1 counts, giving two pieces and, at degree 3, six segments. When both ends are the same
    // break, last falls before first and the count is zero.
    auto first = std::upper_bound(breaks_.begin(), breaks_.end(), lo);
    auto last = std::lower_bound(breaks_.begin(), breaks_.end(), hi);
    std::int64_t inside = last > first ? last - first : 0;
    std::int64_t segments = (inside + 1) * std::max(Knots.Degree(), 2);
    return static_cast<int>(std::min<std::int64_t>(segments, 0x7fffffff));
}

std::optional<std::vector<double>> BSplineCurve::ChordLengths(const std::vector<Vector3D>& points) {
    if (points.empty()) throw ArgumentOutOfRangeError("points", "At least one point is needed.");
    std::vector<double> a(points.size());
    a[0] = 0;
    for (std::size_t i = 1; i < points.size(); ++i) a[i] = a[i - 1] + (points[i] - points[i - 1]).Length();
    double total = a.back();
    // Written as a negation so that a NaN length is refused along with points that all coincide.
    // Otherwise the results run from 0 to 1: steps of length 3 and 1 give 0, 0.75, 1.
    if (!(total > 0)) return std::nullopt;
    for (double& value : a) value /= total;
    return a;
}

std::shared_ptr<const BSplineCurve> BSplineCurve::Interpolate(const std::vector<Vector3D>& points,
                                                              const std::vector<double>* parameters, int degree) {
    std::size_t count = points.size();
    if (count < 2) return nullptr;
    std::vector<double> t;
    if (parameters && parameters->size() == count) {
        t = *parameters;
    } else {
        auto chords = ChordLengths(points);
        if (!chords) return nullptr;
        t = std::move(*chords);
    }
    if (!(t.back() > t.front())) return nullptr;
    // Parameters must rise for the system to be solvable and the knots to be valid.
    for (std::size_t i = 1; i < count; ++i)
        if (!(t[i] >= t[i - 1])) return nullptr;
    int n = static_cast<int>(std::min<std::size_t>(count, 0x7fffffff));
    // A curve through n points can have degree n - 1 at most: three points with degree 5 requested
    // give 2.
    int p = std::clamp(degree, 1, std::min(n - 1, KnotVector::MaxDegree));

    std::vector<double> knots(static_cast<std::size_t>(n + p + 1));
    for (int i = 0; i <= p; ++i) knots[i] = t.front();
    for (int i = n; i <= n + p; ++i) knots[i] = t.back();
    // Each inner knot is the mean of p neighbouring parameters, which keeps data in reach of every
    // basis function. Five even parameters from 0 to 1 at degree 3 give one inner knot, (0.25 +
    // 0.5 + 0.75) / 3 = 0.5. The end knots, repeated p + 1 times, make the curve start and end on
    // the outer points.
    for (int j = 1; j <= n - p - 1; ++j) {
        double sum = 0;
        for (int i = j; i <= j + p - 1; ++i) sum += t[i];
        knots[j + p] = sum / p;
    }
    KnotVector vector(p, std::move(knots));

    // Only the p columns on either side of the diagonal are stored. With p = 3 a row takes 7
    // values, and entry (2, 4) is at 2 * 7 + 5 = 19.
    int width = 2 * p + 1;
    std::vector<double> band(static_cast<std::size_t>(n) * width, 0.0);
    auto entry = [&](int row, int column) -> double& {
        return band[static_cast<std::size_t>(row) * width + (column - row + p)];
    };
    double basis[KnotVector::MaxDegree + 1];
    for (int l = 0; l < n; ++l) {
        int s = vector.FindSpan(t[l]);
        vector.Basis(s, t[l], basis);
        for (int i = 0; i <= p; ++i) {
            int k = s - p + i;
            if (k - l + p >= 0 && k - l + p < width) entry(l, k) = basis[i];
        }
    }
    std::vector<Vector3D> rhs = points;
    // Elimination without row exchanges, which would widen the band. B-spline interpolation
    // matrices allow this because they are totally positive. A pivot near zero or NaN means there
    // is no usable solution.
    for (int m = 0; m < n; ++m) {
        double pivot = entry(m, m);
        if (!(std::abs(pivot) >= 1e-300)) return nullptr;
        int lastRow = std::min(m + p, n - 1);
        for (int b = m + 1; b <= lastRow; ++b) {
            double f = entry(b, m) / pivot;
            if (f == 0) continue;
            for (int c = m; c <= lastRow; ++c) entry(b, c) -= f * entry(m, c);
            rhs[b] -= rhs[m] * f;
        }
    }
    std::vector<Vector3D> x(static_cast<std::size_t>(n));
    // Back substitution has to start at the last row, since each row needs the up to p unknowns
    // after it.
    for (int m = n - 1; m >= 0; --m) {
        Vector3D sum = rhs[m];
        for (int k = m + 1; k <= std::min(m + p, n - 1); ++k) sum -= x[k] * entry(m, k);
        x[m] = sum / entry(m, m);
    }
    return std::make_shared<BSplineCurve>(std::move(vector), std::move(x));
}

}  // namespace tessaly::brep
