#include "brep/ConstrainedDelaunay.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/HugePages.h"
#include "scene/loading/Mesh3DLimits.h"

namespace tessaly::brep {

namespace {
constexpr double Corner = 35184372088832.0;  // 2^45
// Snapped coordinates beyond this cannot lie inside the enclosing triangle; rejecting them keeps
// every integer product of the predicates far inside 128 bits.
constexpr double Limit = 1125899906842624.0;  // 2^50
using Int128 = __int128;

inline std::int64_t ToInt(double value) {
    return static_cast<std::int64_t>(value);
}

[[gnu::noinline]] int ExactOrient(Vector2D a, Vector2D b, Vector2D c) {
    Int128 left = Int128{ToInt(b.X) - ToInt(a.X)} * (ToInt(c.Y) - ToInt(a.Y));
    Int128 right = Int128{ToInt(b.Y) - ToInt(a.Y)} * (ToInt(c.X) - ToInt(a.X));
    return left > right ? 1 : left < right ? -1 : 0;
}

// Relative error bound of the rounded determinant below (three roundings).
constexpr double OrientBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;

// The predicates are hot; these inline forms serve the walk and the flips. Grid coordinates stay
// below 2^53, so the differences are exact and only the two products and their difference round:
// a determinant farther from zero than the bound has the exact sign, any other goes to the
// integer test.
[[gnu::always_inline]] inline int OrientOf(Vector2D a, Vector2D b, Vector2D c) {
    double left = (b.X - a.X) * (c.Y - a.Y), right = (b.Y - a.Y) * (c.X - a.X);
    double det = left - right, bound = OrientBound * (std::abs(left) + std::abs(right));
    if (det > bound) return 1;
    if (det < -bound) return -1;
    return ExactOrient(a, b, c);
}

// std::nearbyint without the library call: adding and taking away 2^52 rounds a smaller magnitude
// to an integer in the current rounding mode; anything larger is an integer (or infinite) already.
inline double RoundToInteger(double value) {
    constexpr double shift = 4503599627370496.0;  // 2^52
    double magnitude = std::abs(value);
    return magnitude < shift ? std::copysign((magnitude + shift) - shift, value) : value;
}

constexpr int Next(int i) {
    return i == 2 ? 0 : i + 1;
}
constexpr int Previous(int i) {
    return i == 0 ? 2 : i - 1;
}

// Position along a Hilbert curve over a 2^16 x 2^16 grid, two bits a level: the curve's state
// (its orientation in the current square) and the quadrant give the digit and the next state.
std::uint32_t HilbertIndex(std::uint32_t x, std::uint32_t y) {
    // Per state, for quadrant (x bit, y bit) as 2 * x + y: digit in the low two bits, next state above.
    static constexpr std::uint8_t Step[4][4] = {
        {0 | 1 << 2, 1 | 0 << 2, 3 | 2 << 2, 2 | 0 << 2},
        {0 | 0 << 2, 3 | 3 << 2, 1 | 1 << 2, 2 | 1 << 2},
        {2 | 2 << 2, 1 | 2 << 2, 3 | 0 << 2, 0 | 3 << 2},
        {2 | 3 << 2, 3 | 1 << 2, 1 | 3 << 2, 0 | 2 << 2},
    };
    std::uint32_t d = 0, state = 0;
    for (int level = 15; level >= 0; --level) {
        std::uint32_t step = Step[state][(x >> level & 1) << 1 | (y >> level & 1)];
        d = d << 2 | (step & 3);
        state = step >> 2;
    }
    return d;
}

// Sorts keys by their high 32 bits, keeping the order of equal ones: three counting passes of 11
// bits each through the scratch buffer.
void SortByHighHalf(std::uint64_t* begin, std::uint64_t* end, std::vector<std::uint64_t>& scratch) {
    auto size = static_cast<std::size_t>(end - begin);
    if (size < 4096) {
        std::stable_sort(begin, end, [](std::uint64_t a, std::uint64_t b) { return a >> 32 < b >> 32; });
        return;
    }
    scratch.resize(size);
    std::uint64_t* from = begin;
    std::uint64_t* to = scratch.data();
    for (int shift = 32; shift < 64; shift += 11) {
        std::size_t counts[2048] = {};
        for (std::size_t k = 0; k < size; ++k) ++counts[from[k] >> shift & 2047];
        std::size_t sum = 0;
        for (std::size_t& count : counts) sum += std::exchange(count, sum);
        for (std::size_t k = 0; k < size; ++k) to[counts[from[k] >> shift & 2047]++] = from[k];
        std::swap(from, to);
    }
    // Three passes leave the result in the scratch buffer.
    std::copy(from, from + size, begin);
}

std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

std::uint64_t PositionHash(Vector2D s) {
    return Mix(static_cast<std::uint64_t>(ToInt(s.X)) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(ToInt(s.Y)));
}

[[gnu::always_inline]] inline double InCircleOf(Vector2D a, Vector2D b, Vector2D c, Vector2D d) {
    double ax = a.X - d.X, ay = a.Y - d.Y, bx = b.X - d.X, by = b.Y - d.Y, cx = c.X - d.X, cy = c.Y - d.Y;
    double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    return ax * (by * c2 - b2 * cy) - ay * (bx * c2 - b2 * cx) + a2 * (bx * cy - by * cx);
}
}  // namespace

ConstrainedDelaunay::ConstrainedDelaunay(Vector2D min, Vector2D max) {
    centre_ = (min + max) / 2;
    double extent = std::max(max.X - min.X, max.Y - min.Y);
    // NaN or a zero extent counts as the smallest box.
    scale_ = 1099511627776.0 / (extent > 1e-9 ? extent : 1e-9);
    if (!std::isfinite(scale_) || !std::isfinite(centre_.X) || !std::isfinite(centre_.Y)) {
        scale_ = 1099511627776.0 / 1e-9;
        if (!std::isfinite(centre_.X) || !std::isfinite(centre_.Y)) centre_ = {};
    }
    snappedPoints_ = {{-Corner, -Corner}, {Corner, -Corner}, {0, Corner}};
    inputPoints_ = {{}, {}, {}};
    vertexTriangles_ = {0, 0, 0};
    triangles_.push_back({{0, 1, 2}, {-1, -1, -1}, 0});
}

std::vector<int> ConstrainedDelaunay::TriangleVertices() const {
    Settle();
    std::vector<int> result;
    result.reserve(3 * triangles_.size());
    for (const Triangle& t : triangles_) result.insert(result.end(), t.Vertex, t.Vertex + 3);
    return result;
}

std::vector<int> ConstrainedDelaunay::TriangleNeighbours() const {
    Settle();
    std::vector<int> result;
    result.reserve(3 * triangles_.size());
    for (const Triangle& t : triangles_)
        for (int across : t.Across) result.push_back(across < 0 ? -1 : across / 3);
    return result;
}

std::vector<std::uint8_t> ConstrainedDelaunay::ConstrainedEdges() const {
    Settle();
    std::vector<std::uint8_t> result;
    result.reserve(3 * triangles_.size());
    for (const Triangle& t : triangles_)
        for (int i = 0; i < 3; ++i) result.push_back(static_cast<std::uint8_t>(t.Constrained >> i & 1));
    return result;
}

int ConstrainedDelaunay::Orient(Vector2D a, Vector2D b, Vector2D c) {
    return OrientOf(a, b, c);
}

double ConstrainedDelaunay::InCircle(Vector2D a, Vector2D b, Vector2D c, Vector2D d) {
    return InCircleOf(a, b, c, d);
}

Vector2D ConstrainedDelaunay::Snap(Vector2D point) const {
    return {RoundToInteger((point.X - centre_.X) * scale_), RoundToInteger((point.Y - centre_.Y) * scale_)};
}

bool ConstrainedDelaunay::StrictlyBetween(Vector2D a, Vector2D b, Vector2D p) const {
    Int128 dx = ToInt(b.X) - ToInt(a.X), dy = ToInt(b.Y) - ToInt(a.Y);
    Int128 dot = Int128{ToInt(p.X) - ToInt(a.X)} * dx + Int128{ToInt(p.Y) - ToInt(a.Y)} * dy;
    return dot > 0 && dot < dx * dx + dy * dy;
}

void ConstrainedDelaunay::TestDeadline() const {
    work_ = 0;
    scene::Mesh3DLimits::StopAtDeadline("the triangulation of a face");
}

inline int ConstrainedDelaunay::AddTriangle() {
    int t = Triangles();
    triangles_.push_back({{0, 0, 0}, {-1, -1, -1}, 0});
    return t;
}

inline void ConstrainedDelaunay::Join(int edge, int across) {
    triangles_[static_cast<unsigned>(edge) / 3].Across[static_cast<unsigned>(edge) % 3] = across;
    if (across >= 0) triangles_[static_cast<unsigned>(across) / 3].Across[static_cast<unsigned>(across) % 3] = edge;
}

inline int ConstrainedDelaunay::IndexOf(int t, int v) const {
    for (int i = 0; i < 3; ++i)
        if (V(t, i) == v) return i;
    return -1;
}

inline int ConstrainedDelaunay::FindEdgeIn(int t, int a, int b) const {
    for (int i = 0; i < 3; ++i) {
        int p = V(t, i), q = V(t, i + 1);
        if ((p == a && q == b) || (p == b && q == a)) return i;
    }
    return 0;
}

inline void ConstrainedDelaunay::MarkConstrained(int t, int i) {
    triangles_[t].Constrained |= static_cast<std::uint8_t>(1 << i);
    if (int across = A(t, i); across >= 0)
        triangles_[across / 3].Constrained |= static_cast<std::uint8_t>(1 << across % 3);
}

inline bool ConstrainedDelaunay::Contains(int t, Vector2D s) const {
    for (int i = 0; i < 3; ++i)
        if (OrientOf(P(V(t, i)), P(V(t, i + 1)), s) < 0) return false;
    return true;
}

int ConstrainedDelaunay::CellOf(Vector2D s) const {
    constexpr double half = 549755813888.0;  // 2^39: the box reaches this far from the centre
    auto index = [this](double value) {
        double cell = (value + half) * cellsPerSide_ / (2 * half);
        return cell <= 0 ? 0 : cell >= cellsPerSide_ - 1 ? cellsPerSide_ - 1 : static_cast<int>(cell);
    };
    return index(s.Y) * cellsPerSide_ + index(s.X);
}

void ConstrainedDelaunay::RememberCell(Vector2D s, int t) {
    int points = static_cast<int>(snappedPoints_.size()) - 3;
    if (points > 8 * cellsPerSide_ * cellsPerSide_ && cellsPerSide_ < 1024) {
        cellsPerSide_ = std::max(16, cellsPerSide_ * 2);
        cellHints_.assign(static_cast<std::size_t>(cellsPerSide_) * cellsPerSide_, -1);
        for (std::size_t v = 3; v < snappedPoints_.size(); ++v)
            if (vertexTriangles_[v] >= 0) cellHints_[CellOf(snappedPoints_[v])] = vertexTriangles_[v];
    }
    if (cellsPerSide_ > 0) cellHints_[CellOf(s)] = t;
}

int ConstrainedDelaunay::Locate(Vector2D s, bool far) {
    int count = Triangles();
    int t = locateHint_ >= 0 && locateHint_ < count ? locateHint_ : 0;
    if (far && cellsPerSide_ > 0) {
        int hint = cellHints_[CellOf(s)];
        if (hint >= 0) t = hint;
    }
    std::int64_t steps = std::int64_t{3} * count;
    // The edge just crossed has s on its inner side, so it is not tested again; the first edge
    // tested turns with the step count, which keeps the walk from circling.
    int entered = -1;
    int first = 0;
    std::int64_t k = 0;
    for (; k < steps; ++k) {
        const Triangle& triangle = triangles_[t];
        int next = -1;
        for (int e = 0, i = first; e < 3; ++e, i = Next(i)) {
            int across = triangle.Across[i];
            if (i == entered || across < 0) continue;
            if (OrientOf(P(triangle.Vertex[i]), P(triangle.Vertex[Next(i)]), s) < 0) {
                next = across;
                break;
            }
        }
        if (next < 0) break;
        t = next / 3;
        entered = next % 3;
        first = Next(first);
    }
    Spend(k + 1);
    locateHint_ = t;
    return t;
}

int ConstrainedDelaunay::Scan(Vector2D s) const {
    Spend(Triangles());
    for (int t = 0; t < Triangles(); ++t)
        if (Contains(t, s)) return t;
    return -1;
}

// The table keeps a byte per slot apart from the vertex indices: seven bits of the hash with the
// top bit set, 0 for an empty slot. A probe for a new point (the usual case) reads only those
// bytes, a table small enough to stay in the cache; it reads an index and a point only when the
// bits agree.
int ConstrainedDelaunay::FindVertex(Vector2D s, std::uint64_t hash, std::size_t& slot) const {
    slot = 0;
    if (vertexTags_.empty()) return -1;
    std::size_t mask = vertexTags_.size() - 1;
    auto tag = static_cast<std::uint8_t>(0x80 | hash >> 57);
    for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
        std::uint8_t entry = vertexTags_[k];
        if (entry == 0) {
            slot = k;
            return -1;
        }
        if (entry == tag) {
            int v = vertexSlots_[k];
            if (snappedPoints_[v] == s) return v;
        }
    }
}

