/*
 * Evaluates a tensor-product B-spline surface and its first derivatives, finds the parameters
 * nearest to a 3D point and limits the tessellation step. The constructor checks the knots, then
 * derives periods, singular parameters and a corner distance, which the other methods only read.
 * Both evaluation methods wrap their parameters by the periods, so the periods must be set before
 * the constructor evaluates its corners. Projection tries the caller's hint first and falls back
 * on a grid of evaluated points, built on first need and then kept.
 */
#include "brep/BSplineSurface.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Exceptions.h"

namespace tessaly::brep {

namespace {
// Runs inside the member initialisers, so a bad knot vector throws before the surface exists. The
// returned reference is the argument itself, which the constructor copies at once into its member.
const KnotVector& Checked(const KnotVector& knots, std::size_t count) {
    if (!knots.Fits(static_cast<std::int64_t>(count)))
        throw ArgumentError("the knot vectors do not match the control points", "points");
    if (!knots.IsNonDecreasing()) throw ArgumentError("the knots are not finite and non-decreasing", "points");
    return knots;
}
}  // namespace

// Members are initialised in the order the header declares them, so both knot checks read the
// net's dimensions before the points are moved out. The weights are compared with the member
// Points because the parameter has been moved from by then.
BSplineSurface::BSplineSurface(KnotVector uKnots, KnotVector vKnots, Array2D<Vector3D> points, Array2D<double> weights)
    : UKnots(Checked(uKnots, points.Rows())),
      VKnots(Checked(vKnots, points.Columns())),
      Points(std::move(points)),
      Weights(weights.Rows() == Points.Rows() && weights.Columns() == Points.Columns() ? std::move(weights)
                                                                                       : Array2D<double>()) {
    // A closed direction gets its domain width as period; an open one gets 0, which Wrap takes as
    // no wrapping.
    uPeriod_ = IsClosed(Direction::U) ? UKnots.DomainEnd() - UKnots.DomainStart() : 0;
    vPeriod_ = IsClosed(Direction::V) ? VKnots.DomainEnd() - VKnots.DomainStart() : 0;
    if (!(vPeriod_ > 0)) singularU_ = Collapsed(Direction::U);
    singularV_ = Collapsed(Direction::V);
    // Evaluate wraps with the periods set above. In a closed direction the maximum wraps to the
    // minimum, so a surface closed both ways gets 0 here and Project is left with its absolute
    // term.
    diagonalSquared_ = (Evaluate(Min().X, Min().Y) - Evaluate(Max().X, Max().Y)).LengthSquared();
}

// fmod keeps the sign of its first argument, so a negative remainder is lifted by one period. With
// start 0 and period 1, -0.25 becomes 0.75; with start 1 and period 2, 3.5 leaves the remainder
// 0.5 and gives 1.5.
double BSplineSurface::Wrap(double value, double start, double period) {
    if (!(period > 0)) return value;
    double r = std::fmod(value - start, period);
    if (r < 0) r += period;
    return r + start;
}

Vector3D BSplineSurface::Evaluate(double u, double v) const {
    u = Wrap(u, UKnots.DomainStart(), uPeriod_);
    v = Wrap(v, VKnots.DomainStart(), vPeriod_);
    int pu = UKnots.Degree(), pv = VKnots.Degree();
    int su = UKnots.FindSpan(u), sv = VKnots.FindSpan(v);
    double nu[KnotVector::MaxDegree + 1], nv[KnotVector::MaxDegree + 1];
    UKnots.Basis(su, u, nu);
    VKnots.Basis(sv, v, nv);
    // Only the degree + 1 control points ending at the span index act on a parameter: span 5 with
    // degree 3 uses indices 2 to 5.
    std::size_t firstColumn = static_cast<std::size_t>(sv - pv);
    Vector3D sum;
    // The non-rational branches sum the basis values here too, so the final division removes any
    // drift of that sum from 1.
    double weightSum = 0;
    if (Weights.Empty() && pu == 3 && pv == 3) {
        // The bicubic case with constant bounds, so the compiler unrolls it.
        for (int i = 0; i <= 3; ++i) {
            const Vector3D* row = Points.Row(static_cast<std::size_t>(su - 3 + i)) + firstColumn;
            Vector3D rowSum;
            double rowWeight = 0;
            for (int j = 0; j <= 3; ++j) {
                rowSum += row[j] * nv[j];
                rowWeight += nv[j];
            }
            sum += rowSum * nu[i];
            weightSum += rowWeight * nu[i];
        }
    } else if (Weights.Empty()) {
        // Same sums as the bicubic case for other degrees, so the two branches must change
        // together. Each row is summed over v first, and nu[i] is then applied once per row.
        for (int i = 0; i <= pu; ++i) {
            const Vector3D* row = Points.Row(static_cast<std::size_t>(su - pu + i)) + firstColumn;
            Vector3D rowSum;
            double rowWeight = 0;
            for (int j = 0; j <= pv; ++j) {
                rowSum += row[j] * nv[j];
                rowWeight += nv[j];
            }
            sum += rowSum * nu[i];
            weightSum += rowWeight * nu[i];
        }
    } else {
        for (int i = 0; i <= pu; ++i) {
            std::size_t rowIndex = static_cast<std::size_t>(su - pu + i);
            const Vector3D* row = Points.Row(rowIndex) + firstColumn;
            const double* weights = Weights.Row(rowIndex) + firstColumn;
            for (int j = 0; j <= pv; ++j) {
                // The weight differs from point to point, so it enters every product, and
                // weightSum becomes the denominator of the rational form.
                double w = nu[i] * nv[j] * weights[j];
                sum += row[j] * w;
                weightSum += w;
            }
        }
    }
    // Weights that are zero or cancel out can make the sum 0; the undivided sum is then returned.
    return weightSum != 0 ? sum / weightSum : sum;
}

void BSplineSurface::Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const {
    u = Wrap(u, UKnots.DomainStart(), uPeriod_);
    v = Wrap(v, VKnots.DomainStart(), vPeriod_);
    int pu = UKnots.Degree(), pv = VKnots.Degree();
    int su = UKnots.FindSpan(u), sv = VKnots.FindSpan(v);
    double nu[KnotVector::MaxDegree + 1], nv[KnotVector::MaxDegree + 1];
    double dnu[KnotVector::MaxDegree + 1], dnv[KnotVector::MaxDegree + 1];
    UKnots.BasisWithDerivatives(su, u, nu, dnu);
    VKnots.BasisWithDerivatives(sv, v, nv, dnv);
    std::size_t firstColumn = static_cast<std::size_t>(sv - pv);
    // Homogeneous sums A (point), Au, Av and w, wu, wv; the rational quotient rule then gives the
    // derivatives of A / w.
    Vector3D a, au, av;
    double w = 0, wu = 0, wv = 0;
    for (int i = 0; i <= pu; ++i) {
        std::size_t rowIndex = static_cast<std::size_t>(su - pu + i);
        const Vector3D* row = Points.Row(rowIndex) + firstColumn;
        const double* weights = Weights.Empty() ? nullptr : Weights.Row(rowIndex) + firstColumn;
        for (int j = 0; j <= pv; ++j) {
            double weight = weights ? weights[j] : 1.0;
            double b = nu[i] * nv[j] * weight, bu = dnu[i] * nv[j] * weight, bv = nu[i] * dnv[j] * weight;
            a += row[j] * b;
            au += row[j] * bu;
            av += row[j] * bv;
            w += b, wu += bu, wv += bv;
        }
    }
    // Without a usable denominator the quotient rule cannot be applied, so the undivided sums are
    // returned, as in Evaluate.
    if (w == 0) {
        du = au;
        dv = av;
        return;
    }
    // Uses (A / w)' = (A' - s * w') / w with s = A / w. In one coordinate, A = 6, w = 2, A' = 5
    // and w' = 1 give s = 3 and (5 - 3) / 2 = 1.
    Vector3D s = a / w;
    du = (au - s * wu) / w;
    dv = (av - s * wv) / w;
}

bool BSplineSurface::TryGetDomain(Vector2D& min, Vector2D& max) const {
    min = Min();
    max = Max();
    return true;
}

bool BSplineSurface::IsClosed(Direction direction) const {
    bool alongU = direction == Direction::U;
    std::size_t count = alongU ? Points.Rows() : Points.Columns();
    std::size_t others = alongU ? Points.Columns() : Points.Rows();
    auto at = [&](std::size_t index, std::size_t other) -> const Vector3D& {
        return alongU ? Points(index, other) : Points(other, index);
    };
    // c is the widest gap between the first and last control rows, b the widest distance from the
    // first row to the middle one. The gap is judged relative to b, so with b = 10 it may reach
    // 1e-6. Two rows are never closed, because the middle index is then 0 and b stays 0.
    double c = 0, b = 0;
    for (std::size_t i = 0; i < others; ++i) {
        c = std::max(c, (at(0, i) - at(count - 1, i)).Length());
        b = std::max(b, (at(0, i) - at((count - 1) / 2, i)).Length());
    }
    return b > 0 && c <= b * 1e-7;
}

// Tells whether all control points at one index of the given direction coincide with the first of
// them. The negated comparison makes a NaN distance count as not coincident.
bool BSplineSurface::IsPoint(Direction direction, std::size_t index, double tolerance) const {
    if (direction == Direction::U) {
        for (std::size_t j = 0; j < Points.Columns(); ++j)
            if (!((Points(index, j) - Points(index, 0)).Length() <= tolerance)) return false;
    } else {
        for (std::size_t i = 0; i < Points.Rows(); ++i)
            if (!((Points(i, index) - Points(0, index)).Length() <= tolerance)) return false;
    }
    return true;
}

std::vector<double> BSplineSurface::Collapsed(Direction direction) const {
    Vector3D lo = Points(0, 0), hi = lo;
    for (const Vector3D& p : Points.Values()) {
        lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
        hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
    }
    // The tolerance follows the size of the net: a bounding box diagonal of 100 allows 1e-5. If
    // all points coincide it is 0, and the zero distances still pass, so both ends are reported.
    double tolerance = 1e-7 * (hi - lo).Length();
    const KnotVector& knots = direction == Direction::U ? UKnots : VKnots;
    std::size_t last = (direction == Direction::U ? Points.Rows() : Points.Columns()) - 1;
    std::vector<double> values;
    if (IsPoint(direction, 0, tolerance)) values.push_back(knots.DomainStart());
    if (IsPoint(direction, last, tolerance)) values.push_back(knots.DomainEnd());
    return values;
}

const BSplineSurface::ProjectionGrid& BSplineSurface::Grid() const {
    // Const callers on several threads may arrive together; one builds the grid and the others
    // wait for it.
    std::call_once(gridOnce_, [this] {
        // 64-bit counts: a file's span count times its degree may not fit 32 bits.
        std::int64_t nu = std::max<std::int64_t>(8, std::int64_t{UKnots.SpanCount()} * (UKnots.Degree() + 1));
        std::int64_t nv = std::max<std::int64_t>(8, std::int64_t{VKnots.SpanCount()} * (VKnots.Degree() + 1));
        // Multiplied as doubles because the product of two such counts may not fit 64 bits.
        double product = static_cast<double>(nu) * static_cast<double>(nv);
        if (product > static_cast<double>(GridLimit)) {
            // Scaling both sides by the square root brings the product down to the limit: 512 by
            // 512 gives s = 0.25 and 128 by 128.
            double s = std::sqrt(static_cast<double>(GridLimit) / product);
            nv = std::max<std::int64_t>(8, static_cast<std::int64_t>(static_cast<double>(nv) * s));
            nu = std::max<std::int64_t>(8, static_cast<std::int64_t>(static_cast<double>(nu) * s));
        }
        // A very uneven net still ends within the limit.
        if (nu * nv > GridLimit) {
            // The minimum of 8 can undo part of the scaling. From 100000 by 8, the first step
            // leaves about 14310 by 8, and this one cuts the longer side to 16384 / 8 = 2048.
            if (nu > nv)
                nu = std::max<std::int64_t>(8, GridLimit / nv);
            else
                nv = std::max<std::int64_t>(8, GridLimit / nu);
        }
        Vector2D min = Min(), max = Max();
        grid_.CountU = static_cast<int>(nu);
        grid_.CountV = static_cast<int>(nv);
        // Points are stored with v running fastest, CountV + 1 per u value; Project depends on
        // this layout to turn an index back into parameters.
        grid_.Points.reserve(static_cast<std::size_t>((nu + 1) * (nv + 1)));
        for (std::int64_t i = 0; i <= nu; ++i) {
            double u = min.X + (max.X - min.X) * static_cast<double>(i) / static_cast<double>(nu);
            for (std::int64_t j = 0; j <= nv; ++j)
                grid_.Points.push_back(
                    Evaluate(u, min.Y + static_cast<double>(j) * (max.Y - min.Y) / static_cast<double>(nv)));
        }
    });
    return grid_;
}

Vector2D BSplineSurface::Project(const Vector3D& point, std::optional<Vector2D> hint) const {
    Vector2D min = Min(), max = Max();
    Vector2D fromHint{0, 0};
    double best = std::numeric_limits<double>::max();
    if (hint) {
        Vector2D start{Wrap(hint->X, min.X, uPeriod_), Wrap(hint->Y, min.Y, vPeriod_)};
        fromHint = RefineProjection(point, start, min, max);
        best = (Evaluate(fromHint.X, fromHint.Y) - point).LengthSquared();
    }
    // A hint that lands within about 1e-6 of the corner distance, plus a small absolute allowance,
    // is accepted without building or scanning the grid.
    if (best <= diagonalSquared_ * 1e-12 + 1e-12) return fromHint;
    const ProjectionGrid& grid = Grid();
    double nearest = std::numeric_limits<double>::infinity();
    std::size_t bestIndex = 0;
    for (std::size_t k = 0; k < grid.Points.size(); ++k) {
        double d = (grid.Points[k] - point).LengthSquared();
        if (d < nearest) nearest = d, bestIndex = k;
    }
    std::size_t stride = static_cast<std::size_t>(grid.CountV) + 1;
    // With CountV = 8 the stride is 9, so index 21 means i = 2 and j = 3.
    double i = static_cast<double>(bestIndex / stride), j = static_cast<double>(bestIndex % stride);
    Vector2D start{min.X + (max.X - min.X) * i / grid.CountU, min.Y + j * (max.Y - min.Y) / grid.CountV};
    Vector2D fromGrid = RefineProjection(point, start, min, max);
    // The grid result must be strictly nearer to win, so a tie keeps the parameters reached from
    // the hint.
    if (best > (Evaluate(fromGrid.X, fromGrid.Y) - point).LengthSquared()) return fromGrid;
    return fromHint;
}

Vector2D BSplineSurface::GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const {
    Vector2D step = BrepSurface::GridStep(tolerance, min, max);
    // From degree 2 on, a step may not exceed the average span width: a domain of length 1 with 20
    // spans caps it at 0.05. A degree 1 direction keeps the base step.
    if (UKnots.Degree() >= 2)
        step.X = std::min(step.X, (UKnots.DomainEnd() - UKnots.DomainStart()) / UKnots.SpanCount());
    if (VKnots.Degree() >= 2)
        step.Y = std::min(step.Y, (VKnots.DomainEnd() - VKnots.DomainStart()) / VKnots.SpanCount());
    return step;
}

}  // namespace tessaly::brep
