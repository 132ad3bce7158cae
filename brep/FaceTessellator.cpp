#include "brep/FaceTessellator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brep/ParameterCurve.h"

namespace tessaly::brep {

namespace {

bool Finite(Vector2D p) {
    return std::isfinite(p.X) && std::isfinite(p.Y);
}

// Nearest integer, halves to even; 0 for NaN, saturated far out.
double RoundEven(double x) {
    if (!std::isfinite(x)) return std::isnan(x) ? 0 : x;
    return std::nearbyint(x);
}

int ToTurns(double x) {
    double r = RoundEven(x);
    if (!(r > -1e6)) return -1000000;
    if (!(r < 1e6)) return 1000000;
    return static_cast<int>(r);
}

}  // namespace

// ---- Space ----

FaceTessellator::Space FaceTessellator::Space::Of(const BrepSurface& surface) {
    Space space;
    space.UPeriod = surface.UPeriod();
    space.VPeriod = surface.VPeriod();
    if (!(space.UPeriod > 0) || !std::isfinite(space.UPeriod)) space.UPeriod = 0;
    if (!(space.VPeriod > 0) || !std::isfinite(space.VPeriod)) space.VPeriod = 0;
    Vector2D mn, mx;
    space.HasDomain = surface.TryGetDomain(mn, mx) && Finite(mn) && Finite(mx);
    if (space.HasDomain) {
        space.Min = mn;
        space.Max = mx;
    }
    for (double v : surface.SingularV())
        if (std::isfinite(v)) space.SingularV.push_back(v);
    for (double u : surface.SingularU())
        if (std::isfinite(u)) space.SingularU.push_back(u);
    return space;
}

FaceTessellator::Space FaceTessellator::Space::Swapped() const {
    Space s = *this;
    std::swap(s.UPeriod, s.VPeriod);
    s.Min = {Min.Y, Min.X};
    s.Max = {Max.Y, Max.X};
    std::swap(s.SingularU, s.SingularV);
    return s;
}

// ---- UvLoop ----

double FaceTessellator::UvLoop::MeanV() const {
    if (Points.empty()) return 0;
    double sum = 0;
    for (auto p : Points) sum += p.Y;
    return sum / static_cast<double>(Points.size());
}

double FaceTessellator::UvLoop::Width() const {
    if (Points.empty()) return 0;
    auto [lo, hi] = std::minmax_element(Points.begin(), Points.end(), [](auto a, auto b) { return a.X < b.X; });
    return hi->X - lo->X;
}

double FaceTessellator::UvLoop::Centre(bool alongU) const {
    if (Points.empty()) return 0;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (auto p : Points) {
        double x = alongU ? p.X : p.Y;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    return (lo + hi) / 2;
}

void FaceTessellator::UvLoop::Reverse() {
    std::reverse(Points.begin(), Points.end());
    std::reverse(Positions.begin(), Positions.end());
    // The inner flag belongs to the segment after a point; reversed, it follows the previous point.
    if (!Inner.empty()) {
        std::vector<std::uint8_t> flags(Inner.size());
        std::size_t n = Inner.size();
        for (std::size_t i = 0; i < n; ++i) flags[i] = Inner[(2 * n - 2 - i) % n];
        Inner = std::move(flags);
    }
    UTurns = -UTurns;
    VTurns = -VTurns;
}

void FaceTessellator::UvLoop::ShiftNear(const UvLoop& reference, double uPeriod, double vPeriod) {
    double du = uPeriod > 0 ? RoundEven((reference.Centre(true) - Centre(true)) / uPeriod) * uPeriod : 0;
    double dv = vPeriod > 0 ? RoundEven((reference.Centre(false) - Centre(false)) / vPeriod) * vPeriod : 0;
    if (du == 0 && dv == 0) return;
    for (auto& p : Points) p = {p.X + du, p.Y + dv};
}

void FaceTessellator::UvLoop::SwapDirections() {
    for (auto& p : Points) p = {p.Y, p.X};
    std::swap(UTurns, VTurns);
}

// ---- loop points ----

std::vector<BrepCoedge> FaceTessellator::Chained(const BrepLoop& loop, bool& repaired) const {
    repaired = false;
    const auto& given = loop.Coedges;
    const double join = tolerance_.Chord;
    auto meets = [&](const BrepVertexPtr& a, const BrepVertexPtr& b) {
        return a == b || (a && b && (a->Point - b->Point).Length() <= join);
    };
    const std::size_t n = given.size();
    bool whole = true;
    for (const auto& c : given) whole = whole && c.Edge && c.Edge->Start && c.Edge->End;
    if (!whole || n < 2) return given;
    bool chained = true;
    for (std::size_t i = 0; i < n && chained; ++i) chained = meets(given[i].Last(), given[(i + 1) % n].First());
    // Repair searches every coedge at each step; a loop of thousands of edges is left as it is.
    if (chained || n > MaximumRepairedCoedges) return given;

    std::vector<char> used(n, 0);
    std::vector<BrepCoedge> result;
    result.reserve(n);
    result.push_back(given[0]);
    used[0] = 1;
    std::size_t previous = 0, turned = 0;
    for (std::size_t step = 1; step < n; ++step) {
        const BrepVertexPtr& end = result.back().Last();
        // The next coedge in the list first, then one that fits as it is, then one turned; a shared
        // vertex before one that is only near.
        std::size_t pick = n;
        bool turn = false;
        int best = 5;
        auto consider = [&](std::size_t k, int rank, bool turned) {
            if (rank < best) best = rank, pick = k, turn = turned;
        };
        std::size_t next = (previous + 1) % n;
        if (!used[next]) {
            if (meets(end, given[next].First()))
                consider(next, 0, false);
            else if (meets(end, given[next].Last()))
                consider(next, 1, true);
        }
        for (std::size_t k = 0; k < n && best > 1; ++k) {
            if (used[k]) continue;
            if (given[k].First() == end)
                consider(k, 2, false);
            else if (given[k].Last() == end)
                consider(k, 3, true);
            else if (meets(end, given[k].First()))
                consider(k, 4, false);
            else if (meets(end, given[k].Last()))
                consider(k, 4, true);
        }
        if (pick == n) return given;
        used[pick] = 1;
        result.emplace_back(given[pick].Edge, turn ? !given[pick].Sense : given[pick].Sense);
        if (turn) ++turned;
        previous = pick;
    }
    if (!meets(result.back().Last(), result.front().First())) return given;
    if (2 * turned > n) {
        // Most coedges said the other way round: the first one was the odd one out.
        std::reverse(result.begin(), result.end());
        for (auto& c : result) c.Sense = !c.Sense;
    }
    repaired = true;
    return result;
}

std::vector<FaceTessellator::LoopPoint> FaceTessellator::LoopPoints(const std::vector<BrepCoedge>& coedges,
                                                                    const BrepSurface& surface) const {
    std::vector<LoopPoint> points;
    for (const auto& coedge : coedges) {
        if (!coedge.Edge) continue;
        auto sampling = coedge.Edge->Sampled(tolerance_);
        const auto& samples = *sampling->Points;
        std::size_t n = samples.size();
        if (n < 2) continue;
        const std::vector<Vector2D>* uv = nullptr;
        if (sampling->Parameters && sampling->Parameters->size() == n) {
            auto* pc = dynamic_cast<const ParameterCurve*>(coedge.Edge->Curve.get());
            if (pc && pc->Surface.get() == &surface) uv = sampling->Parameters.get();
        }
        auto add = [&](std::size_t i) {
            LoopPoint p{samples[i], std::nullopt};
            if (uv) p.Parameters = (*uv)[i];
            points.push_back(p);
        };
        if (coedge.Sense)
            for (std::size_t i = 0; i + 1 < n; ++i) add(i);
        else
            for (std::size_t i = n - 1; i >= 1; --i) add(i);
    }
    double d = tolerance_.Chord * 1e-4;
    std::vector<LoopPoint> kept;
    kept.reserve(points.size());
    for (auto& p : points)
        if (kept.empty() || !((p.Position - kept.back().Position).Length() <= d)) kept.push_back(p);
    while (kept.size() > 1 && (kept.back().Position - kept.front().Position).Length() <= d) kept.pop_back();
    return WithoutTinySteps(std::move(kept));
}

std::vector<FaceTessellator::LoopPoint> FaceTessellator::WithoutTinySteps(std::vector<LoopPoint> points) const {
    // A step far shorter than the steps on both sides of it (a gap between two edges closed by a
    // tiny edge) can fold the boundary over itself in parameter space: its end point is dropped.
    const std::size_t n = points.size();
    if (n < 4) return points;
    const double limit = tolerance_.Chord * 0.1;
    auto step = [&](std::size_t to) { return (points[to].Position - points[(to + n - 1) % n].Position).Length(); };
    std::vector<char> drop(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double here = step(i);
        if (!(here < limit)) continue;
        const double around = std::min(step((i + n - 1) % n), step((i + 1) % n));
        if (here * 100 < around && !drop[(i + n - 1) % n]) drop[i] = 1;
    }
    std::vector<LoopPoint> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!drop[i]) kept.push_back(std::move(points[i]));
    return kept;
}

// ---- parameter space ----

double FaceTessellator::Span(double period, double minimum, double maximum, bool hasDomain) {
    if (period > 0) return period;
    double extent = maximum - minimum;
    if (hasDomain && std::isfinite(extent) && extent > 0) return extent;
    return std::numeric_limits<double>::infinity();
}

bool FaceTessellator::Leaps(const Space& space, Vector2D a, Vector2D b) {
    if (!space.HasDomain) return false;
    double eu = space.Max.X - space.Min.X, ev = space.Max.Y - space.Min.Y;
    double du = space.UPeriod == 0 && eu > 0 && std::isfinite(eu) ? std::abs(b.X - a.X) / eu : 0;
    double dv = space.VPeriod == 0 && ev > 0 && std::isfinite(ev) ? std::abs(b.Y - a.Y) / ev : 0;
    return du > 0.1 || dv > 0.1;
}

Vector2D FaceTessellator::Slide(const BrepSurface& surface, const Space& space, const Vector3D& point, Vector2D start,
                                bool alongU) {
    Vector2D uv = start;
    for (int step = 0; step < 16; ++step) {
        Vector3D du, dv;
        surface.Derivatives(uv.X, uv.Y, du, dv);
        const Vector3D& d = alongU ? du : dv;
        double dd = d.LengthSquared();
        if (!(dd > 1e-30)) break;
        double e = Vector3D::Dot(d, surface.Evaluate(uv.X, uv.Y) - point) / dd;
        if (!std::isfinite(e)) break;
        double& free = alongU ? uv.X : uv.Y;
        free -= e;
        bool periodic = alongU ? space.UPeriod > 0 : space.VPeriod > 0;
        if (space.HasDomain && !periodic) {
            double lo = alongU ? space.Min.X : space.Min.Y, hi = alongU ? space.Max.X : space.Max.Y;
            if (lo <= hi) free = std::clamp(free, lo, hi);
        }
        if (std::abs(e) < 1e-14) break;
    }
    return uv;
}

namespace {

// What a loop point's parameters are bound to.
enum class PointKind : std::uint8_t {
    Regular,
    OnVPole,  // on a pole line v = const: its u follows its neighbours
    OnUPole,  // on a pole line u = const: its v follows its neighbours
};

// The pole lines of a surface, each with the model point it collapses to, and the spans of the
// parameter box that tell a degenerate direction near them.
struct PoleLines {
    std::vector<FaceTessellator::Pole> Lines;
    bool AnyAlongU = false;
    bool AnyAlongV = false;
    double USpan = 0;
    double VSpan = 0;

