/*
 * Finds, for each uncoloured face, the colour of the coloured triangles within a set distance of
 * it, then recolours the face's vertices or drops its triangles. Spans are added first; Resolve
 * then does the work in a fixed order. Measure sets the origin and size of a grid over the
 * coloured triangles, Samples spreads test points over the uncoloured faces, and Index files
 * coloured triangles under the grid cells those points occupy. ColorBeneath then lets the points
 * vote, looking each one up through NearestColor. The grid, its cell lists and the overflow list
 * are shared state that the lookups read.
 */
#include "brep/CoincidentFaces.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaly::brep {

namespace {

// Converting a double outside the range of int is undefined, so such values stop at the limits and
// NaN becomes 0.
int SaturatingFloor(double x) {
    if (std::isnan(x)) return 0;
    double f = std::floor(x);
    if (f <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (f >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(f);
}

Vector3D Widen(const scene::Vector3& p) {
    return {p.X, p.Y, p.Z};
}

double Frac(double x) {
    return x - std::floor(x);
}

}  // namespace

// Depends on origin_ and cell_, so Measure has to run before any cell is computed; changing them
// later would orphan the entries in cells_.
CoincidentFaces::Cell CoincidentFaces::CellOf(const Vector3D& p) const {
    return {SaturatingFloor((p.X - origin_.X) / cell_), SaturatingFloor((p.Y - origin_.Y) / cell_),
            SaturatingFloor((p.Z - origin_.Z) / cell_)};
}

void CoincidentFaces::Triangle(int t, Vector3D& a, Vector3D& b, Vector3D& c) const {
    const auto& indices = builder_.Indices();
    const auto& positions = builder_.Positions();
    a = Widen(positions[indices[3 * static_cast<std::size_t>(t)]]);
    b = Widen(positions[indices[3 * static_cast<std::size_t>(t) + 1]]);
    c = Widen(positions[indices[3 * static_cast<std::size_t>(t) + 2]]);
}

void CoincidentFaces::Measure() {
    double inf = std::numeric_limits<double>::infinity();
    origin_ = {inf, inf, inf};
    double sum = 0;
    std::int64_t count = 0;
    for (const auto& span : coloured_)
        for (int t = span.FirstTriangle; t < span.EndTriangle; ++t) {
            Vector3D a, b, c;
            Triangle(t, a, b, c);
            for (const auto& p : {a, b, c})
                origin_ = {std::min(origin_.X, p.X), std::min(origin_.Y, p.Y), std::min(origin_.Z, p.Z)};
            sum += (b - a).Length() + (c - b).Length() + (a - c).Length();
            ++count;
        }
    if (count == 0) {
        origin_ = {};
        cell_ = 4 * distance_;
    } else {
        // Each triangle adds three edges to sum, so this is twice the mean edge length, but at
        // least four distances. A lone triangle with edges 3, 4 and 5 gives 2 * 12 / 3 = 8.
        cell_ = std::max(2 * sum / (3.0 * static_cast<double>(count)), 4 * distance_);
    }
    // The negated test also catches NaN. CellOf divides by this size, so it must be positive and
    // finite.
    if (!(cell_ > 0) || !std::isfinite(cell_)) cell_ = 1;
}

// Spreads points evenly by area and gives the same point for the same j on each run. The square
// root offsets the narrowing of the triangle towards a. The weights add up to 1: for j = 0, x and
// y are 0.5, s is about 0.707, and a, b, c weigh about 0.293, 0.354 and 0.354.
Vector3D CoincidentFaces::Sample(const Vector3D& a, const Vector3D& b, const Vector3D& c, int j) {
    double x = Frac(j * 0.6180339887498949 + 0.5);
    double y = Frac(j * 0.7548776662466927 + 0.5);
    double s = std::sqrt(x);
    return a * (1 - s) + b * ((1 - y) * s) + c * (s * y);
}

std::vector<Vector3D> CoincidentFaces::Samples(const FaceSpan& span) const {
    std::vector<double> cumulative;
    cumulative.reserve(static_cast<std::size_t>(span.EndTriangle - span.FirstTriangle));
    double total = 0;
    for (int t = span.FirstTriangle; t < span.EndTriangle; ++t) {
        Vector3D a, b, c;
        Triangle(t, a, b, c);
        total += Vector3D::Cross(b - a, c - a).Length() / 2;
        cumulative.push_back(total);
    }
    // A face without area gets no samples, and ColorBeneath then leaves it as it is.
    if (!(total > 0) || !std::isfinite(total)) return {};
    std::vector<Vector3D> samples;
    samples.reserve(SampleCount);
    for (int j = 0; j < SampleCount; ++j) {
        // The factor is 1 / 64 and must follow SampleCount. Each target is the middle of one of 64
        // equal slices of the area: with triangles of area 16 and 48 the targets are 0.5, 1.5 and
        // so on, and the first 16 fall on the first triangle.
        double target = (j + 0.5) * 0.015625 * total;
        auto it = std::lower_bound(cumulative.begin(), cumulative.end(), target);
        std::size_t k =
            it == cumulative.end() ? cumulative.size() - 1 : static_cast<std::size_t>(it - cumulative.begin());
        Vector3D a, b, c;
        Triangle(span.FirstTriangle + static_cast<int>(k), a, b, c);
        samples.push_back(Sample(a, b, c, j));
    }
    return samples;
}

// Fills only cells that contain a sample, which bounds the map by the samples rather than by the
// extent of the part. Boxes are grown by distance_, so a triangle within reach of a sample is
// listed in that sample's own cell and no neighbouring cell has to be searched.
void CoincidentFaces::Index(const std::unordered_set<Cell, CellHash>& wanted) {
    if (wanted.empty()) return;
    for (const auto& span : coloured_)
        for (int t = span.FirstTriangle; t < span.EndTriangle; ++t) {
            Vector3D a, b, c;
            Triangle(t, a, b, c);
            Vector3D lo{std::min({a.X, b.X, c.X}) - distance_, std::min({a.Y, b.Y, c.Y}) - distance_,
                        std::min({a.Z, b.Z, c.Z}) - distance_};
            Vector3D hi{std::max({a.X, b.X, c.X}) + distance_, std::max({a.Y, b.Y, c.Y}) + distance_,
                        std::max({a.Z, b.Z, c.Z}) + distance_};
            Cell l = CellOf(lo), h = CellOf(hi);
            // Products in 64 bits: saturated cell numbers must not wrap under the limit.
            std::int64_t nx = static_cast<std::int64_t>(h.X) - l.X + 1;
            std::int64_t ny = static_cast<std::int64_t>(h.Y) - l.Y + 1;
            std::int64_t nz = static_cast<std::int64_t>(h.Z) - l.Z + 1;
            if (nx <= 0 || ny <= 0 || nz <= 0 || nx > MaximumCellsPerTriangle || ny > MaximumCellsPerTriangle ||
                nz > MaximumCellsPerTriangle || nx * ny * nz > MaximumCellsPerTriangle) {
                // Kept outside the grid; NearestColor tries these triangles for each sample that
                // its cell did not settle.
                overflow_.push_back(t);
                continue;
            }
            // The counters are 64 bits wide because h may hold the largest int, which an int
            // counter could not step past.
            for (std::int64_t x = l.X; x <= h.X; ++x)
                for (std::int64_t y = l.Y; y <= h.Y; ++y)
                    for (std::int64_t z = l.Z; z <= h.Z; ++z) {
                        Cell cell{static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)};
                        if (wanted.count(cell)) cells_[cell].push_back(t);
                    }
        }
}

// Rules out the regions around the triangle in turn, corners and edges first, using signs of dot
// products; what remains projects into the interior.
Vector3D CoincidentFaces::ClosestPoint(const Vector3D& p, const Vector3D& a, const Vector3D& b, const Vector3D& c) {
    Vector3D ab = b - a, ac = c - a, ap = p - a;
    double d1 = Vector3D::Dot(ab, ap), d2 = Vector3D::Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    Vector3D bp = p - b;
    double d3 = Vector3D::Dot(ab, bp), d4 = Vector3D::Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    double vc = d1 * d4 - d3 * d2;
    // With a = (0, 0), b = (4, 0), c = (0, 4) and p = (1, -1), d1 is 4 and d3 is -12, so the
    // fraction is 4 / 16 and the result (1, 0).
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    Vector3D cp = p - c;
    double d5 = Vector3D::Dot(ab, cp), d6 = Vector3D::Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    double denominator = va + vb + vc;
    // A triangle collapsed to a point or line can end here; a stands in instead of a division by
    // zero.
    if (denominator == 0 || !std::isfinite(denominator)) return a;
    double v = vb / denominator, w = vc / denominator;
    return a + ab * v + ac * w;
}

BrepColor CoincidentFaces::ColorOf(int triangle) const {
    // The search needs coloured_ in ascending order of FirstTriangle, which is the order of the
    // Add calls. With spans starting at 0 and 10, triangle 7 finds the second and steps back to
    // the first.
    auto it = std::upper_bound(coloured_.begin(), coloured_.end(), triangle,
                               [](int t, const FaceSpan& s) { return t < s.FirstTriangle; });
    if (it == coloured_.begin()) return std::nullopt;
    return std::prev(it)->Color;
}

BrepColor CoincidentFaces::Nearest(const Vector3D& p, const std::vector<int>& triangles) const {
    double dd = distance_ * distance_;
    for (int t : triangles) {
        Vector3D a, b, c;
        Triangle(t, a, b, c);
        // The first triangle in list order within distance_ decides, even if a later one is
        // closer.
        if ((p - ClosestPoint(p, a, b, c)).LengthSquared() <= dd) return ColorOf(t);
    }
    return std::nullopt;
}

BrepColor CoincidentFaces::NearestColor(const Vector3D& p) const {
    auto it = cells_.find(CellOf(p));
    if (it != cells_.end())
        if (auto hit = Nearest(p, it->second)) return hit;
    return Nearest(p, overflow_);
}

BrepColor CoincidentFaces::ColorBeneath(const std::vector<Vector3D>& samples) const {
    if (samples.empty()) return std::nullopt;
    std::vector<std::pair<scene::Vector4, int>> hits;
    int total = 0;
    for (const auto& p : samples) {
        auto colour = NearestColor(p);
        if (!colour) continue;
        ++total;
        auto it = std::find_if(hits.begin(), hits.end(), [&](const auto& h) { return h.first == *colour; });
        if (it == hits.end())
            hits.emplace_back(*colour, 1);
        else
            ++it->second;
    }
    // The threshold is 5 % of 64 samples, so at least four must hit; a face that merely touches a
    // coloured one at a few points keeps its state.
    if (total < 3.2) return std::nullopt;
    const std::pair<scene::Vector4, int>* best = nullptr;
    for (const auto& h : hits)
        if (!best || h.second > best->second) best = &h;
    return best->first;
}

std::unordered_set<const BrepFace*> CoincidentFaces::Resolve(UncoloredFaceMode mode) {
    std::unordered_set<const BrepFace*> hidden;
    if (mode == UncoloredFaceMode::ModelColor) return hidden;
    bool anyUncoloured = std::any_of(spans_.begin(), spans_.end(), [](const FaceSpan& s) { return !s.Color; });
    bool anyColoured = std::any_of(spans_.begin(), spans_.end(), [](const FaceSpan& s) { return s.Color.has_value(); });
    if (!anyUncoloured || !anyColoured) return hidden;
    coloured_.clear();
    for (const auto& s : spans_)
        if (s.Color && s.FirstTriangle < s.EndTriangle) coloured_.push_back(s);
    Measure();
    std::vector<const FaceSpan*> uncoloured;
    std::vector<std::vector<Vector3D>> samples;
    std::unordered_set<Cell, CellHash> wanted;
    for (const auto& s : spans_) {
        if (s.Color || s.FirstTriangle >= s.EndTriangle) continue;
        // Points into spans_, which must not grow until the loop below is done.
        uncoloured.push_back(&s);
        samples.push_back(Samples(s));
        for (const auto& p : samples.back()) wanted.insert(CellOf(p));
    }
    // Runs after the loop because it skips cells that are not yet in wanted.
    Index(wanted);
    for (std::size_t i = 0; i < uncoloured.size(); ++i) {
        auto colour = ColorBeneath(samples[i]);
        if (!colour) continue;
        const FaceSpan& span = *uncoloured[i];
        if (mode == UncoloredFaceMode::Hide) {
            builder_.Drop(span.FirstTriangle, span.EndTriangle);
            hidden.insert(span.Face);
        } else {
            for (int v = span.FirstVertex; v < span.EndVertex; ++v) builder_.SetColor(v, *colour);
        }
    }
    return hidden;
}

}  // namespace tessaly::brep
