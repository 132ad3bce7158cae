/*
 * Supplies the numeric defaults that a surface inherits when it offers little more than Evaluate.
 * Derivatives come from sampled positions, and the metric and the normal are built on those
 * derivatives. ProjectNear picks the bounds and hands over to RefineProjection, which walks from a
 * starting pair towards the point. GridStep samples the curvature over a rectangle and turns it
 * into parameter steps through Step. Nothing is stored between calls, so a result depends on the
 * arguments and the overridable methods alone.
 */
#include "brep/BrepSurface.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Exceptions.h"

namespace tessaly::brep {

// By default a surface has no bounded domain. The zeroed corners are only filler, so callers must
// go by the return value.
bool BrepSurface::TryGetDomain(Vector2D& min, Vector2D& max) const {
    min = {};
    max = {};
    return false;
}

void BrepSurface::Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const {
    du = (Evaluate(u + 1e-6, v) - Evaluate(u - 1e-6, v)) / 2e-6;
    dv = (Evaluate(u, v + 1e-6) - Evaluate(u, v - 1e-6)) / 2e-6;
}

Vector2D BrepSurface::Metric(Vector2D uv) const {
    Vector3D du, dv;
    Derivatives(uv.X, uv.Y, du, dv);
    // The floor keeps a collapsed parameter line from giving a zero scale. With the constant as
    // the first argument, std::max also returns 1e-9 for a length that is not a number.
    return {std::max(1e-9, du.Length()), std::max(1e-9, dv.Length())};
}

Vector3D BrepSurface::Normal(double u, double v) const {
    auto unitNormalAt = [this](double uu, double vv, Vector3D& normal) {
        Vector3D du, dv;
        Derivatives(uu, vv, du, dv);
        Vector3D n = Vector3D::Cross(du, dv);
        // Written as a negated test so that a length that is not a number counts as degenerate
        // too.
        if (!(n.LengthSquared() > 1e-24)) return false;
        normal = n.Normalized();
        return true;
    };
    Vector3D normal;
    if (unitNormalAt(u, v, normal)) return normal;

    // Neighbours of a degenerate point stay inside a bounded domain: stepping out of it past a pole
    // would turn the normal around.
    Vector2D min, max;
    bool bounded = TryGetDomain(min, max);
    auto step = [](double lo, double hi) {
        double extent = hi - lo;
        // Half the extent at most, so from a point inside the domain at least one of the two
        // opposite steps stays inside.
        return extent > 0 && std::isfinite(extent) ? std::min(1e-4, extent / 2) : 1e-4;
    };
    double stepU = bounded ? step(min.X, max.X) : 1e-4;
    double stepV = bounded ? step(min.Y, max.Y) : 1e-4;
    auto inside = [&](double value, double lo, double hi, double period) {
        // A periodic direction has no edge to step over, so its value is not tested.
        return !bounded || period > 0 || (value >= lo && value <= hi);
    };
    const Vector2D offsets[] = {{0, stepV}, {0, -stepV}, {stepU, 0}, {-stepU, 0}};
    for (const Vector2D& offset : offsets) {
        double uu = u + offset.X;
        double vv = v + offset.Y;
        if (!inside(uu, min.X, max.X, UPeriod()) || !inside(vv, min.Y, max.Y, VPeriod())) continue;
        if (unitNormalAt(uu, vv, normal)) return normal;
    }
    return {0, 0, 1};
}

Vector2D BrepSurface::ProjectNear(const Vector3D& point, Vector2D hint) const {
    Vector2D min, max;
    if (!TryGetDomain(min, max)) {
        // Infinite bounds turn the clamping in RefineProjection into a no-op.
        double inf = std::numeric_limits<double>::infinity();
        min = {-inf, -inf};
        max = {inf, inf};
    }
    return RefineProjection(point, hint, min, max);
}

Vector2D BrepSurface::RefineProjection(const Vector3D& point, Vector2D start, Vector2D min, Vector2D max) const {
    // A periodic direction may run past its bounds and wrap; only the others are clamped, and
    // std::clamp needs ordered bounds, hence the check.
    bool clampU = UPeriod() == 0;
    bool clampV = VPeriod() == 0;
    if ((clampU && min.X > max.X) || (clampV && min.Y > max.Y))
        throw ArgumentError("The lower bound is above the upper bound.", "min");
    double u = start.X, v = start.Y;
    // The point at (u, v), carried over from the accepted try of the previous round.
    Vector3D s = Evaluate(u, v);
    double best = (s - point).LengthSquared();
    Vector2D last = start;
    for (int round = 0; round < 16; ++round) {
        Vector3D su, sv;
        Derivatives(u, v, su, sv);
        Vector3D r = s - point;
        double a = Vector3D::Dot(su, r), b = Vector3D::Dot(sv, r);
        double e = Vector3D::Dot(su, su), f = Vector3D::Dot(su, sv), g = Vector3D::Dot(sv, sv);
        double det = e * g - f * f;
        // Also ends on a determinant that is not a number, which only non-finite geometry gives.
        if (!(std::abs(det) >= 1e-30)) return {u, v};
        // Cramer's rule on the two normal equations. With e = 4, f = 0, g = 1, a = 2 and b = 3,
        // det is 4, du is 0.5 and dv is 3.
        double du = (g * a - f * b) / det;
        double dv = (e * b - f * a) / det;
        if (!std::isfinite(du) || !std::isfinite(dv)) return {u, v};
        double nu = u, nv = v, d = 0;
        Vector3D tried;
        bool accepted = false;
        // Tries the full step first, then halves it down to 1/128 of its length.
        for (int attempt = 0; attempt < 8; ++attempt) {
            nu = u - du;
            nv = v - dv;
            if (clampU) nu = std::clamp(nu, min.X, max.X);
            if (clampV) nv = std::clamp(nv, min.Y, max.Y);
            tried = Evaluate(nu, nv);
            d = (tried - point).LengthSquared();
            // Equality is accepted, so a point already at rest ends through the small-move test
            // below.
            if (d <= best) {
                accepted = true;
                break;
            }
            du /= 2;
            dv /= 2;
        }
        if (!accepted) return {u, v};
        if (std::abs(nu - u) + std::abs(nv - v) < 1e-12) return {nu, nv};
        u = nu, v = nv, best = d, s = tried;
        last = {nu, nv};
    }
    return last;
}

// A chord of parameter length h strays about k * h * h / 8 from the curve, which gives c; a limits
// the turn. With Chord 0.01, Angle 0.2, k = 2 and s = 1, c is 0.2 and a is 0.1, so 0.1 is
// returned. Without usable curvature there is no limit, and the result is infinity.
double BrepSurface::Step(const TessellationTolerance& tolerance, double k, double s) {
    if (!(k > 1e-12) || !std::isfinite(k)) return std::numeric_limits<double>::infinity();
    double c = std::sqrt(8 * tolerance.Chord / k);
    double a = s > 0 ? s * tolerance.Angle / k : c;
    return std::min(c, a);
}

Vector2D BrepSurface::GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const {
    double eu = max.X - min.X, ev = max.Y - min.Y;
    double hu = std::max(1.0, std::abs(eu)) * 0.0001, hv = std::max(1.0, std::abs(ev)) * 0.0001;
    double resultU = std::numeric_limits<double>::infinity();
    double resultV = resultU;
    for (int i = 0; i <= 6; ++i) {
        for (int j = 0; j <= 6; ++j) {
            double u = i * eu / 6 + min.X;
            double v = j * ev / 6 + min.Y;
            // Keeps the samples at plus and minus hu within the rectangle when it is wide enough
            // for them.
            if (eu > 2 * hu) u = std::clamp(u, min.X + hu, max.X - hu);
            if (ev > 2 * hv) v = std::clamp(v, min.Y + hv, max.Y - hv);
            Vector3D s = Evaluate(u, v);
            Vector3D uPlus = Evaluate(u + hu, v), uMinus = Evaluate(u - hu, v);
            Vector3D vPlus = Evaluate(u, v + hv), vMinus = Evaluate(u, v - hv);
            Vector3D suu = (uPlus - s * 2 + uMinus) / (hu * hu);
            Vector3D su = (uPlus - uMinus) / (2 * hu);
            Vector3D svv = (vPlus - s * 2 + vMinus) / (hv * hv);
            Vector3D sv = (vPlus - vMinus) / (2 * hv);
            // The tightest of the 49 samples wins. A direction without curvature stays at
            // infinity, so the caller must bound the step itself.
            resultU = std::min(resultU, Step(tolerance, suu.Length(), su.Length()));
            resultV = std::min(resultV, Step(tolerance, svv.Length(), sv.Length()));
        }
    }
    return {resultU, resultV};
}

}  // namespace tessaly::brep
