// Bodies, shells, faces, loops, edges and vertices read from small STEP texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <numbers>
#include <string>

#include "brep/BSplineSurface.h"
#include "brep/BrepTessellator.h"
#include "brep/CylinderSurface.h"
#include "brep/PlaneSurface.h"
#include "brep/RevolutionSurface.h"
#include "scene/loading/LoadReport.h"
#include "tests/TestSupport.h"
#include "tests/step/StepReaders.h"

namespace tessaly::step {
namespace {

using brep::Vector3D;
using testing::StepReaders;

// A unit cube #1 (CLOSED_SHELL #2) of six plain faces over poly loops, each loop counter-clockwise
// seen from outside.
const std::string FacetedCube =
    "#1=FACETED_BREP('cube',#2);\n"
    "#2=CLOSED_SHELL('',(#31,#32,#33,#34,#35,#36));\n"
    "#11=CARTESIAN_POINT('',(0.,0.,0.));#12=CARTESIAN_POINT('',(1.,0.,0.));"
    "#13=CARTESIAN_POINT('',(1.,1.,0.));#14=CARTESIAN_POINT('',(0.,1.,0.));"
    "#15=CARTESIAN_POINT('',(0.,0.,1.));#16=CARTESIAN_POINT('',(1.,0.,1.));"
    "#17=CARTESIAN_POINT('',(1.,1.,1.));#18=CARTESIAN_POINT('',(0.,1.,1.));\n"
    "#21=POLY_LOOP('',(#11,#14,#13,#12));#22=POLY_LOOP('',(#15,#16,#17,#18));"
    "#23=POLY_LOOP('',(#11,#12,#16,#15));#24=POLY_LOOP('',(#12,#13,#17,#16));"
    "#25=POLY_LOOP('',(#13,#14,#18,#17));#26=POLY_LOOP('',(#14,#11,#15,#18));\n"
    "#31=FACE('',(#41));#32=FACE('',(#42));#33=FACE('',(#43));#34=FACE('',(#44));#35=FACE('',(#45));"
    "#36=FACE('',(#46));\n"
    "#41=FACE_OUTER_BOUND('',#21,.T.);#42=FACE_OUTER_BOUND('',#22,.T.);#43=FACE_OUTER_BOUND('',#23,.T.);"
    "#44=FACE_OUTER_BOUND('',#24,.T.);#45=FACE_OUTER_BOUND('',#25,.T.);#46=FACE_OUTER_BOUND('',#26,.T.);\n";

// Wraps one body as the smallest model the tessellator takes, one part holding the body and one
// placement of that part. Tests reach it after reading a body, to check the drawn shape as well as
// the topology.
std::shared_ptr<scene::MeshScene> Tessellate(const brep::BrepBodyPtr& body) {
    brep::BrepModel model;
    auto part = std::make_shared<brep::BrepPart>();
    part->Bodies.push_back(body);
    // The placement keeps the default transform, so the bounds of the scene can be compared
    // directly with coordinates written in the STEP text.
    model.Placements.push_back({part, std::nullopt, brep::Transform3D()});
    brep::BrepTessellator tessellator;
    // Curved faces become flat facets within these tolerances, which is why the cylinder test
    // allows 0.05 on its bounds while the flat cube is held to 1e-6.
    return tessellator.ToScene(model, brep::TessellationTolerance{0.01, 0.2});
}

// The scene's bounds in model coordinates (scenes are Y up: model (x, y, z) is scene (x, z, -y)).
struct ModelBounds {
    Vector3D Min, Max;
};
// Undoes the Y-up turn so that tests can state bounds in the coordinates of the STEP text.
ModelBounds BoundsOf(const scene::MeshScene& scene) {
    const scene::Bounds3& b = scene.Bounds();
    // Model y is the negated scene z, so its minimum comes from the scene's maximum. A model y
    // range of 0 to 3 is a scene z range of -3 to 0, and -Max.Z gives 0 while -Min.Z gives 3.
    return {{b.Min.X, -b.Max.Z, b.Min.Y}, {b.Max.X, -b.Min.Z, b.Max.Y}};
}

void ExpectBounds(const scene::MeshScene& scene, const Vector3D& min, const Vector3D& max, double tolerance) {
    // An empty scene has no corners worth comparing. The ASSERT leaves only this helper, so the
    // calling test carries on after the failure.
    ASSERT_FALSE(scene.Bounds().IsEmpty());
    const ModelBounds bounds = BoundsOf(scene);
    EXPECT_NEAR(bounds.Min.X, min.X, tolerance);
    EXPECT_NEAR(bounds.Min.Y, min.Y, tolerance);
    EXPECT_NEAR(bounds.Min.Z, min.Z, tolerance);
    EXPECT_NEAR(bounds.Max.X, max.X, tolerance);
    EXPECT_NEAR(bounds.Max.Y, max.Y, tolerance);
    EXPECT_NEAR(bounds.Max.Z, max.Z, tolerance);
}

// Plain faces over poly loops name no surface, so the reader has to derive each plane from the
// loop's points. The test checks the direction of those planes, then how shells read on their own
// behave.
TEST(StepTopologyTest, FacetedCubeGetsFittedPlanes) {
    // #3 reuses two faces of the cube in an open shell, and #4 wraps the whole closed shell #2
    // with the orientation .F., so both are checked against faces already known to be right.
    StepReaders readers(FacetedCube + "#3=OPEN_SHELL('',(#31,#32));#4=ORIENTED_CLOSED_SHELL('',*,#2,.F.);");
    ASSERT_TRUE(readers.Topology.IsBody(*readers.Find(1)));
    const auto body = readers.Topology.Body(*readers.Find(1));
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->IsSolid);
    EXPECT_EQ(body->Name, "cube");
    ASSERT_EQ(body->Faces.size(), 6u);
    // Listed in the order of faces #31 to #36. The first loop runs (0,0,0), (0,1,0), (1,1,0), so
    // its first two sides are (0,1,0) and (1,0,0), whose cross product is (0,0,-1), the outward
    // side of the bottom.
    const Vector3D outward[] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& face = *body->Faces[i];
        // Labels come from the record numbers, so this also checks that the faces keep the order
        // of the shell's list.
        EXPECT_EQ(face.Label, "#" + std::to_string(31 + i));
        EXPECT_TRUE(face.SameSense);
        ASSERT_EQ(face.Loops.size(), 1u);
        EXPECT_TRUE(face.Loops[0]->IsOuter);
        EXPECT_EQ(face.Loops[0]->Coedges.size(), 4u);
        // A plane has the same normal everywhere, so the parameters (0, 0) serve as well as
        // others.
        const Vector3D normal = face.Surface->Normal(0, 0);
        // The dot product of two unit vectors is 1 only when they point the same way. A plane
        // fitted with the loop's winding reversed would give -1.
        EXPECT_NEAR(Vector3D::Dot(normal, outward[i]), 1, 1e-12) << i;
    }
    const auto scene = Tessellate(body);
    ExpectBounds(*scene, {0, 0, 0}, {1, 1, 1}, 1e-6);
    // Checked before the shells below are read, so the count covers the six faces of body #1
    // alone.
    EXPECT_EQ(readers.Topology.FacesRead(), 6);

