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

// Takes the whole path of a real load: a registry that knows only the STEP format, a named source,
// and a report around the call that gathers the scene, the problems and the loss counts into one
// result.
scene::LoadResult Load(const std::string& text) {
    scene::MeshFormatRegistry registry;
    RegisterStepFormat(registry);
    // The lambda holds its own copy of the text and makes a new stream on each call, so opening
    // the source again starts from the first byte.
    scene::StreamModelSource source("cubes.stp", [text] {
        return std::make_unique<platform::MemoryStream>(std::vector<std::uint8_t>(text.begin(), text.end()));
    });
    return scene::LoadReport::Run([&] { return registry.Load(source); });
}

// Keeps the texts in the order they were reported and whatever their code. Comparing the whole
// list therefore also fails on an extra or repeated warning.
std::vector<std::string> Warnings(const scene::LoadResult& result) {
    std::vector<std::string> texts;
    for (const auto& problem : result.Problems) texts.push_back(problem.Detail);
    return texts;
}

TEST(StepMissingRecords, EachBrokenReferenceIsDrawnAroundAndToldOnce) {
    struct Case {
        const char* What;
        // Break is given the record that holds a reference and then the record it names. Only that
        // one reference is broken, so other records that name the same target still find it.
        std::function<void(StepCubeAssembly&)> Break;
        std::int64_t Triangles;  // over the three placements, two per face drawn
        const char* Warning;     // none: the load reports no problem
        // Counted once per part, not per placement: a face lost from PART_A takes four triangles
        // away, as the part is placed twice, but adds 1 here.
        std::int64_t FacesLost;
        // Also counts components that are not placed and parts that are not drawn. Cases that are
        // only told as maybe wrong add nothing to either count.
        std::int64_t SolidsLost;
    };
    using A = StepCubeAssembly;
    // Six faces of two triangles make 12 per cube, and PART_A twice with PART_B once makes 36. A
    // lost face of PART_B leaves 34, the two faces at an edge leave 32, the three at a corner
    // leave 30, and PART_B gone leaves 24. An added or mapped cube brings the total to 48.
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
             // PART_A loses two triangles in each of its two placements and PART_B two in its one,
             // so 36 - 4 - 2 = 30. The two breaks share one warning, which names the first part
             // and counts the other.
             f.Break(f.A.Shell, f.A.Faces[0]);
             f.Break(f.B.Shell, f.B.Faces[0]);
         },
         30,
         "some of the geometry of PART_A and one other part refers to 2 records the file does not hold, so 2 faces "
         "are not drawn",
         2, 0},
        // Defaults stand in for records of a placement or a shape: drawn, and told as maybe wrong.
        {"the axis of a face's plane",
         [](A& f) {
             // The plane's first reference is its placement, and the second reference of that is
             // its axis direction. The location, which comes first, is kept, so the face can still
             // be drawn from a default direction.
             const auto axis = f.References(f.B.Planes[1])[0];
             f.Break(axis, f.References(axis)[1]);
         },
         36,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so a face may be shaped wrongly", 0,
         0},
        {"a point of an edge's polyline",
         [](A& f) {
             // The first two references of an edge are its end vertices, and the first of a vertex
             // is its point.
             const auto ends = f.References(f.B.Edges[0]);
             // The polyline runs from one end of the edge to the other through #888888, a number
             // no record has. Without that middle point the two ends still give the straight side
             // of the cube, so no triangle is lost.
             const auto polyline = f.Add("POLYLINE('',(" + A::Ref(f.References(ends[0])[0]) + ",#888888," +
                                         A::Ref(f.References(ends[1])[0]) + "))");
             // The edge now names a curve that is in the file but incomplete. That is told as
             // maybe shaped wrongly, while a curve that is missing altogether is told as drawn
             // straight.
             f.Replace(f.B.Edges[0], A::Ref(f.B.Lines[0]), A::Ref(polyline));
         },
         36,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an edge may be shaped wrongly",
         0, 0},
        {"the axis of a component's placement",
         [](A& f) { f.Break(f.Components[2].Axis, f.References(f.Components[2].Axis)[1]); }, 36,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an assembly component may be "
         "placed wrongly",
         0, 0},
        {"the units of a part", [](A& f) { f.Break(f.B.Representation, f.Units); }, 36,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an assembly component may be "
         "placed wrongly and a solid may be drawn at the wrong size",
         0, 0},
        {"the usage that orders a relationship", [](A& f) { f.Break(f.Components[2].Context, f.Components[2].Shape); },
         36,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an assembly component may be "
         "placed wrongly",
         0, 0},
        // A usage whose relationship is gone is placed nowhere; one that names the wrong number
        // leaves the relationship to place it.
        {"the relationship of a usage", [](A& f) { f.Remove(f.Components[2].Relationship); }, 24,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an assembly component is not "
         "placed",
         0, 1},
        {"a usage naming another relationship",
         [](A& f) { f.Break(f.Components[2].Context, f.Components[2].Relationship); }, 36, nullptr, 0, 0},
        // A product without its shape is told when nothing else draws it.
        {"the shape of a product no assembly uses",
         [](A& f) {
             // This cube is a product of its own, PART_C, outside the assembly. Intact it would
             // add 12 triangles; with its shape cut off the total stays at 36.
             const auto c = f.AddTessellatedCube();
             f.Break(c.ShapeDefinition, c.Representation);
         },
         36, "some of the geometry of PART_C refers to 1 record the file does not hold, so a part is not drawn", 0, 1},
        {"the product of a shape",
         [](A& f) {
             // The same definition is broken at its other end, towards the product instead of the
             // geometry. The warning can still name PART_C, and the result is the same.
             const auto c = f.AddTessellatedCube();
             f.Break(c.ShapeDefinition, c.ProductShape);
         },
         36, "some of the geometry of PART_C refers to 1 record the file does not hold, so a part is not drawn", 0, 1},
        {"the representation a product's shape links to",
         [](A& f) {
             // With true, the product's shape reaches the tessellated geometry through a separate
             // link record, and here the link loses its far end.
             const auto c = f.AddTessellatedCube(true);
             f.Break(c.Link, c.Representation);
         },
         36, "some of the geometry of PART_C refers to 1 record the file does not hold, so a part is not drawn", 0, 1},
        {"a representation linked to a drawn shape",
         [](A& f) {
             // The cube itself stays whole and is drawn, giving 48. The extra relationship ties
             // its shape to a record that is not there, and since nobody can tell what that held,
             // no loss is counted.
             const auto c = f.AddTessellatedCube();
             f.Add("SHAPE_REPRESENTATION_RELATIONSHIP('','',#888888," + A::Ref(c.Representation) + ")");
         },
         48, "some of the geometry of PART_C refers to 1 record the file does not hold, so some of it may be missing",
         0, 0},
        {"the shape of a component's product", [](A& f) { f.Break(f.B.ShapeDefinition, f.B.Representation); }, 36,
         nullptr, 0, 0},
        // Tessellated items.
        {"a tessellated cube", [](A& f) { f.AddTessellatedCube(); }, 48, nullptr, 0, 0},
        {"a tessellated cube linked to its product's shape", [](A& f) { f.AddTessellatedCube(true); }, 48, nullptr, 0,
         0},
        {"a face of a tessellated shell",
         [](A& f) {
             // The shell names a face that is gone. The next case keeps the face record but takes
             // away its positions; both lose one face, 48 - 2 = 46.
             const auto c = f.AddTessellatedCube();
             f.Break(c.Shell, c.Faces[0]);
         },
         46, "some of the geometry of PART_C refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        {"the coordinates of a triangulated face",
         [](A& f) {
             const auto c = f.AddTessellatedCube();
             f.Break(c.Faces[4], c.Coordinates);
         },
         46, "some of the geometry of PART_C refers to 1 record the file does not hold, so a face is not drawn", 1, 0},
        // Mapped items.
        {"a mapped item", [](A& f) { f.MapPartB(); }, 48, nullptr, 0, 0},
        {"the origin of a representation map",
         [](A& f) {
             // MapPartB draws PART_B a second time through a mapped item. Without the origin of
             // the map that copy has no place, so only the 36 triangles of the ordinary placements
             // remain.
             const auto m = f.MapPartB();
             f.Break(m.Map, m.Origin);
         },
         36,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an assembly component is not "
         "placed",
         0, 1},
        {"the target of a mapped item",
         [](A& f) {
             const auto m = f.MapPartB();
             f.Break(m.Item, m.Target);
         },
         36,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an assembly component is not "
         "placed",
         0, 1},
        {"the map of a mapped item",
         [](A& f) {
             // Without the map nothing leads to PART_B, so the warning names ASM, which holds the
             // item. When only the origin or the target is missing, the part can still be named.
             const auto m = f.MapPartB();
             f.Break(m.Item, m.Map);
         },
         36,
         "some of the geometry of ASM refers to 1 record the file does not hold, so an assembly component is not "
         "placed",
         0, 1},
        {"the axis of a mapped item's target",
         [](A& f) {
             // Only the second reference of the target is broken. The copy is still placed, by a
             // default direction, and its 12 triangles count.
             const auto m = f.MapPartB();
             f.Break(m.Target, f.References(m.Target)[1]);
         },
         48,
         "some of the geometry of PART_B refers to 1 record the file does not hold, so an assembly component may be "
         "placed wrongly",
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A new assembly for each case, as breaking a reference edits the records and would carry
        // over into the next one.
        StepCubeAssembly file;
        c.Break(file);
        const auto result = Load(file.Text());
        // The scene is read on the next line, so a load without one ends the whole test here, with
        // the name of the case in the trace.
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
        // When false, only the first face of PART_B is changed.
        bool EveryFace;
        const char* Warning;
        std::int64_t FacesLost;
        bool Draws;
    };
    // A loop has four edges, so three unreadable ones leave an open boundary and four leave none.
    // The last case counts six faces for each of the two parts, 12 in all, though PART_A is placed
    // twice.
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
                    // Looks for the reference that follows the two stars: in "*,*,#12,.T." the
                    // search stops at the comma before #12, and adding 1 moves on to the number
                    // sign. The text up to the next comma, "#12", is what gets replaced.
                    const auto at = record.find(",#", record.find("*,*")) + 1;
                    // The new target is a point that is in the file. The reference is therefore
                    // not a missing record, and the only warning is the one about the boundary.
                    file.Replace(oriented, record.substr(at, record.find(',', at) - at),
                                 StepCubeAssembly::Ref(cube->Points[0]));
                }
            }
        }
        const auto result = Load(file.Text());
        EXPECT_EQ(Warnings(result), std::vector<std::string>{c.Warning});
        EXPECT_EQ(result.FacesLost, c.FacesLost);
        // Draws can be false although there is a scene: edge lines alone do not count as something
        // drawn.
        EXPECT_EQ(result.Draws(), c.Draws);
        // Only a load without any edge line left has no scene at all.
        EXPECT_NE(result.Scene, nullptr);
    }
}

}  // namespace
}  // namespace tessaly::step
