// Graphical annotations: draughting models, callouts, occurrences, tessellated and curve sets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/loading/LoadReport.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/FileModelSource.h"
#include "step/StepAnnotations.h"
#include "step/StepFile.h"
#include "step/StepFormat.h"
#include "step/StepModel.h"
#include "tests/TestSupport.h"
#include "tests/step/StepReaders.h"

namespace tessaly::step {
namespace {

using brep::Transform3D;
using brep::Vector3D;
using testing::StepReaders;

struct Annotated {
    brep::BrepModel Model;
    std::int32_t Count = 0;
};

Annotated Annotate(const std::string& data, const StepAnnotations::Placements& placements = {}) {
    StepReaders readers(data);
    StepAnnotations annotations(*readers.File, readers.Units, readers.Geometry, readers.Styles);
    Annotated result;
    annotations.Read(result.Model, placements);
    result.Count = annotations.Count();
    return result;
}

Transform3D Moved(double x) {
    Transform3D t;
    t.Translation = {x, 0, 0};
    return t;
}

// A curve set occurrence #1 drawing coordinate entries 1..4 as one strip.
std::string CurveSetOccurrence(const std::string& entries) {
    return "#1=TESSELLATED_ANNOTATION_OCCURRENCE('a',(),#2);#2=TESSELLATED_CURVE_SET('',#3,((1,2,3,4)));"
           "#3=COORDINATES_LIST('',4,(" +
           entries + "));";
}

TEST(StepAnnotationTest, DraughtingModelsArePlacedWithTheShapeTheyAnnotate) {
    const std::string occurrence = CurveSetOccurrence("(0.,0.),(1.,0.),(1.,1.),(0.,1.,5.)");
    const std::string draughting = "#10=DRAUGHTING_MODEL('',(#1),$);";
    const StepAnnotations::Placements placements{{17, Moved(100)}};

    auto related = Annotate(
        occurrence + draughting + "#11=MECHANICAL_DESIGN_AND_DRAUGHTING_RELATIONSHIP('','',#17,#10);", placements);
    ASSERT_EQ(related.Count, 1);
    const auto& lines = related.Model.Annotations.front().LinePoints;
    EXPECT_EQ(lines,
              (std::vector<Vector3D>{{100, 0, 0}, {101, 0, 0}, {101, 0, 0}, {101, 1, 0}, {101, 1, 0}, {100, 1, 5}}));
    EXPECT_EQ(related.Model.Annotations.front().Name, "a");

    // Without a relationship, and for an occurrence no draughting model reaches, the file's place.
    for (const auto& data : {occurrence + draughting, occurrence}) {
        auto alone = Annotate(data, placements);
        ASSERT_EQ(alone.Count, 1);
        EXPECT_EQ(alone.Model.Annotations.front().LinePoints.front(), Vector3D(0, 0, 0));
    }
}

TEST(StepAnnotationTest, BadCoordinateEntriesKeepTheirPlaces) {
    // Entry 2 has one number, entry 3 overflows in metres: both keep their places, so index 4
    // still names its own point; every segment of the first set touches a bad entry, so that
    // annotation is empty and not counted.
    auto bad = Annotate(CurveSetOccurrence("(0.,0.),(1.),(1.E307,0.),(0.,1.)") +
                        "#5=TESSELLATED_ANNOTATION_OCCURRENCE('b',(),#6);"
                        "#6=TESSELLATED_CURVE_SET('',#3,((1,4)));"
                        "#10=DRAUGHTING_MODEL('',(#1,#5),#8);"
                        "#8=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#9)) "
                        "REPRESENTATION_CONTEXT('',''));#9=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.));");
    ASSERT_EQ(bad.Count, 1);
    EXPECT_EQ(bad.Model.Annotations.front().Name, "b");
    EXPECT_EQ(bad.Model.Annotations.front().LinePoints, (std::vector<Vector3D>{{0, 0, 0}, {0, 1000, 0}}));
}

TEST(StepAnnotationTest, TrianglesOfSurfaceSets) {
    const std::string coordinates = "#3=COORDINATES_LIST('',4,((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(1.,1.,0.)));";
    auto strip = Annotate(
        "#1=TESSELLATED_ANNOTATION_OCCURRENCE('',(),#2);"
        "#2=COMPLEX_TRIANGULATED_SURFACE_SET('',#3,4,(),(),((1,2,3,4)),((4,3,2)));" +
        coordinates);
    ASSERT_EQ(strip.Count, 1);
    EXPECT_EQ(strip.Model.Annotations.front().TrianglePoints,
              (std::vector<Vector3D>{
                  {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}}));

    // A point index maps corners; entries of other than three corners and bad corners are skipped.
    auto indexed = Annotate(
        "#1=TESSELLATED_ANNOTATION_OCCURRENCE('',(),#2);"
        "#2=TRIANGULATED_SURFACE_SET('',#3,3,(),(4,2,9),((1,2,3),(1,2),(3,2,1),(1,2,1,2),(2,1,2)));" +
        coordinates);
    ASSERT_EQ(indexed.Count, 1);
    EXPECT_EQ(indexed.Model.Annotations.front().TrianglePoints,
              (std::vector<Vector3D>{{1, 0, 0}, {1, 1, 0}, {1, 0, 0}}));

    // Triangulated faces are not annotations: nothing, and no count.
    EXPECT_EQ(Annotate("#1=TESSELLATED_ANNOTATION_OCCURRENCE('',(),#2);"
                       "#2=TRIANGULATED_FACE('',#3,3,(),$,(),((1,2,3)));" +
                       coordinates)
                  .Count,
              0);
}

TEST(StepAnnotationTest, CurveSetsAndWireframes) {
    const std::string set =
        "#1=ANNOTATION_CURVE_OCCURRENCE('c',(),#2);#2=GEOMETRIC_CURVE_SET('',(#3,#6,#8));"
        "#3=CIRCLE('',#4,10.);#4=AXIS2_PLACEMENT_3D('',#5,$,$);#5=CARTESIAN_POINT('',(0.,0.,0.));"
        "#6=LINE('',#5,#7);#7=VECTOR('',#9,1.);#9=DIRECTION('',(1.,0.,0.));#8=CARTESIAN_POINT('',(1.,1.,1.));";
    auto circle = Annotate(set);
    ASSERT_EQ(circle.Count, 1);
    const auto& lines = circle.Model.Annotations.front().LinePoints;
    ASSERT_GE(lines.size(), 48u);
    EXPECT_EQ(lines.size() % 2, 0u);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_NEAR(lines[i].Length(), 10, 1e-9);
        // Each segment turns 15 degrees or less: its chord is at most 2 r sin(7.5 degrees).
        EXPECT_LE((lines[i + 1] - lines[i]).Length(), 2 * 10 * std::sin(0.5 * 0.2617993877991494) + 1e-9);
    }
    EXPECT_NEAR((lines.front() - lines.back()).Length(), 0, 1e-9);

