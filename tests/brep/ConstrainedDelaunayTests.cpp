/*
 * Exercises a constrained Delaunay triangulation through its public interface: points go in with
 * AddPoint, the returned indices are joined with AddConstraint, and the enclosed region is read
 * back from InsideTriangles. Regions are judged by exact integer area on the snapped grid, where
 * the triangles must add up to the polygon that bounds them. CheckInvariants walks the raw vertex,
 * neighbour and flag arrays and can run after any mix of operations. Two numberings meet here: the
 * internal arrays begin with three enclosing corners, so public index k is internal vertex k + 3.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "brep/ConstrainedDelaunay.h"
#include "platform/Exceptions.h"
#include "scene/loading/Mesh3DLimits.h"

using namespace tessaly::brep;

namespace {
using Int128 = __int128;

// Twice the signed area, positive when a, b, c turn counter-clockwise: (0,0), (2,0), (0,2) gives 2
// * 2 - 0 * 0 = 4. Callers pass whole numbers held in doubles, so the casts lose nothing. Widening
// the first factor before the multiplication keeps the product from overflowing 64 bits.
Int128 DoubledArea(Vector2D a, Vector2D b, Vector2D c) {
    auto i = [](double v) { return static_cast<std::int64_t>(v); };
    return Int128{i(b.X) - i(a.X)} * (i(c.Y) - i(a.Y)) - Int128{i(b.Y) - i(a.Y)} * (i(c.X) - i(a.X));
}

// Doubled area of triangles given as point indices (snapped coordinates).
Int128 InsideArea(const ConstrainedDelaunay& cdt, const std::vector<int>& triangles) {
    // The sum is signed, so a reversed triangle lowers the total instead of hiding in it.
    Int128 sum = 0;
    const auto& p = cdt.SnappedPoints();
    for (std::size_t k = 0; k < triangles.size(); k += 3)
        sum += DoubledArea(p[triangles[k] + 3], p[triangles[k + 1] + 3], p[triangles[k + 2] + 3]);
    return sum;
}

// Fans the loop of public indices out from its first vertex and adds signed areas, so whatever the
// fan covers outside a concave loop cancels. A counter-clockwise loop gives a positive result, a
// clockwise one a negative result, and fewer than three vertices give 0.
Int128 PolygonArea(const ConstrainedDelaunay& cdt, const std::vector<int>& loop) {
    Int128 sum = 0;
    const auto& p = cdt.SnappedPoints();
    for (std::size_t k = 1; k + 1 < loop.size(); ++k)
        sum += DoubledArea(p[loop[0] + 3], p[loop[k] + 3], p[loop[k + 1] + 3]);
    return sum;
}

// Takes internal vertices and matches the direction a to b. An inner edge is stored once in each
// direction by its two triangles, an outer edge in one direction only, so callers ask for both
// orders. The scan covers the whole triangulation for each query.
bool IsConstrainedEdge(const ConstrainedDelaunay& cdt, int a, int b) {
    const auto& v = cdt.TriangleVertices();
    const auto& f = cdt.ConstrainedEdges();
    for (int t = 0; t < cdt.TriangleCount(); ++t)
        for (int i = 0; i < 3; ++i)
            if (f[3 * t + i] && v[3 * t + i] == a && v[3 * t + (i + 1) % 3] == b) return true;
    return false;
}

// Checks the structure after any sequence of operations; constraints are internal vertex pairs that
// were reported as recovered.
void CheckInvariants(const ConstrainedDelaunay& cdt, const std::vector<std::pair<int, int>>& constraints,
                     const std::string& label) {
    const auto& p = cdt.SnappedPoints();
    const auto& v = cdt.TriangleVertices();
    const auto& n = cdt.TriangleNeighbours();
    const auto& f = cdt.ConstrainedEdges();
    int count = cdt.TriangleCount();
    // One enclosing triangle to start with, and two more for each inserted point: a square's 4
    // points make 7 vertices and 1 + 2 * 4 = 9 triangles. A vertex stored without being linked in
    // would break this count.
    ASSERT_EQ(1 + 2 * (static_cast<int>(p.size()) - 3), count) << label;
    Int128 area = 0;
    for (int t = 0; t < count; ++t) {
        Vector2D a = p[v[3 * t]], b = p[v[3 * t + 1]], c = p[v[3 * t + 2]];
        // Strictly positive, so a triangle squashed onto a line fails as well as a clockwise one.
        ASSERT_GT(ConstrainedDelaunay::Orient(a, b, c), 0) << label << " triangle " << t;
        area += DoubledArea(a, b, c);
        for (int i = 0; i < 3; ++i) {
            int other = n[3 * t + i];
            // A negative neighbour marks an edge of the enclosing triangle, which has nothing on
            // its far side to compare.
            if (other < 0) continue;
            int from = v[3 * t + i], to = v[3 * t + (i + 1) % 3];
            // Find which edge of the neighbour leads back to t. The search must end in an ASSERT,
            // because j == 3 would make the reads below land in the next triangle's entries.
            int j = 0;
            while (j < 3 && n[3 * other + j] != t) ++j;
            ASSERT_LT(j, 3) << label << " neighbours not symmetric at " << t;
            // Both triangles run counter-clockwise, so they walk their shared edge in opposite
            // directions.
            ASSERT_EQ(to, v[3 * other + j]) << label;
            ASSERT_EQ(from, v[3 * other + (j + 1) % 3]) << label;
            ASSERT_EQ(f[3 * t + i], f[3 * other + j]) << label << " constraint flag differs across an edge";
            // A constrained edge must stay even where the Delaunay rule would flip it, so the
            // circle test does not apply to it.
            if (f[3 * t + i]) continue;
            // Locally Delaunay, or not flippable.
            Vector2D d = p[v[3 * other + (j + 2) % 3]];
            Vector2D opposite = p[v[3 * t + (i + 2) % 3]];
            Vector2D A = p[from], B = p[to];
            double inCircle = ConstrainedDelaunay::InCircle(A, B, opposite, d);
            // The edge can be flipped only if its two ends lie strictly on opposite sides of the
            // line joining the two far vertices. An Orient of 0 makes the product 0 and counts as
            // not flippable, since the flip would create a triangle without area.
            bool convex = ConstrainedDelaunay::Orient(opposite, d, A) * ConstrainedDelaunay::Orient(opposite, d, B) < 0;
            // InCircle is a rounded double that grows with the fourth power of length. The largest
            // squared distance to d, squared again, has the same growth, so the tolerance is
            // relative: a largest squared distance of 8 allows 64e-10.
            double scale = 0;
            for (Vector2D q : {A, B, opposite}) {
                double dx = q.X - d.X, dy = q.Y - d.Y;
                scale = std::max(scale, dx * dx + dy * dy);
            }
            EXPECT_FALSE(convex && inCircle > 1e-10 * scale * scale) << label << " edge " << from << "-" << to;
        }
    }
    // Insertions and flips only redivide the enclosing triangle, whose doubled area is 2^92 grid
    // units. With every triangle already known to be positive, a gap or an overlap shows up as a
    // different sum.
    EXPECT_TRUE(area == Int128{1} << 92) << label << " area not preserved";

    // Every recovered constraint is a chain of constrained edges through the vertices on its segment.
    for (auto [a, b] : constraints) {
        // With equal ends the orientation, dot and length below are 0 for every vertex, so all of
        // them would be collected as lying on the segment.
        if (a == b) continue;
        std::vector<int> on;
        // Start after the three enclosing corners, which are not input points.
        for (int k = 3; k < static_cast<int>(p.size()); ++k) {
            // The comparison is exact: a vertex one grid step off the line does not split the
            // constraint.
            if (ConstrainedDelaunay::Orient(p[a], p[b], p[k]) != 0) continue;
            double dot = (p[k].X - p[a].X) * (p[b].X - p[a].X) + (p[k].Y - p[a].Y) * (p[b].Y - p[a].Y);
            double length = (p[b].X - p[a].X) * (p[b].X - p[a].X) + (p[b].Y - p[a].Y) * (p[b].Y - p[a].Y);
            // The projection must fall between the ends, both included. For (0,0) to (4,4), the
            // point (2,2) has dot 16 against length 32, while b itself evaluates the same
            // expression twice and so compares equal.
            if (dot >= 0 && dot <= length) on.push_back(k);
        }
        // Along one straight segment the sum of the x and y distances from a grows steadily, so it
        // orders the vertices without a square root. Neighbours in this order are the expected
        // pieces.
        std::sort(on.begin(), on.end(), [&](int x, int y) {
            return std::abs(p[x].X - p[a].X) + std::abs(p[x].Y - p[a].Y) <
                   std::abs(p[y].X - p[a].X) + std::abs(p[y].Y - p[a].Y);
        });
        for (std::size_t k = 0; k + 1 < on.size(); ++k)
            EXPECT_TRUE(IsConstrainedEdge(cdt, on[k], on[k + 1]) || IsConstrainedEdge(cdt, on[k + 1], on[k]))
                << label << " constraint " << a << "-" << b << " lost its piece " << on[k] << "-" << on[k + 1];
    }
}

// Appends the corners to loop in counter-clockwise order without clearing it first. The points are
// distinct, so their indices are 0 to 3.
ConstrainedDelaunay Square(std::vector<int>& loop) {
    ConstrainedDelaunay cdt({0, 0}, {4, 4});
    for (Vector2D q : {Vector2D(0, 0), Vector2D(4, 0), Vector2D(4, 4), Vector2D(0, 4)}) loop.push_back(cdt.AddPoint(q));
    return cdt;
}
}  // namespace

TEST(ConstrainedDelaunayTests, Predicates) {
    EXPECT_EQ(1, ConstrainedDelaunay::Orient({0, 0}, {1, 0}, {0, 1}));
    EXPECT_EQ(-1, ConstrainedDelaunay::Orient({0, 0}, {0, 1}, {1, 0}));
    EXPECT_EQ(0, ConstrainedDelaunay::Orient({0, 0}, {2, 2}, {1, 1}));
    // Exact where doubles would round: products near 2^90.
    double big = 1125899906842624.0;  // 2^50
    // Seen from the first point the others are (2^51, 2^51 - 1) and (1, 1), so the determinant is
    // 2^51 - (2^51 - 1) = 1.
    EXPECT_EQ(1, ConstrainedDelaunay::Orient({-big, -big}, {big, big - 1}, {-big + 1, -big + 1}));
    // The circle through the first three points has its centre at (1,1). Positive means inside and
    // negative outside, and the fourth corner of the square lies exactly on it, which must give 0.
    EXPECT_GT(ConstrainedDelaunay::InCircle({0, 0}, {2, 0}, {0, 2}, {1, 1}), 0);
    EXPECT_LT(ConstrainedDelaunay::InCircle({0, 0}, {2, 0}, {0, 2}, {5, 5}), 0);
    EXPECT_EQ(0, ConstrainedDelaunay::InCircle({0, 0}, {2, 0}, {2, 2}, {0, 2}));
}

TEST(ConstrainedDelaunayTests, OrientationNearCollinearMatchesExactArea) {
    // Points on or next to long lines at the grid's far range, where a rounded determinant is
    // smaller than its error: the sign must still be the exact one.
    std::mt19937_64 random(5);
    std::uniform_int_distribution<std::int64_t> coordinate(-(std::int64_t{1} << 50), std::int64_t{1} << 50);
    std::uniform_int_distribution<std::int64_t> direction(-(std::int64_t{1} << 24), std::int64_t{1} << 24);
    std::uniform_int_distribution<int> nudge(-2, 2);
    auto sign = [](Int128 value) { return value > 0 ? 1 : value < 0 ? -1 : 0; };
    int collinear = 0, turning = 0;
    for (int k = 0; k < 100000; ++k) {
        // Halving keeps a within 2^49 and the step to c adds at most 2^48 plus the nudge.
        // Everything stays below 2^53, so the conversions to double are exact and the integer area
        // is a valid reference.
        std::int64_t ax = coordinate(random) / 2, ay = coordinate(random) / 2;
        std::int64_t dx = direction(random), dy = direction(random);
        std::int64_t along = std::uniform_int_distribution<std::int64_t>(-(1 << 24), 1 << 24)(random);
        Vector2D a(static_cast<double>(ax), static_cast<double>(ay));
        Vector2D b(static_cast<double>(ax + dx * 3), static_cast<double>(ay + dy * 3));
        Vector2D c(static_cast<double>(ax + dx * along + (k % 2 ? nudge(random) : 0)),
                   static_cast<double>(ay + dy * along + (k % 2 ? nudge(random) : 0)));
        int expected = sign(DoubledArea(a, b, c));
        // Rotating the three points must keep the sign and swapping two must reverse it, so a
        // result that depends on argument order is caught too.
        ASSERT_EQ(expected, ConstrainedDelaunay::Orient(a, b, c)) << k;
        ASSERT_EQ(expected, ConstrainedDelaunay::Orient(b, c, a)) << k;
        ASSERT_EQ(-expected, ConstrainedDelaunay::Orient(b, a, c)) << k;
        (expected == 0 ? collinear : turning) += 1;
    }
    // Even k gives 50,000 collinear triples, and an odd k joins them when its nudge stays on the
    // line, as (0, 0) does. The two bounds prove that both kinds were really tested.
    EXPECT_GT(collinear, 40000);
    EXPECT_GT(turning, 40000);
}

TEST(ConstrainedDelaunayTests, PointsSnapAndDeduplicate) {
    // The offset of 1e-10 is a tenth of the substituted width, so X lands near 0.1 * 2^40. The
    // expected value repeats the subtraction because 3 + 1e-10 is itself rounded.
    ConstrainedDelaunay point({3, 3}, {3, 3});
    EXPECT_EQ(0, point.AddPoint({3 + 1e-10, 3}));
    // A box of zero extent counts as 1e-9 wide.
    EXPECT_EQ(std::nearbyint(((3 + 1e-10) - 3) * (1099511627776.0 / 1e-9)), point.SnappedPoints()[3].X);

    ConstrainedDelaunay cdt({0, 0}, {1, 1});
    EXPECT_EQ(0, cdt.AddPoint({0.5, 0.5}));
    EXPECT_EQ(1, cdt.AddPoint({0.25, 0.5}));
    EXPECT_EQ(0, cdt.AddPoint({0.5, 0.5}));
    // With 2^40 grid steps across the box, 1e-15 is about a thousandth of a step, so the point
    // snaps onto the one already there and gets its index back.
    EXPECT_EQ(1, cdt.AddPoint({0.25 + 1e-15, 0.5}));
    EXPECT_EQ(2, cdt.AddPoint({0.75, 0.25}));
    // Three corners and three distinct points: a duplicate adds no entry. InputPoints keeps the
    // coordinates as given, with public index 2 stored at 5.
    EXPECT_EQ(6u, cdt.InputPoints().size());
    EXPECT_EQ(Vector2D(0.75, 0.25), cdt.InputPoints()[5]);

    // Points that cannot be placed are refused, not inserted into a wrong triangle.
    EXPECT_EQ(-1, cdt.AddPoint({std::numeric_limits<double>::quiet_NaN(), 0}));
    EXPECT_EQ(-1, cdt.AddPoint({std::numeric_limits<double>::infinity(), 0}));
    EXPECT_EQ(-1, cdt.AddPoint({1e30, 0}));
    EXPECT_EQ(-1, cdt.AddPoint({0, -1e7}));
    // The count check inside would fail if a refused point had left a vertex behind.
    CheckInvariants(cdt, {}, "refused points");
}

TEST(ConstrainedDelaunayTests, SquareWithAndWithoutConstraints) {
    std::vector<int> loop;
    ConstrainedDelaunay open = Square(loop);
    // Without constraints nothing is enclosed, so no triangle is inside.
    EXPECT_TRUE(open.InsideTriangles().empty());

    // This call appends a second set of indices to loop. Both squares number their corners alike,
    // so the first four entries serve here as well.
    ConstrainedDelaunay cdt = Square(loop);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(cdt.AddConstraint(loop[k], loop[(k + 1) % 4]));
    auto triangles = cdt.InsideTriangles();
    // Two triangles of three public indices. An enclosing corner would show up as a negative
    // index.
    ASSERT_EQ(6u, triangles.size());
    for (int index : triangles) EXPECT_TRUE(index >= 0 && index <= 3);
    for (std::size_t k = 0; k < 6; k += 3) {
        const auto& q = cdt.InputPoints();
        Vector2D a = q[triangles[k] + 3], b = q[triangles[k + 1] + 3], c = q[triangles[k + 2] + 3];
        EXPECT_GT((b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X), 0);
    }
    EXPECT_EQ(0, cdt.FailedConstraints());

    // A point on a constrained side splits it; both halves stay constraints and the region is unchanged.
    Int128 before = InsideArea(cdt, cdt.InsideTriangles());
    int middle = cdt.AddPoint({2, 0});
    EXPECT_TRUE(IsConstrainedEdge(cdt, loop[0] + 3, middle + 3) || IsConstrainedEdge(cdt, middle + 3, loop[0] + 3));
    EXPECT_TRUE(IsConstrainedEdge(cdt, middle + 3, loop[1] + 3) || IsConstrainedEdge(cdt, loop[1] + 3, middle + 3));
    EXPECT_TRUE(before == InsideArea(cdt, cdt.InsideTriangles()));
    cdt.AddPoint({1, 1});
    EXPECT_TRUE(before == InsideArea(cdt, cdt.InsideTriangles()));
    // The first side is now two pieces around the new point. It is still passed as one pair,
    // because CheckInvariants finds the vertices in between.
    CheckInvariants(cdt, {{loop[0] + 3, loop[1] + 3}, {loop[1] + 3, loop[2] + 3}}, "split side");

    // Self and existing edges.
    EXPECT_TRUE(cdt.AddConstraint(loop[0], loop[0]));
    EXPECT_TRUE(cdt.AddConstraint(loop[1], loop[2]));
    EXPECT_FALSE(cdt.AddConstraint(loop[0], 99));
    EXPECT_FALSE(cdt.AddConstraint(-1, 0));
    EXPECT_EQ(2, cdt.FailedConstraints());
}

TEST(ConstrainedDelaunayTests, RingBetweenTwoLoops) {
    ConstrainedDelaunay cdt({0, 0}, {4, 4});
    std::vector<int> outer, inner;
    for (Vector2D q : {Vector2D(0, 0), Vector2D(4, 0), Vector2D(4, 4), Vector2D(0, 4)})
        outer.push_back(cdt.AddPoint(q));
    for (Vector2D q : {Vector2D(1, 1), Vector2D(3, 1), Vector2D(3, 3), Vector2D(1, 3)})
        inner.push_back(cdt.AddPoint(q));
    cdt.AddPoint({0.5, 2});
    cdt.AddPoint({2, 2});  // inside the hole
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(cdt.AddConstraint(outer[k], outer[(k + 1) % 4]));
        // The inner sides are given in reverse, but the inner points were added counter-clockwise,
        // so both polygon areas are positive and the hole is subtracted: 16 - 4 in input units.
        EXPECT_TRUE(cdt.AddConstraint(inner[(k + 1) % 4], inner[k]));
    }
    auto triangles = cdt.InsideTriangles();
    EXPECT_TRUE(InsideArea(cdt, triangles) == PolygonArea(cdt, outer) - PolygonArea(cdt, inner));
    // Eight loop points and (0.5, 2) take indices 0 to 8, so 9 is the point in the hole and no
    // inside triangle may use it.
    for (int index : triangles) EXPECT_NE(9, index);
}

TEST(ConstrainedDelaunayTests, ConstraintThroughAThirdPointBecomesTwoEdges) {
    ConstrainedDelaunay cdt({0, 0}, {4, 4});
    int a = cdt.AddPoint({0, 0});
    int b = cdt.AddPoint({4, 4});
    int middle = cdt.AddPoint({2, 2});
    // Points on both sides of the diagonal give the triangulation edges near it other than the
    // wanted ones.
    for (Vector2D q : {Vector2D(1, 3), Vector2D(3, 1), Vector2D(0.5, 2.5), Vector2D(2.5, 0.5)}) cdt.AddPoint(q);
    EXPECT_TRUE(cdt.AddConstraint(a, b));
    EXPECT_TRUE(IsConstrainedEdge(cdt, a + 3, middle + 3) || IsConstrainedEdge(cdt, middle + 3, a + 3));
    EXPECT_TRUE(IsConstrainedEdge(cdt, middle + 3, b + 3) || IsConstrainedEdge(cdt, b + 3, middle + 3));
    CheckInvariants(cdt, {{a + 3, b + 3}}, "through a point");
}

TEST(ConstrainedDelaunayTests, CrossingConstraintIsReportedAndTheEarlierOneKept) {
    std::vector<int> loop;
    ConstrainedDelaunay cdt = Square(loop);
    cdt.AddPoint({2, 1});
    cdt.AddPoint({2, 3});
    EXPECT_TRUE(cdt.AddConstraint(loop[0], loop[2]));
    // The diagonals meet at (2,2), where there is no vertex to share, so the second cannot be
    // added while the first is kept.
    EXPECT_FALSE(cdt.AddConstraint(loop[1], loop[3]));
    EXPECT_EQ(1, cdt.FailedConstraints());
    CheckInvariants(cdt, {{loop[0] + 3, loop[2] + 3}}, "crossing");

    // A bow-tie loop: one side crosses another and is reported, never silently filled.
    ConstrainedDelaunay bow({0, 0}, {4, 4});
    int p0 = bow.AddPoint({0, 0}), p1 = bow.AddPoint({4, 4}), p2 = bow.AddPoint({4, 0}), p3 = bow.AddPoint({0, 4});
    int failures = 0;
    std::vector<std::pair<int, int>> kept;
    // The third side, (4,0) to (0,4), crosses the first, (0,0) to (4,4). The other three are kept
    // and must survive the refusal.
    for (auto [a, b] : {std::pair{p0, p1}, std::pair{p1, p2}, std::pair{p2, p3}, std::pair{p3, p0}}) {
        if (bow.AddConstraint(a, b))
            kept.emplace_back(a + 3, b + 3);
        else
            ++failures;
    }
    EXPECT_EQ(1, failures);
    EXPECT_EQ(1, bow.FailedConstraints());
    CheckInvariants(bow, kept, "bow tie");
}

TEST(ConstrainedDelaunayTests, DegenerateInputNeverCrashes) {
    // Collinear points with constraints along the line.
    ConstrainedDelaunay line({0, 0}, {100, 0});
    std::vector<std::pair<int, int>> constraints;
    int previous = line.AddPoint({0, 0});
    for (int i = 1; i <= 100; ++i) {
        int next = line.AddPoint({i * 1.0, 0});
        EXPECT_TRUE(line.AddConstraint(previous, next));
        constraints.emplace_back(previous + 3, next + 3);
        previous = next;
    }
    // The whole line is already a chain of constrained edges, so this long constraint has nothing
    // left to recover.
    EXPECT_TRUE(line.AddConstraint(0, 100));
    EXPECT_TRUE(line.InsideTriangles().empty());
    CheckInvariants(line, constraints, "collinear");

    // Many duplicates and points on a tiny lattice (cocircular quadruples everywhere).
    ConstrainedDelaunay lattice({0, 0}, {1, 1});
    std::mt19937 random(17);
    std::uniform_int_distribution<int> cell(0, 6);
    std::vector<int> indices;
    for (int i = 0; i < 400; ++i) indices.push_back(lattice.AddPoint({cell(random) / 6.0, cell(random) / 6.0}));
    std::vector<std::pair<int, int>> recovered;
    // Neighbours in the list can be the same point or cross an earlier segment. Only those
    // reported as recovered are checked afterwards.
    for (int i = 0; i + 1 < 60; ++i) {
        if (lattice.AddConstraint(indices[i], indices[i + 1]))
            recovered.emplace_back(indices[i] + 3, indices[i + 1] + 3);
    }
    // Seven values on each axis allow at most 49 distinct points beside the three corners, however
    // many of the 400 are duplicates.
    EXPECT_LE(static_cast<int>(lattice.SnappedPoints().size()), 3 + 49);
    CheckInvariants(lattice, recovered, "lattice");
    (void)lattice.InsideTriangles();
}

TEST(ConstrainedDelaunayTests, RandomCasesKeepEveryInvariant) {
    // Seeded, so every run checks the same 10,000 cases.
    std::mt19937 random(20260917);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int c = 0; c < 10000; ++c) {
        std::string label = "case " + std::to_string(c);
        bool lattice = c % 3 == 0;  // coarse coordinates provoke collinear and cocircular points
        auto coordinate = [&](double value) { return lattice ? std::round(value * 8) / 8 : value; };
        ConstrainedDelaunay cdt({-1, -1}, {1, 1});

        // A star-shaped loop around the origin, every angular gap below pi: simple by construction.
        int sides = 3 + static_cast<int>(unit(random) * 12);
        std::vector<double> angles;
        // Neighbouring angles differ by at most 1.4 steps. With the minimum of 3 sides that is 1.4
        // * 2 pi / 3, about 0.93 pi, still below pi.
        for (int k = 0; k < sides; ++k) angles.push_back((k + 0.4 * unit(random)) * 2 * std::numbers::pi / sides);
        std::vector<int> loop;
        for (double angle : angles) {
            double radius = 0.3 + 0.6 * unit(random);
            int index = cdt.AddPoint({coordinate(radius * std::cos(angle)), coordinate(radius * std::sin(angle))});
            // On the coarse lattice neighbouring corners can snap together. Skipping repeats of
            // the last or first index avoids sides of zero length, but may leave fewer than three
            // corners.
            if (loop.empty() || (index != loop.back() && index != loop.front())) loop.push_back(index);
        }
        int interior = static_cast<int>(unit(random) * 30);
        // These points spread over the whole box, outside the loop as well. The braces draw x
        // before y, whereas parentheses would leave the order of the two draws open.
        for (int k = 0; k < interior; ++k)
            cdt.AddPoint({coordinate(unit(random) * 2 - 1), coordinate(unit(random) * 2 - 1)});

        std::vector<std::pair<int, int>> recovered;
        bool loopComplete = loop.size() >= 3;
        for (std::size_t k = 0; k < loop.size(); ++k) {
            int a = loop[k], b = loop[(k + 1) % loop.size()];
            if (cdt.AddConstraint(a, b))
                recovered.emplace_back(a + 3, b + 3);
            else
                loopComplete = false;
        }
        // Snapping on the coarse lattice may fold the loop onto itself; fine-grained loops never fail.
        if (!lattice) {
            ASSERT_TRUE(loopComplete) << label;
        }
        if (c % 2 == 1) {
            // Extra segments that may cross the loop and each other: failures are reported only.
            for (int k = 0; k < 3; ++k) {
                int a = cdt.AddPoint({unit(random) * 2 - 1, unit(random) * 2 - 1});
                int b = cdt.AddPoint({unit(random) * 2 - 1, unit(random) * 2 - 1});
                if (cdt.AddConstraint(a, b)) {
                    recovered.emplace_back(a + 3, b + 3);
                }
            }
        }
        // An ASSERT returns only from the function it stands in, so this wrapper is what ends the
        // test when CheckInvariants stops early.
        ASSERT_NO_FATAL_FAILURE(CheckInvariants(cdt, recovered, label));
        // Even cases have the loop as their only constraints, so the inside area must equal the
        // polygon exactly. A loop folded by snapping can have zero or negative area and is skipped
        // below.
        if (c % 2 == 0 && loopComplete && cdt.FailedConstraints() == 0) {
            Int128 expected = PolygonArea(cdt, loop);
            if (expected > 0) {
                EXPECT_TRUE(InsideArea(cdt, cdt.InsideTriangles()) == expected) << label;
            }
        }
        // Stop at the first bad case, so its label is not buried under thousands of later ones.
        if (HasFailure()) break;
    }
}

TEST(ConstrainedDelaunayTests, LargeGridWithHoles) {
    ConstrainedDelaunay cdt({0, 0}, {1, 1});
    std::mt19937 random(99);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    const int n = 120;
    std::vector<int> boundary;
    for (int k = 0; k < 4 * n; ++k) {
        // Each side starts at its corner and stops one step short of the next, so the 480 boundary
        // points hold every corner once, counter-clockwise: k = 120 gives (1, 0).
        int side = k / n, step = k % n;
        double s = static_cast<double>(step) / n;
        Vector2D q = side == 0   ? Vector2D(s, 0)
                     : side == 1 ? Vector2D(1, s)
                     : side == 2 ? Vector2D(1 - s, 1)
                                 : Vector2D(0, 1 - s);
        boundary.push_back(cdt.AddPoint(q));
    }
    // A jitter of 0.3 cells leaves neighbouring columns and rows at least 0.4 cells apart and the
    // outermost points 0.7 cells from the border, so no grid point falls on the boundary.
    for (int i = 1; i < n; ++i)
        for (int j = 1; j < n; ++j) cdt.AddPoint({(i + jitter(random)) / n, (j + jitter(random)) / n});
    std::vector<std::pair<int, int>> recovered;
    for (std::size_t k = 0; k < boundary.size(); ++k) {
        int a = boundary[k], b = boundary[(k + 1) % boundary.size()];
        ASSERT_TRUE(cdt.AddConstraint(a, b));
        recovered.emplace_back(a + 3, b + 3);
    }
    // A circular hole through the grid.
    std::vector<int> hole;
    for (int k = 0; k < 64; ++k) {
        // The negative angle makes the loop clockwise and its polygon area negative, so adding it
        // to the boundary's area removes the hole.
        double angle = -2 * std::numbers::pi * k / 64;
        hole.push_back(cdt.AddPoint({0.5 + 0.2 * std::cos(angle), 0.5 + 0.2 * std::sin(angle)}));
    }
    for (std::size_t k = 0; k < hole.size(); ++k) {
        ASSERT_TRUE(cdt.AddConstraint(hole[k], hole[(k + 1) % hole.size()]));
        recovered.emplace_back(hole[k] + 3, hole[(k + 1) % hole.size()] + 3);
    }
    CheckInvariants(cdt, recovered, "grid");
    Int128 expected = PolygonArea(cdt, boundary) + PolygonArea(cdt, hole);  // the hole runs clockwise
    EXPECT_TRUE(InsideArea(cdt, cdt.InsideTriangles()) == expected);
}

TEST(ConstrainedDelaunayTests, NeedleAlongTheHullRecoversEveryConstraint) {
    // Out along the top and back along the bottom of a needle ten billion times longer than wide:
    // nearly every point lies on the hull and is joined to the enclosing corners, so the edges met
    // while the boundary is recovered end at a corner with thousands of triangles.
    const int n = 10000;
    const double length = 4e11;
    ConstrainedDelaunay cdt({-length, -60}, {60, 60});
    // Distances grow by a constant factor, about 1.002, from 1000 at k = 0 to 4e11 at k = n, so
    // both short and very long edges occur.
    const double ratio = std::exp(std::log(length / 1000) / n);
    std::vector<int> loop;
    for (int k = 0; k <= n; ++k) loop.push_back(cdt.AddPoint({-1000 * std::pow(ratio, k), 55}));
    // Coming back along the lower side closes the loop counter-clockwise, which keeps its polygon
    // area positive.
    for (int k = n; k >= 0; --k) loop.push_back(cdt.AddPoint({-1000 * std::pow(ratio, k), 48}));
    loop.push_back(cdt.AddPoint({0, 48}));
    loop.push_back(cdt.AddPoint({0, 55}));
    for (std::size_t k = 0; k < loop.size(); ++k) cdt.AddConstraint(loop[k], loop[(k + 1) % loop.size()]);
    EXPECT_EQ(cdt.FailedConstraints(), 0);
    const auto inside = cdt.InsideTriangles();
    // A simple polygon of m corners with no points inside splits into m - 2 triangles. Here m is 2
    // * 10001 + 2 = 20004, giving 20002 triangles; corners merged by snapping would reduce the
    // number.
    EXPECT_EQ(inside.size(), 3 * (loop.size() - 2));
    EXPECT_TRUE(InsideArea(cdt, inside) == PolygonArea(cdt, loop));
}

TEST(ConstrainedDelaunayTests, WorkStopsOnceTheLoadDeadlineHasPassed) {
    auto fill = [](ConstrainedDelaunay& cdt) {
        std::mt19937 random(5);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < 100000; ++i) cdt.AddPoint({unit(random), unit(random)});
        return cdt.TriangleCount();
    };
    // The deadline is not handed to the triangulation, which has to notice it by itself. Keep the
    // returned object, since Cancel is called on it later. The limit of 0 does not stop the first
    // fill.
    const auto deadline = tessaly::scene::Mesh3DLimits::BeginLoadDeadline(0);
    ConstrainedDelaunay running({0, 0}, {1, 1});
    // This exact count also requires that no two of the 100,000 seeded points snap together.
    EXPECT_EQ(fill(running), 1 + 2 * 100000);
    deadline->Cancel();
    // Construction stands outside the EXPECT_THROW, so it must still succeed after the cancel. The
    // error has to come from one of the insertions, and the test leaves open which one.
    ConstrainedDelaunay cut({0, 0}, {1, 1});
    EXPECT_THROW(fill(cut), tessaly::TimeoutError);
}
