/*
 * Tests the camera plan of MeshShowcase, the constants and flat shading of Mesh3DLighting, and the
 * 256 x 256 ground shadow of GroundShadowMap. The inputs are simple boxes and triangles, so the
 * expected angles, targets and covered texels follow from their sizes. The showcase tests also
 * need a function that gives the centre of a part, which the helper at the top supplies from the
 * part's bounds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Exceptions.h"
#include "platform/pictures/PictureEncoder.h"
#include "scene/presentation/GroundShadowMap.h"
#include "scene/presentation/Mesh3DLighting.h"
#include "scene/presentation/MeshShowcase.h"
#include "tests/TestSupport.h"
#include "testsupport/scene/MeshFixtures.h"

using namespace tessaly::scene;
using namespace tessaly::scene::fixtures;

namespace {
// The function holds a shared pointer to the scene, so it stays valid for as long as the showcase
// keeps it. It ignores the second argument, as the parts do not move in these tests.
MeshShowcase::PartCentreFunction CentreOfParts(std::shared_ptr<const MeshScene> scene) {
    return [scene](std::int32_t part, float) { return scene->Parts()[part].Bounds.Center(); };
}

// Builds a row of cubes in which the first `big` ones have the large size and the rest the small
// one.
std::shared_ptr<MeshScene> Assembly(int parts, float bigSize, float smallSize, int big) {
    auto scene = std::make_shared<MeshScene>();
    for (int i = 0; i < parts; ++i) {
        float s = i < big ? bigSize : smallSize;
        // A step of 12 leaves a gap of 2 between cubes of size 10, so their bounds never touch.
        float x = static_cast<float>(i) * 12;
        scene->Add(MeshNode("p" + std::to_string(i), Box({x, 0, 0}, {x + s, s, s}), i + 1));
    }
    return scene;
}
}  // namespace

TEST(MeshShowcase, PlansFollowTheModelsShape) {
    auto cube = SceneOf(Box({0, 0, 0}, {1, 1, 1}));
    MeshShowcase cubeShow(cube, CentreOfParts(cube), true, {}, 0);
    ASSERT_EQ(cubeShow.Poses().size(), 6u);
    EXPECT_FLOAT_EQ(cubeShow.Poses()[0].Pitch, -0.38f);
    EXPECT_FLOAT_EQ(cubeShow.Poses()[2].Explode, 0.6f);

    auto rod = SceneOf(Box({0, 0, 0}, {10, 1, 1}));
    MeshShowcase rodShow(rod, CentreOfParts(rod), false, {}, 0);
    const auto& poses = rodShow.Poses();
    ASSERT_EQ(poses.size(), 7u);  // two turns, three elongated poses, close-up, settle
    // The yaw may include half turns, so the remainder after dividing by pi is compared: the pose
    // has to face 0.25 plus a multiple of pi.
    EXPECT_NEAR(std::fmod(poses[2].Yaw - 0.25f, 3.1415927f), 0, 1e-4f);
    // The rod runs from 0 to 10 with its centre at 5. The two targets lie 3 to either side, which
    // is 0.3 of its length.
    EXPECT_FLOAT_EQ(poses[2].Target.X, 5 - 3);
    EXPECT_FLOAT_EQ(poses[3].Target.X, 5 + 3);

    auto plate = SceneOf(Box({0, 0, 0}, {10, 1, 10}));
    MeshShowcase plateShow(plate, CentreOfParts(plate), false, {}, 0);
    // A flat plate is viewed from a steeper angle than the cube, -0.6 against -0.38, because its
    // broad face lies on top.
    EXPECT_FLOAT_EQ(plateShow.Poses()[0].Pitch, -0.6f);

    // Six large cubes and one of size 0.01 compete for the spotlights.
    auto assembly = Assembly(7, 10, 0.01f, 6);
    MeshShowcase assemblyShow(assembly, CentreOfParts(assembly), true, {}, 0);
    int spotlights = 0;
    // A pose that shows no single part has a negative part index, so only the spotlights are
    // counted.
    for (const auto& p : assemblyShow.Poses()) spotlights += p.Part >= 0 ? 1 : 0;
    EXPECT_EQ(spotlights, 5);
    // From 0.1 the facing at 0.25 is only 0.15 ahead and is passed over for the next one, half a
    // turn later. From 0 it is 0.25 ahead and is taken.
    EXPECT_FLOAT_EQ(MeshShowcase::NextFacing(0.1f, 0), 3.1415927f + 0.25f);
    EXPECT_FLOAT_EQ(MeshShowcase::NextFacing(0, 0), 0.25f);
}

TEST(MeshShowcase, AtBlendsHoldsAndSurvivesTimeJumps) {
    auto cube = SceneOf(Box({0, 0, 0}, {1, 1, 1}));
    // The showcase begins at time 100 with a yaw of 0.5, so the first move has to start there
    // without a jump.
    MeshShowcasePose start{0.5f, -0.2f, 1, {}, 0, -1, 0, 0};
    MeshShowcase show(cube, CentreOfParts(cube), false, start, 100);
    EXPECT_FLOAT_EQ(show.At(100).Yaw, 0.5f);
    float first = show.Poses()[0].Yaw;
    // The first move takes 9 units of time. Halfway, at 104.5, the yaw is the mean of both ends,
    // and by 109 it has reached the first pose.
    EXPECT_NEAR(show.At(104.5).Yaw, (0.5f + first) / 2, 1e-5f);
    EXPECT_FLOAT_EQ(show.At(109).Yaw, first);
    // A resume after days, or a NaN clock, answers at once with a finite pose.
    auto far = show.At(1e12);
    EXPECT_TRUE(std::isfinite(far.Yaw));
    EXPECT_TRUE(std::isfinite(show.At(std::nan("")).Yaw));
}

TEST(Mesh3DLighting, DefinitionsAndFlatShading) {
    auto defines = Mesh3DLighting::LightingDefines();
    // The text has to start with these lines, in this order and with CRLF ends. The closing CRLF
    // checked below keeps shader code appended to it on a line of its own.
    EXPECT_EQ(defines.rfind("#define SKY_FLOOR 0.19\r\n#define SKY_TOP 0.34\r\n", 0), 0u);
    EXPECT_NE(defines.find("#define OVERHEAD_SHININESS 12\r\n"), std::string::npos);
    EXPECT_NE(defines.find("#define GOLDEN_TURN 0.381966\r\n"), std::string::npos);
    EXPECT_EQ(defines.substr(defines.size() - 2), "\r\n");

    Vector3 up{0, 1, 0}, fill{-0.745356f, 0.2981424f, 0.5962848f};
    Vector4 colour{0.78f, 0.78f, 0.8f, 1};
    // Normal, light and view share one direction, the best case for a highlight, and the sum is
    // cut off at 1.
    auto glossy = Mesh3DLighting::ShadeFlat(colour, up, up, up, fill, 0.35f, 0, false);
    EXPECT_EQ(glossy, (Vector4{1, 1, 1, 1}));  // the highlights saturate
    // Matte: only diffuse remains, albedo x (0.34 + 0.22 + 0.04 x 0.298).
    auto matte = Mesh3DLighting::ShadeFlat(colour, up, up, up, fill, 0.35f, 0, true);
    // The sum in brackets is 0.5719. The expected values fit a gamma of 2.2 around it: 0.5719 to
    // the power 1 / 2.2 is 0.7757, and 0.78 x 0.7757 = 0.605, while blue gives 0.8 x 0.7757 =
    // 0.6206.
    EXPECT_NEAR(matte.X, 0.60503f, 2e-4f);
    EXPECT_NEAR(matte.Z, 0.62059f, 2e-4f);
    EXPECT_EQ(matte.W, 1);
    EXPECT_FLOAT_EQ(Mesh3DLighting::Smoothstep(0, 1, 0.5f), 0.5f);
    // Input beyond the upper edge is clamped; the bare cubic would give 3 x 4 - 2 x 8 = -4 for 2.
    EXPECT_FLOAT_EQ(Mesh3DLighting::Smoothstep(0, 1, 2), 1);
}

TEST(GroundShadowMap, CubeShadowIsDarkUnderneathAndClearAtTheBorder) {
    auto cube = SceneOf(Box({0, 0, 0}, {1, 1, 1}));
    auto map = GroundShadowMap::Create(cube.get(), GroundShadowMap::Light, 0, nullptr);
    ASSERT_TRUE(map);
    // One byte per texel, 256 x 256 = 65536, stored row by row.
    ASSERT_EQ(map->Pixels.size(), 65536u);
    EXPECT_EQ(map->Origin.Y, 0);
    // The cube's footprint under it is covered; the map's border stays clear.
    Vector3 below{0.5f, 0, 0.5f};
    // A point on the floor becomes a texel by its distance from the map's origin as a fraction of
    // the map's size. X gives the column and Z the row.
    int column = static_cast<int>((below.X - map->Origin.X) / map->Size * 256);
    int row = static_cast<int>((below.Z - map->Origin.Z) / map->Size * 256);
    EXPECT_GT(map->Pixels[row * 256 + column], 100);
    // The first and the last texel are opposite corners of the map.
    EXPECT_EQ(map->Pixels[0], 0);
    EXPECT_EQ(map->Pixels[65535], 0);

    std::vector<std::uint8_t> rgba(65536 * 4);
    for (std::size_t i = 0; i < 65536; ++i) {
        // Coverage is inverted, so the shadow appears dark on white in the picture. The file is
        // for looking at; no check reads it back.
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = static_cast<std::uint8_t>(255 - map->Pixels[i]);
        rgba[i * 4 + 3] = 255;
    }
    const auto* png = tessaly::platform::PictureEncoder::ForExtension(".png");
    ASSERT_NE(png, nullptr);
    png->EncodeToFile({rgba.data(), 256, 256, 256 * 4}, {}, tessaly::testing::TestOutputDir() / "cube-shadow.png");
}

// A large model is filled on several threads: the map is the same whichever order its triangles
// come in, and a triangle at either end of them still casts its shadow.
TEST(GroundShadowMap, LargeModelsGiveTheSameMapInAnyOrder) {
    // The marker is one triangle far from the slivers, added either before or after all of them,
    // so that it falls at one end of the work or the other.
    auto make = [](bool markerLast) {
        auto g = std::make_shared<MeshGeometry>();
        auto add = [&](Vector3 a, Vector3 b, Vector3 c) { g->Positions.insert(g->Positions.end(), {a, b, c}); };
        if (!markerLast) add({7, 0, 7}, {7, 0, 10}, {10, 0, 7});
        for (int k = 0; k < 300000; ++k) {  // slivers over the floor from 0 to 3
            // The slivers start on a grid of 1000 columns and 300 rows, at most at x = 2.997 and z
            // = 2.99. Each is 0.03 wide, wider than the grid steps of 0.003 and 0.01, so they
            // overlap and leave no holes.
            const float x = static_cast<float>(k % 1000) * 0.003f, z = static_cast<float>(k / 1000) * 0.01f;
            add({x, 0, z}, {x, 0, z + 0.03f}, {x + 0.03f, 0, z});
        }
        if (markerLast) add({7, 0, 7}, {7, 0, 10}, {10, 0, 7});
        return SceneOf(g);
    };
    const auto last = GroundShadowMap::Create(make(true).get(), GroundShadowMap::Light, 0, nullptr);
    const auto first = GroundShadowMap::Create(make(false).get(), GroundShadowMap::Light, 0, nullptr);
    ASSERT_TRUE(last && first);
    // The bytes must be equal, not merely close, so what overlapping triangles leave in a texel
    // may not depend on which thread comes first.
    EXPECT_TRUE(last->Pixels == first->Pixels) << "the map differs with the order of the triangles";
    auto at = [&](float x, float z) {
        const int column = static_cast<int>((x - last->Origin.X) / last->Size * 256);
        const int row = static_cast<int>((z - last->Origin.Z) / last->Size * 256);
        return last->Pixels[static_cast<std::size_t>(row) * 256 + static_cast<std::size_t>(column)];
    };
    // The marker's corner is at (7, 7) with sides of 3, and (8, 8) lies inside because 1 + 1 is
    // less than 3. The point (5, 5) is in the gap between slivers and marker.
    EXPECT_GT(at(8, 8), 100);        // the marker
    EXPECT_GT(at(1.5f, 1.5f), 100);  // the slivers
    EXPECT_EQ(at(5, 5), 0);
}

TEST(GroundShadowMap, EdgeCases) {
    auto cube = SceneOf(Box({0, 0, 0}, {1, 1, 1}));
    // A light vector with negative Y gives no map, while a null scene is an error of the caller
    // and throws.
    EXPECT_FALSE(GroundShadowMap::Create(cube.get(), {0.5f, -0.1f, 0}, 0, nullptr));
    EXPECT_THROW(GroundShadowMap::Create(nullptr, GroundShadowMap::Light, 0, nullptr), tessaly::ArgumentNullError);

    // The box is copied before its kind is changed to lines. Lines cast no shadow, but the map is
    // still created and is clear throughout.
    auto lines = std::make_shared<MeshGeometry>(*Box({0, 0, 0}, {1, 1, 1}));
    lines->PrimitiveKind = MeshPrimitiveKind::Lines;
    auto map = GroundShadowMap::Create(SceneOf(lines).get(), GroundShadowMap::Light, 0, nullptr);
    ASSERT_TRUE(map);
    for (auto p : map->Pixels) ASSERT_EQ(p, 0);

    std::vector<float> coverage(65536, 0);
    // Three fills of the same triangle with 0.5, 0.8 and 0.3 must leave 0.8: a texel keeps its
    // highest coverage, neither the sum nor the last value.
    GroundShadowMap::Fill(coverage, {10, 10}, {20, 10}, {10, 20}, 0.5f);
    GroundShadowMap::Fill(coverage, {10, 10}, {20, 10}, {10, 20}, 0.8f);
    GroundShadowMap::Fill(coverage, {10, 10}, {20, 10}, {10, 20}, 0.3f);
    EXPECT_FLOAT_EQ(coverage[11 * 256 + 11], 0.8f);
    // All three corners coincide. A triangle without area still marks the texel it falls in,
    // column 100 of row 50, so tiny triangles do not vanish.
    GroundShadowMap::Fill(coverage, {100.2f, 50.2f}, {100.2f, 50.2f}, {100.2f, 50.2f}, 1);
    EXPECT_FLOAT_EQ(coverage[50 * 256 + 100], 1);
    float total = 0;
    for (float c : coverage) total += c;
    GroundShadowMap::Fill(coverage, {1e30f, -1e30f}, {std::nanf(""), 0}, {0, 0}, 1);  // no crash
    EXPECT_GT(total, 0);
}