    PoleLines(const BrepSurface& surface, const FaceTessellator::Space& space) {
        Vector2D centre = space.HasDomain ? (space.Min + space.Max) * 0.5 : Vector2D();
        USpan = FaceTessellator::Span(space.UPeriod, space.Min.X, space.Max.X, space.HasDomain);
        VSpan = FaceTessellator::Span(space.VPeriod, space.Min.Y, space.Max.Y, space.HasDomain);
        for (double v : space.SingularV) {
            Lines.push_back({surface.Evaluate(centre.X, v), v, false});
            AnyAlongV = true;
        }
        for (double u : space.SingularU) {
            Lines.push_back({surface.Evaluate(u, centre.Y), u, true});
            AnyAlongU = true;
        }
    }
};

// The loop's points in parameter space, each with its kind.
struct LoopParameters {
    std::vector<Vector2D> Uv;
    std::vector<PointKind> Kind;
};

// The parameters of a loop point: the edge's own, else its projection, which is taken again near
// the previous point (the closest of three tries within reach) when it leaps across the domain.
Vector2D PlacePoint(const BrepSurface& surface, const FaceTessellator::Space& space,
                    const FaceTessellator::LoopPoint& point, const std::optional<Vector2D>& previous, double chord) {
    const Vector3D& position = point.Position;
    bool projected = !point.Parameters;
    Vector2D p = projected ? surface.Project(position, previous) : *point.Parameters;
    if (!Finite(p)) return p;
    if (projected && previous && FaceTessellator::Leaps(space, *previous, p)) {
        double limit = std::max((surface.Evaluate(p.X, p.Y) - position).Length(), 0.1 * chord);
        Vector2D candidates[3] = {surface.ProjectNear(position, *previous),
                                  FaceTessellator::Slide(surface, space, position, *previous, true),
                                  FaceTessellator::Slide(surface, space, position, *previous, false)};
        std::optional<double> accepted;
        for (auto c : candidates) {
            if (!Finite(c)) continue;
            double t = (surface.Evaluate(c.X, c.Y) - position).Length();
            if (t <= limit && (!accepted || t < *accepted)) {
                accepted = t;
                p = c;
            }
        }
    }
    return p;
}

// A point at a pole's model point moves onto its line; one where the surface degenerates along a
// direction that has poles counts as on a pole line as it stands.
PointKind SnapToPole(const BrepSurface& surface, const PoleLines& poles, const Vector3D& position, Vector2D& p,
                     double chord) {
    double poleDistance = 0.01 * chord + 1e-9;
    for (const auto& pole : poles.Lines) {
        if ((pole.Point - position).Length() <= poleDistance) {
            if (pole.AlongU)
                p.X = pole.Parameter;
            else
                p.Y = pole.Parameter;
            return pole.AlongU ? PointKind::OnUPole : PointKind::OnVPole;
        }
    }
    if (poles.Lines.empty()) return PointKind::Regular;
    Vector3D du, dv;
    surface.Derivatives(p.X, p.Y, du, dv);
    if (poles.AnyAlongU && 0.5 * chord > dv.Length() * poles.VSpan) return PointKind::OnUPole;
    if (poles.AnyAlongV && 0.5 * chord > du.Length() * poles.USpan) return PointKind::OnVPole;
    return PointKind::Regular;
}

// Every point placed and classified; none when a point has no finite parameters.
std::optional<LoopParameters> MapPoints(const BrepSurface& surface, const FaceTessellator::Space& space,
                                        const std::vector<FaceTessellator::LoopPoint>& points, double chord) {
    PoleLines poles(surface, space);
    std::size_t n = points.size();
    LoopParameters mapped{std::vector<Vector2D>(n), std::vector<PointKind>(n, PointKind::Regular)};
    std::optional<Vector2D> previous;
    for (std::size_t i = 0; i < n; ++i) {
        Vector2D p = PlacePoint(surface, space, points[i], previous, chord);
        if (!Finite(p)) return std::nullopt;
        PointKind kind = SnapToPole(surface, poles, points[i].Position, p, chord);
        mapped.Uv[i] = p;
        mapped.Kind[i] = kind;
        if (kind == PointKind::Regular) previous = p;
    }
    return mapped;
}

// The point moved by whole periods to lie nearest the reference.
Vector2D Unwrapped(const FaceTessellator::Space& space, Vector2D q, Vector2D reference) {
    if (space.UPeriod > 0) q.X += RoundEven((reference.X - q.X) / space.UPeriod) * space.UPeriod;
    if (space.VPeriod > 0) q.Y += RoundEven((reference.Y - q.Y) / space.VPeriod) * space.VPeriod;
    return q;
}

// Walking in `order`, moves every regular point next to the regular point before it; returns where
// the walk closes (the start moved next to the last point), or none when a point is no longer
// finite.
std::optional<Vector2D> Unwrap(const FaceTessellator::Space& space, LoopParameters& mapped,
                               const std::vector<std::size_t>& order) {
    Vector2D last = mapped.Uv[order[0]];
    for (std::size_t j = 1; j < order.size(); ++j) {
        std::size_t i = order[j];
        if (mapped.Kind[i] != PointKind::Regular) continue;
        mapped.Uv[i] = Unwrapped(space, mapped.Uv[i], last);
        if (!Finite(mapped.Uv[i])) return std::nullopt;
        last = mapped.Uv[i];
    }
    return Unwrapped(space, mapped.Uv[order[0]], last);
}

// The loop in `order`, each run of points on a pole line spread between the points around it (at
// least two points, so that the pole becomes a segment).
FaceTessellator::UvLoop Emit(const LoopParameters& mapped, const std::vector<std::size_t>& order, Vector2D closing,
                             const std::vector<FaceTessellator::LoopPoint>& points, FaceTessellator::UvLoop loop) {
    const std::size_t n = order.size();
    for (std::size_t j = 0; j < n;) {
        std::size_t i = order[j];
        PointKind kind = mapped.Kind[i];
        if (kind == PointKind::Regular) {
            loop.Add(mapped.Uv[i], points[i].Position);
            ++j;
            continue;
        }
        std::size_t runEnd = j;
        while (runEnd < n && mapped.Kind[order[runEnd]] == kind) ++runEnd;
        std::size_t k = runEnd - j;
        Vector2D prev = loop.Points.back();
        Vector2D next = runEnd < n ? mapped.Uv[order[runEnd]] : closing;
        std::size_t count = std::max<std::size_t>(k, 2);
        for (std::size_t m = 0; m < count; ++m) {
            std::size_t pick = order[j + std::min(m, k - 1)];
            double r = k == 1 ? static_cast<double>(m) : static_cast<double>(m) / static_cast<double>(k - 1);
            Vector2D q = mapped.Uv[pick];
            if (kind == PointKind::OnUPole)
                q.Y = prev.Y + r * (next.Y - prev.Y);
            else
                q.X = prev.X + r * (next.X - prev.X);
            loop.Add(q, points[pick].Position);
        }
        j = runEnd;
    }
    return loop;
}

}  // namespace

std::optional<FaceTessellator::UvLoop> FaceTessellator::ToParameterSpace(const BrepSurface& surface,
                                                                         const std::vector<LoopPoint>& points) const {
    Space space = Space::Of(surface);
    std::size_t n = points.size();
    if (n == 0) return std::nullopt;
    auto mapped = MapPoints(surface, space, points, tolerance_.Chord);
    if (!mapped) return std::nullopt;

    // The walk starts at the first regular point; a loop wholly on poles has no place.
    auto first = static_cast<std::size_t>(std::find(mapped->Kind.begin(), mapped->Kind.end(), PointKind::Regular) -
                                          mapped->Kind.begin());
    if (first == n) return std::nullopt;
    std::vector<std::size_t> order(n);
    for (std::size_t j = 0; j < n; ++j) order[j] = (first + j) % n;

    auto closing = Unwrap(space, *mapped, order);
    if (!closing) return std::nullopt;
    Vector2D start = mapped->Uv[order[0]];
    UvLoop loop;
    loop.UTurns = space.UPeriod > 0 ? ToTurns((closing->X - start.X) / space.UPeriod) : 0;
    loop.VTurns = space.VPeriod > 0 ? ToTurns((closing->Y - start.Y) / space.VPeriod) : 0;
    return Emit(*mapped, order, *closing, points, std::move(loop));
}

// ---- assembly ----

FaceTessellator::UvLoop FaceTessellator::JoinBand(const Space& space, const UvLoop& lower, const UvLoop& upper) {
    double p = space.UPeriod;
    int t = lower.UTurns;
    double u0 = lower.Points.front().X;
    std::size_t n = upper.Size();

    // Start the upper band at its own point nearest to u0 (modulo the period) rather than at an
    // interpolated cut, so that every boundary point stays an edge sample shared with the neighbour.
    std::size_t k = 0;
    double bestOffset = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        double d = upper.Points[i].X - u0;
        d -= RoundEven(d / p) * p;
        if (std::abs(d) < bestOffset) {
            bestOffset = std::abs(d);
            k = i;
        }
    }
    double c = upper.UTurns * p;
    UvLoop opened;
    opened.UTurns = upper.UTurns;
    for (std::size_t j = 0; j < n; ++j) {
        std::size_t i = (k + j) % n;
        Vector2D q = upper.Points[i];
        if (k + j >= n) q.X += c;
        opened.Add(q, upper.Positions[i], upper.Inner[i] != 0);
    }
    // The start again one turn on, so that the two seam segments are translates of each other.
    opened.Add({opened.Points[0].X + c, opened.Points[0].Y}, opened.Positions[0]);
    if ((upper.UTurns > 0) == (t > 0)) {
        // Run the other way round, still starting at the same point.
        UvLoop reversed;
        reversed.UTurns = -opened.UTurns;
        for (std::size_t j = n + 1; j-- > 0;) {
            Vector2D q = opened.Points[j];
            q.X -= c;
            reversed.Add(q, opened.Positions[j], j > 0 && opened.Inner[j - 1] != 0);
        }
        opened = std::move(reversed);
    }