void ConstrainedDelaunay::RememberVertex(int v, std::uint64_t hash, std::size_t slot) {
    // Kept at most half full, so every probe ends at an empty slot.
    if (2 * (snappedPoints_.size() - 2) > vertexTags_.size()) {
        std::size_t size = std::max<std::size_t>(64, 2 * vertexTags_.size());
        vertexTags_.assign(size, 0);
        vertexSlots_.resize(size);
        std::size_t mask = size - 1;
        for (int u = 3; u <= v; ++u) {
            std::uint64_t h = PositionHash(snappedPoints_[u]);
            std::size_t k = h & mask;
            while (vertexTags_[k] != 0) k = (k + 1) & mask;
            vertexTags_[k] = static_cast<std::uint8_t>(0x80 | h >> 57);
            vertexSlots_[k] = u;
        }
        return;
    }
    vertexTags_[slot] = static_cast<std::uint8_t>(0x80 | hash >> 57);
    vertexSlots_[slot] = v;
}

int ConstrainedDelaunay::AddPoint(Vector2D point) {
    if (!std::isfinite(point.X) || !std::isfinite(point.Y)) return -1;
    Vector2D s = Snap(point);
    if (!(std::abs(s.X) <= Limit && std::abs(s.Y) <= Limit)) return -1;
    // Strictly inside the enclosing triangle: on its boundary there is no room for a triangle on the
    // outer side, and its corners are not the caller's points. The square of half-width 2^43 (eight
    // times the box) lies inside it.
    constexpr double inner = 8796093022208.0;  // 2^43
    if (!(std::abs(s.X) <= inner && std::abs(s.Y) <= inner))
        for (int i = 0; i < 3; ++i)
            if (OrientOf(snappedPoints_[i], snappedPoints_[(i + 1) % 3], s) <= 0) return -1;
    std::uint64_t hash = PositionHash(s);
    std::size_t slot;
    if (int v = FindVertex(s, hash, slot); v >= 0) return v - 3;
    int v = static_cast<int>(snappedPoints_.size());
    if (snappedPoints_.size() == snappedPoints_.capacity()) {
        // Doubling by hand, so that the part not yet written may take huge pages.
        std::size_t capacity = std::max<std::size_t>(64, 2 * snappedPoints_.capacity());
        for (auto* points : {&snappedPoints_, &inputPoints_}) {
            points->reserve(capacity);
            platform::AdviseHugePages(points->data() + points->size(), (capacity - points->size()) * sizeof(Vector2D));
        }
    }
    snappedPoints_.push_back(s);
    inputPoints_.push_back(point);
    RememberVertex(v, hash, slot);
    return v - 3;
}

