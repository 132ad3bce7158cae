// Points, placements, curves, pieces and surfaces read from small STEP texts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "brep/BSplineCurve.h"
#include "brep/BSplineSurface.h"
#include "brep/CircleCurve.h"
#include "brep/CompositeCurve.h"
#include "brep/ConeSurface.h"
#include "brep/EllipseCurve.h"
#include "brep/LineCurve.h"
#include "brep/OffsetSurface.h"
#include "brep/PlaneSurface.h"
#include "brep/TorusSurface.h"
#include "tests/step/StepReaders.h"

namespace tessaly::step {
namespace {

using brep::Vector3D;
using testing::StepReaders;
// Curve parameters and cone angles are checked in radians; the tests whose texts give degrees pass
// Pi / 180 as the angle factor.
constexpr double Pi = std::numbers::pi;

// Compares each coordinate with an absolute tolerance, so the default suits the small coordinates
// used here but would be too strict for very large ones. The checks are EXPECT, not ASSERT: a
// wrong X still lets Y and Z report, and the calling test goes on.
void ExpectNear(const Vector3D& actual, const Vector3D& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// A placement #1 at (1, 2, 3) with Z up and X along x, and a millimetre scale of `length`.
const std::string Placement =
    "#1=AXIS2_PLACEMENT_3D('',#2,#3,#4);#2=CARTESIAN_POINT('',(1.,2.,3.));"
    "#3=DIRECTION('',(0.,0.,1.));#4=DIRECTION('',(1.,0.,0.));\n";

// Covers the lowest level of reading, where a bad entity gives an empty result. Entity #1 has only
// two coordinates and is still a point, while #2 with one coordinate is not. The value 1.E400 in
// #3 is beyond the range of a double and must fail instead of reaching geometry as infinity.
TEST(StepGeometryTest, PointsDirectionsVectorsAndPlacements) {
    StepReaders readers(
        "#1=CARTESIAN_POINT('',(1.,2.));#2=CARTESIAN_POINT('',(1.));#3=CARTESIAN_POINT('',(1.,1.E400,0.));"
        "#4=DIRECTION('',(0.,0.,2.));#5=VECTOR('',#4,10.);#6=AXIS2_PLACEMENT_3D('',#1,$,$);"
        "#7=AXIS1_PLACEMENT('',#1,#4);#8=AXIS2_PLACEMENT_2D('',#1,$);#9=VECTOR('',#4,$);");
    // The first number multiplies lengths and the second multiplies angles. With a length factor
    // of 2, the point (1, 2) becomes (2, 4), and its absent Z reads as 0.
    readers.Geometry.SetScale({2, 1, scene::SceneUnit::Unknown});
    ExpectNear(*readers.Geometry.Point(StepReaders::Ref(1)), {2, 4, 0});
    EXPECT_FALSE(readers.Geometry.Point(StepReaders::Ref(2)));
    EXPECT_FALSE(readers.Geometry.Point(StepReaders::Ref(3)));
    EXPECT_FALSE(readers.Geometry.Point(StepReaders::Ref(4)));
    ExpectNear(*readers.Geometry.Vector(StepReaders::Ref(4)), {0, 0, 2});   // a direction keeps its length
    // The direction #4 has length 2 but only orients the vector: magnitude 10 times factor 2 gives
    // 20. Using the direction unnormalised would give 40.
    ExpectNear(*readers.Geometry.Vector(StepReaders::Ref(5)), {0, 0, 20});  // times the length factor
    EXPECT_FALSE(readers.Geometry.Vector(StepReaders::Ref(9)));
    // Both directions of #6 are left out, so the frame falls back to Z up. For X the test asks
    // only that it is perpendicular to Z, not which perpendicular is picked.
    const auto frame = readers.Geometry.Frame(StepReaders::Ref(6));
    ASSERT_TRUE(frame);
    ExpectNear(frame->Z, {0, 0, 1});
    EXPECT_NEAR(Vector3D::Dot(frame->X, frame->Z), 0, 1e-12);
    // The axis direction (0, 0, 2) must come out with unit length, unlike the plain direction read
    // through Vector above.
    ExpectNear(readers.Geometry.Frame(StepReaders::Ref(7))->Z, {0, 0, 1});
    ExpectNear(readers.Geometry.Frame(StepReaders::Ref(8))->X, {1, 0, 0});
    EXPECT_FALSE(readers.Geometry.Frame(StepReaders::Ref(1)));
}

TEST(StepGeometryTest, ConicsLinesAndPolylines) {
    // No scale is set before the first reads, so the expected values rely on the readers starting
    // with a length factor of 1.
    StepReaders readers(Placement +
                        "#10=CIRCLE('',#1,5.);#11=ELLIPSE('',#1,4.,2.);#12=CIRCLE('',#1,0.);"
                        "#13=HYPERBOLA('',#1,1.,1.);#14=LINE('',#2,#15);#15=VECTOR('',#4,2.);"
                        "#16=POLYLINE('',(#2,#17,#99));#17=CARTESIAN_POINT('',(4.,2.,3.));");
    const auto circle = readers.Geometry.Curve(StepReaders::Ref(10));
    ASSERT_TRUE(std::dynamic_pointer_cast<const brep::CircleCurve>(circle));
    // The frame's Y axis is Z cross X, so a quarter turn from the centre (1, 2, 3) with radius 5
    // lands on (1, 2 + 5, 3). The ellipse follows the same rule with its semi-axes 4 along X and 2
    // along Y.
    ExpectNear(circle->Evaluate(Pi / 2), {1, 7, 3});
    EXPECT_EQ(readers.Geometry.Curve(StepReaders::Ref(10)), circle);  // cached object
    ExpectNear(readers.Geometry.Curve(StepReaders::Ref(11))->Evaluate(0), {5, 2, 3});
    ExpectNear(readers.Geometry.Curve(StepReaders::Ref(11))->Evaluate(Pi / 2), {1, 4, 3});
    // One unit of a line's parameter is one whole vector, not one unit of length: the start X of 1
    // plus a magnitude of 2 gives 3.
    ExpectNear(readers.Geometry.Curve(StepReaders::Ref(14))->Evaluate(1), {3, 2, 3});
    // The reference #99 leads nowhere and is skipped, which leaves one segment from X = 1 to X =
    // 4, with its middle at 2.5.
    ExpectNear(readers.Geometry.Curve(StepReaders::Ref(16))->Evaluate(0.5), {2.5, 2, 3});
    // Radius 0 fails silently; a hyperbola is counted as unsupported.
    EXPECT_FALSE(readers.Geometry.Curve(StepReaders::Ref(12)));
    EXPECT_FALSE(readers.Geometry.Curve(StepReaders::Ref(13)));
    EXPECT_EQ(readers.Unsupported("HYPERBOLA"), 1);
    EXPECT_EQ(readers.Unsupported("CIRCLE"), 0);
    // Another length factor reads another object.
    readers.Geometry.SetScale({10, 1, scene::SceneUnit::Centimeter});
    // The cached circle must not be returned here, since its coordinates carry the old factor. The
    // test still holds that circle, so the new object cannot reuse its address and the pointer
    // comparison is meaningful. With factor 10 the centre is (10, 20, 30) and the radius 50, so
    // parameter 0 gives X = 60.
    const auto scaled = readers.Geometry.Curve(StepReaders::Ref(10));
    ASSERT_TRUE(scaled);
    EXPECT_NE(scaled, circle);
    ExpectNear(scaled->Evaluate(0), {60, 20, 30});
}

TEST(StepGeometryTest, TrimmedCurvesAndComposites) {
    StepReaders readers(
        Placement +
        "#10=CIRCLE('',#1,1.);\n"
        "#11=TRIMMED_CURVE('',#10,(PARAMETER_VALUE(270.)),(PARAMETER_VALUE(90.)),.T.,.PARAMETER.);\n"
        "#12=TRIMMED_CURVE('',#10,(PARAMETER_VALUE(90.)),(PARAMETER_VALUE(270.)),.F.,.PARAMETER.);\n"
        "#13=TRIMMED_CURVE('',#10,(PARAMETER_VALUE(0.),#14),(#15,PARAMETER_VALUE(0.)),.T.,.CARTESIAN.);\n"
        "#14=CARTESIAN_POINT('',(1.,3.,3.));#15=CARTESIAN_POINT('',(2.,2.,3.));\n"
        "#20=COMPOSITE_CURVE('',(#21,#22),.F.);\n"
        "#21=COMPOSITE_CURVE_SEGMENT(.CONTINUOUS.,.T.,#11);\n"
        "#22=COMPOSITE_CURVE_SEGMENT(.CONTINUOUS.,.F.,#12);\n"
        "#30=COMPOSITE_CURVE('',(#21,#31),.F.);\n"
        "#31=COMPOSITE_CURVE_SEGMENT(.CONTINUOUS.,.T.,#32);\n"
        "#32=LINE('',#2,#33);#33=VECTOR('',#4,1.);");
    // Trim values in this text are degrees, so 270 reads as 3 * Pi / 2.
    readers.Geometry.SetScale({1, Pi / 180, scene::SceneUnit::Millimeter});
    auto pieces = readers.Geometry.Pieces(*readers.Find(11), nullptr);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 1u);
    // With agreeing sense the range must rise, so the end at 90 degrees is moved up a full turn to
    // 450 degrees, or 5 * Pi / 2. Without that step the arc would run backwards over the other
    // half of the circle.
    EXPECT_NEAR(pieces->front().First, 3 * Pi / 2, 1e-12);
    EXPECT_NEAR(pieces->front().Last, 5 * Pi / 2, 1e-12);
    pieces = readers.Geometry.Pieces(*readers.Find(12), nullptr);
    // With opposed sense the range must fall, so the end at 270 degrees is moved down a full turn
    // to -90. A First greater than Last is therefore valid and means the piece is walked
    // backwards.
    EXPECT_NEAR(pieces->front().First, Pi / 2, 1e-12);
    EXPECT_NEAR(pieces->front().Last, -Pi / 2, 1e-12);
    // Trimming points win over parameter values wherever they stand.
    pieces = readers.Geometry.Pieces(*readers.Find(13), nullptr);
    // Point #14 lies straight above the centre, at Pi / 2, where the parameter value beside it
    // says 0. Point #15 lies at angle 0, which is raised to 2 * Pi to stay above the start. The
    // tolerance is looser because these angles are worked out from coordinates.
    EXPECT_NEAR(pieces->front().First, Pi / 2, 1e-9);
    EXPECT_NEAR(pieces->front().Last, 2 * Pi, 1e-9);

    pieces = readers.Geometry.Pieces(*readers.Find(20), nullptr);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 2u);
    // Segment #22 has sense .F. over the curve #12, which itself runs from Pi / 2 down to -Pi / 2.
    // The two reversals cancel, so the ends are swapped and the range rises again.
    EXPECT_NEAR(pieces->back().First, -Pi / 2, 1e-12);  // the reversed segment
    EXPECT_NEAR(pieces->back().Last, Pi / 2, 1e-12);
    const auto composite =
        std::dynamic_pointer_cast<const brep::CompositeCurve>(readers.Geometry.Curve(StepReaders::Ref(20)));
    ASSERT_TRUE(composite);
    // The composite starts where its first piece does, at 3 * Pi / 2 on the circle, which is one
    // radius below the centre.
    ExpectNear(composite->Evaluate(0), {1, 1, 3});
    // A bare line has no range, so a composite through it gives nothing.
    EXPECT_FALSE(readers.Geometry.Pieces(*readers.Find(30), nullptr));
    EXPECT_FALSE(readers.Geometry.Curve(StepReaders::Ref(30)));
}

TEST(StepGeometryTest, BSplineCurvesAndKnotForms) {
    const std::string points =
        "#1=CARTESIAN_POINT('',(0.,0.,0.));#2=CARTESIAN_POINT('',(1.,1.,0.));#3=CARTESIAN_POINT('',(2.,1.,0.));"
        "#4=CARTESIAN_POINT('',(3.,0.,0.));#5=CARTESIAN_POINT('',(4.,0.,0.));#6=CARTESIAN_POINT('',(5.,1.,0.));"
        "#7=CARTESIAN_POINT('',(6.,0.,0.));\n";
    // A curve of n points and degree d needs n + d + 1 knots. #10 has 4 + 4 = 8 for four points of
    // degree 3, while #11 has only 4 + 3 = 7 and is refused.
    StepReaders readers(
        points +
        "#10=B_SPLINE_CURVE_WITH_KNOTS('',3,(#1,#2,#3,#4),.UNSPECIFIED.,.F.,.F.,(4,4),(0.,1.),.UNSPECIFIED.);\n"
        "#11=B_SPLINE_CURVE_WITH_KNOTS('',3,(#1,#2,#3,#4),.UNSPECIFIED.,.F.,.F.,(4,3),(0.,1.),.UNSPECIFIED.);\n"
        "#12=BEZIER_CURVE('',3,(#1,#2,#3,#4,#5,#6,#7),.UNSPECIFIED.,.F.,.F.);\n"
        "#13=BEZIER_CURVE('',3,(#1,#2,#3,#4,#5,#6),.UNSPECIFIED.,.F.,.F.);\n"
        "#14=(BOUNDED_CURVE()B_SPLINE_CURVE(2,(#1,#2,#3),.UNSPECIFIED.,.F.,.F.)"
        "B_SPLINE_CURVE_WITH_KNOTS((3,3),(0.,1.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()"
        "RATIONAL_B_SPLINE_CURVE((1.,2.,1.))REPRESENTATION_ITEM(''));\n"
        "#15=UNIFORM_CURVE('',1,(#1,#2,#3),.UNSPECIFIED.,.F.,.F.);\n"
        "#16=QUASI_UNIFORM_CURVE('',2,(#1,#2,#3,#4,#5),.UNSPECIFIED.,.F.,.F.);\n"
        "#17=B_SPLINE_CURVE_WITH_KNOTS('',3,(#1,#2,#3,#99),.UNSPECIFIED.,.F.,.F.,(4,4),(0.,1.),.UNSPECIFIED.);\n");
    const auto cubic =
        std::dynamic_pointer_cast<const brep::BSplineCurve>(readers.Geometry.Curve(StepReaders::Ref(10)));
    ASSERT_TRUE(cubic);
    // At the middle of a cubic with clamped ends the points weigh 1/8, 3/8, 3/8 and 1/8, so X = (3
    // + 6 + 3) / 8 = 1.5 and Y = (3 + 3) / 8 = 0.75.
    ExpectNear(cubic->Evaluate(0.5), {1.5, 0.75, 0});
    EXPECT_FALSE(readers.Geometry.Curve(StepReaders::Ref(11)));
    EXPECT_EQ(readers.Unsupported("B_SPLINE_CURVE_WITH_KNOTS knots"), 1);

    const auto bezier =
        std::dynamic_pointer_cast<const brep::BSplineCurve>(readers.Geometry.Curve(StepReaders::Ref(12)));
    ASSERT_TRUE(bezier);
    // A Bezier record carries no knots, so they are built from its point count. Seven points of
    // degree 3 make (7 - 1) / 3 = 2 segments, and the inner knot is repeated three times where
    // they meet. Six points, as in #13, do not divide into whole segments.
    EXPECT_EQ(bezier->Knots.Values(), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2}));
    EXPECT_FALSE(readers.Geometry.Curve(StepReaders::Ref(13)));
    EXPECT_EQ(readers.Unsupported("BEZIER_CURVE knots"), 1);

    const auto rational =
        std::dynamic_pointer_cast<const brep::BSplineCurve>(readers.Geometry.Curve(StepReaders::Ref(14)));
    ASSERT_TRUE(rational);
    EXPECT_TRUE(rational->IsRational());
    ExpectNear(rational->Evaluate(0.5), {1, 5.0 / 6, 0});  // (0.25*P0 + 2*0.5*P1 + 0.25*P2) / 1.5

    // Uniform knots step by 1 from minus the degree, so the usable range starts at 0: three points
    // of degree 1 give five knots, from -1 to 3.
    EXPECT_EQ(std::dynamic_pointer_cast<const brep::BSplineCurve>(readers.Geometry.Curve(StepReaders::Ref(15)))
                  ->Knots.Values(),
              (std::vector<double>{-1, 0, 1, 2, 3}));
    // Quasi-uniform knots repeat each end degree + 1 times and step by 1 between: five points of
    // degree 2 give eight knots.
    EXPECT_EQ(std::dynamic_pointer_cast<const brep::BSplineCurve>(readers.Geometry.Curve(StepReaders::Ref(16)))
                  ->Knots.Values(),
              (std::vector<double>{0, 0, 0, 1, 2, 3, 3, 3}));
    // An unreadable control point fails without a count.
    EXPECT_FALSE(readers.Geometry.Curve(StepReaders::Ref(17)));
    // The one count is still that of #11; the missing point #99 added nothing.
    EXPECT_EQ(readers.Unsupported("B_SPLINE_CURVE_WITH_KNOTS knots"), 1);
}