    UvLoop result;
    for (std::size_t i = 0; i < lower.Size(); ++i) result.Add(lower.Points[i], lower.Positions[i], lower.Inner[i] != 0);
    double end = u0 + t * p;
    result.Add({end, lower.Points.front().Y}, lower.Positions.front(), true);
    double shift = RoundEven((end - opened.Points.front().X) / p) * p;
    for (std::size_t i = 0; i < opened.Size(); ++i) {
        bool last = i + 1 == opened.Size();
        result.Add({opened.Points[i].X + shift, opened.Points[i].Y}, opened.Positions[i], last || opened.Inner[i] != 0);
    }
    return result;
}

std::optional<FaceTessellator::UvLoop> FaceTessellator::CloseCap(const Space& space, bool sameSense,
                                                                 const UvLoop& band) {
    int t = band.UTurns;
    double m = band.MeanV();
    double p = space.UPeriod;
    bool below = (t > 0) != sameSense;
    std::optional<double> cap;
    for (double v : space.SingularV) {
        if (below && v < m && (!cap || v > *cap)) cap = v;
        if (!below && v > m && (!cap || v < *cap)) cap = v;
    }
    if (!cap) {
        if (!space.HasDomain) return std::nullopt;
        cap = below ? space.Min.Y : space.Max.Y;
    }
    UvLoop result;
    for (std::size_t i = 0; i < band.Size(); ++i) result.Add(band.Points[i], band.Positions[i], band.Inner[i] != 0);
    double u = band.Points.front().X;
    result.Add({u + t * p, band.Points.front().Y}, band.Positions.front(), true);
    result.Add({u + t * p, *cap}, std::nullopt, true);
    result.Add({u, *cap}, std::nullopt, true);
    return result;
}

