// Whole loads of hand-written files that carry the faults of hostile or broken exporters: each ends
// quickly, keeps what can be read and reports what was left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scene/loading/LoadReport.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/FileModelSource.h"
#include "step/StepFormat.h"
#include "tests/TestSupport.h"

namespace tessaly::step {
namespace {

struct Loaded {
    scene::LoadResult Result;
    std::vector<std::string> Warnings;
};

Loaded Load(const std::string& name) {
    scene::MeshFormatRegistry registry;
    RegisterStepFormat(registry);
    scene::FileModelSource source((testing::TestDataDir() / "faults" / name).string());
    Loaded loaded{scene::LoadReport::Run([&] { return registry.Load(source); }), {}};
    for (const auto& problem : loaded.Result.Problems) {
        EXPECT_EQ(problem.Code, scene::LoadProblemCode::Warning) << problem.Detail;
        loaded.Warnings.push_back(problem.Detail);
    }
    std::sort(loaded.Warnings.begin(), loaded.Warnings.end());
    return loaded;
}

// The scene's extent along model X (scenes keep X whatever their up axis).
float Width(const scene::MeshScene& scene) {
    return scene.Bounds().Max.X - scene.Bounds().Min.X;
}

TEST(StepHostileFileTest, AnInchMeasuredByAComplexRecordIsAnInch) {
    const Loaded loaded = Load("inch-complex-measure.stp");
    ASSERT_TRUE(loaded.Result.Scene);
    EXPECT_TRUE(loaded.Warnings.empty());
    EXPECT_EQ(loaded.Result.Scene->Unit, scene::SceneUnit::Inch);
    EXPECT_NEAR(Width(*loaded.Result.Scene), 25.4f, 1e-4f);
}

TEST(StepHostileFileTest, ReferenceCyclesReadAsFailedEntities) {
    const Loaded loaded = Load("cycles.stp");
    ASSERT_TRUE(loaded.Result.Scene);
    EXPECT_NEAR(Width(*loaded.Result.Scene), 1.0f, 1e-5f);
    EXPECT_EQ(loaded.Warnings, (std::vector<std::string>{
                                   "1 face has no readable surface and is not drawn",
                                   "3 edges have no readable curve and are drawn straight",
                                   "the file holds oriented faces or shells that refer to themselves or nest too "
                                   "deep; they are left out",
                               }));
}

TEST(StepHostileFileTest, UntrustedKnotsAndWeightsAreCounted) {
    const Loaded loaded = Load("hostile-knots.stp");
    ASSERT_TRUE(loaded.Result.Scene);
    EXPECT_EQ(loaded.Warnings, (std::vector<std::string>{
                                   "1 BOUNDED_SURFACE weights geometry item is not supported",
                                   "1 B_SPLINE_CURVE_WITH_KNOTS knots geometry item is not supported",
                                   "1 B_SPLINE_SURFACE_WITH_KNOTS knots geometry item is not supported",
                                   "1 edge has no readable curve and is drawn straight",
                                   "2 faces have no readable surface and are not drawn",
                               }));
}

TEST(StepHostileFileTest, AFaceBentOutToAFarPointIsDrawnWhole) {
    // A stray comma puts one control point of the ring's inner edge 10^10 inches away: the edge
    // becomes a needle of thousands of points, nearly all of them on the hull of the face's
    // triangulation, joined to its enclosing corners.
    const Loaded loaded = Load("far-control-point.stp");
    ASSERT_TRUE(loaded.Result.Scene);
    EXPECT_TRUE(loaded.Warnings.empty());
    EXPECT_EQ(loaded.Result.FacesLost, 0);
    const scene::MeshScene& scene = *loaded.Result.Scene;
    EXPECT_GT(scene.Bounds().Max.Y, 1e11f);  // the needle, in millimetres
    EXPECT_GT(scene.Statistics.TriangleCount, 10000);
}

TEST(StepHostileFileTest, GeometricSetsShowEverySurfaceKind) {
    const Loaded loaded = Load("geometric-set.stp");
    ASSERT_TRUE(loaded.Result.Scene);
    EXPECT_TRUE(loaded.Warnings.empty());
    const scene::Bounds3& bounds = loaded.Result.Scene->Bounds();
    EXPECT_NEAR(bounds.Min.X, -5, 1e-3);  // the trimmed plane
    EXPECT_NEAR(bounds.Max.X, 25, 1e-3);  // the surface of revolution
    EXPECT_EQ(loaded.Result.Scene->Nodes().empty(), false);
}

TEST(StepHostileFileTest, ColoursAreClampedAndIncompleteOnesDropped) {
    const Loaded loaded = Load("colours.stp");
    ASSERT_TRUE(loaded.Result.Scene);
    EXPECT_TRUE(loaded.Warnings.empty());
    bool clamped = false;
    for (const auto& node : loaded.Result.Scene->Nodes()) {
        for (const scene::Vector4& color : node.Geometry->Colors) {
            for (float channel : {color.X, color.Y, color.Z, color.W}) {
                EXPECT_GE(channel, 0.0f);
                EXPECT_LE(channel, 1.0f);
            }
            clamped = clamped || (color.X == 1.0f && color.Y == 0.5f && color.Z == 0.0f);
        }
    }
    EXPECT_TRUE(clamped);
}

}  // namespace
}  // namespace tessaly::step