    // A shell given directly: closed is solid, open is a sheet; an oriented shell .F. flips every face.
    EXPECT_TRUE(readers.Topology.Body(*readers.Find(2))->IsSolid);
    // The sheet lists only #31 and #32, and being open it must not be taken for a solid even
    // though its faces also belong to one.
    const auto sheet = readers.Topology.Body(*readers.Find(3));
    EXPECT_FALSE(sheet->IsSolid);
    EXPECT_EQ(sheet->Faces.size(), 2u);
    const auto flipped = readers.Topology.Body(*readers.Find(4));
    ASSERT_EQ(flipped->Faces.size(), 6u);
    // In #2 itself these faces have SameSense true, so the single .F. on #4 has to turn each of
    // them to false.
    for (const auto& face : flipped->Faces) EXPECT_FALSE(face->SameSense);
}

// Edges #100.. of a triangle (0,0,0) -> (1,0,0) -> (0,1,0) on the plane z = 0.
const std::string Triangle =
    "#1=AXIS2_PLACEMENT_3D('',#11,#5,#6);#5=DIRECTION('',(0.,0.,1.));#6=DIRECTION('',(1.,0.,0.));"
    "#7=PLANE('',#1);\n"
    "#11=CARTESIAN_POINT('',(0.,0.,0.));#12=CARTESIAN_POINT('',(1.,0.,0.));#13=CARTESIAN_POINT('',(0.,1.,0.));\n"
    "#21=VERTEX_POINT('',#11);#22=VERTEX_POINT('',#12);#23=VERTEX_POINT('',#13);\n"
    "#31=LINE('',#11,#41);#32=LINE('',#12,#42);#33=HYPERBOLA('',#1,1.,1.);\n"
    "#41=VECTOR('',#6,1.);#42=VECTOR('',#43,1.);#43=DIRECTION('',(-1.,1.,0.));\n"
    "#101=EDGE_CURVE('',#21,#22,#31,.T.);#102=EDGE_CURVE('',#22,#23,#32,.T.);#103=EDGE_CURVE('',#23,#21,#33,.T.);\n"
    "#111=ORIENTED_EDGE('',*,*,#101,.T.);#112=ORIENTED_EDGE('',*,*,#102,.T.);#113=ORIENTED_EDGE('',*,*,#103,.T.);\n"
    "#120=EDGE_LOOP('',(#111,#112,#113));\n";