void ConstrainedDelaunay::InsertWaiting() {
    // Rounds, each a random sample of the rest an eighth the size of the round after it, keep the
    // early triangles from being long and thin; the Hilbert order inside a round keeps walks short
    // and the new triangles near each other in memory.
    static constexpr int Levels = 20;
    int first = inserted_, end = static_cast<int>(snappedPoints_.size());
    inserted_ = end;
    auto round = [](int v) {
        return Levels -
               std::min(std::countr_zero(Mix(static_cast<std::uint64_t>(v)) | (std::uint64_t{1} << 63)) / 3, Levels);
    };
    // Rounds by counting, then each sorted by Hilbert position.
    std::vector<int> starts(Levels + 2, 0);
    for (int v = first; v < end; ++v) ++starts[round(v) + 1];
    for (int r = 0; r <= Levels; ++r) starts[r + 1] += starts[r];
    std::vector<std::uint64_t> keys(static_cast<std::size_t>(end - first));
    std::vector<int> fill(starts.begin(), starts.end() - 1);
    for (int v = first; v < end; ++v) {
        Vector2D s = snappedPoints_[v];
        auto cell = [](double value) {
            double c = (value + 549755813888.0) * (65536.0 / 1099511627776.0);
            return c <= 0 ? 0u : c >= 65535 ? 65535u : static_cast<std::uint32_t>(c);
        };
        keys[fill[round(v)]++] =
            std::uint64_t{HilbertIndex(cell(s.X), cell(s.Y))} << 32 | static_cast<std::uint32_t>(v);
    }
    if (std::size_t needed = 2 * snappedPoints_.size() - 5; needed > triangles_.capacity()) {
        // Large and written once from end to end: huge pages save most of its page faults.
        triangles_.reserve(needed);
        platform::AdviseHugePages(triangles_.data() + triangles_.size(),
                                  (needed - triangles_.size()) * sizeof(Triangle));
    }
    vertexTriangles_.resize(snappedPoints_.size(), -1);
    std::vector<std::uint64_t> scratch;
    for (int r = 0; r <= Levels; ++r) {
        // Equal Hilbert positions stay in vertex order, as they were entered.
        SortByHighHalf(keys.data() + starts[r], keys.data() + starts[r + 1], scratch);
        // A round's first point may lie far from the last one; the cell hints serve it.
        for (int k = starts[r]; k < starts[r + 1]; ++k) Insert(static_cast<int>(keys[k] & 0xffffffffu), k == starts[r]);
    }
}