TEST(StepGeometryTest, SurfacesReadWithTheirUnits) {
    StepReaders readers(Placement +
                        "#10=CONICAL_SURFACE('',#1,0.,45.);#11=CONICAL_SURFACE('',#1,-1.,45.);"
                        "#12=TOROIDAL_SURFACE('',#1,0.,5.);#13=TOROIDAL_SURFACE('',#1,10.,0.);"
                        "#14=OFFSET_SURFACE('',#15,2.,.F.);#15=HYPERBOLIC_PARABOLOID('',#1);"
                        "#16=RECTANGULAR_TRIMMED_SURFACE('',#17,0.,1.,0.,1.,.T.,.T.);#17=PLANE('',#1);"
                        "#18=CYLINDRICAL_SURFACE('',#1,2.);#19=SPHERICAL_SURFACE('',#1,-2.);"
                        "#20=OFFSET_SURFACE('',#17,1.5,.F.);");
    readers.Geometry.SetScale({2, Pi / 180, scene::SceneUnit::Unknown});
    const auto cone =
        std::dynamic_pointer_cast<const brep::ConeSurface>(readers.Geometry.Surface(StepReaders::Ref(10)));
    ASSERT_TRUE(cone);
    // The slope is the tangent of the half angle: 45 degrees gives 1, while 45 taken as radians
    // would give about 1.62. The radius of 0 is accepted, as it puts the apex at the placement,
    // but the radius of -1 in #11 is not.
    EXPECT_NEAR(cone->Slope, 1, 1e-12);
    EXPECT_FALSE(readers.Geometry.Surface(StepReaders::Ref(11)));
    // A major radius of 0 is accepted, whereas a minor radius of 0 leaves no tube and is refused.
    EXPECT_TRUE(std::dynamic_pointer_cast<const brep::TorusSurface>(readers.Geometry.Surface(StepReaders::Ref(12))));
    EXPECT_FALSE(readers.Geometry.Surface(StepReaders::Ref(13)));
    // An offset over an unsupported basis fails; the basis type is counted once.
    EXPECT_FALSE(readers.Geometry.Surface(StepReaders::Ref(14)));
    EXPECT_FALSE(readers.Geometry.Surface(StepReaders::Ref(15)));
    // The paraboloid was asked for twice, once through the offset and once directly, and still
    // counts once. The offset itself is not blamed.
    EXPECT_EQ(readers.Unsupported("HYPERBOLIC_PARABOLOID"), 1);
    EXPECT_EQ(readers.Unsupported("OFFSET_SURFACE"), 0);
    // The trimmed surface gives back its basis object itself, so its trim bounds are not carried
    // by the result. The pointers match only because #17 is cached.
    EXPECT_EQ(readers.Geometry.Surface(StepReaders::Ref(16)), readers.Geometry.Surface(StepReaders::Ref(17)));
    // Factor 2 moves the placement to (2, 4, 6) and makes the radius 4. The height parameter is a
    // length already scaled, so 1 adds 1 to Z, not 2.
    ExpectNear(readers.Geometry.Surface(StepReaders::Ref(18))->Evaluate(0, 1), {6, 4, 7});
    EXPECT_FALSE(readers.Geometry.Surface(StepReaders::Ref(19)));
    const auto offset =
        std::dynamic_pointer_cast<const brep::OffsetSurface>(readers.Geometry.Surface(StepReaders::Ref(20)));
    ASSERT_TRUE(offset);
    EXPECT_NEAR(offset->Distance, 3, 1e-12);
}

