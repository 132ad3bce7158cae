/*
 * Exercises the mesh scene model on tiny hand-made geometries whose expected numbers can be worked
 * out by eye. Nodes go into a scene through Add; parts, bounds and statistics are then derived
 * from them, and own-edge nodes and annotations are treated apart from ordinary geometry. Parts
 * and bounds are cached and must be rebuilt after an Add, whereas statistics change when
 * UpdateStatistics is called. The remaining tests cover turning a scene to another up direction,
 * and the helpers for triangles, normals, boxes, metadata, textures and part descriptions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/Exceptions.h"
#include "scene/model/GeometryMath.h"
#include "scene/model/MeshScene.h"

namespace tessaly::scene {
namespace {

// A right triangle with unit legs in a plane of constant Z, so its box runs from offset to offset
// + (1, 1, 0). Expected maxima in the tests follow from that: an offset of 10 in X gives 11.
std::shared_ptr<MeshGeometry> Triangle(Vector3 offset = {}) {
    auto g = std::make_shared<MeshGeometry>();
    g->Positions = {offset, offset + Vector3{1, 0, 0}, offset + Vector3{0, 1, 0}};
    g->Indices = {0, 1, 2};
    return g;
}

// Leaves Indices empty, so the two positions themselves are the one segment.
std::shared_ptr<MeshGeometry> Line(Vector3 a, Vector3 b) {
    auto g = std::make_shared<MeshGeometry>();
    g->Positions = {a, b};
    g->PrimitiveKind = MeshPrimitiveKind::Lines;
    return g;
}

// Compares each component on its own with an absolute tolerance, which suits the small coordinates
// used here and absorbs the rounding of rotations.
void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-5f) {
    EXPECT_NEAR(a.X, b.X, eps);
    EXPECT_NEAR(a.Y, b.Y, eps);
    EXPECT_NEAR(a.Z, b.Z, eps);
}

TEST(MeshScene, EmptySceneHasEmptyBoundsNoPartsAndDefaultText) {
    MeshScene scene;
    EXPECT_TRUE(scene.Bounds().IsEmpty());
    EXPECT_EQ(scene.Bounds(), Bounds3::Empty());
    // An empty box starts with its minimum at the largest float, so the first real point united
    // with it replaces that value.
    EXPECT_EQ(scene.Bounds().Min.X, 3.4028235e38f);
    EXPECT_TRUE(scene.Parts().empty());
    // An index without a node gives -1 instead of an error.
    EXPECT_EQ(scene.PartOf(0), -1);
    EXPECT_EQ(scene.ToString(), "scene, 0 nodes");
    scene.FormatName = "STEP";
    EXPECT_EQ(scene.ToString(), "STEP, 0 nodes");
}

TEST(MeshScene, NodeWithoutGeometryIsAnArgumentError) {
    try {
        MeshNode node("n", nullptr);
        // Reached when the constructor accepts the null geometry; without it a missing exception
        // would pass unnoticed.
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.ParamName(), "geometry");
    }
}

// The third constructor argument is the part key and the fourth marks a node as the model's own
// edges. Nodes 0, 2 and 3 share key 3 and form one part, while node 1 with key 0 stands alone. The
// group comes first although its key is larger, because its first node was added earlier.
TEST(MeshScene, PartsGroupByKeyAndSkipOwnEdgesInCounts) {
    MeshScene scene;
    scene.Add(MeshNode("", Triangle(), 3));
    scene.Add(MeshNode("alone", Triangle({5, 0, 0}), 0));
    scene.Add(MeshNode("edges", Line({0, 0, 0}, {0, 0, 9}), 3, true));
    scene.Add(MeshNode("", Triangle({0, 2, 0}), 3));
    ASSERT_EQ(scene.Parts().size(), 2u);
    const auto& first = scene.Parts()[0];
    // Own-edge node 2 belongs to the part and is listed in the order of adding, yet it adds
    // nothing to the triangle count: 1 + 1 from nodes 0 and 3.
    EXPECT_EQ(first.NodeIndices, (std::vector<std::int32_t>{0, 2, 3}));
    EXPECT_EQ(first.TriangleCount, 2);
    EXPECT_EQ(first.Name, "edges");  // the only name of the group, own-edge node included
    // Bounds come from the counted nodes only: the edge line up to z = 9 is left out.
    EXPECT_EQ(first.Bounds.Max.Z, 0.0f);
    // Node 3 is shifted by 2 in Y and is 1 high, hence 3.
    EXPECT_EQ(first.Bounds.Max.Y, 3.0f);
    EXPECT_EQ(scene.Parts()[1].Name, "alone");
    EXPECT_EQ(scene.PartOf(1), 1);
    EXPECT_EQ(scene.PartOf(2), 0);
    // Four nodes have the indices 0 to 3, so 4 is just past the end; both it and a negative index
    // must be tolerated.
    EXPECT_EQ(scene.PartOf(4), -1);
    EXPECT_EQ(scene.PartOf(-1), -1);
}

// With no counted node in the part, its bounds fall back to the own edges. Otherwise the part
// would keep an empty box although it has something to show.
TEST(MeshScene, PartOfOnlyOwnEdgesTakesItsBoundsAndNoTriangles) {
    MeshScene scene;
    scene.Add(MeshNode("e", Line({1, 2, 3}, {4, 5, 6}), 7, true));
    ASSERT_EQ(scene.Parts().size(), 1u);
    EXPECT_EQ(scene.Parts()[0].TriangleCount, 0);
    EXPECT_EQ(scene.Parts()[0].Bounds.Min, (Vector3{1, 2, 3}));
    EXPECT_EQ(scene.Parts()[0].Bounds.Max, (Vector3{4, 5, 6}));
    EXPECT_TRUE(scene.HasOwnEdges());
}

// A model whose faces were all lost keeps only its own edge lines: nothing worth a picture.
TEST(MeshScene, NothingToDrawBeyondTheModelsOwnEdges) {
    struct Case {
        const char* Name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and work
        // on the scene passed in.
        void (*Fill)(MeshScene&);
        bool Nothing;
    };
    // Own edges are the one kind of content that still counts as nothing. An ordinary line node,
    // an annotation, a picture or a content state of 1 each suffices to make the answer false, the
    // last three without any ordinary node.
    const Case cases[] = {
        {"empty", [](MeshScene&) {}, true},
        {"own edges only",
         [](MeshScene& s) {
             s.Add(MeshNode("e", Line({0, 0, 0}, {1, 0, 0}), 1, true));
         },
         true},
        {"own edges and a face",
         [](MeshScene& s) {
             s.Add(MeshNode("e", Line({0, 0, 0}, {1, 0, 0}), 1, true));
             s.Add(MeshNode("f", Triangle(), 1));
         },
         false},
        {"lines of the file",
         [](MeshScene& s) {
             s.Add(MeshNode("l", Line({0, 0, 0}, {1, 0, 0}), 1));
         },
         false},
        {"annotation",
         [](MeshScene& s) {
             // Annotations are built in place in their own list and do not pass through Add.
             s.AnnotationNodes().emplace_back("a", Line({0, 0, 0}, {1, 0, 0}));
         },
         false},
        {"picture", [](MeshScene& s) { s.Picture = std::make_shared<ScenePicture>(); }, false},
        {"linked files missing", [](MeshScene& s) { s.ContentState = 1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MeshScene scene;
        c.Fill(scene);
        EXPECT_EQ(scene.HasNothingToDraw(), c.Nothing);
    }
}

TEST(MeshScene, AddDropsCachedBoundsAndParts) {
    MeshScene scene;
    scene.Add(MeshNode("a", Triangle()));
    // These first reads fill the caches; without them the second Add would have nothing stale to
    // drop and the test would prove nothing.
    EXPECT_EQ(scene.Bounds().Max.X, 1.0f);
    EXPECT_EQ(scene.Parts().size(), 1u);
    scene.Add(MeshNode("b", Triangle({10, 0, 0})));
    EXPECT_EQ(scene.Bounds().Max.X, 11.0f);
    // Two nodes added without a key do not group together, so each becomes a part.
    EXPECT_EQ(scene.Parts().size(), 2u);
    // Annotations never count toward bounds.
    scene.AnnotationNodes().emplace_back("pmi", Triangle({100, 0, 0}));
    EXPECT_EQ(scene.Bounds().Max.X, 11.0f);
}

TEST(MeshScene, CachesFillOnceUnderConcurrentReaders) {
    auto scene = std::make_shared<MeshScene>();
    // The keys i % 7 + 1 run from 1 to 7, which gives seven parts. The last triangle starts at X =
    // 199 and is 1 wide, so the maximum is 200. Nothing is read here, which leaves the caches cold
    // for the threads to fill.
    for (int i = 0; i < 200; ++i) scene->Add(MeshNode("", Triangle({float(i), 0, 0}), i % 7 + 1));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            EXPECT_EQ(scene->Parts().size(), 7u);
            EXPECT_EQ(scene->Bounds().Max.X, 200.0f);
        });
    // The threads use the scene through a reference to the local pointer, so they have to finish
    // before it goes out of scope.
    for (auto& t : threads) t.join();
}

TEST(MeshScene, StatisticsSkipOwnEdgesAndUseMergedVertexCount) {
    MeshScene scene;
    auto g = Triangle();
    g->Normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    auto material = std::make_shared<MeshMaterial>();
    auto texture = std::make_shared<MeshTexture>();
    texture->FileName = "A.png";
    material->Texture = texture;
    g->Material = material;
    // Both nodes hold the same geometry object. Vertices and triangles count once per node, 3 + 3
    // and 1 + 1, while the shared material and texture count once.
    scene.Add(MeshNode("a", g));
    scene.Add(MeshNode("b", g));
    scene.Add(MeshNode("e", Line({}, {1, 1, 1}), 0, true));
    scene.UpdateStatistics();
    // The third node is an own edge and is left out here, as are its two vertices in the next
    // count.
    EXPECT_EQ(scene.Statistics.NodeCount, 2);
    EXPECT_EQ(scene.Statistics.VertexCount, 6);
    EXPECT_EQ(scene.Statistics.TriangleCount, 2);
    EXPECT_EQ(scene.Statistics.MaterialCount, 1);
    EXPECT_EQ(scene.Statistics.TextureCount, 1);
    EXPECT_TRUE(scene.Statistics.HasNormals);
    EXPECT_FALSE(scene.Statistics.HasColors);
    // For a merged scene the vertex count is taken from MergedVertexCount and no longer summed
    // over the nodes, which would still give 6.
    scene.IsMerged = true;
    scene.MergedVertexCount = 42;
    scene.UpdateStatistics();
    EXPECT_EQ(scene.Statistics.VertexCount, 42);
}

// WithUp leaves the source scene as it is and returns a turned one that shares the geometry, since
// the turn goes into the node transforms. Header, metadata, annotations and statistics have to
// come along.
TEST(MeshScene, WithUpTurnsNodesAndRestores) {
    auto scene = std::make_shared<MeshScene>();
    scene->UpAxis = UpAxis::ZUp;
    scene->FormatName = "STEP";
    scene->Metadata.Set("Title", "t");
    // TransformVector ignores this translation, so the direction check below sees the rotation
    // alone; the trip back at the end compares the whole matrix, translation included.
    Matrix4x4 original = Matrix4x4::CreateTranslation({1, 2, 3});
    scene->Add(MeshNode("n", Triangle(), 1, false, original));
    scene->AnnotationNodes().emplace_back("pmi", Triangle());
    scene->UpdateStatistics();

    // The direction is already in effect, so the same object comes back and not a copy.
    EXPECT_EQ(scene->WithUp(UpDirection::Automatic), scene);

    auto turned = scene->WithUp(UpDirection::PositiveY);
    ASSERT_NE(turned, scene);
    EXPECT_EQ(turned->Up, UpDirection::PositiveY);
    // Set as "Title" and found as "title": metadata keys ignore case in the turned scene too.
    EXPECT_EQ(turned->Metadata.TryGet("title"), "t");
    EXPECT_EQ(turned->Nodes()[0].Geometry, scene->Nodes()[0].Geometry);  // shared, not copied
    EXPECT_EQ(turned->AnnotationNodes().size(), 1u);
    EXPECT_EQ(turned->Statistics.TriangleCount, 1);
    // From PositiveZ to PositiveY: +pi/2 about X maps (0, 1, 0) to (0, 0, 1).
    ExpectNear(turned->Nodes()[0].Transform.TransformVector({0, 1, 0}), {0, 0, 1});

    // Automatic falls back to the file's own Z-up axis, which undoes the turn. Two rotations leave
    // rounding behind, hence the tolerance on each matrix element.
    auto back = turned->WithUp(UpDirection::Automatic);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(back->Nodes()[0].Transform.M[r][c], original.M[r][c], 1e-5f);
}

// World space has Y up, so whichever direction the file calls up must land on (0, 1, 0), the
// negative ones included.
TEST(MeshScene, FileToWorldMapsEachUpDirectionToY) {
    MeshScene scene;
    struct Case {
        UpDirection up;
        Vector3 fileUp;
    };
    for (auto [up, fileUp] : {Case{UpDirection::PositiveZ, {0, 0, 1}}, Case{UpDirection::NegativeZ, {0, 0, -1}},
                              Case{UpDirection::PositiveY, {0, 1, 0}}, Case{UpDirection::NegativeY, {0, -1, 0}},
                              Case{UpDirection::PositiveX, {1, 0, 0}}, Case{UpDirection::NegativeX, {-1, 0, 0}}}) {
        SCOPED_TRACE(std::string(ToString(up)));
        ExpectNear(scene.FileToWorld(up).TransformVector(fileUp), {0, 1, 0});
    }
    // Automatic has no direction of its own: it is resolved through the scene's UpAxis, here to
    // PositiveZ.
    scene.UpAxis = UpAxis::ZUp;
    EXPECT_EQ(scene.EffectiveUp(), UpDirection::PositiveZ);
    ExpectNear(scene.FileToWorld(UpDirection::Automatic).TransformVector({0, 0, 1}), {0, 1, 0});
}

TEST(MeshScene, CopyHeaderCopiesHeaderButNoNodes) {
    MeshScene scene;
    scene.SourcePath = "/x/a.stp";
    scene.FormatName = "STEP";
    scene.Unit = SceneUnit::Inch;
    scene.ContentState = 2;
    scene.Up = UpDirection::NegativeX;
    scene.IsMerged = true;
    scene.Metadata.Set("Truncated", "yes");
    scene.Add(MeshNode("n", Triangle()));
    auto copy = scene.CopyHeader();
    EXPECT_EQ(copy->SourcePath, "/x/a.stp");
    EXPECT_EQ(copy->Unit, SceneUnit::Inch);
    EXPECT_EQ(copy->ContentState, 2);
    EXPECT_EQ(copy->Up, UpDirection::NegativeX);
    // The merged flag is reset because it describes nodes, and the copy has none.
    EXPECT_FALSE(copy->IsMerged);
    EXPECT_TRUE(copy->Nodes().empty());
    EXPECT_EQ(copy->Metadata.TryGet("TRUNCATED"), "yes");
}

TEST(MeshGeometry, EnumerateTrianglesSkipsOutOfRangeAndPartialTriples) {
    MeshGeometry indexed;
    indexed.Positions.resize(3);
    // Read in threes: (0, 1, 9) is dropped because there are just three positions, (2, 1, 0) is
    // kept, (-1, 0, 1) is dropped for its negative index, and the last 0 is an incomplete triple.
    indexed.Indices = {0, 1, 9, 2, 1, 0, -1, 0, 1, 0};
    // Begin and end come from two separate calls, so iterators of different enumerations over the
    // same geometry must compare correctly.
    std::vector<MeshTriangleCorners> seen(indexed.EnumerateTriangles().begin(), indexed.EnumerateTriangles().end());
    EXPECT_EQ(seen, (std::vector<MeshTriangleCorners>{{2, 1, 0}}));

    MeshGeometry plain;
    // Without indices the positions are taken in threes as they stand; the seventh is left over.
    plain.Positions.resize(7);
    seen.assign(plain.EnumerateTriangles().begin(), plain.EnumerateTriangles().end());
    EXPECT_EQ(seen, (std::vector<MeshTriangleCorners>{{0, 1, 2}, {3, 4, 5}}));
    EXPECT_EQ(plain.TriangleCount(), 2);

    // The same seven positions read as lines give three pairs and one leftover, and no triangles.
    plain.PrimitiveKind = MeshPrimitiveKind::Lines;
    EXPECT_EQ(plain.EnumerateTriangles().begin(), plain.EnumerateTriangles().end());
    EXPECT_EQ(plain.TriangleCount(), 0);
    EXPECT_EQ(plain.LineCount(), 3);
    EXPECT_EQ((MeshTriangleCorners{1, 2, 3}).ToString(), "MeshTriangleCorners { A = 1, B = 2, C = 3 }");
}

TEST(GeometryMath, ComputeNormals) {
    // Both triangles run counter-clockwise seen from +Z, so the corners they share also get (0, 0,
    // 1).
    std::vector<Vector3> quad{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    auto n = GeometryMath::ComputeNormals(quad, std::vector<std::int32_t>{0, 1, 2, 0, 2, 3});
    for (auto v : n) ExpectNear(v, {0, 0, 1});

    // The first three points lie on one line, so their cross product is zero and cannot be
    // normalized; such vertices get (0, 1, 0) as a substitute. A vertex that no triangle uses
    // keeps a zero normal.
    std::vector<Vector3> degenerate{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 5, 5}};
    n = GeometryMath::ComputeNormals(degenerate, {});
    ExpectNear(n[0], {0, 1, 0});
    ExpectNear(n[2], {0, 1, 0});
    EXPECT_EQ(n[3], (Vector3{0, 0, 0}));  // after the last whole triple
    n = GeometryMath::ComputeNormals(degenerate, std::vector<std::int32_t>{0, 1, 2});
    ExpectNear(n[1], {0, 1, 0});
}

TEST(Bounds3, UnionAndTransform) {
    Bounds3 a{{0, 0, 0}, {1, 2, 3}};
    EXPECT_EQ(Bounds3::Union(a, Bounds3::Empty()), a);
    EXPECT_EQ(Bounds3::Union(Bounds3::Empty(), a), a);
    EXPECT_EQ(Bounds3::Union(a, Bounds3{{-1, 1, -1}, {0, 5, 0}}), (Bounds3{{-1, 0, -1}, {1, 5, 3}}));
    // The left matrix acts first. The quarter turn maps (x, y) to (-y, x), so X becomes -2 to 0
    // and Y becomes 0 to 1; the shift then moves X to 8 to 10.
    auto t = a.Transform(Matrix4x4::CreateRotationZ(1.5707964f) * Matrix4x4::CreateTranslation({10, 0, 0}));
    ExpectNear(t.Min, {8, 0, 0});
    ExpectNear(t.Max, {10, 1, 3});
    // An empty box must stay empty, or its extreme corner values would be turned into a seemingly
    // real box.
    EXPECT_TRUE(Bounds3::Empty().Transform(Matrix4x4::CreateTranslation({1, 1, 1})).IsEmpty());
}

TEST(SceneMetadata, BlankValueRemovesKeyIgnoringCase) {
    SceneMetadata m;
    m.Set("title", "A");
    m.Set("TITLE", "B");
    EXPECT_EQ(m.Count(), 1u);
    EXPECT_EQ(m.TryGet("Title"), "B");
    // A value of blanks counts as no value and removes the entry, whatever the case of the key
    // used.
    m.Set("Title", "  ");
    EXPECT_EQ(m.TryGet("title"), std::nullopt);
    EXPECT_EQ(m.Count(), 0u);
}

TEST(MeshTexture, MediaType) {
    struct Case {
        const char* name;
        const char* type;
    };
    // The text after the last dot decides, in lower case, with jpg spelled out as jpeg. The dot in
    // the folder "dir.x" does not matter, and a name without extension leaves nothing after the
    // slash.
    for (auto [name, type] :
         {Case{"a.JPEG", "image/jpeg"}, Case{"a.jpg", "image/jpeg"}, Case{"dir.x/b.PNG", "image/png"},
          Case{"c.webp", "image/webp"}, Case{"noext", "image/"}, Case{"d..tga", "image/tga"}}) {
        EXPECT_EQ(MeshTexture::MediaType(name), type) << name;
    }
}

}  // namespace
}  // namespace tessaly::scene

namespace tessaly::scene {
namespace {

TEST(MeshPart, DescribeFillsNameCountAndSize) {
    MeshPart part;
    part.TriangleCount = 12345;
    part.Bounds = Bounds3{{0, 0, 0}, {10, 2.5f, 1}};
    // Placeholder 0 takes the name, 1 the triangle count with grouped thousands, and 2 to 4 the
    // box sizes with at most two decimals, so 2.5 is not padded.
    const char* format = "{0}: {1:N0} triangles, {2:0.##} x {3:0.##} x {4:0.##}";
    // The index counts from zero but is shown from one, so 4 becomes "Part 5". This fallback
    // serves parts without a name.
    EXPECT_EQ(part.Describe(4, format, "Part {0}"), "Part 5: 12,345 triangles, 10 x 2.5 x 1");
    part.Name = "Bolt";
    // Subtracting the corners of an empty box would give huge negative sizes; the text shows 0
    // instead.
    part.Bounds = Bounds3::Empty();
    EXPECT_EQ(part.Describe(4, format, "Part {0}"), "Bolt: 12,345 triangles, 0 x 0 x 0");
}

}  // namespace
}  // namespace tessaly::scene