// Orientation flags sit on bounds, faces, oriented faces and oriented shells. The test combines
// them over one triangle and checks that two reversals cancel.
TEST(StepTopologyTest, LoopsEdgesAndOrientation) {
    // Bounds #200 and #201 share the edge loop #120 and differ in orientation, so differences
    // between the two loops read below come from the bound. Shell #221 names #222 before that
    // record appears, which the reader must accept.
    StepReaders readers(Triangle +
                        "#200=FACE_OUTER_BOUND('',#120,.T.);#201=FACE_BOUND('',#120,.F.);\n"
                        "#210=ADVANCED_FACE('',(#200),#7,.T.);#211=ADVANCED_FACE('',(#201),#7,.F.);\n"
                        "#212=ORIENTED_FACE('',*,#210,.F.);\n"
                        "#220=OPEN_SHELL('',(#210,#211,#212));#221=ORIENTED_OPEN_SHELL('',*,#222,.F.);"
                        "#222=OPEN_SHELL('',(#212));\n");
    // A loop is read through its face bound, not through the EDGE_LOOP record, because the bound
    // holds the orientation and says whether the loop is the outer one.
    const auto loop = readers.Topology.Loop(*readers.Find(200));
    ASSERT_TRUE(loop);
    EXPECT_TRUE(loop->IsOuter);
    ASSERT_EQ(loop->Coedges.size(), 3u);
    EXPECT_EQ(loop->Coedges[0].Edge, readers.Topology.Edge(StepReaders::Ref(101)));  // shared, cached

    const auto reversed = readers.Topology.Loop(*readers.Find(201));
    ASSERT_EQ(reversed->Coedges.size(), 3u);
    EXPECT_FALSE(reversed->IsOuter);
    for (std::size_t i = 0; i < 3; ++i) {
        // Reversing a loop turns its order around as well as its edges. Edges 101, 102, 103 become
        // 103, 102, 101, so the walk still joins end to end, from vertex #21 to #23 to #22 and
        // back.
        EXPECT_EQ(reversed->Coedges[i].Edge, loop->Coedges[2 - i].Edge);
        // The oriented edges are all .T., so the .F. of the bound alone makes these senses false.
        EXPECT_FALSE(reversed->Coedges[i].Sense);
    }

    const auto body = readers.Topology.Body(*readers.Find(220));
    ASSERT_TRUE(body);
    // #212 refers to #210, yet it counts as a face of its own here, since it carries a different
    // orientation.
    ASSERT_EQ(body->Faces.size(), 3u);
    EXPECT_TRUE(body->Faces[0]->SameSense);
    // The .F. of #211 is its own same-sense flag, with no oriented face or shell involved.
    EXPECT_FALSE(body->Faces[1]->SameSense);
    EXPECT_FALSE(body->Faces[2]->SameSense);  // an oriented face .F. flips
    // Inside a reversed shell, the oriented face .F. flips back.
    EXPECT_TRUE(readers.Topology.Body(*readers.Find(221))->Faces[0]->SameSense);
    // The edge on a hyperbola is drawn straight and counted once, however many faces use it.
    EXPECT_FALSE(readers.Topology.Edge(StepReaders::Ref(103))->Curve);
    // Edge #103 has been asked for through two bounds, several faces and directly. Because it is
    // cached, its missing curve is counted only the first time.
    EXPECT_EQ(readers.Topology.EdgesWithoutCurve(), 1);
}