// A 3 x 2 control net of degrees 2 and 1, simple and as a complex rational record.
const std::string Patch =
    "#1=CARTESIAN_POINT('',(0.,0.,0.));#2=CARTESIAN_POINT('',(0.,10.,0.));"
    "#3=CARTESIAN_POINT('',(5.,0.,4.));#4=CARTESIAN_POINT('',(5.,10.,4.));"
    "#5=CARTESIAN_POINT('',(10.,0.,0.));#6=CARTESIAN_POINT('',(10.,10.,0.));\n";

TEST(StepGeometryTest, BSplineSurfacePatches) {
    StepReaders readers(
        Patch +
        "#10=B_SPLINE_SURFACE_WITH_KNOTS('',2,1,((#1,#2),(#3,#4),(#5,#6)),.UNSPECIFIED.,.F.,.F.,.F.,"
        "(3,3),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);\n"
        "#11=(BOUNDED_SURFACE()B_SPLINE_SURFACE(2,1,((#1,#2),(#3,#4),(#5,#6)),.UNSPECIFIED.,.F.,.F.,.F.)"
        "B_SPLINE_SURFACE_WITH_KNOTS((3,3),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.)GEOMETRIC_REPRESENTATION_ITEM()"
        "RATIONAL_B_SPLINE_SURFACE(((1.,1.),(2.,2.),(1.,1.)))REPRESENTATION_ITEM('')SURFACE());\n"
        "#12=B_SPLINE_SURFACE_WITH_KNOTS('',2,1,((#1,#2),(#3),(#5,#6)),.UNSPECIFIED.,.F.,.F.,.F.,"
        "(3,3),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);\n"
        "#13=(BOUNDED_SURFACE()B_SPLINE_SURFACE(2,1,((#1,#2),(#3,#4),(#5,#6)),.UNSPECIFIED.,.F.,.F.,.F.)"
        "B_SPLINE_SURFACE_WITH_KNOTS((3,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.)SURFACE());\n");
    const auto patch =
        std::dynamic_pointer_cast<const brep::BSplineSurface>(readers.Geometry.Surface(StepReaders::Ref(10)));
    ASSERT_TRUE(patch);
    // The outer list runs along the first parameter, of degree 2, and each inner row along the
    // second, of degree 1. Halfway, the middle row weighs one half, so Z = 0.5 * 4 = 2.
    ExpectNear(patch->Evaluate(0.5, 0.5), {5, 5, 2});
    const auto rational =
        std::dynamic_pointer_cast<const brep::BSplineSurface>(readers.Geometry.Surface(StepReaders::Ref(11)));
    ASSERT_TRUE(rational);
    EXPECT_TRUE(rational->IsRational());
    ExpectNear(rational->Evaluate(0.5, 0), {5, 0, 8.0 / 3});       // (0.25*0 + 2*0.5*4 + 0.25*0) / 1.5
    EXPECT_FALSE(readers.Geometry.Surface(StepReaders::Ref(12)));  // a short row, not counted
    EXPECT_FALSE(readers.Geometry.Surface(StepReaders::Ref(13)));
    // Multiplicities 3 + 2 give five knots where three rows of degree 2 need six. A complex record
    // is counted under the name of its first part, here BOUNDED_SURFACE, not the part that holds
    // the knots.
    EXPECT_EQ(readers.Unsupported("BOUNDED_SURFACE knots"), 1);
    // The single entry is the knot fault of #13, which shows that the short row of #12 left no
    // entry under any name.
    EXPECT_EQ(readers.Geometry.Unsupported().size(), 1u);
}