std::vector<FaceTessellator::UvLoop> FaceTessellator::Assemble(const Space& space, bool sameSense,
                                                               std::vector<UvLoop> loops) {
    // Loops that wind around v only are assembled with u and v exchanged, then turned back.
    bool anyU = std::any_of(loops.begin(), loops.end(), [](const UvLoop& l) { return l.UTurns != 0; });
    bool anyV = std::any_of(loops.begin(), loops.end(), [](const UvLoop& l) { return l.VTurns != 0; });
    if (!anyU && anyV && space.VPeriod > 0) {
        for (auto& l : loops) l.SwapDirections();
        auto result = Assemble(space.Swapped(), !sameSense, std::move(loops));
        for (auto& l : result) l.SwapDirections();
        return result;
    }

    std::vector<UvLoop> bands, others, joined;
    for (auto& l : loops) (l.UTurns != 0 && space.UPeriod > 0 ? bands : others).push_back(std::move(l));
    std::stable_sort(bands.begin(), bands.end(),
                     [](const UvLoop& a, const UvLoop& b) { return a.MeanV() < b.MeanV(); });
    std::size_t i = 0;
    for (; i + 1 < bands.size(); i += 2) joined.push_back(JoinBand(space, bands[i], bands[i + 1]));
    if (i < bands.size()) {
        if (auto cap = CloseCap(space, sameSense, bands[i]))
            joined.push_back(std::move(*cap));
        else
            others.push_back(std::move(bands[i]));
    }
    std::vector<UvLoop> result;
    if (!joined.empty() || !others.empty()) {
        const UvLoop* reference = nullptr;
        if (!joined.empty()) {
            reference = &joined.front();
        } else {
            for (const auto& l : others)
                if (!reference || l.Width() > reference->Width()) reference = &l;
        }
        UvLoop ref = *reference;
        for (auto& l : others)
            if (&l != reference) l.ShiftNear(ref, space.UPeriod, space.VPeriod);
        for (auto& l : joined) result.push_back(std::move(l));
        for (auto& l : others) result.push_back(std::move(l));
        return result;
    }
    if (space.HasDomain) {
        UvLoop domain;
        domain.Add({space.Min.X, space.Min.Y}, std::nullopt, true);
        domain.Add({space.Max.X, space.Min.Y}, std::nullopt, true);
        domain.Add({space.Max.X, space.Max.Y}, std::nullopt, true);
        domain.Add({space.Min.X, space.Max.Y}, std::nullopt, true);
        result.push_back(std::move(domain));
    }
    return result;
}