// An edge whose two vertices differ slightly may still be meant as a full turn. The test brackets
// the allowed gap and also covers loops that have no edges or too few points.
TEST(StepTopologyTest, SingleEdgeLoopsCloseOnNearbyVertices) {
    // Vertex #24 lies 0.00005 from #21 and #25 lies 0.001 from it. Edges #51 and #52 use the same
    // circle, so only the gap between the vertices can make their results differ.
    StepReaders readers(Triangle +
                        "#14=CARTESIAN_POINT('',(0.00005,0.,0.));#15=CARTESIAN_POINT('',(0.001,0.,0.));\n"
                        "#24=VERTEX_POINT('',#14);#25=VERTEX_POINT('',#15);\n"
                        "#50=CIRCLE('',#1,1.);#51=EDGE_CURVE('',#21,#24,#50,.T.);#52=EDGE_CURVE('',#21,#25,#50,.T.);\n"
                        "#53=EDGE_LOOP('',(#54));#54=ORIENTED_EDGE('',*,*,#51,.T.);\n"
                        "#55=EDGE_LOOP('',(#56));#56=ORIENTED_EDGE('',*,*,#52,.T.);\n"
                        "#57=FACE_BOUND('',#53,.T.);#58=FACE_BOUND('',#55,.T.);\n"
                        "#60=VERTEX_LOOP('',#21);#61=FACE_BOUND('',#60,.T.);\n"
                        "#62=POLY_LOOP('',(#11,#12));#63=FACE_OUTER_BOUND('',#62,.T.);#64=FACE('',(#63));\n");
    const auto closed = readers.Topology.Loop(*readers.Find(57));
    ASSERT_EQ(closed->Coedges.size(), 1u);
    EXPECT_TRUE(closed->Coedges[0].Edge->IsClosed());
    // The curve must survive closing, because an edge that starts and ends at one place has no
    // shape without it.
    EXPECT_TRUE(closed->Coedges[0].Edge->Curve);
    // A gap of 0.001 is beyond the closing distance, so this edge stays open although it is the
    // only one in its loop.
    EXPECT_FALSE(readers.Topology.Loop(*readers.Find(58))->Coedges[0].Edge->IsClosed());
    const auto vertexLoop = readers.Topology.Loop(*readers.Find(61));
    // The loop pointer is tested first, so a loop that could not be read fails the assertion
    // instead of being dereferenced.
    ASSERT_TRUE(vertexLoop && vertexLoop->Vertex);
    // A vertex loop is a single point, so it carries the vertex and has no edges to walk.
    EXPECT_TRUE(vertexLoop->Coedges.empty());
    // Two points make no poly loop; the faceted face has no plane and is counted.
    EXPECT_FALSE(readers.Topology.Loop(*readers.Find(63)));
    // With its only loop rejected, the face has no points to fit a plane through, so no face is
    // returned.
    EXPECT_FALSE(readers.Topology.Face(readers.Find(64).get(), false));
    EXPECT_EQ(readers.Topology.FacesWithoutSurface(), 1);
}