// Faults of hostile files end with counted failures, before anything of their claimed size is
// made.
TEST(StepGeometryTest, HostileKnotsAndWeightsAreCountedFailures) {
    // Two points of degree 1 need four knots, so claimed multiplicities have to be judged before a
    // knot list is built. The two in #11 are each the largest signed 64-bit integer, so even
    // adding them up would overflow. The degree in #12 does not fit 64 bits either.
    StepReaders readers(
        Patch +
        // Multiplicities that ask for 10^12 knots.
        "#10=B_SPLINE_CURVE_WITH_KNOTS('',1,(#1,#3),.UNSPECIFIED.,.F.,.F.,(1000000000000,1000000000000),(0.,1.),"
        ".UNSPECIFIED.);\n"
        "#11=B_SPLINE_CURVE_WITH_KNOTS('',1,(#1,#3),.UNSPECIFIED.,.F.,.F.,(9223372036854775807,9223372036854775807),(0."
        ",1.),"
        ".UNSPECIFIED.);\n"
        "#12=B_SPLINE_CURVE_WITH_KNOTS('',1000000000000000000000,(#1,#3),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),"
        ".UNSPECIFIED.);\n"
        "#13=B_SPLINE_SURFACE_WITH_KNOTS('',2,1,((#1,#2),(#3,#4),(#5,#6)),.UNSPECIFIED.,.F.,.F.,.F.,"
        "(3,1.E300),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);\n"
        // Rational weights that are zero, negative or not finite.
        "#20=(BOUNDED_CURVE()B_SPLINE_CURVE(1,(#1,#3),.UNSPECIFIED.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS((2,2),"
        "(0.,1.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((1.,0.))"
        "REPRESENTATION_ITEM(''));\n"
        "#21=(BOUNDED_CURVE()B_SPLINE_CURVE(1,(#1,#3),.UNSPECIFIED.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS((2,2),"
        "(0.,1.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((-1.,1.))"
        "REPRESENTATION_ITEM(''));\n"
        "#22=(BOUNDED_SURFACE()B_SPLINE_SURFACE(2,1,((#1,#2),(#3,#4),(#5,#6)),.UNSPECIFIED.,.F.,.F.,.F.)"
        "B_SPLINE_SURFACE_WITH_KNOTS((3,3),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.)GEOMETRIC_REPRESENTATION_ITEM()"
        "RATIONAL_B_SPLINE_SURFACE(((1.,1.),($,1.),(1.,1.)))REPRESENTATION_ITEM('')SURFACE());\n"
        "#23=(BOUNDED_SURFACE()B_SPLINE_SURFACE(2,1,((#1,#2),(#3,#4),(#5,#6)),.UNSPECIFIED.,.F.,.F.,.F.)"
        "B_SPLINE_SURFACE_WITH_KNOTS((3,3),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.)GEOMETRIC_REPRESENTATION_ITEM()"
        "RATIONAL_B_SPLINE_SURFACE(((1.,1.),(1.),(1.,1.)))REPRESENTATION_ITEM('')SURFACE());\n");
    for (int number : {10, 11, 12, 20, 21}) EXPECT_FALSE(readers.Geometry.Curve(StepReaders::Ref(number))) << number;
    for (int number : {13, 22, 23}) EXPECT_FALSE(readers.Geometry.Surface(StepReaders::Ref(number))) << number;
    // The two counted are #10 and #11.
    EXPECT_EQ(readers.Unsupported("B_SPLINE_CURVE_WITH_KNOTS knots"), 2);  // the degree is out of range: not counted
    EXPECT_EQ(readers.Unsupported("B_SPLINE_SURFACE_WITH_KNOTS knots"), 1);
    // These are #20, with a weight of 0, and #21, with a weight of -1. A weight that is not
    // positive could bring the rational denominator to zero.
    EXPECT_EQ(readers.Unsupported("BOUNDED_CURVE weights"), 2);
    // In #22 one weight is left out with $, and in #23 a weight row is shorter than its row of
    // points.
    EXPECT_EQ(readers.Unsupported("BOUNDED_SURFACE weights"), 2);
}

