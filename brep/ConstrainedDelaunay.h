#pragma once
// Incremental constrained Delaunay triangulation of one face's parameter plane. Points snap to an
// integer grid of 2^40 steps across the box; orientation is exact on that grid, the in-circle test
// runs in doubles. Every loop is bounded, and a constraint that cannot be recovered is reported,
// never half-applied to a neighbouring constraint. Added points wait until the triangulation is
// next needed and then go in together in a spatial order (random rounds, each along a Hilbert
// curve), whatever order the caller gave them in. The work tests the calling thread's load deadline
// now and then, and stops with TimeoutError once it has passed.
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "brep/Vector2D.h"

namespace tessaly::brep {

class ConstrainedDelaunay {
public:
    // The box that holds every point the caller will add.
    ConstrainedDelaunay(Vector2D min, Vector2D max);

    // The point's index (the count of distinct vertices added before it); a point that snaps onto an
    // existing vertex returns that vertex's index. -1 when the point cannot be placed: not finite, or
    // outside the enclosing triangle.
    int AddPoint(Vector2D point);

    // Makes the segment between two added points a chain of constrained edges. False (and counted in
    // FailedConstraints) when it cannot be recovered: an index that names no point, a segment that
    // would cross an earlier constraint, or a search that ran out of its bounds. Earlier constraints
    // stay in place either way.
    bool AddConstraint(int a, int b);

    // The triangles inside the constraints, three point indices each, counter-clockwise.
    std::vector<int> InsideTriangles() const;

    // Position k + 3 holds the point that AddPoint returned k for; 0 to 2 are the enclosing corners.
    const std::vector<Vector2D>& InputPoints() const noexcept { return inputPoints_; }
    int FailedConstraints() const noexcept { return failedConstraints_; }

    // The triangulation itself, including the enclosing triangle's corners (vertices 0 to 2): per
    // triangle its three vertices, the triangle across each edge (-1 for none; edge i runs from
    // vertex i to vertex i + 1) and whether each edge is constrained.
    const std::vector<Vector2D>& SnappedPoints() const noexcept { return snappedPoints_; }
    std::vector<int> TriangleVertices() const;
    std::vector<int> TriangleNeighbours() const;
    std::vector<std::uint8_t> ConstrainedEdges() const;
    int TriangleCount() const {
        Settle();
        return Triangles();
    }

    // Exact sign of the turn a -> b -> c for grid points: +1 counter-clockwise, 0 collinear, -1.
    static int Orient(Vector2D a, Vector2D b, Vector2D c);
    // Positive when d lies inside the circle through the counter-clockwise a, b, c (not exact).
    static double InCircle(Vector2D a, Vector2D b, Vector2D c, Vector2D d);

    // Most triangles visited when turning around one vertex.
    static constexpr int MaxTurn = 4096;
    // Triangles around a visited before a search for an edge turns around both of its ends.
    static constexpr int QuickTurn = 16;
    // Steps of work (of walks, turns and flips) between two tests of the load deadline.
    static constexpr std::int64_t DeadlineSteps = std::int64_t{1} << 16;

private:
    using Pair = std::pair<int, int>;

    // Edge i of a triangle runs from Vertex[i] to Vertex[i + 1]. Across it lies the edge
    // Across[i] = 3 * neighbour + its edge index (-1 for none), so that a step to a neighbour needs
    // no search; bit i of Constrained marks a constrained edge. Half a cache line each.
    struct alignas(32) Triangle {
        int Vertex[3];
        int Across[3];
        std::uint8_t Constrained;
    };