// One unreadable face must not cost the whole body. The test also checks that colour and
// visibility given by separate records reach the body.
TEST(StepTopologyTest, FacesOnUnreadableSurfacesAreCountedAndDropped) {
    // Solids #230 and #231 share the shell #220, but #231 is on a layer listed as invisible. The
    // same green style is put on the solid #230 and on the face #211, whose surface cannot be
    // read.
    StepReaders readers(Triangle +
                        "#8=HYPERBOLIC_PARABOLOID('',#1);#200=FACE_OUTER_BOUND('',#120,.T.);\n"
                        "#210=ADVANCED_FACE('',(#200),#7,.T.);#211=ADVANCED_FACE('',(#200),#8,.T.);\n"
                        "#220=CLOSED_SHELL('',(#210,#211));#230=MANIFOLD_SOLID_BREP('',#220);\n"
                        "#231=MANIFOLD_SOLID_BREP('hidden',#220);#240=INVISIBILITY((#241));"
                        "#241=PRESENTATION_LAYER_ASSIGNMENT('','',(#231));\n"
                        "#250=STYLED_ITEM('',(#251),#211);#251=SURFACE_STYLE_RENDERING(#252,.MATTE.);"
                        "#252=COLOUR_RGB('',0.,1.,0.);#253=STYLED_ITEM('',(#251),#230);\n");
    const auto body = readers.Topology.Body(*readers.Find(230));
    ASSERT_TRUE(body);
    // Face #210 on the plane stays and #211 is dropped, so the body is still made from what could
    // be read.
    EXPECT_EQ(body->Faces.size(), 1u);
    // The green comes from the style on the solid itself. The colour record gives no transparency,
    // so the fourth component is 1.
    EXPECT_EQ(body->Color, (scene::Vector4{0, 1, 0, 1}));
    EXPECT_EQ(readers.Topology.FacesWithoutSurface(), 1);
    // The geometry reader counts by record type what it cannot read, separately from the topology
    // reader's count of lost faces.
    EXPECT_EQ(readers.Unsupported("HYPERBOLIC_PARABOLOID"), 1);
    // The shell of #231 has just been read successfully through #230, so a null body here can only
    // come from its being hidden.
    EXPECT_FALSE(readers.Topology.Body(*readers.Find(231)));
    EXPECT_EQ(readers.Topology.HiddenItems(), 1);
}

// A full cylinder wall bounded by one loop that crosses its seam twice. It also checks that the
// length unit reaches radius and vertices alike.
TEST(StepTopologyTest, CylinderBetweenTwoCircles) {
    // The loop goes round the bottom circle, up the line, back round the top circle and down the
    // same line. Edge #22 thus appears twice with opposite senses, and each circle edge starts and
    // ends at one vertex.
    StepReaders readers(
        "#1=AXIS2_PLACEMENT_3D('',#2,#3,#4);#2=CARTESIAN_POINT('',(0.,0.,0.));#3=DIRECTION('',(0.,0.,1.));"
        "#4=DIRECTION('',(1.,0.,0.));#5=AXIS2_PLACEMENT_3D('',#6,#3,#4);#6=CARTESIAN_POINT('',(0.,0.,10.));\n"
        "#10=CYLINDRICAL_SURFACE('',#1,5.);#11=CIRCLE('',#1,5.);#12=CIRCLE('',#5,5.);\n"
        "#13=CARTESIAN_POINT('',(5.,0.,0.));#14=CARTESIAN_POINT('',(5.,0.,10.));"
        "#15=VERTEX_POINT('',#13);#16=VERTEX_POINT('',#14);\n"
        "#17=LINE('',#13,#18);#18=VECTOR('',#3,1.);\n"
        "#20=EDGE_CURVE('',#15,#15,#11,.T.);#21=EDGE_CURVE('',#16,#16,#12,.T.);#22=EDGE_CURVE('',#15,#16,#17,.T.);\n"
        "#30=EDGE_LOOP('',(#31,#32,#33,#34));#31=ORIENTED_EDGE('',*,*,#20,.T.);#32=ORIENTED_EDGE('',*,*,#22,.T.);"
        "#33=ORIENTED_EDGE('',*,*,#21,.F.);#34=ORIENTED_EDGE('',*,*,#22,.F.);\n"
        "#40=FACE_OUTER_BOUND('',#30,.T.);#41=ADVANCED_FACE('',(#40),#10,.T.);#42=OPEN_SHELL('',(#41));\n"
        "#43=SHELL_BASED_SURFACE_MODEL('',(#42,#42));\n");
    // Doubles lengths and leaves angles as they are. It has to come before Body, which builds the
    // geometry with the scale set at that time.
    readers.Geometry.SetScale({2, 1, scene::SceneUnit::Unknown});
    const auto body = readers.Topology.Body(*readers.Find(43));
    ASSERT_TRUE(body);
    EXPECT_FALSE(body->IsSolid);
    ASSERT_EQ(body->Faces.size(), 1u);  // a shell listed twice adds its faces once
    // The cast gives null for other surface types, so this also proves that the surface was kept
    // as a cylinder.
    const auto cylinder = std::dynamic_pointer_cast<const brep::CylinderSurface>(body->Faces[0]->Surface);
    ASSERT_TRUE(cylinder);
    // The radius 5 in the text times the length factor 2.
    EXPECT_DOUBLE_EQ(cylinder->Radius, 10);
    // The first edge is the bottom circle #20, which uses vertex #15 as both start and end.
    EXPECT_TRUE(body->Faces[0]->Loops[0]->Coedges[0].Edge->IsClosed());
    const auto scene = Tessellate(body);
    // The height 10 doubles to 20. Facets may just miss the outermost points of the circle, so the
    // bounds get a margin of 0.05.
    ExpectBounds(*scene, {-10, -10, 0}, {10, 10, 20}, 0.05);
}