void ConstrainedDelaunay::Insert(int v, bool far) {
    Vector2D s = snappedPoints_[v];
    int t = Locate(s, far);
    int turns[3];
    for (int i = 0; i < 3; ++i) turns[i] = OrientOf(P(V(t, i)), P(V(t, i + 1)), s);
    // A walk that ended early (its step bound, or an edge without neighbour) may stop in a triangle
    // that does not hold the point; splitting that one would invert triangles.
    if (turns[0] < 0 || turns[1] < 0 || turns[2] < 0) {
        t = Scan(s);
        if (t < 0) return;
        locateHint_ = t;
        for (int i = 0; i < 3; ++i) turns[i] = OrientOf(P(V(t, i)), P(V(t, i + 1)), s);
    }
    int edge = -1;
    for (int i = 0; i < 3 && edge < 0; ++i)
        if (turns[i] == 0) edge = i;
    if (edge >= 0 && N(t, edge) < 0) return;
    vertexTriangles_[v] = t;
    if (edge < 0)
        SplitTriangle(t, v);
    else
        SplitEdge(t, edge, v);
    Legalize(true);
    RememberCell(s, vertexTriangles_[v]);
}

// The splits and flips below keep each old triangle's untouched edges at their index, so the
// triangles across them need no update.
void ConstrainedDelaunay::SplitTriangle(int t, int v) {
    Triangle& old = triangles_[t];
    int a = old.Vertex[0], b = old.Vertex[1], c = old.Vertex[2];
    int s = old.Across[1], w = old.Across[2];
    int flags = old.Constrained;
    int h = AddTriangle();
    int l = AddTriangle();
    // t keeps a-b and becomes a, b, v; h is b, c, v and l is c, a, v.
    Triangle& first = triangles_[t];
    first.Vertex[2] = v;
    first.Across[1] = 3 * h + 2;
    first.Across[2] = 3 * l + 1;
    first.Constrained = static_cast<std::uint8_t>(flags & 1);
    triangles_[h] = {{b, c, v}, {s, 3 * l + 2, 3 * t + 1}, static_cast<std::uint8_t>(flags >> 1 & 1)};
    triangles_[l] = {{c, a, v}, {w, 3 * t + 2, 3 * h + 1}, static_cast<std::uint8_t>(flags >> 2 & 1)};
    Join(3 * h, s);
    Join(3 * l, w);
    vertexTriangles_[c] = h;
    pendingEdges_.push_back(3 * t);
    pendingEdges_.push_back(3 * h);
    pendingEdges_.push_back(3 * l);
}

