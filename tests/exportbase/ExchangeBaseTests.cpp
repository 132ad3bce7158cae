/*
 * Checks the parts shared by the exchange writers: real-number text, identity fields, meshes taken
 * from a scene, point equality and a buffer that moves to a file. In the mesh tests, Triangles
 * builds a geometry, a MeshNode places it in a MeshScene, and MeshesOf drains ExchangeMesh::Of
 * into a vector to inspect. The tests build their own objects and do not depend on order; just the
 * clock and the current appearance's surface colour come from outside.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "export/base/ExchangeMesh.h"
#include "export/base/ExchangeWriter.h"
#include "export/base/IgesFileWriter.h"
#include "export/base/detail/SpillBuffer.h"
#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DAppearance.h"

namespace tessaly::exporting {
namespace {

using scene::MeshGeometry;
using scene::MeshNode;
using scene::MeshScene;
using scene::Vector3;
using scene::Vector4;

// Whole numbers keep a decimal point, and it also stands before an exponent, as in 1.E-06. NaN,
// the infinities and negative zero all become a plain 0.
TEST(ExchangeWriter, RealFollowsTheExchangeTextRule) {
    const double inf = std::numeric_limits<double>::infinity();
    // The rows sit around the points where the form changes: 0.0001 stays plain while 0.00001
    // takes an exponent. At the large end size alone does not decide: 1e15 becomes 1.E+15, yet the
    // larger 1234567890123456 keeps its sixteen digits. The widened 0.8f shows the digits of the
    // double, not 0.8.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "0."},
        {inf, "0."},
        {-inf, "0."},
        {-0.0, "0."},
        {0.0, "0."},
        {1, "1."},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {100, "100."},
        {0.0001, "0.0001"},
        {0.00001, "1.E-05"},
        {0.000015, "1.5E-05"},
        {1e-6, "1.E-06"},
        {-1e-6, "-1.E-06"},
        {1e15, "1.E+15"},
        {123456789012345.0, "123456789012345."},
        {1234567890123456.0, "1234567890123456."},
        {1e16, "1.E+16"},
        {1.5e16, "1.5E+16"},
        {1e100, "1.E+100"},
        {1e-300, "1.E-300"},
        {static_cast<double>(0.8f), "0.800000011920929"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-123.456, "-123.456"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExchangeWriter::Real(c.value), c.text) << c.text;
}

// Exposes the protected constructor.
class Identity : public ExchangeWriter {
public:
    Identity(const std::optional<MeshExportMetadata>& metadata, const std::optional<std::string>& system)
        : ExchangeWriter("model", metadata, system) {}
};

// A missing producer is taken from the creator, and a missing originating system from the creator
// or else the producer. With no source left, the field is an empty string, not an error.
TEST(ExchangeWriter, IdentityFieldsFallBackThroughTheMetadata) {
    MeshExportMetadata creatorOnly;
    creatorOnly.Creator = "X";
    Identity a(creatorOnly, std::nullopt);
    EXPECT_EQ(a.Name(), "model");
    EXPECT_EQ(a.Producer(), "X");
    EXPECT_EQ(a.OriginatingSystem(), "X");
    EXPECT_EQ(a.Author(), "");

    MeshExportMetadata full;
    full.Author = "Ann";
    full.Producer = "P";
    full.Created = common::DateTime(2024, 5, 6, 7, 8, 9);
    Identity b(full, std::string("Kernel 7"));
    EXPECT_EQ(b.Author(), "Ann");
    EXPECT_EQ(b.Producer(), "P");
    EXPECT_EQ(b.OriginatingSystem(), "Kernel 7");
    EXPECT_EQ(b.TimeStamp(), common::DateTime(2024, 5, 6, 7, 8, 9));
    Identity c(full, std::nullopt);
    EXPECT_EQ(c.OriginatingSystem(), "P");  // no creator: the producer

    // Without a creation time the stamp is the current time, so it is bracketed by clock readings;
    // the second of slack on each side tolerates a coarser stamp.
    const auto before = common::DateTime::Now();
    Identity none(std::nullopt, std::nullopt);
    EXPECT_EQ(none.Producer(), "");
    EXPECT_EQ(none.OriginatingSystem(), "");
    EXPECT_GE(none.TimeStamp(), before.AddSeconds(-1));
    EXPECT_LE(none.TimeStamp(), common::DateTime::Now().AddSeconds(1));
}

std::shared_ptr<MeshGeometry> Triangles(std::vector<Vector3> positions, std::vector<std::int32_t> indices) {
    auto g = std::make_shared<MeshGeometry>();
    g->Positions = std::move(positions);
    g->Indices = std::move(indices);
    return g;
}

// Copies the lazily produced meshes so tests can count and index them. The copies still refer to
// the same arrays, which the address comparison in the sharing test depends on.
std::vector<ExchangeMesh> MeshesOf(const MeshScene& scene) {
    std::vector<ExchangeMesh> meshes;
    for (const auto& mesh : ExchangeMesh::Of(scene)) meshes.push_back(mesh);
    return meshes;
}

// The frame change maps (x, y, z) to (x, -z, y). That is a quarter turn about x, not a reflection,
// so the triangle keeps its corner order.
TEST(ExchangeMesh, TurnsWorldPointsIntoTheZUpFrame) {
    MeshScene scene;
    scene.Add(MeshNode("n", Triangles({{1, 2, 3}, {0, 0, 0}, {1, 0, 0}}, {0, 1, 2})));
    const auto meshes = MeshesOf(scene);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0].Name, "n");
    EXPECT_EQ((*meshes[0].Positions)[0], (ExchangePoint{1, -3, 2}));
    EXPECT_EQ(*meshes[0].Indices, (std::vector<std::int32_t>{0, 1, 2}));
}

TEST(ExchangeMesh, AppliesTheNodeTransformAndReversesTrianglesUnderAMirror) {
    // Index 9 lies beyond the four positions, and vertex 3 belongs to no triangle but is still
    // exported.
    auto geometry = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2, 0, 9, 1});
    // The two entries set below send x to 10 - x. Translation sits in the last row, so points
    // multiply as row vectors.
    scene::Matrix4x4 mirror;
    mirror.M[0][0] = -1;
    mirror.M[3][0] = 10;  // translate x by 10
    MeshScene scene;
    scene.Add(MeshNode("plain", geometry));
    scene.Add(MeshNode("mirrored", geometry, 0, false, mirror));
    const auto meshes = MeshesOf(scene);
    ASSERT_EQ(meshes.size(), 2u);
    // The out-of-range triple is dropped in both.
    EXPECT_EQ(*meshes[0].Indices, (std::vector<std::int32_t>{0, 1, 2}));
    // A mirror flips a triangle's facing, so its last two corners are swapped to restore it; the
    // first corner stays first.
    EXPECT_EQ(*meshes[1].Indices, (std::vector<std::int32_t>{0, 2, 1}));
    EXPECT_EQ((*meshes[1].Positions)[1], (ExchangePoint{9, 0, 0}));  // positions keep their order
    EXPECT_EQ((*meshes[1].Positions)[3], (ExchangePoint{5, -5, 5}));
}

TEST(ExchangeMesh, SharesAValidIndexListInsteadOfCopyingIt) {
    auto geometry = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    MeshScene scene;
    scene.Add(MeshNode("n", geometry));
    const auto meshes = MeshesOf(scene);
    ASSERT_EQ(meshes.size(), 1u);
    // Addresses are compared: a list that needs neither dropping nor reversing is the geometry's
    // own vector. Changing the geometry's indices would therefore change the mesh too.
    EXPECT_EQ(meshes[0].Indices.get(), &geometry->Indices);
}

TEST(ExchangeMesh, SkipsEdgesPointsLinesAndEmptyGeometryButKeepsTriangleLessMeshes) {
    MeshScene scene;
    auto lines = Triangles({{0, 0, 0}, {1, 0, 0}}, {0, 1});
    lines->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    auto points = Triangles({{0, 0, 0}}, {});
    points->PrimitiveKind = scene::MeshPrimitiveKind::Points;
    scene.Add(MeshNode("lines", lines));
    scene.Add(MeshNode("points", points));
    // This node holds a valid triangle, so the edge flag, its last argument, is the one thing that
    // can rule it out.
    scene.Add(MeshNode("edges", Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}), 0, true));
    scene.Add(MeshNode("empty", Triangles({}, {})));
    EXPECT_TRUE(MeshesOf(scene).empty());

    scene.Add(MeshNode("two points", Triangles({{0, 0, 0}, {1, 0, 0}}, {})));
    const auto meshes = MeshesOf(scene);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0].Name, "two points");
    EXPECT_TRUE(meshes[0].Indices->empty());
}

TEST(ExchangeMesh, CarriesThePartColourAndPrintsItAsPackedHex) {
    auto geometry = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    auto material = std::make_shared<scene::MeshMaterial>();
    // 0.8 times 255 is 204, or CC in hex, and the alpha of 1 is printed first as FF, giving
    // #FFCC0000.
    material->BaseColor = {0.8f, 0, 0, 1};
    geometry->Material = material;
    MeshScene scene;
    scene.Add(MeshNode("red", geometry));
    const auto meshes = MeshesOf(scene);
    ASSERT_EQ(meshes.size(), 1u);
    ASSERT_TRUE(meshes[0].Color.has_value());
    EXPECT_EQ(meshes[0].ToString(),
              "ExchangeMesh { Name = red, Positions = ExchangePoint[3], Indices = Int32[3], Color = #FFCC0000 }");
    EXPECT_TRUE(meshes[0] == meshes[0]);
    ExchangeMesh copy = meshes[0];
    copy.Indices = std::make_shared<std::vector<std::int32_t>>(*meshes[0].Indices);
    EXPECT_FALSE(copy == meshes[0]);  // equal contents, other array
}

// The part colour: the material's, else the colour of most triangles (by first corner, the first
// seen winning a tie), else the view's surface colour; alpha kept.
TEST(ExchangeMesh, PartColourTable) {
    const Vector4 red{1, 0, 0, 1}, blue{0, 0, 1, 0.5f}, green{0, 1, 0, 1};
    const Vector4 surface = scene::Mesh3DAppearance::Current().SurfaceColor;
    // Three triangles over six vertices.
    const std::vector<std::int32_t> triangles = {0, 1, 2, 3, 4, 5, 5, 4, 0};
    struct Case {
        const char* Name;
        std::vector<Vector4> Colors;
        std::optional<Vector4> Material;
        Vector4 Expected;
    };
    // The first corners are vertices 0, 3 and 5, so just their colours vote. In the majority row
    // they are red, blue, blue, and blue wins although each colour sits on two vertices. In the
    // tie row they are green, red, blue, one vote each. With three colours given, vertices 3 and 5
    // have none and red gets the single vote.
    const Case cases[] = {
        {"no colours", {}, std::nullopt, surface},
        {"one colour", {red, red, red, red, red, red}, std::nullopt, red},
        {"majority by first corner", {red, green, green, blue, red, blue}, std::nullopt, blue},
        {"tie goes to the first seen", {green, red, red, red, blue, blue}, std::nullopt, green},
        {"alpha kept", {blue, blue, blue, blue, blue, blue}, std::nullopt, blue},
        {"colours cover only the first triangle", {red, red, red}, std::nullopt, red},
        {"material wins", {red, red, red, red, red, red}, green, green},
    };
    for (const Case& c : cases) {
        auto geometry = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}}, triangles);
        geometry->Colors = c.Colors;
        if (c.Material) {
            auto material = std::make_shared<scene::MeshMaterial>();
            material->BaseColor = *c.Material;
            geometry->Material = material;
        }
        EXPECT_EQ(ExchangeMesh::PartColor(*geometry), c.Expected) << c.Name;
        MeshScene scene;
        scene.Add(MeshNode("n", geometry));
        const auto meshes = MeshesOf(scene);
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0].Color, c.Expected) << c.Name;
    }
}

TEST(ExchangeMesh, EnumeratesLazilyAndStartsOverEachTime) {
    MeshScene scene;
    scene.Add(MeshNode("a", Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})));
    scene.Add(MeshNode("b", Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})));
    const auto sequence = ExchangeMesh::Of(scene);
    // Two iterators are live at once: the second begin starts again at a, while the first keeps
    // its place and moves on to b.
    auto it = sequence.begin();
    EXPECT_EQ(it->Name, "a");
    EXPECT_EQ(sequence.begin()->Name, "a");
    ++it;
    EXPECT_EQ(it->Name, "b");
    ++it;
    EXPECT_TRUE(it == sequence.end());
}

TEST(ExchangeMesh, RefusesNonFiniteCoordinatesNamingTheNode) {
    MeshScene scene;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    scene.Add(MeshNode("bracket", Triangles({{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}, {0, 1, 2})));
    // Scale and coordinates are finite, but 3e38 times 10 exceeds the largest float, about 3.4e38,
    // so the value turns infinite only once transformed.
    scene::Matrix4x4 huge = scene::Matrix4x4::CreateScale(3e38f);
    scene.Add(MeshNode("", Triangles({{0, 0, 0}, {10, 0, 0}, {0, 1, 0}}, {0, 1, 2}), 0, false, huge));
    // Enumeration does not reject bad coordinates, so both meshes arrive; the check comes with
    // RequireFinite.
    const auto meshes = MeshesOf(scene);
    ASSERT_EQ(meshes.size(), 2u);
    try {
        meshes[0].RequireFinite();
        FAIL();
    } catch (const InvalidDataError& e) {
        EXPECT_NE(std::string(e.what()).find("node 'bracket'"), std::string::npos) << e.what();
    }
    // A transform that overflows single precision is caught as well.
    EXPECT_THROW(meshes[1].RequireFinite(), InvalidDataError);
}

// Built-in comparison would make a NaN point unequal to itself. As 0.0 and -0.0 compare equal,
// their hashes must agree although their bits differ, or equal points would be missed in a hash
// table.
TEST(ExchangePoint, EqualityTreatsNaNAsEqualAndZerosAlike) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ((ExchangePoint{nan, 1, 2}), (ExchangePoint{nan, 1, 2}));
    EXPECT_EQ((ExchangePoint{0.0, 1, 2}), (ExchangePoint{-0.0, 1, 2}));
    EXPECT_EQ((ExchangePoint{0.0, 1, 2}).Hash(), (ExchangePoint{-0.0, 1, 2}).Hash());
    EXPECT_NE((ExchangePoint{1, 2, 3}), (ExchangePoint{1, 2, 4}));
    EXPECT_EQ((ExchangePoint{1, -3, 2.5}).ToString(), "ExchangePoint { X = 1, Y = -3, Z = 2.5 }");
}

TEST(SpillBuffer, KeepsItsBytesInOrderAcrossTheMoveToAFile) {
    // The first pieces are seven bytes long, so the total is 14 after two and 21 after three, past
    // the 16 given here. Nearly all of the thousand appends follow that point.
    detail::SpillBuffer buffer(16);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string piece = "line " + std::to_string(i) + "\n";
        buffer.Append(piece);
        expected += piece;
    }
    EXPECT_TRUE(buffer.IsSpilled());
    EXPECT_EQ(buffer.Size(), expected.size());
    std::string read;
    buffer.ForEachChunk([&](std::string_view chunk) { read.append(chunk); });
    EXPECT_EQ(read, expected);
    // Appending after a read continues at the end.
    buffer.Append("tail");
    read.clear();
    buffer.ForEachChunk([&](std::string_view chunk) { read.append(chunk); });
    EXPECT_EQ(read, expected + "tail");
}

}  // namespace
}  // namespace tessaly::exporting