// Surfaces of a geometric set, each bounded by its natural domain, its trims or its boundaries.
TEST(StepTopologyTest, GeometricSetsReadEverySurfaceType) {
    // A flat bilinear patch. Its first parameter runs along X and its second along Y, so
    // parameters (u, v) give the point (10u, 10v, 0), and trims on it can be checked by hand.
    const std::string patch =
        "#51=CARTESIAN_POINT('',(0.,0.,0.));#52=CARTESIAN_POINT('',(0.,10.,0.));"
        "#53=CARTESIAN_POINT('',(10.,0.,0.));#54=CARTESIAN_POINT('',(10.,10.,0.));\n"
        "#50=B_SPLINE_SURFACE_WITH_KNOTS('',1,1,((#51,#52),(#53,#54)),.UNSPECIFIED.,.F.,.F.,.F.,"
        "(2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);\n";
    // The set lists nine surfaces that have an extent, then the point #2 and the untrimmed plane
    // #5, which must give no face.
    StepReaders readers(
        patch +
        "#1=AXIS2_PLACEMENT_3D('',#2,#3,#4);#2=CARTESIAN_POINT('',(0.,0.,0.));#3=DIRECTION('',(0.,0.,1.));"
        "#4=DIRECTION('',(1.,0.,0.));#5=PLANE('',#1);#6=CYLINDRICAL_SURFACE('',#1,5.);\n"
        "#7=CONICAL_SURFACE('',#1,5.,45.);\n"
        "#10=GEOMETRIC_SET('',(#50,#60,#70,#80,#81,#82,#83,#84,#90,#2,#5));\n"
        // A profile line from (5,0,0) to (5,0,10) turned about Z, and extruded along Y.
        "#61=CARTESIAN_POINT('',(5.,0.,0.));#62=CARTESIAN_POINT('',(5.,0.,10.));"
        "#63=B_SPLINE_CURVE_WITH_KNOTS('',1,(#61,#62),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),.UNSPECIFIED.);\n"
        "#60=SURFACE_OF_REVOLUTION('',#63,#64);#64=AXIS1_PLACEMENT('',#2,#3);\n"
        "#70=SURFACE_OF_LINEAR_EXTRUSION('',#63,#71);#71=VECTOR('',#72,4.);#72=DIRECTION('',(0.,1.,0.));\n"
        "#80=RECTANGULAR_TRIMMED_SURFACE('',#5,-1.,2.,0.,3.,.T.,.T.);\n"
        "#81=RECTANGULAR_TRIMMED_SURFACE('',#6,0.,90.,0.,10.,.T.,.T.);\n"
        "#82=RECTANGULAR_TRIMMED_SURFACE('',#7,270.,90.,0.,2.,.T.,.T.);\n"
        "#83=RECTANGULAR_TRIMMED_SURFACE('',#50,1.,0.25,0.,0.5,.T.,.T.);\n"
        "#84=RECTANGULAR_TRIMMED_SURFACE('',#50,0.25,1.,0.,0.5,.T.,.T.);\n"
        // A curve-bounded patch with an implicit outer boundary and one inner boundary.
        "#90=CURVE_BOUNDED_SURFACE('',#50,(#91),.T.);#91=BOUNDARY_CURVE('',(#92),.T.);"
        "#92=COMPOSITE_CURVE_SEGMENT(.CONTINUOUS.,.T.,#93);#93=PCURVE('',#50,#94);"
        "#94=DEFINITIONAL_REPRESENTATION('',(#95),#99);#95=CIRCLE('',#96,0.25);"
        "#96=AXIS2_PLACEMENT_2D('',#97,$);#97=CARTESIAN_POINT('',(0.5,0.5));\n");
    // Angles in this text are degrees. Without the factor of pi / 180, the trims at 90 and 270 and
    // the cone's angle of 45 would be taken as radians.
    readers.Geometry.SetScale({1, std::numbers::pi / 180, scene::SceneUnit::Millimeter});
    const auto body = readers.Topology.Body(*readers.Find(10));
    ASSERT_TRUE(body);
    EXPECT_FALSE(body->IsSolid);
    std::vector<std::string> labels;
    for (const auto& face : body->Faces) labels.push_back(face->Label);
    // The faces follow the order of the set, and the index-based checks below rely on it: index 3
    // is #80, for example, and index 8 is #90.
    EXPECT_EQ(labels, (std::vector<std::string>{"#50", "#60", "#70", "#80", "#81", "#82", "#83", "#84", "#90"}));
    // The unbounded plane has no domain and is counted; the point is not a surface at all.
    EXPECT_EQ(readers.Topology.FacesWithoutSurface(), 1);
    // Nine faces were made and the plane #5 was tried as well, which gives 10. The point does not
    // count as an attempt.
    EXPECT_EQ(readers.Topology.FacesRead(), 10);

    // Draws one face alone in a new body, so that its bounds are not hidden by those of its
    // neighbours. The face is shared with the original body.
    auto boundsOf = [&](std::size_t index) {
        brep::BrepBodyPtr single = std::make_shared<brep::BrepBody>();
        single->Faces.push_back(body->Faces[index]);
        return BoundsOf(*Tessellate(single));
    };
    // Trims of -1 to 2 and 0 to 3 on the plane are plain X and Y ranges, because its placement
    // uses the model axes.
    const ModelBounds plane = boundsOf(3);
    EXPECT_NEAR(plane.Min.X, -1, 1e-5);
    EXPECT_NEAR(plane.Max.X, 2, 1e-5);
    EXPECT_NEAR(plane.Max.Y, 3, 1e-5);
    const ModelBounds quarter = boundsOf(4);  // a quarter of the cylinder, in degrees
    EXPECT_NEAR(quarter.Min.X, 0, 1e-3);
    EXPECT_NEAR(quarter.Max.X, 5, 1e-3);
    EXPECT_NEAR(quarter.Min.Y, 0, 1e-3);
    EXPECT_NEAR(quarter.Max.Z, 10, 1e-5);
    // The start angle is greater than the end, and on a surface that closes round its axis this
    // means passing through 0. Going back through 180 instead would give negative x.
    const ModelBounds cone = boundsOf(5);  // from 270 through 0 to 90 degrees: the half with x >= 0
    EXPECT_NEAR(cone.Min.X, 0, 1e-3);
    // At height 2 the radius is 5 + 2 * tan(45 degrees) = 7.
    EXPECT_NEAR(cone.Max.X, 7, 1e-2);
    EXPECT_NEAR(cone.Min.Y, -7, 1e-2);
    EXPECT_NEAR(cone.Max.Z, 2, 1e-5);
    // The patch is not closed, so trims of 1 to 0.25 cannot wrap as they do on the cone. They must
    // cover the same area as 0.25 to 1.
    const ModelBounds swapped = boundsOf(6), ordered = boundsOf(7);
    EXPECT_EQ(swapped.Min.X, ordered.Min.X);
    EXPECT_EQ(swapped.Max.X, ordered.Max.X);
    // The lower trim 0.25 lies at x = 10 * 0.25 = 2.5, and the upper trim 0.5 in the other
    // direction lies at y = 5.
    EXPECT_NEAR(ordered.Min.X, 2.5, 1e-5);
    EXPECT_NEAR(ordered.Max.Y, 5, 1e-5);
    const auto& bounded = *body->Faces[8];
    // The .T. on #90 asks for the patch's own border as outer loop, which comes first. The second
    // loop is the circle given in parameters, centred at (0.5, 0.5), which is the point (5, 5) of
    // the patch.
    ASSERT_EQ(bounded.Loops.size(), 2u);
    EXPECT_TRUE(bounded.Loops[0]->IsOuter);
    EXPECT_FALSE(bounded.Loops[1]->IsOuter);
    // The profile is parallel to the axis, so the shape is a cylinder, yet the surface keeps the
    // type the record states.
    EXPECT_TRUE(std::dynamic_pointer_cast<const brep::RevolutionSurface>(body->Faces[1]->Surface));
}

