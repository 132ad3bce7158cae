// Product structure: parts, assemblies, placements, names, and the bounds of the assembly walk.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "common/Format.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "step/StepFile.h"
#include "step/StepModel.h"
#include "tests/TestSupport.h"

namespace tessaly::step {
namespace {

using brep::Vector3D;

struct Box {
    Vector3D Min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                 std::numeric_limits<double>::infinity()};
    Vector3D Max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                 -std::numeric_limits<double>::infinity()};
    void Add(const Vector3D& p) {
        Min = {std::min(Min.X, p.X), std::min(Min.Y, p.Y), std::min(Min.Z, p.Z)};
        Max = {std::max(Max.X, p.X), std::max(Max.Y, p.Y), std::max(Max.Z, p.Z)};
    }
};

// The box around the loop vertices of one placement's bodies, in model millimetres.
Box BoundsOf(const brep::BrepPlacement& placement) {
    Box box;
    for (const auto& body : placement.Part->Bodies)
        for (const auto& face : body->Faces)
            for (const auto& loop : face->Loops)
                for (const auto& coedge : loop->Coedges) box.Add(placement.Transform.Apply(coedge.First()->Point));
    return box;
}

Box BoundsOf(const brep::BrepModel& model) {
    Box box;
    for (const auto& placement : model.Placements) {
        Box one = BoundsOf(placement);
        box.Add(one.Min);
        box.Add(one.Max);
    }
    return box;
}

void ExpectBox(const Box& box, Vector3D min, Vector3D max) {
    EXPECT_NEAR(box.Min.X, min.X, 1e-9);
    EXPECT_NEAR(box.Min.Y, min.Y, 1e-9);
    EXPECT_NEAR(box.Min.Z, min.Z, 1e-9);
    EXPECT_NEAR(box.Max.X, max.X, 1e-9);
    EXPECT_NEAR(box.Max.Y, max.Y, 1e-9);
    EXPECT_NEAR(box.Max.Z, max.Z, 1e-9);
}

std::shared_ptr<StepModel> Load(const std::string& name) {
    return StepModel::Load(StepFile::LoadFile(testing::TestDataDir() / "structure" / name));
}

TEST(StepStructureTest, AssemblyPlacesItsComponentsEitherWayRound) {
    for (const char* name : {"assembly.stp", "assembly-swapped.stp", "assembly-root-last.stp"}) {
        SCOPED_TRACE(name);
        auto model = Load(name);
        const auto& placements = model->Model->Placements;
        ASSERT_EQ(placements.size(), 2u);
        // One part shared by both uses, named by its product.
        EXPECT_EQ(placements[0].Part, placements[1].Part);
        EXPECT_EQ(placements[0].Part->Name, "Block");
        EXPECT_EQ(placements[0].Name, "Block");
        ASSERT_EQ(placements[0].Part->Bodies.size(), 1u);
        ExpectBox(BoundsOf(placements[0]), {100, 0, 0}, {110, 20, 30});
        ExpectBox(BoundsOf(placements[1]), {-20, 200, 0}, {0, 210, 30});
        EXPECT_EQ(model->ProductNames, (std::vector<std::string>{"Root", "Block"}));
        EXPECT_EQ(model->Model->Unit, scene::SceneUnit::Millimeter);
    }
}

TEST(StepStructureTest, NestingStopsAtTheSceneDepth) {
    auto model = Load("deep-nesting-assembly.stp");
    // Roots have depth 0, so 33 of the 41 levels are placed, each 1 further along X.
    ASSERT_EQ(model->Model->Placements.size(), 33u);
    ExpectBox(BoundsOf(*model->Model), {0, 0, 0}, {33, 1, 1});
    EXPECT_FALSE(model->PlacementLimitReached);
    // A group's own placement follows everything below it.
    EXPECT_EQ(model->Model->Placements.back().Name, "Nest40");
}

TEST(StepStructureTest, MappedItemsLinksScalesAndCycles) {
    auto mapped = Load("mapped-item.stp");
    const auto& placements = mapped->Model->Placements;
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_EQ(placements[0].Name, "Bolt");
    EXPECT_EQ(placements[0].Part->Name, "Bolt");
    ExpectBox(BoundsOf(placements[0]), {50, 0, 0}, {60, 10, 10});
    // Without a name of its own the occurrence takes the representation's name.
    EXPECT_EQ(placements[1].Name, "block");
    EXPECT_EQ(placements[0].Part, placements[1].Part);
    ExpectBox(BoundsOf(placements[1]), {0, 50, 0}, {10, 60, 10});

    auto linked = Load("linked-and-scaled.stp");
    const auto& parts = linked->Model->Placements;
    ASSERT_EQ(parts.size(), 2u);
    // The child (below) comes first: a unit block at scale 2 from (5,0,0).
    EXPECT_EQ(parts[0].Name, "child");
    ExpectBox(BoundsOf(parts[0]), {5, 0, 0}, {7, 2, 2});
    // The product's shape and the linked B-rep representation make one part, named by the id.
    EXPECT_EQ(parts[1].Name, "id-only");
    ExpectBox(BoundsOf(parts[1]), {0, 0, 0}, {1, 2, 3});
}

TEST(StepStructureTest, WithoutProductsEveryFreeRepresentationIsARoot) {
    auto model = Load("no-products.stp");
    // Both linked representations are roots; the second meets the block at the same place again.
    ASSERT_EQ(model->Model->Placements.size(), 1u);
    EXPECT_EQ(model->Model->Placements[0].Name, "outer");
    ExpectBox(BoundsOf(*model->Model), {0, 0, 0}, {4, 5, 6});
    EXPECT_TRUE(model->ProductNames.empty());
}

TEST(StepStructureTest, SharedSubAssembliesAreBoundedByTheTriangleLimit) {
    // 2^32 occurrences, through assembly usages or mapped items: the walk stops once the
    // placements would pass the triangle limit.
    scene::Mesh3DLimitValues limits;
    limits.MaximumTriangles = 6000;
    scene::ScopedMesh3DLimits scoped(limits);
    for (const char* name : {"shared-levels.stp", "shared-mapped-levels.stp"}) {
        SCOPED_TRACE(name);
        auto report = scene::LoadReport::Begin();
        auto model = Load(name);
        EXPECT_TRUE(model->PlacementLimitReached);
        EXPECT_GT(model->ComponentsLeftOut, 0);
        // Each placement of the six-faced block costs at least six triangles.
        EXPECT_EQ(model->Model->Placements.size(), 1000u);
        EXPECT_EQ(model->Model->Parts().size(), 1u);
        model->Report();
        ASSERT_EQ(report->Problems().size(), 1u);
        EXPECT_EQ(report->Problems()[0].Code, scene::LoadProblemCode::Warning);
        EXPECT_NE(
            report->Problems()[0].Detail.find(
                common::FormatCount(model->ComponentsLeftOut, "assembly component was", "assembly components were") +
                " left out"),
            std::string::npos)
            << report->Problems()[0].Detail;
    }
}

TEST(StepStructureTest, TheDeadlineStopsTheWalk) {
    auto deadline = scene::Mesh3DLimits::BeginLoadDeadline(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto model = Load("shared-levels.stp");
    EXPECT_TRUE(model->DeadlineStopped);
    EXPECT_FALSE(model->PlacementLimitReached);
    EXPECT_TRUE(model->Model->Placements.empty());
    EXPECT_EQ(model->ComponentsLeftOut, 1);
}

}  // namespace
}  // namespace tessaly::step
