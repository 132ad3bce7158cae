/*
 * Checks how triangle meshes are welded into graphs of points, edges and faces, and how scenes are
 * split into pieces with an offset for each vertex. The graph tests mostly go through a helper
 * that sizes the weld grid from the transformed bounds, then test edges against a crease angle
 * given as a cosine. Larger and irregular meshes are compared with a slow reference built from
 * ordered maps, which numbers points, edges and faces in the order they are first met. The piece
 * tests build a scene around one geometry and read piece numbers and offsets back per vertex, per
 * position and per line.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "platform/Exceptions.h"
#include "scene/presentation/MeshEdgeGraph.h"
#include "scene/presentation/MeshPieces.h"
#include "testsupport/scene/MeshFixtures.h"

using namespace tessaly::scene;
using namespace tessaly::scene::fixtures;

namespace {
// The angle is turned into a cosine once, as IsFeature compares against the cosine and not the
// angle.
int CountFeatures(const MeshEdgeGraph& graph, float creaseDegrees) {
    float cosine = MeshEdgeGraph::CreaseCosine(creaseDegrees);
    int count = 0;
    for (const auto& e : graph.Edges) count += graph.IsFeature(e, cosine) ? 1 : 0;
    return count;
}

// The grid is sized from the bounds after the transform, since vertices are welded where the
// transform puts them; a scale would otherwise leave the cell size wrong.
std::shared_ptr<MeshEdgeGraph> GraphOf(const MeshGeometry& g, const Matrix4x4& transform = {}) {
    return MeshEdgeGraph::Build(&g, transform, MeshEdgeGraph::WeldGridFor(g.ComputeBounds().Transform(transform)));
}
}  // namespace

TEST(MeshEdgeGraph, CubeWeldsToEightPointsAndTwelveFeatureEdges) {
    auto cube = Box({0, 0, 0}, {1, 1, 1});
    auto graph = GraphOf(*cube);
    // The box has 24 vertices, four to a side, and each corner is stored three times; welding
    // brings them down to 8.
    EXPECT_EQ(graph->Points.size(), 8u);
    EXPECT_EQ(graph->Edges.size(), 18u);  // 12 sides and 6 face diagonals
    // Sides meet at 90 degrees, above the 30 degree crease, while the two halves of a side are
    // flat against each other, so the 6 diagonals drop out.
    EXPECT_EQ(CountFeatures(*graph, 30), 12);
    for (const auto& e : graph->Edges) {
        // The lower point index comes first, which gives an edge the same form whichever triangle
        // direction it was met in.
        EXPECT_LT(e.From, e.To);
        EXPECT_EQ(e.FaceCount, 2);
    }
}

TEST(MeshEdgeGraph, CylinderFacetSeamsAreNotFeaturesButItsRimsAre) {
    auto side = CylinderSide(32, 5, 10);
    auto graph = GraphOf(*side);
    int vertical = 0, rims = 0;
    float cosine = MeshEdgeGraph::CreaseCosine(30);
    for (const auto& e : graph->Edges) {
        Vector3 a = graph->Points[e.From], b = graph->Points[e.To];
        // The axis runs along Y, so a seam between facets has the same X and Z at both ends and a
        // rim edge the same Y. The diagonals of the facets match neither test and go unchecked.
        bool isVertical = std::fabs(a.X - b.X) < 1e-4f && std::fabs(a.Z - b.Z) < 1e-4f;
        bool isRim = std::fabs(a.Y - b.Y) < 1e-4f;
        if (isVertical) {
            ++vertical;
            // Neighbouring facets turn by 360 / 32 = 11.25 degrees, below the 30 degree crease.
            EXPECT_FALSE(graph->IsFeature(e, cosine)) << e.ToString();
        }
        if (isRim) {
            ++rims;
            // The side has no caps, so a rim edge belongs to a single triangle and is a feature
            // for that reason, not for its angle.
            EXPECT_TRUE(graph->IsFeature(e, cosine)) << e.ToString();
        }
    }
    EXPECT_EQ(vertical, 32);
    // 32 edges at each end.
    EXPECT_EQ(rims, 64);
}

TEST(MeshEdgeGraph, FoldAnglesDegenerateTrianglesAndSeparateCopies) {
    struct Case {
        float foldDegrees;
        bool feature;
    } cases[] = {{45, true}, {10, false}};
    for (const auto& c : cases) {
        MeshGeometry g;
        // The first triangle lies flat towards +Z. The second leans up from the shared edge by
        // this angle, so 0 would be a flat sheet and 45 degrees exceeds the crease of 30 while 10
        // does not.
        float a = c.foldDegrees * 3.14159265f / 180;
        // Two triangles sharing the edge (0,0,0)-(1,0,0), each with its own vertex copies.
        g.Positions = {{0, 0, 0}, {1, 0, 0}, {0.5f, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0.5f, std::sin(a), -std::cos(a)}};
        auto graph = GraphOf(g);
        // Six vertices weld to four, as both ends of the shared edge are stored twice. That leaves
        // five edges: the shared one and two more from each triangle.
        ASSERT_EQ(graph->Points.size(), 4u);
        ASSERT_EQ(graph->Edges.size(), 5u);
        int shared = 0;
        for (const auto& e : graph->Edges) {
            if (e.FaceCount == 2) {
                ++shared;
                EXPECT_EQ(graph->IsFeature(e, MeshEdgeGraph::CreaseCosine(30)), c.feature) << c.foldDegrees;
            } else {
                // A border edge has one face and counts as a feature whatever the fold.
                EXPECT_TRUE(graph->IsFeature(e, MeshEdgeGraph::CreaseCosine(30)));
            }
        }
        EXPECT_EQ(shared, 1);
    }
    MeshGeometry degenerate;
    degenerate.Positions = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    auto graph = GraphOf(degenerate);
    ASSERT_EQ(graph->FaceNormals.size(), 1u);
    // A triangle without area has no direction of its own and gets +Y. It still takes a place in
    // FaceNormals, so face numbers stay in step with the triangles.
    EXPECT_EQ(graph->FaceNormals[0], (Vector3{0, 1, 0}));
    EXPECT_THROW(MeshEdgeGraph::Build(nullptr, {}, 1), tessaly::ArgumentNullError);
}

TEST(MeshEdgeGraph, SmallPartFarFromTheOriginKeepsItsVertices) {
    // A 17 mm part drawn 40 m away: counting cells from the origin would saturate every cell.
    auto part = Box({0, 0, 0}, {17, 5, 3});
    auto graph = GraphOf(*part, Matrix4x4::CreateTranslation({40000, 40000, -40000}));
    // Fewer than eight points would mean that corners had fallen into one cell and been merged.
    EXPECT_EQ(graph->Points.size(), 8u);
    EXPECT_EQ(CountFeatures(*graph, 30), 12);
}

TEST(MeshEdgeGraph, CellOfRoundsHalfToEvenAndSaturates) {
    struct Case {
        float value;
        std::int32_t cell;
    } cases[] = {{0.5f, 0},   {1.5f, 2},         {2.5f, 2},          {-0.5f, 0},
                 {-1.5f, -2}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN}, {std::nanf(""), 0}};
    // With a cell size of 1 the value is rounded directly: 1.5 and 2.5 both give 2. 3e9 lies
    // beyond the 32-bit range and is held to its end, because converting such a float to an
    // integer is undefined in C++; NaN gives 0.
    for (const auto& c : cases) EXPECT_EQ(MeshEdgeGraph::CellOf({c.value, 0, 0}, 1).X, c.cell) << c.value;
    // 1.4e-45 is the smallest float above zero, expected here for bounds that hold nothing.
    EXPECT_FLOAT_EQ(MeshEdgeGraph::WeldGridFor(Bounds3::Empty()), 1.4e-45f);
    // The angle is held to 180 degrees, whose cosine is -1; 400 taken as it stands would act like
    // 40 and give about 0.77.
    EXPECT_FLOAT_EQ(MeshEdgeGraph::CreaseCosine(400), -1.0f);
}

namespace {
// The graph built the plain way, with ordered maps: weld each position in order, then add each
// triangle's normal, centre and three edges.
MeshEdgeGraph PlainGraph(const MeshGeometry& g, const Matrix4x4& transform, float cell) {
    MeshEdgeGraph graph;
    Bounds3 box = g.ComputeBounds().Transform(transform);
    // Cells are counted from the smallest corner of the transformed box, which keeps their numbers
    // small far from the origin. An empty box has no usable corner, so zero is used.
    MeshWeldGrid grid(cell, box.IsEmpty() ? Vector3{} : box.Min);
    std::map<std::tuple<int, int, int>, std::int32_t> cells;
    std::vector<std::int32_t> welded;
    for (Vector3 position : g.Positions) {
        Vector3 p = transform.TransformPoint(position);
        MeshWeldCell c = grid.CellOf(p);
        // emplace leaves an existing cell alone, so the first position in a cell becomes the point
        // and later ones only take its index. Points are therefore numbered in the order they are
        // met.
        auto [it, added] = cells.emplace(std::tuple(c.X, c.Y, c.Z), static_cast<std::int32_t>(graph.Points.size()));
        if (added) graph.Points.push_back(p);
        welded.push_back(it->second);
    }
    std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> edges;
    std::int32_t face = 0;
    for (const MeshTriangleCorners& t : g.EnumerateTriangles()) {
        // Triangle corners index the original positions and are mapped to welded points here. The
        // lookup has no range check and relies on EnumerateTriangles to leave out corners outside
        // the positions.
        std::int32_t corner[3] = {welded[t.A], welded[t.B], welded[t.C]};
        Vector3 pa = graph.Points[corner[0]], pb = graph.Points[corner[1]], pc = graph.Points[corner[2]];
        Vector3 n = Vector3::Cross(pb - pa, pc - pa);
        float length = n.Length();
        graph.FaceNormals.push_back(length > 0 ? n * (1.0f / length) : Vector3{0, 1, 0});
        graph.FaceCentres.push_back((pa + pb + pc) * (1.0f / 3.0f));
        for (int k = 0; k < 3; ++k) {
            // Ordering the two ends gives both directions of an edge one key. minmax returns
            // references, which stay valid because they refer to the corner array and not to
            // temporaries.
            auto key = std::minmax(corner[k], corner[(k + 1) % 3]);
            auto [it, added] = edges.emplace(key, graph.Edges.size());
            if (added) {
                // A new edge names its only face twice, with a count of 1.
                graph.Edges.push_back({key.first, key.second, face, face, 1});
            } else {
                // Each further face overwrites the second one: an edge met by faces 2, 5 and 9
                // ends with 2 and 9 and a count of 3.
                graph.Edges[it->second].SecondFace = face;
                ++graph.Edges[it->second].FaceCount;
            }
        }
        ++face;
    }
    return graph;
}

// Normals and centres may differ by rounding from one order of arithmetic to another, hence the
// tolerance. The sizes are asserted first so the loop stays in range, and the first mismatch
// leaves the helper instead of filling the log.
void ExpectNear(const std::vector<Vector3>& actual, const std::vector<Vector3>& expected, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i].X, expected[i].X, 1e-5f) << what << " " << i;
        ASSERT_NEAR(actual[i].Y, expected[i].Y, 1e-5f) << what << " " << i;
        ASSERT_NEAR(actual[i].Z, expected[i].Z, 1e-5f) << what << " " << i;
    }
}

// Triangles over few points that share no edge, so there are far more edges than points and
// triangles together.
std::shared_ptr<MeshGeometry> EdgeDisjointTriangles(int pointCount) {
    auto g = std::make_shared<MeshGeometry>();
    for (int i = 0; i < pointCount; ++i) {
        float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(pointCount);
        g->Positions.push_back({std::cos(a), std::sin(a), static_cast<float>(i % 3)});
    }
    // Since i < j < k, pairs are stored lower index first and an edge has one form in the set.
    std::set<std::pair<int, int>> used;
    for (int i = 0; i < pointCount; ++i) {
        for (int j = i + 1; j < pointCount; ++j) {
            for (int k = j + 1; k < pointCount; ++k) {
                // A triangle is taken only if all three of its edges are still free, so each one
                // kept adds exactly three new edges.
                if (used.count({i, j}) || used.count({j, k}) || used.count({i, k})) continue;
                used.insert({{i, j}, {j, k}, {i, k}});
                g->Indices.insert(g->Indices.end(), {i, j, k});
            }
        }
    }
    return g;
}

// A fan of many triangles around one point (more edges at a point than a probe window), in
// separate vertex copies, with collapsed triangles and corners outside the positions.
std::shared_ptr<MeshGeometry> FanWithDegenerates(int blades) {
    // The rim alternates between heights 0 and 0.1 so that neighbouring blades are not flat to
    // each other. An even number of blades makes the heights agree where the fan closes.
    auto g = std::make_shared<MeshGeometry>();
    for (int i = 0; i < blades; ++i) {
        float a0 = 6.2831853f * static_cast<float>(i) / static_cast<float>(blades);
        float a1 = 6.2831853f * static_cast<float>(i + 1) / static_cast<float>(blades);
        g->Positions.insert(g->Positions.end(), {{0, 0, 0},
                                                 {std::cos(a0), 0.1f * static_cast<float>(i % 2), std::sin(a0)},
                                                 {std::cos(a1), 0.1f * static_cast<float>((i + 1) % 2), std::sin(a1)}});
    }
    auto n = static_cast<std::int32_t>(g->Positions.size());
    for (std::int32_t i = 0; i < n; ++i) g->Indices.push_back(i);
    // Read in threes: 0, 0, 0 and 1, 1, 2 and 4, 4, 5 are collapsed, while 0, n, 1 and -1, 2, 3
    // each have a corner just outside the positions, one past the end and one before the start.
    g->Indices.insert(g->Indices.end(), {0, 0, 0, 1, 1, 2, 0, n, 1, -1, 2, 3, 4, 4, 5});
    return g;
}
}  // namespace

TEST(MeshEdgeGraph, MatchesThePlainConstructionOnLargeAndIrregularMeshes) {
    struct Case {
        const char* name;
        std::shared_ptr<MeshGeometry> geometry;
        Matrix4x4 transform;
    } cases[] = {
        {"terrain", Terrain(90), Matrix4x4::CreateRotationY(0.3f) * Matrix4x4::CreateTranslation({1e4f, -5, 3})},
        {"edge-disjoint", EdgeDisjointTriangles(40), {}},
        {"fan", FanWithDegenerates(60), Matrix4x4::CreateScale(1e-3f)},
        {"facets", CylinderSide(500, 2, 7), {}},
        {"soup", Unindexed(*Terrain(100)), Matrix4x4::CreateRotationX(1.1f)},
    };
    for (const auto& c : cases) {
        float cell = MeshEdgeGraph::WeldGridFor(c.geometry->ComputeBounds().Transform(c.transform));
        auto graph = MeshEdgeGraph::Build(c.geometry.get(), c.transform, cell);
        MeshEdgeGraph plain = PlainGraph(*c.geometry, c.transform, cell);
        // Points and edges are compared exactly, order included, so Build has to number them as
        // they are first met and keep the first position of each cell. Changing either breaks this
        // check even if the shape stays the same.
        EXPECT_EQ(graph->Points, plain.Points) << c.name;
        EXPECT_EQ(graph->Edges, plain.Edges) << c.name;
        ExpectNear(graph->FaceNormals, plain.FaceNormals, c.name);
        ExpectNear(graph->FaceCentres, plain.FaceCentres, c.name);
    }
    // More edges than points and faces: the edge table outgrows its first size.
    MeshEdgeGraph disjoint = PlainGraph(*EdgeDisjointTriangles(40), {}, 1e-6f);
    // Edges are three times the triangles T here, so with 40 points the check asks for 3T > 40 + T
    // + 64, which means at least 53 triangles.
    EXPECT_GT(disjoint.Edges.size(), disjoint.Points.size() + disjoint.FaceNormals.size() + 64);
}

TEST(MeshPieces, TwoBoxesInOneNodeSplitIntoTwoPiecesNearAndFarFromTheOrigin) {
    for (float shift : {0.0f, 1e6f}) {
        auto g = std::make_shared<MeshGeometry>();
        AppendBox(*g, {shift, 0, 0}, {shift + 2, 2, 2});
        AppendBox(*g, {shift + 6, 0, 0}, {shift + 7, 1, 1});
        auto scene = SceneOf(g);
        auto pieces = MeshPieces::Build(scene.get());
        ASSERT_EQ(pieces->PieceCount, 2) << shift;
        // Pieces are numbered from 1 and parts from 0; numbers outside the pieces, here 0 and 3,
        // give -1.
        EXPECT_EQ(pieces->PartOfPiece(1), 0);
        EXPECT_EQ(pieces->PartOfPiece(0), -1);
        EXPECT_EQ(pieces->PartOfPiece(3), -1);
        const auto& offsets = pieces->VertexOffsets[0];
        ASSERT_EQ(offsets.size(), 48u);
        // The only part fills the scene's box, so the part offset is zero and the piece offsets
        // are the piece centroids relative to the part centroid: they differ by 5.5, 0.5, 0.5.
        EXPECT_EQ(pieces->PartOffsets[0], (Vector3{}));
        // Vertices 0 to 23 belong to the first box and 24 to 47 to the second. Measured from the
        // shift, the centres are (1, 1, 1) and (6.5, 0.5, 0.5).
        Vector3 difference = offsets[24] - offsets[0];
        EXPECT_NEAR(difference.X, 5.5f, 1e-3f) << shift;
        EXPECT_NEAR(difference.Y, -0.5f, 1e-3f);
        EXPECT_NEAR(difference.Z, -0.5f, 1e-3f);
        EXPECT_EQ(pieces->VertexPieces[0][0], 1);
        EXPECT_EQ(pieces->VertexPieces[0][47], 2);
        // A point of the small box, and one near it, move with the small box.
        EXPECT_EQ(pieces->OffsetAt(0, {shift + 7, 1, 1}), offsets[24]);
        // At shift 0 this point lies 0.001 outside the box. At 1e6 floats step by 0.0625, so it
        // lands on the corner itself.
        EXPECT_EQ(pieces->OffsetAt(0, {shift + 7.001f, 1, 1}), offsets[24]);
    }
}

TEST(MeshPieces, PieceStartsDecideThePiecesWhateverTheConnectivity) {
    auto g = std::make_shared<MeshGeometry>();
    for (int i = 0; i < 3; ++i) AppendBox(*g, {0, 0, 0}, {1, 1, 1});  // three identical boxes
    // Each entry is the first vertex of a piece. The boxes coincide, so going by shared positions
    // would join them into one piece.
    g->PieceStarts = {0, 24, 48};
    auto pieces = MeshPieces::Build(SceneOf(g).get());
    EXPECT_EQ(pieces->PieceCount, 3);
    EXPECT_EQ(pieces->VertexPieces[0][23], 1);
    EXPECT_EQ(pieces->VertexPieces[0][24], 2);
    EXPECT_EQ(pieces->VertexPieces[0][71], 3);
    EXPECT_THROW(MeshPieces::Build(static_cast<const MeshScene*>(nullptr)), tessaly::ArgumentNullError);
}

TEST(MeshPieces, LineOffsetsKeepOneOutlineTogether) {
    auto g = std::make_shared<MeshGeometry>();
    AppendBox(*g, {0, 0, 0}, {1, 1, 1});
    AppendBox(*g, {4, 0, 0}, {5, 1, 1});
    auto pieces = MeshPieces::Build(SceneOf(g).get());
    Vector3 left = pieces->OffsetAt(0, {0, 0, 0}), right = pieces->OffsetAt(0, {5, 1, 1});
    // If both boxes had the same offset, the checks below would hold whatever LineOffsets did.
    ASSERT_NE(left, right);
    // A closed outline of four segments, three on the left box and one ending on the right box.
    std::vector<Vector3> loop = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0},
                                 {1, 1, 0}, {0, 1, 0}, {0, 1, 0}, {5, 1, 1}};
    auto offsets = pieces->LineOffsets(0, loop);
    // Even the last point, which lies on the right box, moves with the left one. Looking up each
    // point by itself would stretch the closing segment across the gap.
    for (const auto& o : offsets) EXPECT_EQ(o, left);
    // An odd count and a chain that runs to the very end are read within bounds.
    std::vector<Vector3> odd = {{5, 1, 1}, {4, 1, 1}, {4, 1, 1}};
    for (const auto& o : pieces->LineOffsets(0, odd)) EXPECT_EQ(o, right);
    EXPECT_TRUE(pieces->LineOffsets(0, {}).empty());
}