void ConstrainedDelaunay::SplitEdge(int t, int i, int v) {
    int o = N(t, i);
    int d = A(t, i) % 3;
    int i1 = Next(i), i2 = Previous(i), d1 = Next(d), d2 = Previous(d);
    int a = V(t, i), b = V(t, i1), c = V(t, i2);
    int f = V(o, d2);
    int h = A(t, i1), m = A(o, d1);
    int e = F(t, i), fbc = F(t, i1), faf = F(o, d1);
    int t1 = AddTriangle();
    int t2 = AddTriangle();
    // t becomes a, v, c and o becomes b, v, f in place; t1 is v, b, c and t2 is v, a, f.
    Triangle& left = triangles_[t];
    left.Vertex[i1] = v;
    left.Across[i] = 3 * t2;
    left.Across[i1] = 3 * t1 + 2;
    left.Constrained = static_cast<std::uint8_t>((left.Constrained & ~(1 << i1)) | e << i);
    Triangle& right = triangles_[o];
    right.Vertex[d1] = v;
    right.Across[d] = 3 * t1;
    right.Across[d1] = 3 * t2 + 2;
    right.Constrained = static_cast<std::uint8_t>((right.Constrained & ~(1 << d1)) | e << d);
    triangles_[t1] = {{v, b, c}, {3 * o + d, h, 3 * t + i1}, static_cast<std::uint8_t>(e | fbc << 1)};
    triangles_[t2] = {{v, a, f}, {3 * t + i, m, 3 * o + d1}, static_cast<std::uint8_t>(e | faf << 1)};
    Join(3 * t1 + 1, h);
    Join(3 * t2 + 1, m);
    vertexTriangles_[a] = t;
    vertexTriangles_[b] = o;
    vertexTriangles_[v] = t;
    pendingEdges_.push_back(3 * t + i2);
    pendingEdges_.push_back(3 * t1 + 1);
    pendingEdges_.push_back(3 * o + d2);
    pendingEdges_.push_back(3 * t2 + 1);
}