    Vector2D Snap(Vector2D point) const;
    // Inserts the waiting points. Only an object that had points added has any, so a const object
    // is never written.
    void Settle() const {
        if (inserted_ < static_cast<int>(snappedPoints_.size()))
            const_cast<ConstrainedDelaunay*>(this)->InsertWaiting();
    }
    void InsertWaiting();
    // far when v may lie far from the point inserted before it.
    void Insert(int v, bool far);
    // The vertex at s, or -1 and the free slot of the table where it would go.
    int FindVertex(Vector2D s, std::uint64_t hash, std::size_t& slot) const;
    void RememberVertex(int v, std::uint64_t hash, std::size_t slot);
    int Triangles() const noexcept { return static_cast<int>(triangles_.size()); }
    int Locate(Vector2D s, bool far);
    int CellOf(Vector2D s) const;
    void RememberCell(Vector2D s, int t);
    bool Contains(int t, Vector2D s) const;
    int Scan(Vector2D s) const;
    void SplitTriangle(int t, int v);
    void SplitEdge(int t, int i, int v);
    // Flips the pending edges until they are locally Delaunay; aroundNewVertex when each faces the
    // vertex just inserted.
    void Legalize(bool aroundNewVertex);
    void Flip(int t, int i);
    bool InsertConstraint(int u, int v, std::deque<Pair>& queue);
    // How the segment from u leaves it: through the edge f-g of triangle c, or shortened to a vertex
    // that lies on it (v becomes that vertex, the rest is queued), or not at all.
    enum class Leaving : std::uint8_t { Found, Shortened, None };
    Leaving LeavingTriangle(int u, int& v, std::deque<Pair>& queue, int& c, int& f, int& g);
    // The edges the segment from a to v crosses, from edge f-g of triangle c on; a vertex on the
    // way shortens it as above (b then becomes its point). False when it crosses a constraint.
    bool CrossedEdges(Vector2D a, int& v, Vector2D& b, int c, int f, int g, std::deque<Pair>& queue,
                      std::deque<Pair>& crossed);
    // Flips the crossed edges until none crosses the segment u-v; the edges made that no longer
    // cross it go to newEdges. False when a constraint is in the way.
    bool FlipAway(int u, int v, Vector2D a, Vector2D b, std::deque<Pair>& crossed, std::vector<Pair>& newEdges);
    // The triangle and edge index of the edge a-b, or -1: the side that a turn around a meets
    // first, counter-clockwise from vertexTriangles_[a], then clockwise.
    Pair FindEdge(int a, int b) const;
    Pair FindEdgeFromBothEnds(int a, int b) const;
    int FindEdgeIn(int t, int a, int b) const;
    int IndexOf(int t, int v) const;
    void MarkConstrained(int t, int i);
    int AddTriangle();
    // Makes edge and across the two sides of one edge.
    void Join(int edge, int across);
    bool StrictlyBetween(Vector2D a, Vector2D b, Vector2D p) const;
    // Counts steps of work and tests the load deadline every DeadlineSteps of them.
    void Spend(std::int64_t steps) const {
        work_ += steps;
        if (work_ >= DeadlineSteps) TestDeadline();
    }
    void TestDeadline() const;

    int V(int t, int i) const { return triangles_[t].Vertex[static_cast<unsigned>(i) % 3]; }
    // The edge across edge i of t, and the triangle it belongs to (-1 for none).
    int A(int t, int i) const { return triangles_[t].Across[static_cast<unsigned>(i) % 3]; }
    int N(int t, int i) const {
        int across = A(t, i);
        return across < 0 ? -1 : static_cast<int>(static_cast<unsigned>(across) / 3);
    }
    bool F(int t, int i) const { return (triangles_[t].Constrained >> (static_cast<unsigned>(i) % 3) & 1) != 0; }
    Vector2D P(int v) const { return snappedPoints_[v]; }

    std::vector<Vector2D> snappedPoints_;
    std::vector<Vector2D> inputPoints_;
    std::vector<Triangle> triangles_;
    std::vector<int> vertexTriangles_;
    std::vector<int> pendingEdges_;
    double scale_;
    int locateHint_ = 0;
    Vector2D centre_;
    int failedConstraints_ = 0;
    // A coarse grid over the box remembering a recent triangle per cell, so that points given in
    // no particular order start their walk nearby; it grows with the point count.
    std::vector<int> cellHints_;
    int cellsPerSide_ = 0;
    // Vertices from this one on were added but not yet inserted.
    int inserted_ = 3;
    // Open-addressed table of vertices by snapped position, for deduplication: a byte of hash per
    // slot, and the vertex in the slot.
    std::vector<std::uint8_t> vertexTags_;
    std::vector<int> vertexSlots_;
    mutable std::int64_t work_ = 0;
};

}  // namespace tessaly::brep