// Oriented faces and shells that refer to each other would recurse without end. The reader has to
// break each cycle, keep the sound faces beside it and report the trouble once.
TEST(StepTopologyTest, OrientedCyclesEndQuicklyAndAreCounted) {
    std::int64_t cycles = 0;
    std::vector<std::size_t> faces;
    // Problems met inside the callback end up in the result. The readers live only in there, so
    // the face counts and the cycle count are carried out through captured variables.
    const scene::LoadResult result = scene::LoadReport::Run([&]() -> std::shared_ptr<scene::MeshScene> {
        StepReaders readers(FacetedCube +
                            "#100=ORIENTED_FACE('',*,#101,.F.);#101=ORIENTED_FACE('',*,#100,.F.);\n"
                            "#102=OPEN_SHELL('',(#100,#31));\n"
                            "#110=ORIENTED_CLOSED_SHELL('',*,#111,.F.);#111=ORIENTED_CLOSED_SHELL('',*,#110,.T.);\n"
                            "#112=MANIFOLD_SOLID_BREP('',#110);#113=BREP_WITH_VOIDS('',#2,(#110,#111));\n");
        for (int number : {102, 112, 113}) {
            const auto body = readers.Topology.Body(*readers.Find(number));
            // A missing body and a body without faces both count as 0.
            faces.push_back(body ? body->Faces.size() : 0);
        }
        cycles = readers.Topology.Cycles();
        return nullptr;
    });
    // #102 keeps its plain face #31, #112 has nothing but the cycle, and #113 keeps the six faces
    // of its outer shell while its two voids add none.
    EXPECT_EQ(faces, (std::vector<std::size_t>{1, 0, 6}));
    // One cycle is met through #102, one through #112 and two through the voids of #113, which
    // makes at least 4.
    EXPECT_GE(cycles, 4);
    ASSERT_EQ(result.Problems.size(), 1u);  // filed once however many cycles
    EXPECT_EQ(result.Problems[0].Code, scene::LoadProblemCode::Warning);
}