// ---- the face ----

bool FaceTessellator::Tessellate(const BrepFace& face, MeshBuilder& builder, const scene::Vector4& colour) {
    repairedLoops_ = 0;
    lost_ = Loss::None;
    open_ = false;
    flipped_ = false;
    if (!face.Surface) {
        lost_ = Loss::NoBoundary;
        return false;
    }
    const BrepSurface& surface = *face.Surface;
    std::vector<UvLoop> mapped;
    bool open = false;
    // The loop that tells which way the face turns: the one marked outer, else the only one.
    std::size_t outer = SIZE_MAX, marked = 0, count = 0;
    for (const auto& loop : face.Loops) {
        if (!loop) continue;
        ++count;
        bool repaired = false;
        auto coedges = Chained(*loop, repaired);
        if (repaired) ++repairedLoops_;
        if (!coedges.empty() && !Closes(coedges)) open = true;
        auto points = LoopPoints(coedges, surface);
        if (points.size() < 2) continue;
        auto uv = ToParameterSpace(surface, points);
        // A loop that cannot be mapped would fill a hole or invert the face: the face fails.
        if (!uv) {
            lost_ = Loss::OffSurface;
            return false;
        }
        if (loop->IsOuter) {
            ++marked;
            outer = mapped.size();
        }
        mapped.push_back(std::move(*uv));
    }
    if (marked > 1) outer = SIZE_MAX;
    if (marked == 0 && count == 1 && mapped.size() == 1) outer = 0;
    sameSense_ = face.SameSense;
    if (orientByLoops_) {
        // The outer loop of a face runs counterclockwise round the side it faces.
        if (auto counterclockwise = outer < mapped.size() ? TurnOf(mapped[outer]) : std::nullopt;
            counterclockwise && *counterclockwise != face.SameSense) {
            sameSense_ = !face.SameSense;
            flipped_ = true;
        }
    }
    auto loops = Assemble(Space::Of(surface), sameSense_, std::move(mapped));
    if (loops.empty()) {
        lost_ = count == 0 ? Loss::NoBoundary : open ? Loss::OpenBoundary : Loss::BoundaryShrank;
        return false;
    }
    open_ = open;
    bool done = Triangulate(face, loops, builder, colour);
    if (!done && lost_ == Loss::None) lost_ = Loss::NotFinite;
    // A boundary that does not close is why nothing was drawn (an open one is no sliver).
    if (open && (!done || lost_ == Loss::Sliver)) {
        lost_ = Loss::OpenBoundary;
        return false;
    }
    return done;
}