TEST(StepGeometryTest, ReferenceCyclesReadAsFailures) {
    // Entities #10, #11 and #14 name themselves, #12 comes back through its segment, and #15 and
    // #16 name each other. The last group is a longer loop: the extrusion #17 sweeps #18, which is
    // based on #20, which trims #18, while the parameter curve of #18 lies on #17 again. Followed
    // without a guard, each would recurse until the stack ran out.
    StepReaders readers(
        Placement +
        "#10=TRIMMED_CURVE('',#10,(PARAMETER_VALUE(0.)),(PARAMETER_VALUE(1.)),.T.,.PARAMETER.);\n"
        "#11=SURFACE_CURVE('',#11,(),.CURVE_3D.);\n"
        "#12=COMPOSITE_CURVE('',(#13),.F.);#13=COMPOSITE_CURVE_SEGMENT(.CONTINUOUS.,.T.,#12);\n"
        "#14=OFFSET_SURFACE('',#14,1.,.F.);\n"
        "#15=RECTANGULAR_TRIMMED_SURFACE('',#16,0.,1.,0.,1.,.T.,.T.);"
        "#16=RECTANGULAR_TRIMMED_SURFACE('',#15,0.,1.,0.,1.,.T.,.T.);\n"
        "#17=SURFACE_OF_LINEAR_EXTRUSION('',#18,#19);#19=VECTOR('',#3,1.);"
        "#18=SURFACE_CURVE('',#20,(#21),.PCURVE_S1.);#20=TRIMMED_CURVE('',#18,(#2),(#2),.T.,.CARTESIAN.);"
        "#21=PCURVE('',#17,#22);#22=DEFINITIONAL_REPRESENTATION('',(#18),#23);\n");
    // Curve and Pieces are separate ways into the same loops, so both must stop. Loop members #18
    // and #20 are both asked for, to enter the cycle at different places.
    for (int number : {10, 11, 12, 18, 20}) {
        EXPECT_FALSE(readers.Geometry.Curve(StepReaders::Ref(number))) << number;
        EXPECT_FALSE(readers.Geometry.Pieces(*readers.Find(number), nullptr)) << number;
    }
    for (int number : {14, 15, 16, 17}) EXPECT_FALSE(readers.Geometry.Surface(StepReaders::Ref(number))) << number;
    // The parameter curve #21 needs the surface #17, which sweeps #18 once more, so this path
    // crosses from curves to surfaces and back.
    EXPECT_FALSE(readers.Geometry.MasterParameterCurve(StepReaders::Ref(18)));
}

