// References that lead to records the file does not hold: what is still drawn, and the one
// warning that names the part and tells what was lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/StreamModelSource.h"
#include "step/StepFormat.h"
#include "tests/StepCubeAssembly.h"

namespace tessaly::step {
namespace {

using testing::StepCubeAssembly;

scene::LoadResult Load(const std::string& text) {
    scene::MeshFormatRegistry registry;
    RegisterStepFormat(registry);
    scene::StreamModelSource source("cubes.stp", [text] {
        return std::make_unique<platform::MemoryStream>(std::vector<std::uint8_t>(text.begin(), text.end()));
    });
    return scene::LoadReport::Run([&] { return registry.Load(source); });
}

std::vector<std::string> Warnings(const scene::LoadResult& result) {
    std::vector<std::string> texts;
    for (const auto& problem : result.Problems) texts.push_back(problem.Detail);
    return texts;
}

TEST(StepMissingRecords, EachBrokenReferenceIsDrawnAroundAndToldOnce) {
    struct Case {
        const char* What;
        std::function<void(StepCubeAssembly&)> Break;
        std::int64_t Triangles;  // over the three placements, two per face drawn
        const char* Warning;     // none: the load reports no problem
        std::int64_t FacesLost;
        std::int64_t SolidsLost;
    };
    using A = StepCubeAssembly;
    const Case cases[] = {
        {"nothing broken", [](A&) {}, 36, nullptr, 0, 0},
        // PART_A is placed twice: both placements go, and the solid is told once.
        {"the shell of a solid used twice", [](A& f) { f.Break(f.A.Solid, f.A.Shell); }, 12,
         "some of the geometry of PART_A refers to 1 record the file does not hold, so a solid is not drawn", 0, 1},
        {"a face of a closed shell", [](A& f) { f.Break(f.B.Shell, f.B.Faces[3]); }, 34,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        {"the bound of a face", [](A& f) { f.Break(f.B.Faces[1], f.B.Bounds[1]); }, 34,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        {"the loop of a bound", [](A& f) { f.Break(f.B.Bounds[2], f.B.Loops[2]); }, 34,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        // Only the face of that use of the edge; the other face keeps its own.
        {"the edge of an oriented edge", [](A& f) { f.Break(f.B.OrientedEdges[0][0], f.B.Edges[0]); }, 34,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        // An edge is shared by two faces: both go.
        {"a vertex of an edge", [](A& f) { f.Break(f.B.Edges[0], f.B.Vertices[0]); }, 32,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so 2 faces are not drawn", 2, 0},
        {"the curve of an edge", [](A& f) { f.Break(f.B.Edges[4], f.B.Lines[4]); }, 36,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an edge is drawn straight", 0,
         0},
        {"the surface of a face", [](A& f) { f.Break(f.B.Faces[5], f.B.Planes[5]); }, 34,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        {"the point of a vertex", [](A& f) { f.Break(f.B.Vertices[7], f.B.Points[7]); }, 30,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so 3 faces are not drawn", 3, 0},
        {"the solid of a shape", [](A& f) { f.Break(f.B.Representation, f.B.Solid); }, 24,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so a solid is not drawn", 0, 1},
        {"the placement of a component", [](A& f) { f.Break(f.Components[2].Transformation, f.Components[2].Axis); },
         24,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an assembly component is not "
         "placed",
         0, 1},
        {"the transformation of a component",
         [](A& f) { f.Break(f.Components[2].Relationship, f.Components[2].Transformation); }, 24,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an assembly component is not "
         "placed",
         0, 1},
        {"the part of a component", [](A& f) { f.Break(f.Components[2].Relationship, f.B.Representation); }, 24,
         "some of the geometry of ASM refers to 1 record the file does not hold, so an assembly component is not "
         "placed",
         0, 1},
        {"two parts at once",
         [](A& f) {
             f.Break(f.A.Shell, f.A.Faces[0]);
             f.Break(f.B.Shell, f.B.Faces[0]);
         },
         30,
         "some of the geometry of PART_A and one other part refers to 2 records the file does not hold, so 2 faces "
         "are not drawn",
         2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        StepCubeAssembly file;
        c.Break(file);
        const auto result = Load(file.Text());
        ASSERT_NE(result.Scene, nullptr);
        EXPECT_EQ(result.Scene->Statistics.TriangleCount, c.Triangles);
        if (c.Warning) {
            EXPECT_EQ(Warnings(result), std::vector<std::string>{c.Warning});
        } else {
            EXPECT_EQ(Warnings(result), std::vector<std::string>{});
        }
        EXPECT_EQ(result.FacesLost, c.FacesLost);
        EXPECT_EQ(result.SolidsLost, c.SolidsLost);
    }
}

// Edges that are in the file but are no edges are left out of their loops, as before; the face
// then says what became of its boundary, under its product's name, and a load whose every face is
// lost draws nothing, whatever edge lines are left.
TEST(StepMissingRecords, UnreadableEdgesSayWhatBecameOfTheBoundary) {
    struct Case {
        const char* What;
        int Unreadable;  // oriented edges of the loop that point at a point instead of an edge
        bool EveryFace;
        const char* Warning;
        std::int64_t FacesLost;
        bool Draws;
    };
    const Case cases[] = {
        {"one edge left", 3, false,
         "1 of the 6 faces of PART_B could not be tessellated and is not drawn: its boundary is not closed", 1, true},
        {"no edge left", 4, false,
         "1 of the 6 faces of PART_B could not be tessellated and is not drawn: its boundary shrank to nothing", 1,
         true},
        {"every face with one edge left", 3, true,
         "12 of the 12 faces of PART_A and one other part could not be tessellated and are not drawn: their "
         "boundaries are not closed",
         12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        StepCubeAssembly file;
        for (auto* cube : {&file.A, &file.B}) {
            for (std::size_t face = 0; face < 6; ++face) {
                if (!c.EveryFace && (cube != &file.B || face != 0)) continue;
                for (int k = 0; k < c.Unreadable; ++k) {
                    const std::int32_t oriented = cube->OrientedEdges[face][static_cast<std::size_t>(k)];
                    const std::string& record = file.Record(oriented);
                    const auto at = record.find(",#", record.find("*,*")) + 1;
                    file.Replace(oriented, record.substr(at, record.find(',', at) - at),
                                 StepCubeAssembly::Ref(cube->Points[0]));
                }
            }
        }
        const auto result = Load(file.Text());
        EXPECT_EQ(Warnings(result), std::vector<std::string>{c.Warning});
        EXPECT_EQ(result.FacesLost, c.FacesLost);
        EXPECT_EQ(result.Draws(), c.Draws);
        // Only a load without any edge line left has no scene at all.
        EXPECT_NE(result.Scene, nullptr);
    }
}

}  // namespace
}  // namespace tessaly::step