// Edge i of t (a-b, with c opposite) becomes c-f, f opposite across it. Afterwards t is a, f, c
// with edge i a-f and edge i + 1 the new diagonal; its neighbour is b, c, f with edge j b-c and
// edge j + 1 the diagonal, where j was the shared edge's index there.
void ConstrainedDelaunay::Flip(int t, int i) {
    Triangle& near = triangles_[t];
    int across = near.Across[i];
    int n = static_cast<int>(static_cast<unsigned>(across) / 3),
        j = static_cast<int>(static_cast<unsigned>(across) % 3);
    Triangle& far = triangles_[n];
    int i1 = Next(i), j1 = Next(j);
    int a = near.Vertex[i], b = near.Vertex[i1], c = near.Vertex[Previous(i)];
    int f = far.Vertex[Previous(j)];
    int h = near.Across[i1], m = far.Across[j1];
    int fbc = near.Constrained >> i1 & 1, faf = far.Constrained >> j1 & 1;
    near.Vertex[i1] = f;
    far.Vertex[j1] = c;
    near.Across[i1] = 3 * n + j1;
    far.Across[j1] = 3 * t + i1;
    near.Constrained = static_cast<std::uint8_t>((near.Constrained & ~(1 << i | 1 << i1)) | faf << i);
    far.Constrained = static_cast<std::uint8_t>((far.Constrained & ~(1 << j | 1 << j1)) | fbc << j);
    Join(3 * t + i, m);
    Join(3 * n + j, h);
    vertexTriangles_[a] = t;
    vertexTriangles_[b] = n;
}

void ConstrainedDelaunay::Legalize(bool aroundNewVertex) {
    const std::int64_t bound = std::int64_t{4} * (std::int64_t{3} * Triangles()) + 64;
    std::int64_t budget = bound;
    const Vector2D* points = snappedPoints_.data();
    while (!pendingEdges_.empty() && budget > 0) {
        auto edge = static_cast<unsigned>(pendingEdges_.back());
        pendingEdges_.pop_back();
        --budget;
        int t = static_cast<int>(edge / 3), i = static_cast<int>(edge % 3);
        const Triangle& near = triangles_[t];
        if (near.Constrained >> i & 1) continue;
        int across = near.Across[i];
        if (across < 0) continue;
        int n = static_cast<int>(static_cast<unsigned>(across) / 3),
            j = static_cast<int>(static_cast<unsigned>(across) % 3);
        Vector2D a = points[near.Vertex[i]], b = points[near.Vertex[Next(i)]], c = points[near.Vertex[Previous(i)]];
        Vector2D d = points[triangles_[n].Vertex[Previous(j)]];
        if (InCircleOf(a, b, c, d) <= 0) continue;
        if (OrientOf(c, d, a) * OrientOf(c, d, b) >= 0) continue;
        Flip(t, i);
        pendingEdges_.push_back(3 * t + i);
        pendingEdges_.push_back(3 * n + Previous(j));
        // Every pending edge faces a just inserted vertex c; the edges at c are Delaunay already.
        if (!aroundNewVertex) {
            pendingEdges_.push_back(3 * t + Previous(i));
            pendingEdges_.push_back(3 * n + j);
        }
    }
    pendingEdges_.clear();
    Spend(bound - budget);
}

ConstrainedDelaunay::Pair ConstrainedDelaunay::FindEdge(int a, int b) const {
    const int start = vertexTriangles_[a];
    if (start < 0) return {-1, -1};
    // Most vertices have a few triangles: a turn counter-clockwise around a meets the edge, or comes
    // round to its start without it.
    int c = start;
    for (int turn = 0; turn < QuickTurn; ++turn) {
        const int k = IndexOf(c, a);
        if (k < 0) break;
        if (V(c, k + 1) == b) return {c, k};
        if (V(c, k + 2) == b) return {c, (k + 2) % 3};
        c = N(c, k + 2);
        if (c == start) return {-1, -1};
        if (c < 0) break;
    }
    return FindEdgeFromBothEnds(a, b);
}