std::optional<bool> FaceTessellator::TurnOf(const UvLoop& loop) {
    if (loop.UTurns != 0 || loop.VTurns != 0 || loop.Size() < 3) return std::nullopt;
    const double area = 2 * SignedArea(loop.Points, {1, 1});
    Vector2D lo = loop.Points.front(), hi = lo;
    for (const Vector2D p : loop.Points) {
        lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y)};
        hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y)};
    }
    // A loop that encloses next to nothing of its box says nothing sure of its turn.
    if (!std::isfinite(area) || !(std::abs(area) > 0.02 * (hi.X - lo.X) * (hi.Y - lo.Y))) return std::nullopt;
    return area > 0;
}

bool FaceTessellator::Closes(const std::vector<BrepCoedge>& coedges) const {
    const double join = tolerance_.Chord;
    auto meets = [&](const BrepVertexPtr& a, const BrepVertexPtr& b) {
        return a == b || (a && b && (a->Point - b->Point).Length() <= join);
    };
    for (std::size_t i = 0; i < coedges.size(); ++i) {
        const BrepCoedge& c = coedges[i];
        const BrepCoedge& next = coedges[(i + 1) % coedges.size()];
        if (!c.Edge || !next.Edge || !meets(c.Last(), next.First())) return false;
    }
    return true;
}

}  // namespace tessaly::brep