// Composites that share their segments nest multiplicatively; the pieces are bounded.
TEST(StepGeometryTest, SharedCompositesStayBounded) {
    std::string data = Placement +
                       "#10=CIRCLE('',#1,1.);\n#11=COMPOSITE_CURVE_SEGMENT(.CONTINUOUS.,.T.,#10);\n"
                       "#100=COMPOSITE_CURVE('',(#11,#11),.F.);\n";
    // Each level adds two short records, and its composite names the same segment twice, so the
    // text grows linearly while the pieces double. Composite 100 + level holds 2^(level + 1)
    // pieces. Segment numbers start at 1001 to stay clear of the composites, which end at 159.
    for (int level = 1; level < 60; ++level) {
        const int segment = 1000 + level, composite = 100 + level;
        data += "#" + std::to_string(segment) + "=COMPOSITE_CURVE_SEGMENT(.CONTINUOUS.,.T.,#" +
                std::to_string(composite - 1) + ");\n#" + std::to_string(composite) + "=COMPOSITE_CURVE('',(#" +
                std::to_string(segment) + ",#" + std::to_string(segment) + "),.F.);\n";
    }
    StepReaders readers(data);
    const auto small =
        std::dynamic_pointer_cast<const brep::CompositeCurve>(readers.Geometry.Curve(StepReaders::Ref(103)));
    ASSERT_TRUE(small);
    // Level 3 gives 2^4 = 16 segments, so modest sharing must still be expanded in full and not
    // refused for being shared.
    EXPECT_EQ(small->Segments.size(), 16u);
    // Unbounded, the sharing doubles 60 times; the bound refuses it.
    EXPECT_FALSE(readers.Geometry.Curve(StepReaders::Ref(159)));
}

}  // namespace
}  // namespace tessaly::step
