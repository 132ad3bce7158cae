// Budgeted loading: the deadline's mark, and decimation of scenes and geometries to a budget.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <numeric>
#include <thread>

#include "common/Format.h"
#include "platform/Exceptions.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "testsupport/scene/MeshFixtures.h"

using namespace tessaly;
using namespace tessaly::scene;

namespace {

// Nodes are named from zero and keyed from one: the second geometry becomes "n1" with key 2. The
// statistics are updated once all nodes are in, so that they cover the whole scene.
std::shared_ptr<MeshScene> SceneOf(std::vector<std::shared_ptr<const MeshGeometry>> geometries) {
    auto scene = std::make_shared<MeshScene>();
    std::int32_t key = 0;
    for (auto& g : geometries) {
        scene->Add(MeshNode("n" + std::to_string(key), std::move(g), key + 1));
        ++key;
    }
    scene->UpdateStatistics();
    return scene;
}

// X and the red channel both hold the point's index, so a test can read off which points survived
// and whether their colours went with them.
std::shared_ptr<MeshGeometry> Points(int n) {
    auto g = std::make_shared<MeshGeometry>();
    g->PrimitiveKind = MeshPrimitiveKind::Points;
    for (int i = 0; i < n; ++i) {
        g->Positions.push_back({static_cast<float>(i), 0, 0});
        g->Colors.push_back({static_cast<float>(i), 0, 0, 1});
    }
    return g;
}

// Adds up the node weights directly instead of reading the scene's statistics, which gives the
// budget checks a second count. Annotation nodes are not part of it.
std::int64_t TotalWeight(const MeshScene& scene) {
    std::int64_t total = 0;
    for (const auto& node : scene.Nodes()) total += MeshScene::Weight(*node.Geometry);
    return total;
}

}  // namespace