// Turns around a and around b in step, so that the edge costs the fan of its end with fewer
// triangles: a walk around an enclosing corner, which meets every point on the hull, made each
// search of an edge at the corner as long as the hull. The two triangles of the edge are then told
// apart as a turn around a would meet them, counter-clockwise from vertexTriangles_[a] and then
// clockwise, so the triangulation is the same whichever end finds the edge.
ConstrainedDelaunay::Pair ConstrainedDelaunay::FindEdgeFromBothEnds(int a, int b) const {
    const int start = vertexTriangles_[a];
    if (vertexTriangles_[b] < 0) return {-1, -1};
    struct Turn {
        int Centre, Start, At, Direction = 0, Steps = 0;
        bool Bounded = false, Done = false;
    };
    Turn turns[2] = {{a, start, start}, {b, vertexTriangles_[b], vertexTriangles_[b]}};
    int found = -1, edge = 0, steps = 0;
    bool absent = false;
    for (int live = 2; live > 0 && found < 0 && !absent;) {
        live = 0;
        for (Turn& turn : turns) {
            if (turn.Done) continue;
            ++steps;
            const int other = turn.Centre == a ? b : a;
            const int c = turn.At;
            const int k = IndexOf(c, turn.Centre);
            int next = -1;
            if (k >= 0) {
                if (V(c, k + 1) == other) {
                    found = c, edge = k;
                    break;
                }
                if (V(c, k + 2) == other) {
                    found = c, edge = (k + 2) % 3;
                    break;
                }
                next = turn.Direction == 0 ? N(c, k + 2) : N(c, k);
                // Round to the start: the whole fan is seen, and the edge is not there.
                if (next == turn.Start) {
                    absent = true;
                    break;
                }
            }
            ++live;
            if (next >= 0 && ++turn.Steps < MaxTurn) {
                turn.At = next;
                continue;
            }
            // An open side (or the bound) ends a turn one way; the other way starts again at its start.
            turn.Bounded = turn.Bounded || next >= 0 || k < 0;
            if (turn.Direction == 0) {
                turn.Direction = 1;
                turn.At = turn.Start;
                turn.Steps = 0;
                continue;
            }
            absent = !turn.Bounded;
            turn.Done = true;
            --live;
            if (absent) break;
        }
    }
    Spend(steps);
    if (found < 0) return {-1, -1};
    // The edge's side that runs from a to b, and the side that runs back.
    int forward = found, forwardEdge = edge, backward = N(found, edge), backwardEdge = A(found, edge) % 3;
    if (V(found, edge) != a) {
        std::swap(forward, backward);
        std::swap(forwardEdge, backwardEdge);
    }
    auto side = [&](bool back) -> Pair {
        if (back ? backward < 0 : forward < 0) back = !back;
        return back ? Pair{backward, backwardEdge} : Pair{forward, forwardEdge};
    };
    if (forward == start) return side(false);
    if (backward == start) return side(true);
    // Counter-clockwise around a, the side that runs back comes just before the other. Only the
    // enclosing corners have a fan that does not close; it spans less than a half turn, so b lies
    // counter-clockwise of the start exactly when a counter-clockwise turn reaches the edge.
    if (a >= 3) return side(true);
    const int k = IndexOf(start, a);
    return side(OrientOf(P(a), P(V(start, k + 2)), P(b)) > 0);
}

bool ConstrainedDelaunay::AddConstraint(int a, int b) {
    int points = static_cast<int>(snappedPoints_.size()) - 3;
    if (a < 0 || b < 0 || a >= points || b >= points) {
        ++failedConstraints_;
        return false;
    }
    Settle();
    std::deque<Pair> queue{{a + 3, b + 3}};
    bool recovered = true;
    for (int round = 0; round < 100000 && !queue.empty(); ++round) {
        auto [x, y] = queue.front();
        queue.pop_front();
        if (x != y && !InsertConstraint(x, y, queue)) recovered = false;
    }
    if (!queue.empty()) recovered = false;
    if (!recovered) ++failedConstraints_;
    return recovered;
}

ConstrainedDelaunay::Leaving ConstrainedDelaunay::LeavingTriangle(int u, int& v, std::deque<Pair>& queue, int& c,
                                                                  int& f, int& g) {
    Vector2D a = P(u), b = P(v);
    c = vertexTriangles_[u];
    if (c < 0) return Leaving::None;
    Leaving result = Leaving::None;
    int turn = 0;
    for (; turn < MaxTurn && result == Leaving::None; ++turn) {
        int k = IndexOf(c, u);
        if (k < 0) return Leaving::None;
        f = V(c, k + 1);
        g = V(c, k + 2);
        int of = OrientOf(a, b, P(f)), og = OrientOf(a, b, P(g));
        if (of == 0 && StrictlyBetween(a, b, P(f))) {
            queue.emplace_back(f, v);
            v = f;
            result = Leaving::Shortened;
        } else if (og == 0 && StrictlyBetween(a, b, P(g))) {
            queue.emplace_back(g, v);
            v = g;
            result = Leaving::Shortened;
        } else if (of < 0 && og > 0) {
            result = Leaving::Found;
        } else {
            c = N(c, k + 2);
            if (c < 0) return Leaving::None;
        }
    }
    Spend(turn);
    return result;
}

