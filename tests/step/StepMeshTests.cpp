// Tessellated items read into meshes: triangle lists, strips, fans, point indices, normals, groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brep/BrepTessellator.h"
#include "scene/model/MeshScene.h"
#include "step/StepFile.h"
#include "step/StepModel.h"
#include "tests/TestSupport.h"
#include "tests/step/StepReaders.h"

namespace tessaly::step {
namespace {

using brep::Vector3D;
using testing::StepReaders;

// Ten positions along x: point k is (k, k * k, 0), so indexed points are easy to recognise.
const std::string TenPoints =
    "#2=COORDINATES_LIST('',10,((0.,0.,0.),(1.,1.,0.),(2.,4.,0.),(3.,9.,0.),(4.,16.,0.),(5.,25.,0.),"
    "(6.,36.,0.),(7.,49.,0.),(8.,64.,0.),(9.,81.,0.)));\n";

// Builds a small file from the ten shared positions and the given records, so the data must leave
// #2 free and name it for coordinates. The item read is #1 unless told otherwise, and an item that
// is not found gives an empty list.
std::vector<brep::BrepMeshPtr> MeshesOf(const std::string& data, std::int32_t item = 1) {
    StepReaders readers(TenPoints + data);
    auto record = readers.Find(item);
    if (!record) return {};
    // IsMesh goes by the kind of record, not by what can be drawn: cases whose triangles are all
    // bad expect an empty list and still have to pass this check.
    EXPECT_TRUE(readers.Topology.IsMesh(*record));
    return readers.Topology.Meshes(*record);
}

// Any number of meshes other than one gives {-1}, which no list of corners equals, so a lost or
// split mesh fails the comparison and front() is not called on an empty list.
std::vector<int> TrianglesOf(const std::string& data) {
    auto meshes = MeshesOf(data);
    return meshes.size() == 1 ? meshes.front()->Triangles : std::vector<int>{-1};
}

TEST(StepMeshTest, TriangleListsStripsAndFans) {
    struct Case {
        const char* Name;
        std::string Record;
        // Three entries to a triangle, counted from 0, while the corners in the records count from
        // 1.
        std::vector<int> Triangles;
    };
    // A strip swaps the first two corners of every second triangle: 1,2,3,4,5 gives (1,2,3),
    // (3,2,4), (3,4,5). A fan keeps its first corner: 1,2,3,4 gives (1,2,3), (1,3,4). The 3 after
    // #2 does not limit the corners, which reach 7 here; the ten positions do.
    const std::vector<Case> cases{
        {"strip keeps one winding",
         "#1=COMPLEX_TRIANGULATED_FACE('',#2,3,(),$,(),((1,2,3,4,5)),());",
         {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {"fan", "#1=COMPLEX_TRIANGULATED_FACE('',#2,3,(),$,(),(),((1,2,3,4)));", {0, 1, 2, 0, 2, 3}},
        {"surface set strip and fan",
         "#1=COMPLEX_TRIANGULATED_SURFACE_SET('',#2,3,(),(),((1,2,3,4)),((5,6,7)));",
         {0, 1, 2, 2, 1, 3, 4, 5, 6}},
        {"repeated, zero and n+1 corners dropped",
         "#1=TRIANGULATED_FACE('',#2,3,(),$,(),((4,4,5),(0,1,2),(1,2,11),(1,2,3),(7,8)));",
         {0, 1, 2}},
        {"first three of a longer entry", "#1=TRIANGULATED_SURFACE_SET('',#2,3,(),(),((3,2,1,9)));", {2, 1, 0}},
        {"strip with a bad step keeps the rest",
         "#1=COMPLEX_TRIANGULATED_FACE('',#2,3,(),$,(),((1,2,2,3,4)),());",
         {1, 2, 3}},
    };
    // The strip 1,2,2,3,4 has the steps (1,2,2), (2,2,3) and (2,3,4). Only the last has three
    // different corners, so {1, 2, 3} is what remains.
    for (const auto& c : cases) EXPECT_EQ(TrianglesOf(c.Record), c.Triangles) << c.Name;

    // Nothing valid, no coordinates list, or a type that is not triangulated: no mesh.
    EXPECT_TRUE(MeshesOf("#1=TRIANGULATED_FACE('',#2,3,(),$,(),((1,1,2)));").empty());
    // Record #3 exists but is a point, so the corners have no list of positions to name, even
    // though #2 is in the file.
    EXPECT_TRUE(MeshesOf("#1=TRIANGULATED_FACE('',#3,3,(),$,(),((1,2,3)));#3=CARTESIAN_POINT('',(0.,0.,0.));").empty());
}

TEST(StepMeshTest, PointIndexAndNormals) {
    // Six indexed points over ten positions: triangle corners name the indexed points.
    auto meshes = MeshesOf("#1=TRIANGULATED_FACE('',#2,6,(),$,(10,9,8,7,6,5),((1,2,3),(4,5,6)));");
    ASSERT_EQ(meshes.size(), 1u);
    const auto& mesh = *meshes.front();
    ASSERT_EQ(mesh.Points.size(), 6u);
    // Corner 1 goes through entry 1 of the index to position 10, which is (9, 81, 0); entry 6
    // names position 5. The mesh holds the six indexed points in index order, not the ten
    // positions.
    EXPECT_EQ(mesh.Points[0], Vector3D(9, 81, 0));
    EXPECT_EQ(mesh.Points[5], Vector3D(4, 16, 0));
    EXPECT_EQ(mesh.Triangles, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(mesh.Normals.empty());

    // The first normal has length 2, so the expected (0, 0, 1) also shows that normals are brought
    // to unit length.
    const std::string six = "((0.,0.,2.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.))";
    // One normal per position, but the mesh has six points: the list is neither one per point nor
    // one for all, and is dropped whole.
    const std::string ten =
        "((0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),"
        "(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.))";
    // A missing mesh gives one odd normal instead of none, so it cannot pass for the empty list
    // that several checks expect.
    auto withNormals = [](const std::string& normals) {
        auto m = MeshesOf("#1=TRIANGULATED_FACE('',#2,6," + normals + ",$,(10,9,8,7,6,5),((1,2,3)));");
        return m.size() == 1 ? m.front()->Normals : std::vector<Vector3D>{{-1, -1, -1}};
    };
    EXPECT_EQ(withNormals(six), std::vector<Vector3D>(6, Vector3D(0, 0, 1)));
    // A single normal serves the whole mesh. (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8) at
    // all six points, though the one triangle uses only three.
    EXPECT_EQ(withNormals("((3.,0.,4.))"), std::vector<Vector3D>(6, Vector3D(0.6, 0, 0.8)));
    EXPECT_TRUE(withNormals(ten).empty());
    // A normal with no direction would shade its corner black: the normals are computed instead.
    EXPECT_TRUE(withNormals("((0.,0.,0.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.))").empty());
    EXPECT_TRUE(withNormals("((1.E308,1.E308,0.))").empty());
}

TEST(StepMeshTest, BadCoordinateEntriesKeepTheirPlaces) {
    // Entry 2 has two numbers and entry 4 overflows in metres: both keep their places, the
    // triangles that use them are skipped, the rest name the right points, and the bad entries are
    // not vertices.
    StepReaders readers(
        "#2=COORDINATES_LIST('',6,((0.,0.,0.),(1.,0.),(1.,0.,0.),(1.E307,0.,0.),(0.,1.,0.),(0.,0.,1.)));\n"
        "#1=TRIANGULATED_FACE('',#2,3,(),$,(),((1,2,3),(1,3,5),(3,4,5),(1,5,6),(7,1,3)));");
    StepUnitScale metres;
    // With this factor entry 4 becomes 1.E310, past the largest double, although 1.E307 itself is
    // a valid number. The scale has to be set before the meshes are read.
    metres.Length = 1000;
    readers.Geometry.SetScale(metres);
    auto meshes = readers.Topology.Meshes(*readers.Find(1));
    ASSERT_EQ(meshes.size(), 1u);
    const auto& mesh = *meshes.front();
    EXPECT_EQ(mesh.Points, (std::vector<Vector3D>{{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, {0, 0, 1000}}));
    // Entries 1, 3, 5 and 6 become points 0 to 3, so (1,3,5) turns into 0,1,2 and (1,5,6) into
    // 0,2,3. Corner 7 lies past the six entries, which drops the last triangle.
    EXPECT_EQ(mesh.Triangles, (std::vector<int>{0, 1, 2, 0, 2, 3}));

    // An index past the positions is bad too.
    auto indexed = MeshesOf("#1=TRIANGULATED_FACE('',#2,3,(),$,(1,2,11,4),((1,2,3),(1,2,4)));");
    ASSERT_EQ(indexed.size(), 1u);
    EXPECT_EQ(indexed.front()->Points.size(), 3u);
    // Index entry 3 names position 11 of ten, so (1,2,3) goes. Entry 4 moves up to point 2, and
    // (1,2,4) becomes 0,1,2.
    EXPECT_EQ(indexed.front()->Triangles, (std::vector<int>{0, 1, 2}));
}

TEST(StepMeshTest, ShellsGiveTheirColourAndNameToMembers) {
    // Two chains of style records, told apart by their last item: #57 paints the shell #1 red, #67
    // paints the face #5 blue.
    const std::string styles =
        "#50=COLOUR_RGB('',1.,0.,0.);#51=FILL_AREA_STYLE_COLOUR('',#50);#52=FILL_AREA_STYLE('',(#51));"
        "#53=SURFACE_STYLE_FILL_AREA(#52);#54=SURFACE_SIDE_STYLE('',(#53));#55=SURFACE_STYLE_USAGE(.BOTH.,#54);"
        "#56=PRESENTATION_STYLE_ASSIGNMENT((#55));#57=STYLED_ITEM('',(#56),#1);\n"
        "#60=COLOUR_RGB('',0.,0.,1.);#61=FILL_AREA_STYLE_COLOUR('',#60);#62=FILL_AREA_STYLE('',(#61));"
        "#63=SURFACE_STYLE_FILL_AREA(#62);#64=SURFACE_SIDE_STYLE('',(#63));#65=SURFACE_STYLE_USAGE(.BOTH.,#64);"
        "#66=PRESENTATION_STYLE_ASSIGNMENT((#65));#67=STYLED_ITEM('',(#66),#5);\n";
    // Each face tests one rule: #3 has neither name nor colour, #4 has a name, #5 has a colour,
    // and #6 repeats one corner and so has no triangle.
    const std::string faces =
        "#3=TRIANGULATED_FACE('',#2,3,(),$,(),((1,2,3)));"
        "#4=TRIANGULATED_FACE('own',#2,3,(),$,(),((4,5,6)));"
        "#5=TRIANGULATED_FACE('',#2,3,(),$,(),((7,8,9)));"
        "#6=TRIANGULATED_FACE('',#2,3,(),$,(),((1,1,1)));\n";
    auto meshes = MeshesOf("#1=TESSELLATED_SOLID('group',(#3,#4,#5,#6,#99),$);\n" + faces + styles);
    // Five members are named, but #6 has nothing to draw and #99 is not in the file. The other
    // three keep the order of the list.
    ASSERT_EQ(meshes.size(), 3u);
    const scene::Vector4 red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    EXPECT_EQ(meshes[0]->Color, red);
    EXPECT_EQ(meshes[0]->Name, "group");
    EXPECT_EQ(meshes[1]->Name, "own");
    EXPECT_EQ(meshes[2]->Color, blue);

    // An invisible member gives nothing; an invisible shell gives nothing and is counted hidden.
    {
        StepReaders readers(TenPoints + "#1=TESSELLATED_SHELL('',(#3,#4),$);\n" + faces +
                            "#70=INVISIBILITY((#71));#71=STYLED_ITEM('',(),#3);");
        // The invisibility names the styled item #71, which in turn names face #3, so only #4 is
        // left.
        EXPECT_EQ(readers.Topology.Meshes(*readers.Find(1)).size(), 1u);
        EXPECT_EQ(readers.Topology.HiddenItems(), 0);
    }
    {
        StepReaders readers(TenPoints + "#1=TESSELLATED_SHELL('',(#3,#4),$);\n" + faces +
                            "#70=INVISIBILITY((#71));#71=STYLED_ITEM('',(),#1);");
        EXPECT_TRUE(readers.Topology.Meshes(*readers.Find(1)).empty());
        EXPECT_EQ(readers.Topology.HiddenItems(), 1);
    }
}

TEST(StepMeshTest, ShellsSharingOneLargeFaceStayBounded) {
    // A shell naming one face of 3000 points 3000 times would read nine million points.
    std::string data = "#1=TESSELLATED_SHELL('',(";
    for (int i = 0; i < 3000; ++i) data += i > 0 ? ",#3" : "#3";
    data += "),$);\n#3=TRIANGULATED_FACE('',#4,3,(),$,(),((1,2,3)));\n#4=COORDINATES_LIST('',3000,(";
    for (int i = 0; i < 3000; ++i)
        data += (i > 0 ? ",(" : "(") + std::to_string(i) + ".,0.," + std::to_string(i % 7) + ".)";
    data += "));";
    StepReaders readers(data);
    auto meshes = readers.Topology.Meshes(*readers.Find(1));
    std::size_t points = 0;
    for (const auto& mesh : meshes) points += mesh->Points.size();
    // The limit cuts the repeats short but does not refuse the shell.
    EXPECT_GT(meshes.size(), 0u);
    // The text is about 50,000 bytes long, so the bound is near 400,000 points, or some 130
    // readings of the face instead of 3000.
    EXPECT_LE(points, 4 * data.size() + 200000);
}

TEST(StepMeshTest, TessellatedSolidLoadsAsAMesh) {
    auto model = StepModel::Load(StepFile::LoadFile(tessaly::testing::TestDataDir() / "tessellated" / "solid.stp"));
    ASSERT_EQ(model->Model->Placements.size(), 1u);
    const auto& part = *model->Model->Placements.front().Part;
    EXPECT_TRUE(part.Bodies.empty());
    ASSERT_EQ(part.Meshes.size(), 2u);
    // Centimetres: the unit point (1, 0, 0) is 10 mm out.
    EXPECT_EQ(part.Meshes[0]->Points[1], Vector3D(10, 0, 0));
    EXPECT_EQ(part.Meshes[0]->Triangles, (std::vector<int>{0, 2, 1, 0, 1, 3}));
    EXPECT_EQ(part.Meshes[1]->Triangles, (std::vector<int>{1, 2, 3, 0, 3, 2}));
    EXPECT_EQ(part.Meshes[0]->Color, (scene::Vector4{1, 0, 0, 1}));
    EXPECT_EQ(part.Meshes[1]->Color, (scene::Vector4{0, 0, 1, 1}));

    auto scene = model->ToScene();
    ASSERT_FALSE(scene->Nodes().empty());
    // Two meshes with six corner numbers each make two triangles apiece.
    EXPECT_EQ(scene->Statistics.TriangleCount, 4);
}

}  // namespace
}  // namespace tessaly::step