    // A curve set of a wireframe representation is an annotation named after the set.
    auto wireframe = Annotate(
        "#10=GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION('',(#11),$);#11=GEOMETRIC_CURVE_SET('frame',(#12));"
        "#12=POLYLINE('',(#5,#8));#5=CARTESIAN_POINT('',(0.,0.,0.));#8=CARTESIAN_POINT('',(1.,1.,1.));",
        {{10, Moved(5)}});
    ASSERT_EQ(wireframe.Count, 1);
    EXPECT_EQ(wireframe.Model.Annotations.front().Name, "frame");
    EXPECT_EQ(wireframe.Model.Annotations.front().LinePoints, (std::vector<Vector3D>{{5, 0, 0}, {6, 1, 1}}));
}

TEST(StepAnnotationTest, AnnotationPlanesNestAtMostEightLevels) {
    // Planes #20.. nest `levels` deep below the draughting model; the occurrence at the bottom is
    // reached through them only within the cap, else read later where the file puts it.
    auto nested = [](int levels) {
        std::string data = CurveSetOccurrence("(0.,0.),(1.,0.),(1.,1.),(0.,1.)") +
                           "#10=DRAUGHTING_MODEL('',(#20),$);"
                           "#11=MECHANICAL_DESIGN_AND_DRAUGHTING_RELATIONSHIP('','',#17,#10);";
        for (int i = 0; i < levels; ++i) {
            const std::string inner = i + 1 < levels ? "#" + std::to_string(21 + i) : "#1";
            data += "#" + std::to_string(20 + i) + "=ANNOTATION_PLANE('',(),$,(" + inner + "));";
        }
        auto result = Annotate(data, {{17, Moved(100)}});
        return result.Count == 1 ? result.Model.Annotations.front().LinePoints.front().X : -1.0;
    };
    EXPECT_EQ(nested(8), 100);
    EXPECT_EQ(nested(9), 0);
    // A plane that contains itself ends.
    EXPECT_EQ(Annotate("#10=DRAUGHTING_MODEL('',(#20),$);#20=ANNOTATION_PLANE('',(),$,(#20));").Count, 0);
}

TEST(StepAnnotationTest, OccurrencesSharingOneLargeSetStayBounded) {
    // 3000 occurrences of one set of 3000 points would read nine million points.
    std::string data = "#1=TESSELLATED_CURVE_SET('',#2,((";
    std::string coordinates = "#2=COORDINATES_LIST('',3000,(";
    for (int i = 1; i <= 3000; ++i) {
        data += (i > 1 ? "," : "") + std::to_string(i);
        coordinates += std::string(i > 1 ? "," : "") + "(1.,2.)";
    }
    data += ")));\n" + coordinates + "));\n";
    for (int i = 0; i < 3000; ++i)
        data += "#" + std::to_string(10 + i) + "=TESSELLATED_ANNOTATION_OCCURRENCE('',(),#1);";
    auto result = Annotate(data);
    std::size_t points = 0;
    for (const auto& a : result.Model.Annotations) points += a.LinePoints.size();
    EXPECT_GT(result.Count, 0);
    EXPECT_LE(points, 4 * data.size() + 200000);
}

std::shared_ptr<StepModel> Load(const std::string& name) {
    return StepModel::Load(StepFile::LoadFile(tessaly::testing::TestDataDir() / "annotations" / name));
}

TEST(StepAnnotationTest, AnAp242FileGivesAnnotationNodes) {
    auto report = scene::LoadReport::Begin();
    auto model = Load("pmi.stp");
    // The callout's leader and the complex text occurrence; the invisible occurrence and the
    // occurrence whose item is on an invisible layer give nothing.
    EXPECT_EQ(model->AnnotationCount, 2);
    ASSERT_EQ(model->Model->Annotations.size(), 2u);
    const auto& leader = model->Model->Annotations[0];
    EXPECT_EQ(leader.Name, "leader");
    EXPECT_EQ(leader.Color, (scene::Vector4{0, 1, 0, 1}));
    EXPECT_EQ(leader.LinePoints.size(), 4u);
    const auto& text = model->Model->Annotations[1];
    EXPECT_EQ(text.Name, "text");
    EXPECT_EQ(text.Color, (scene::Vector4{0, 1, 0, 1}));
    EXPECT_EQ(text.LinePoints.size(), 4u);
    EXPECT_EQ(text.TrianglePoints.size(), 6u);

    auto scene = model->ToScene();
    EXPECT_EQ(scene->Metadata.TryGet("Annotations"), "2");
    // One colour: a node of lines and a node of triangles.
    EXPECT_EQ(scene->AnnotationNodes().size(), 2u);
    EXPECT_FALSE(scene->Nodes().empty());
}

TEST(StepAnnotationTest, AFileOfAnnotationsAloneShowsThem) {
    const auto path = tessaly::testing::TestDataDir() / "annotations" / "pmi-only.stp";
    scene::FileModelSource source(path.string());
    scene::MeshFormatRegistry registry;
    RegisterStepFormat(registry);
    auto result = scene::LoadReport::Run([&] { return registry.Load(source); });
    ASSERT_NE(result.Scene, nullptr);
    EXPECT_TRUE(result.Problems.empty());
    EXPECT_TRUE(result.Scene->Nodes().empty());
    EXPECT_EQ(result.Scene->AnnotationNodes().size(), 2u);
    EXPECT_EQ(result.Scene->Metadata.TryGet("Annotations"), "2");
}

}  // namespace
}  // namespace tessaly::step