bool ConstrainedDelaunay::CrossedEdges(Vector2D a, int& v, Vector2D& b, int c, int f, int g, std::deque<Pair>& queue,
                                       std::deque<Pair>& crossed) {
    crossed.emplace_back(f, g);
    int current = c;
    int limit = Triangles();
    int step = 0;
    for (; step < limit; ++step) {
        int e = FindEdgeIn(current, f, g);
        // Crossing an earlier constraint would flip it away; the two segments intersect.
        if (F(current, e)) return false;
        int n = N(current, e);
        if (n < 0) return false;
        int w = V(n, A(current, e) % 3 + 2);
        if (w == v) break;
        int o = OrientOf(a, b, P(w));
        if (o == 0) {
            if (!StrictlyBetween(a, b, P(w))) return false;
            queue.emplace_back(w, v);
            v = w;
            b = P(w);
            break;
        }
        if (o < 0)
            f = w;
        else
            g = w;
        crossed.emplace_back(f, g);
        current = n;
    }
    Spend(step);
    return true;
}

bool ConstrainedDelaunay::FlipAway(int u, int v, Vector2D a, Vector2D b, std::deque<Pair>& crossed,
                                   std::vector<Pair>& newEdges) {
    const std::int64_t bound = std::int64_t{256} * static_cast<std::int64_t>(crossed.size()) + 64;
    std::int64_t budget = bound;
    while (!crossed.empty() && budget > 0) {
        auto [x, y] = crossed.front();
        crossed.pop_front();
        --budget;
        auto [t, i] = FindEdge(x, y);
        if (t < 0) continue;
        if (F(t, i)) return false;
        int n = N(t, i);
        if (n < 0) return false;
        int p = V(t, i + 2);
        int r = V(n, A(t, i) % 3 + 2);
        if (OrientOf(P(p), P(r), P(x)) * OrientOf(P(p), P(r), P(y)) >= 0) {
            crossed.emplace_back(x, y);
            continue;
        }
        Flip(t, i);
        if (p == u || p == v || r == u || r == v || OrientOf(a, b, P(p)) * OrientOf(a, b, P(r)) >= 0)
            newEdges.emplace_back(p, r);
        else
            crossed.emplace_back(p, r);
    }
    Spend(bound - budget);
    return true;
}

bool ConstrainedDelaunay::InsertConstraint(int u, int v, std::deque<Pair>& queue) {
    for (;;) {
        if (auto [t, i] = FindEdge(u, v); t >= 0) {
            MarkConstrained(t, i);
            return true;
        }
        // The triangle around u through which the segment leaves it; a vertex on the segment
        // shortens it to that vertex, the rest waiting in the queue.
        int c = -1, f = -1, g = -1;
        Leaving leaving = LeavingTriangle(u, v, queue, c, f, g);
        if (leaving == Leaving::Shortened) continue;
        if (leaving == Leaving::None) return false;

        // The edges the segment crosses, in order, and then flipped away.
        Vector2D a = P(u), b = P(v);
        std::deque<Pair> crossed;
        if (!CrossedEdges(a, v, b, c, f, g, queue, crossed)) return false;
        std::vector<Pair> newEdges;
        if (!FlipAway(u, v, a, b, crossed, newEdges)) return false;

        auto [t, i] = FindEdge(u, v);
        if (t < 0) return false;
        MarkConstrained(t, i);
        for (auto [p, r] : newEdges) {
            if ((p == u && r == v) || (p == v && r == u)) continue;
            if (auto [et, ei] = FindEdge(p, r); et >= 0) pendingEdges_.push_back(3 * et + ei);
        }
        Legalize(false);
        return true;
    }
}

std::vector<int> ConstrainedDelaunay::InsideTriangles() const {
    Settle();
    int count = Triangles();
    std::vector<std::int8_t> state(static_cast<std::size_t>(count), -1);
    std::vector<int> queue;
    queue.reserve(static_cast<std::size_t>(count));
    platform::AdviseHugePages(queue);
    int start = vertexTriangles_[0];
    state[start] = 0;
    queue.push_back(start);
    std::size_t inside = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        // The queue says which triangles come next; fetching them early overlaps the misses.
        if (head + 16 < queue.size()) __builtin_prefetch(&triangles_[queue[head + 16]]);
        int t = queue[head];
        const Triangle& triangle = triangles_[t];
        for (int i = 0; i < 3; ++i) {
            int across = triangle.Across[i];
            if (across < 0) continue;
            int n = static_cast<int>(static_cast<unsigned>(across) / 3);
            if (state[n] >= 0) continue;
            state[n] = static_cast<std::int8_t>(state[t] ^ (triangle.Constrained >> i & 1));
            inside += state[n];
            queue.push_back(n);
        }
    }
    std::vector<int> result;
    result.reserve(3 * inside);
    platform::AdviseHugePages(result);
    for (int t = 0; t < count; ++t) {
        if (state[t] != 1) continue;
        int a = V(t, 0), b = V(t, 1), c = V(t, 2);
        if (a < 3 || b < 3 || c < 3) continue;
        result.insert(result.end(), {a - 3, b - 3, c - 3});
    }
    return result;
}

}  // namespace tessaly::brep