TEST(Decimation, TargetsShareTheBudgetAndNeverExceedIt) {
    struct Case {
        std::vector<std::int64_t> weights;
        std::int64_t budget;
        std::vector<std::int64_t> targets;
    };
    // The floor is 64 triangles. In the second case 64 and 30 are set aside and 10,000 - 94 =
    // 9,906 goes to the large node. In the third, 200 holds three floors (192) and the spare 8
    // goes to the heaviest, giving 72. A budget of 1 is less than one floor and goes whole to the
    // heaviest node.
    const Case cases[] = {
        {{3'000'000, 1'000'000}, 2'000'000, {1'500'000, 500'000}},
        // A small node keeps its floor (or all of itself); the rest is shared by the others.
        {{1'000'000, 100, 30, 0}, 10'000, {9'906, 64, 30, 0}},
        // More nodes than floors fit: the lightest are left out.
        {{500, 400, 300, 200, 100}, 200, {72, 64, 64, 0, 0}},
        {{5'000, 4'000}, 1, {1, 0}},
    };
    for (const auto& c : cases) {
        auto targets = MeshScene::DecimationTargets(c.weights, c.budget);
        EXPECT_EQ(targets, c.targets) << "budget " << c.budget;
        // The 64-bit zero sets the type accumulate adds in; a plain 0 would sum in int.
        EXPECT_LE(std::accumulate(targets.begin(), targets.end(), std::int64_t{0}), c.budget);
    }
}

TEST(Decimation, SceneWithinBudgetIsReturnedItselfAndLinesWeighNothing) {
    // A copy of a terrain of 800 triangles with only the kind changed. If lines had weight, the
    // scene would come to 1,000 and a budget of 200 would no longer leave it alone.
    auto lines = std::make_shared<MeshGeometry>(*fixtures::Terrain(20));
    lines->PrimitiveKind = MeshPrimitiveKind::Lines;
    auto scene = SceneOf({fixtures::Terrain(10), lines});  // 200 triangles
    EXPECT_EQ(MeshScene::Weight(*lines), 0);
    EXPECT_EQ(scene->Decimate(200), scene);
    // A budget of zero means no limit, not an empty scene.
    EXPECT_EQ(scene->Decimate(0), scene);
    EXPECT_FALSE(scene->Metadata.TryGet("Simplified"));
}

TEST(Decimation, LargeAssemblyStaysWithinBudgetAndIsMarked) {
    // 300 parts of 800 triangles against a budget of 10,000: the floors alone would need 19,200.
    std::vector<std::shared_ptr<const MeshGeometry>> parts;
    for (int i = 0; i < 300; ++i) parts.push_back(fixtures::Terrain(20, {static_cast<float>(i) * 30, 0, 0}));
    auto source = SceneOf(parts);
    auto annotation = std::make_shared<MeshGeometry>(*fixtures::Box({0, 0, 0}, {1, 1, 1}));
    // Added after SceneOf has updated the statistics, so the 240,000 in the expected text is the
    // 300 parts of 800 alone.
    source->AnnotationNodes().emplace_back("note", annotation);
    // Set beforehand to see that a mark already on the source is carried over next to the new
    // "Simplified" one.
    source->Metadata.Set("Truncated", "kept");

    auto result = source->Decimate(10'000);
    ASSERT_NE(result, source);
    EXPECT_LE(TotalWeight(*result), 10'000);
    // The upper limit alone would also accept a result with almost nothing left in it.
    EXPECT_GT(result->Statistics.TriangleCount, 1'000);
    // The exact count is not fixed, only bounded, so the expected text is built from the result's
    // own statistics.
    EXPECT_EQ(result->Metadata.TryGet("Simplified"),
              "shown with " + common::Format("{0:N0}", result->Statistics.TriangleCount) + " of its 240,000 triangles");
    EXPECT_EQ(result->Metadata.TryGet("Truncated"), "kept");
    ASSERT_EQ(result->AnnotationNodes().size(), 1u);
    // The same pointer is expected: annotation geometry is shared with the source, neither copied
    // nor thinned.
    EXPECT_EQ(result->AnnotationNodes()[0].Geometry, source->AnnotationNodes()[0].Geometry);
}

TEST(Decimation, NodeBelowItsShareKeepsItsGeometryObject) {
    auto big = fixtures::Terrain(100);  // 20,000 triangles
    auto small = fixtures::Box({0, 0, 0}, {1, 1, 1});
    // The box weighs 12, less than its floor, so it stays whole and leaves 5,000 - 12 = 4,988
    // triangles for the terrain.
    auto result = SceneOf({big, small})->Decimate(5'000);
    ASSERT_EQ(result->Nodes().size(), 2u);
    EXPECT_EQ(result->Nodes()[1].Geometry, small);
    EXPECT_LE(result->Nodes()[0].Geometry->TriangleCount(), 5'000 - 12);
    EXPECT_EQ(result->Nodes()[0].PartKey, 1);
    EXPECT_EQ(result->Nodes()[1].Name, "n1");
}

TEST(Decimation, ClusteringReachesTheTargetWhateverTheShape) {
    // A long thin strip defeats the planned grid passes; a sphere-like blob does not.
    struct Case {
        std::shared_ptr<MeshGeometry> geometry;
        std::int64_t target;
    };
    // The terrain has 2 x 200 x 200 = 80,000 triangles and the cylinder side two per facet,
    // 10,000. Targets of 3 and 2 press the reduction close to nothing.
    const Case cases[] = {
        {fixtures::Terrain(200), 1'000},
        {fixtures::Terrain(200), 3},
        {fixtures::CylinderSide(5'000, 1, 1'000), 100},
        {fixtures::CylinderSide(5'000, 1, 1'000), 2},
    };
    for (const auto& c : cases) {
        auto result = MeshGeometry::Decimate(c.geometry, c.target);
        ASSERT_NE(result, c.geometry);
        EXPECT_LE(result->TriangleCount(), c.target);
        // An empty mesh would meet the target too, so at least one triangle has to remain.
        EXPECT_GT(result->TriangleCount(), 0);
        EXPECT_EQ(result->Normals.size(), result->Positions.size());
    }
}

TEST(Decimation, NonFiniteVerticesAreSkippedNotSpreadToTheBounds) {
    auto g = fixtures::Terrain(50);  // 5,000 triangles
    g->Positions[7] = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
    g->Positions[60] = {0, std::numeric_limits<float>::infinity(), 0};
    // Cluster can return null when there is nothing to reduce, so the result is asserted before it
    // is read.
    auto result = g->Cluster(500);
    ASSERT_TRUE(result);
    // A grid stretched to the infinite vertex could not tell the other vertices apart; over 100
    // remaining triangles show that it was sized from the finite ones.
    EXPECT_GT(result->TriangleCount(), 100);
    EXPECT_LE(result->TriangleCount(), 500);
    for (const auto& p : result->Positions) EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z));

    auto flat = std::make_shared<MeshGeometry>();
    flat->Positions = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    EXPECT_FALSE(flat->Cluster(1));  // no extent: nothing to do
}

TEST(Decimation, ClusterKeepsTheFirstOfCollapsedTrianglesInItsWinding) {
    // Vertices 0-2 and 3-5 share the cells of three clusters; 6-8 fall into two cells.
    auto g = std::make_shared<MeshGeometry>();
    g->Positions = {{0, 0, 0},     {10, 0, 0}, {0, 10, 0},   {0.1f, 0, 0}, {10.1f, 0, 0},
                    {0, 10.1f, 0}, {0, 0, 0},  {0.2f, 0, 0}, {10, 0, 0}};
    g->Colors = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    g->Indices = {0, 1, 2, 4, 3, 5, 6, 7, 8, 5, 0, 9};
    // The clusters are {0, 3, 6, 7}, {1, 4, 8} and {2, 5}. Triangle 4, 3, 5 becomes 1, 0, 2, a
    // repeat of the first with its winding reversed, and is dropped. Triangle 6, 7, 8 collapses,
    // and 5, 0, 9 names a vertex past the nine positions.
    auto result = g->ClusterAt({0, 0, 0}, 5);
    ASSERT_EQ(result->Positions.size(), 3u);
    EXPECT_EQ(result->Indices, (std::vector<std::int32_t>{0, 1, 2}));
    // The mean of the cluster's four X values: (0 + 0.1 + 0 + 0.2) / 4 = 0.075.
    EXPECT_NEAR(result->Positions[0].X, 0.075f, 1e-6);
    ASSERT_EQ(result->Colors.size(), 3u);
    // Only vertices 0 and 1 have colours. The second cluster takes the green of vertex 1,
    // undiluted by its uncoloured members; the third has no coloured member and becomes white.
    EXPECT_EQ(result->Colors[1], (Vector4{0, 1, 0, 1}));
    EXPECT_EQ(result->Colors[2], (Vector4{1, 1, 1, 1}));
    EXPECT_EQ(MeshGeometry::Sorted(3, 1, 2), (MeshTriangleCorners{1, 2, 3}));
}

TEST(Decimation, PointsAreSubsampled) {
    auto g = Points(10);
    // Ten points for a target of three need a step of 4, which keeps 0, 4 and 8; a step of 3 would
    // keep four points.
    auto result = MeshGeometry::Decimate(g, 3);
    ASSERT_EQ(result->Positions.size(), 3u);
    EXPECT_EQ(result->Positions[1].X, 4);
    EXPECT_EQ(result->Positions[2].X, 8);
    EXPECT_EQ(result->Colors[2].X, 8);
    EXPECT_EQ(MeshGeometry::Decimate(g, 10), g);
}

TEST(LoadBounded, MarksOnlyALoadThatSawTheDeadlinePass) {
    auto waitThenTest = [](bool test) {
        // The flag is captured by value because the returned loader runs after this call's
        // parameter is gone.
        return [test] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (test) {
                EXPECT_TRUE(Mesh3DLimits::IsPastDeadline());
            }
            return SceneOf({fixtures::Box({0, 0, 0}, {1, 1, 1})});
        };
    };
    // 1 ms limit: the test after the sleep finds it passed.
    auto cut = MeshFormatRegistry::LoadBounded(waitThenTest(true), 100, 10'000);
    // The limit counts units of 100 ns: 10,000 of them are 1 ms, which the text shows as 0
    // seconds. The box's 12 triangles are within the budget of 100, so no "Simplified" mark joins
    // it.
    EXPECT_EQ(cut->Metadata.TryGet("Truncated"), "the picture stops where the 0 second load limit was reached");
    EXPECT_FALSE(cut->Metadata.TryGet("Simplified"));
    // This load also overruns its limit but does not ask about the deadline, so nothing was cut
    // short and no mark is due.
    auto slow = MeshFormatRegistry::LoadBounded(waitThenTest(false), 100, 10'000);
    EXPECT_FALSE(slow->Metadata.TryGet("Truncated"));
    auto tenSeconds = MeshFormatRegistry::LoadBounded(
        [] {
            // Cancelling makes the deadline count as passed without a ten second wait. The
            // terrain's 200 triangles exceed the budget of 50, so this scene gets both marks.
            Mesh3DLimits::CurrentDeadline()->Cancel();
            return SceneOf({fixtures::Terrain(10)});
        },
        50, 100'000'000);
    EXPECT_EQ(tenSeconds->Metadata.TryGet("Truncated"), "the picture stops where the 10 second load limit was reached");
    EXPECT_TRUE(tenSeconds->Metadata.TryGet("Simplified"));
    EXPECT_EQ(Mesh3DLimits::CurrentDeadline(), nullptr);
}

TEST(LoadBounded, FailuresAndEmptyLoadsEndTheDeadline) {
    EXPECT_THROW(MeshFormatRegistry::LoadBounded({}, 1, 1), ArgumentNullError);
    // The lambda spells out its return type because a body that only throws would be deduced as
    // void.
    EXPECT_THROW(
        MeshFormatRegistry::LoadBounded([]() -> std::shared_ptr<MeshScene> { throw InvalidDataError("bad"); }, 1, 1),
        InvalidDataError);
    EXPECT_EQ(Mesh3DLimits::CurrentDeadline(), nullptr);
    // A null scene is handed back as it is, with nothing to mark or decimate.
    EXPECT_EQ(MeshFormatRegistry::LoadBounded([] { return std::shared_ptr<MeshScene>(); }, 1, 1), nullptr);
    EXPECT_EQ(Mesh3DLimits::CurrentDeadline(), nullptr);
}
