/*
 * Checks how MeshBuilder collects vertices and triangles and turns them into float and index
 * arrays, and how geometry types convert to scene types. Vertices come first, because a triangle
 * refers to the indices AddVertex returned. Build leaves the collected state in place, so a
 * builder can grow and be built again.
 */
#include <gtest/gtest.h>

#include "brep/MeshBuilder.h"
#include "brep/Transform3D.h"
#include "platform/Exceptions.h"

using namespace tessaly::brep;
using tessaly::scene::Vector4;

namespace {
// A builder with the given number of separate triangles.
MeshBuilder Triangles(int count) {
    MeshBuilder builder;
    for (int t = 0; t < count; ++t) {
        // No vertex is shared, so triangle t owns vertices 3t to 3t + 2; the index checks below
        // depend on that.
        int a = builder.AddVertex({t * 1.0, 0, 0}, {0, 0, 1}, {1, 0, 0, 1});
        int b = builder.AddVertex({t + 1.0, 0, 0}, {0, 0, 1}, {1, 0, 0, 1});
        int c = builder.AddVertex({t * 1.0, 1, 0}, {0, 0, 1}, {1, 0, 0, 1});
        builder.AddTriangle(a, b, c);
    }
    return builder;
}
}  // namespace

TEST(MeshBuilderTests, BuildsFloatArraysAndStarts) {
    MeshBuilder builder;
    builder.BeginPiece();
    builder.BeginSurface();
    builder.BeginSurface();  // no vertex in between: one offset
    EXPECT_EQ(0, builder.AddVertex({1.0000000001, 2, 3}, {0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(1, builder.AddVertex({4, 5, 6}, {0, 1, 0}, {1, 1, 1, 1}));
    EXPECT_EQ(2, builder.AddVertex({7, 8, 9}, {1, 0, 0}, {1, 1, 1, 1}));
    builder.AddTriangle(0, 1, 2);
    auto single = builder.Build();
    ASSERT_TRUE(single);
    // Start offsets are left out while there is just one piece or surface.
    EXPECT_TRUE(single->PieceStarts.empty());
    EXPECT_TRUE(single->SurfaceStarts.empty());
    EXPECT_EQ(1.0f, single->Positions[0].X);
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 2}), single->Indices);
    EXPECT_EQ(tessaly::scene::MeshPrimitiveKind::Triangles, single->PrimitiveKind);
    EXPECT_TRUE(single->TextureCoordinates.empty());

    builder.BeginSurface();
    builder.AddVertex({0, 0, 0}, {0, 0, 1}, {1, 1, 1, 1});
    auto two = builder.Build();
    EXPECT_EQ((std::vector<std::int32_t>{0, 3}), two->SurfaceStarts);
    EXPECT_TRUE(two->PieceStarts.empty());

    EXPECT_FALSE(MeshBuilder().Build());
}

TEST(MeshBuilderTests, DropAndAppend) {
    MeshBuilder target = Triangles(10);
    MeshBuilder other = Triangles(3);
    // The range is half-open, so only triangle 1 goes. It still counts in TriangleCount (10 + 3),
    // but Build leaves it out.
    other.Drop(1, 2);
    target.Append(other);
    EXPECT_EQ(13, target.TriangleCount());
    auto mesh = target.Build();
    ASSERT_TRUE(mesh);
    EXPECT_EQ(12 * 3u, mesh->Indices.size());
    // Triangle 11 (the appended builder's second) is gone; the appended indices are offset.
    EXPECT_EQ(30, mesh->Indices[30]);
    // The dropped triangle's vertices, 33 to 35, keep their numbers, so the next triangle begins
    // at 36.
    EXPECT_EQ(36, mesh->Indices[33]);

    MeshBuilder all = Triangles(2);
    all.Drop(0, 2);
    EXPECT_FALSE(all.Build());
    EXPECT_THROW(all.Drop(0, 3), tessaly::ArgumentError);
}

TEST(MeshBuilderTests, SceneConversions) {
    EXPECT_EQ((tessaly::scene::Vector3{0.1f, 2, -3}), Vector3D(0.1, 2, -3).ToVector3());
    Transform3D t({0, 1, 0}, {-1, 0, 0}, {0, 0, 2}, {5, 6, 7});
    // The layout suits row vectors: rows 0 to 2 hold the axis images and row 3 the translation.
    auto m = t.ToMatrix4x4();
    EXPECT_EQ(1.0f, m.M[0][1]);
    EXPECT_EQ(-1.0f, m.M[1][0]);
    EXPECT_EQ(2.0f, m.M[2][2]);
    EXPECT_EQ(5.0f, m.M[3][0]);
    EXPECT_EQ(1.0f, m.M[3][3]);
    EXPECT_EQ(0.0f, m.M[0][3]);
}