// Every body of every public sample reads with all its faces, edges and geometry.
TEST(StepTopologyTest, PublicSamplesReadWithoutLostFaces) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    const char* representations[] = {"ADVANCED_BREP_SHAPE_REPRESENTATION", "MANIFOLD_SURFACE_SHAPE_REPRESENTATION",
                                     "FACETED_BREP_SHAPE_REPRESENTATION",
                                     "GEOMETRICALLY_BOUNDED_SURFACE_SHAPE_REPRESENTATION", "SHAPE_REPRESENTATION"};
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures / "step")) {
        const std::string extension = entry.path().extension().string();
        // The comparison is case-sensitive, so files ending in .STP or .STEP are passed over.
        if (extension != ".stp" && extension != ".step") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        // New readers for each file start the counters checked below at zero and keep record
        // numbers of different files apart.
        StepReaders readers(StepFile::LoadFile(entry.path()));
        for (const char* type : representations) {
            for (const auto& representation : readers.File->OfType(type)) {
                // The third item of a representation is its context. Units can differ between
                // representations of one file, so the scale is set again before the items of each
                // are read.
                readers.Geometry.SetScale(readers.Units.Resolve(representation->Item(2)));
                for (const StepValue& item : representation->Item(1).List()) {
                    const auto record = readers.Find(item.Reference());
                    // The samples' geometric sets hold construction curves only, which make no body.
                    if (!record || !readers.Topology.IsBody(*record)) continue;
                    const bool made = readers.Topology.Body(*record) != nullptr;
                    // Works both ways: a geometric set that does make a body fails here, just like
                    // another body type that makes none.
                    EXPECT_EQ(made, record->Type() != "GEOMETRIC_SET") << "#" << record->Id;
                }
            }
        }
        EXPECT_EQ(readers.Topology.FacesWithoutSurface(), 0);
        EXPECT_EQ(readers.Topology.EdgesWithoutCurve(), 0);
        // Adds one failure for each unsupported type with its count, so a single run lists
        // everything a sample lacks.
        for (const auto& [key, count] : readers.Geometry.Unsupported()) ADD_FAILURE() << count << " " << key;
    }
    // If no files were found, the loop would check nothing and the test would pass, so a minimum
    // number is required.
    EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace tessaly::step
