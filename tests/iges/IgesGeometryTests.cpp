/*
 * Builds small IGES files in memory, reads them back and checks the curve segments, surfaces,
 * domains, colours and error counts that come out. A test first adds entities to an IgesBuilder,
 * keeping the directory pointers that `Add` returns so that later entities can refer to them. A
 * Fixture then turns the finished text into a loaded file and a geometry reader, so entities added
 * afterwards would not be seen. Results are asked for by pointer, and failures show up as empty
 * results together with counts kept by the geometry reader or the file. The last tests use
 * damaged, cyclic and very large inputs, where the work has to stop early.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "IgesTestSupport.h"
#include "iges/IgesGeometry.h"
#include "scene/loading/Mesh3DLimits.h"

namespace tessaly::iges {
namespace {

using testing::AddMatrix;
using testing::IgesBuilder;

constexpr double Pi = std::numbers::pi;

// `Geometry` is built from `*File`, so `File` is declared first: members are destroyed in reverse
// order, and the file outlives its reader.
struct Fixture {
    std::unique_ptr<IgesFile> File;
    std::unique_ptr<IgesGeometry> Geometry;

    explicit Fixture(const IgesBuilder& b) {
        std::string text = b.Text();
        File = IgesFile::Load(std::vector<std::uint8_t>(text.begin(), text.end()));
        Geometry = std::make_unique<IgesGeometry>(*File);
    }
    // The identity placement leaves the entity's own matrices as the only movement, so expected
    // points can be worked out from the parameters alone.
    IgesGeometry::SegmentsPtr Curve(int pointer) {
        return Geometry->Segments(File->PointerToIndex(pointer), brep::Transform3D::Identity(), true, 0);
    }
    IgesGeometry::SurfacePtr Surface(int pointer) {
        return Geometry->SurfaceOf(File->PointerToIndex(pointer), brep::Transform3D::Identity(), 0);
    }
    // A name that was never counted gives 0, the same as a count of zero.
    std::int64_t Unsupported(const std::string& name) const {
        for (const auto& [n, count] : Geometry->Unsupported())
            if (n == name) return count;
        return 0;
    }
};

void ExpectPoint(const brep::Vector3D& actual, double x, double y, double z) {
    EXPECT_NEAR(actual.X, x, 1e-9);
    EXPECT_NEAR(actual.Y, y, 1e-9);
    EXPECT_NEAR(actual.Z, z, 1e-9);
}

TEST(IgesGeometryTest, CircularArcsRunCounterClockwise) {
    // The parameters are z, then the centre, start and end as x,y pairs. In the second case the
    // start (0,1) lies at 90 degrees and the end (1,0) is reached at 360, which leaves 270
    // degrees, or 3π/2.
    struct Case {
        const char* Parameters;
        double Span;
    } cases[] = {
        {"0.,0.,0.,1.,0.,0.,1.", Pi / 2},      // quarter arc
        {"0.,0.,0.,0.,1.,1.,0.", 3 * Pi / 2},  // the other way round: three quarters
        {"0.,0.,0.,1.,0.,1.,0.", 2 * Pi},      // end on start: full circle
        {"0.,0.,0.,1.,0.,2.,0.", 2 * Pi},      // same angle: full circle
    };
    for (const auto& c : cases) {
        IgesBuilder b;
        int arc = b.Add(100, c.Parameters);
        Fixture f(b);
        auto segments = f.Curve(arc);
        ASSERT_TRUE(segments) << c.Parameters;
        ASSERT_EQ(segments->size(), 1u);
        EXPECT_NEAR(segments->front().Last - segments->front().First, c.Span, 1e-12) << c.Parameters;
    }
    IgesBuilder b;
    int quarter = b.Add(100, "5.,0.,0.,2.,0.,0.,2.");  // about the origin, radius 2, at z 5
    Fixture f(b);
    auto q = f.Curve(quarter)->front();
    ExpectPoint(q.StartPoint(), 2, 0, 5);
    ExpectPoint(q.EndPoint(), 0, 2, 5);
    // The middle parameter must fall on the arc at 45 degrees, (√2, √2). End points alone would
    // also fit a straight chord, whose middle is (1, 1).
    ExpectPoint(q.Curve->Evaluate((q.First + q.Last) / 2), std::sqrt(2.0), std::sqrt(2.0), 5);
}

// A line with a matrix whose own matrix is another: the entity's matrix acts first.
TEST(IgesGeometryTest, TransformationChainsApplyTheEntitysMatrixFirst) {
    IgesBuilder b;
    int translate = AddMatrix(b, "1.,0.,0.,10.,0.,1.,0.,0.,0.,0.,1.,0.");
    // The rotation takes (x, y) to (-y, x) and names the translation as its own matrix. The start
    // (1,0) turns to (0,1) and then moves to (10,1); the opposite order would give (0,11).
    int rotate = AddMatrix(b, "0.,-1.,0.,0.,1.,0.,0.,0.,0.,0.,1.,0.", translate);
    int line = b.Add(110, "1.,0.,0.,2.,0.,0.", 0, rotate);
    Fixture f(b);
    auto s = f.Curve(line)->front();
    ExpectPoint(s.StartPoint(), 10, 1, 0);
    ExpectPoint(s.EndPoint(), 10, 2, 0);
    // A matrix that names itself is followed 33 times and then stops.
    IgesBuilder c;
    // This first entity is D1 and its matrix field is 1, so it names itself. Each pass adds 1 to
    // x, which makes the x of the moved point a count of the passes.
    c.Add(124, "1.,0.,0.,1.,0.,1.,0.,0.,0.,0.,1.,0.", 0, 1, 0, "00010000");
    int moved = c.Add(110, "0.,0.,0.,1.,0.,0.", 0, 1);
    Fixture g(c);
    ExpectPoint(g.Curve(moved)->front().StartPoint(), 33, 0, 0);
}

TEST(IgesGeometryTest, CurvesThatCannotBeBuiltAreCountedByName) {
    IgesBuilder b;
    int hyperbola = b.Add(104, "1.,0.,-1.,0.,0.,-1.,0.,1.,0.,2.,1.", 2);
    // These coefficients say x² + y² + 1 = 0, which no real point satisfies.
    int sameSign = b.Add(104, "1.,0.,1.,0.,0.,1.,0.,1.,0.,0.,1.", 1);
    // An upper index of 1 means two control points, while degree 3 needs at least four.
    int shortSpline = b.Add(126, "1,3,0,0,1,0,0.,0.,0.,0.,1.,1.,1.,1.,1.,1.,0.,0.,0.,1.,0.,0.,0.,1.");
    int point = b.Add(116, "0.,0.,0.");
    int l1 = b.Add(110, "0.,0.,0.,1.,0.,0.");
    int l2 = b.Add(110, "1.,0.,0.,1.,1.,0.");
    // The point between the two lines yields no segment but does not spoil the composite: both
    // lines remain and the point is counted.
    int composite = b.Add(102, "3," + std::to_string(l1) + "," + std::to_string(point) + "," + std::to_string(l2));
    Fixture f(b);
    EXPECT_FALSE(f.Curve(hyperbola));
    EXPECT_FALSE(f.Curve(sameSign));
    EXPECT_FALSE(f.Curve(shortSpline));
    auto segments = f.Curve(composite);
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->size(), 2u);
    EXPECT_EQ(f.Unsupported("ConicArc"), 2);
    EXPECT_EQ(f.Unsupported("RationalBSplineCurve"), 1);
    EXPECT_EQ(f.Unsupported("Point"), 1);
}

TEST(IgesGeometryTest, ReadsSplinesConicsAndCopiousData) {
    IgesBuilder b;
    // Quadratic rational arc: a quarter circle of radius 1.
    double w = std::sqrt(0.5);
    int spline = b.Add(126,
                       "2,2,1,0,0,0,0.,0.,0.,1.,1.,1.,1.,0.70710678118654757"
                       ",1.,1.,0.,0.,1.,1.,0.,0.,1.,0.,0.,1.,0.,0.,1.");
    // x² + 4y² - 4 = 0 at z 3 is an ellipse with half axes 2 and 1, so the arc runs from (2,0) to
    // (0,1).
    int ellipse = b.Add(104, "1.,0.,4.,0.,0.,-4.,3.,2.,0.,0.,1.", 1);
    int copious = b.Add(106, "1,3,7.,0.,0.,1.,0.,1.,1.", 1);
    Fixture f(b);
    auto s = f.Curve(spline);
    ASSERT_TRUE(s);
    ExpectPoint(s->front().Curve->Evaluate(0.5), w, w, 0);
    auto e = f.Curve(ellipse);
    ASSERT_TRUE(e);
    ExpectPoint(e->front().StartPoint(), 2, 0, 3);
    ExpectPoint(e->front().EndPoint(), 0, 1, 3);
    auto c = f.Curve(copious);
    ASSERT_TRUE(c);
    // The polyline's parameter grows by one for each span, and three points make two spans.
    EXPECT_EQ(c->front().Last, 2.0);
    ExpectPoint(c->front().EndPoint(), 1, 1, 7);
}

TEST(IgesGeometryTest, SurfacesAndTheirDomains) {
    IgesBuilder b;
    // The last four numbers are the u and v ranges. They cut u to 0.2..0.8 although the knots run
    // from 0 to 1, so the domain must come from them and not from the knots.
    int bspline = b.Add(128,
                        "1,1,1,1,0,0,1,0,0,0.,0.,1.,1.,0.,0.,1.,1.,1.,1.,1.,1.,0.,0.,0.,2.,0.,0.,0.,2.,0.,2.,2.,0.,"
                        "0.2,0.8,0.,1.");
    int offset = b.Add(140, "0.,0.,1.,3.," + std::to_string(bspline));
    int location = b.Add(116, "1.,2.,3.");
    int axis = b.Add(123, "0.,0.,1.");
    int cylinder = b.Add(192, std::to_string(location) + "," + std::to_string(axis) + ",4.,0");
    int plane = b.Add(108, "0.,0.,2.,4.,0,0.,0.,0.,0.");
    Fixture f(b);
    auto s = f.Surface(bspline);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->SharesParameters);
    EXPECT_TRUE(s->HasDomain);
    EXPECT_EQ(s->Min, brep::Vector2D(0.2, 0));
    EXPECT_EQ(s->Max, brep::Vector2D(0.8, 1));
    auto o = f.Surface(offset);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->SharesParameters);
    EXPECT_EQ(o->Max, s->Max);
    auto c = f.Surface(cylinder);
    ASSERT_TRUE(c);
    brep::Vector3D onCylinder = c->Surface->Evaluate(1, 1);
    // The distance from the axis through (1,2) is tested rather than x and y, so the check does
    // not depend on where angle zero lies. The height is the location's z of 3 plus v of 1.
    EXPECT_NEAR(std::hypot(onCylinder.X - 1, onCylinder.Y - 2), 4, 1e-9);
    EXPECT_NEAR(onCylinder.Z, 4, 1e-9);
    auto p = f.Surface(plane);
    ASSERT_TRUE(p);
    // The plane is 2z = 4 with a normal of length 2, so the constant has to be divided by that
    // length to give z 2.
    ExpectPoint(p->Surface->Evaluate(0, 0), 0, 0, 2);
    EXPECT_FALSE(p->HasDomain);
}

TEST(IgesGeometryTest, CurveOnSurfacePrefersItsModelCurveAndIgnoresItsOwnMatrix) {
    IgesBuilder b;
    int move = AddMatrix(b, "1.,0.,0.,100.,0.,1.,0.,0.,0.,0.,1.,0.");
    int patch = b.Add(128,
                      "1,1,1,1,0,0,1,0,0,0.,0.,1.,1.,0.,0.,1.,1.,1.,1.,1.,1.,0.,0.,0.,2.,0.,0.,0.,2.,0.,2.,2.,0.,"
                      "0.,1.,0.,1.");
    int uv = b.Add(110, "0.,0.,0.,1.,1.,0.");
    int model = b.Add(110, "0.,0.,0.,2.,0.,0.");
    std::string surface = std::to_string(patch) + "," + std::to_string(uv) + ",";
    // The model curve ends at (2,0,0) and the parameter curve maps to (2,2,0), so the end point
    // tells which one was used. Applying the entity's own matrix would add 100 to x.
    int both = b.Add(142, "1," + surface + std::to_string(model) + ",2", 0, move);
    // With 0 for the model curve, the parameter line has to be carried through the patch, which
    // doubles u and v: (0.5, 0.5) becomes (1, 1).
    int onlyUv = b.Add(142, "1," + surface + "0,1", 0, move);
    Fixture f(b);
    auto s = f.Curve(both);
    ASSERT_TRUE(s);
    ExpectPoint(s->front().EndPoint(), 2, 0, 0);
    auto t = f.Curve(onlyUv);
    ASSERT_TRUE(t);
    ExpectPoint(t->front().EndPoint(), 2, 2, 0);
    ExpectPoint(t->front().Curve->Evaluate(0.5), 1, 1, 0);
}

TEST(IgesGeometryTest, ColoursFromNumbersAndDefinitions) {
    IgesBuilder b;
    b.Add(314, "100.,50.,250.,3Hred");
    int red = b.Add(116, "0.,0.,0.", 0, 0, 2);
    // A negative colour number points to a definition, here the 314 at D1. Its percentages become
    // fractions, and 250 is held at 1.
    int defined = b.Add(116, "0.,0.,0.", 0, 0, -1);
    int nine = b.Add(116, "0.,0.,0.", 0, 0, 9);
    // D3 exists but is the point `red`, not a colour definition, so no colour comes back.
    int wrong = b.Add(116, "0.,0.,0.", 0, 0, -3);
    Fixture f(b);
    EXPECT_EQ(f.Geometry->Color(f.File->PointerToIndex(red)), (scene::Vector4{1, 0, 0, 1}));
    EXPECT_EQ(f.Geometry->Color(f.File->PointerToIndex(defined)), (scene::Vector4{1, 0.5f, 1, 1}));
    EXPECT_FALSE(f.Geometry->Color(f.File->PointerToIndex(nine)));
    EXPECT_FALSE(f.Geometry->Color(f.File->PointerToIndex(wrong)));
}

// Mended: counts from the file are checked against the parameters present before anything is
// allocated, knots that run backwards are refused before clamping, and a throwing constructor
// is recorded against its entity.
TEST(IgesGeometryTest, HostileSplinesEndQuicklyWithCountedErrors) {
    IgesBuilder b;
    int hugeCurve = b.Add(126, "1073741824,3,0,0,1,0,0.,0.,1.");
    int hugeSurface = b.Add(128, "60000,60000,1,1,0,0,1,0,0,0.,0.,1.,1.");
    // Adding one to this upper index no longer fits in 32 bits, so the count itself must be formed
    // with care.
    int overflow = b.Add(128, "2147483647,2147483647,1,1,0,0,1,0,0,0.");
    int backwards = b.Add(126, "1,1,0,0,1,0,1.,1.,0.,0.,0.,0.,0.,1.,1.,1.,0.,0.");
    // The five knots are 0, 0, 2, 1, 1: the ends are in order, and only the inner step from 2 to 1
    // runs backwards.
    int unsorted = b.Add(126, "2,1,0,0,1,0,0.,0.,2.,1.,1.,0.,0.,0.,1.,0.,0.,2.,0.,0.,0.,0.,1.");
    Fixture f(b);
    for (int pointer : {hugeCurve, overflow, backwards, unsorted}) EXPECT_FALSE(f.Curve(pointer)) << pointer;
    EXPECT_FALSE(f.Surface(hugeSurface));
    EXPECT_FALSE(f.Surface(overflow));
    // Six requests leave five errors; `overflow` is asked for both as a curve and as a surface.
    EXPECT_EQ(f.File->ErrorCount(), 5);
    bool sawThrow = false;
    // `rfind` from position 0 tests for a prefix. An entity takes two directory lines, so the
    // fifth one, `unsorted`, is D9.
    for (const auto& text : f.File->Errors()) sawThrow |= text.rfind("126.0 D9: ", 0) == 0;
    EXPECT_TRUE(sawThrow);
}

// Mended: a composite that lists itself ends at once; composites that reach the same curves along
// exponentially many placed paths stop at the work bound; the deadline stops a long entity.
TEST(IgesGeometryTest, CyclicAndExponentialCompositesEndQuickly) {
    IgesBuilder b;
    int self = b.Add(102, "2,1,1");
    Fixture f(b);
    EXPECT_FALSE(f.Curve(self));
    EXPECT_EQ(f.File->ErrorCount(), 1);
    EXPECT_EQ(f.File->Errors()[0], "102.0 D1: it refers back to itself");

    // Level i lists the two entities of level i + 1; one of them is moved by 2^i, so every path
    // has its own placement.
    IgesBuilder g;
    const int levels = 31;
    int leaf = g.Add(110, "0.,0.,0.,1.,0.,0.");
    int below[2] = {leaf, leaf};
    // Built from the bottom up, because members must have pointers before a composite can list
    // them. With 31 levels of two members each, the top composite reaches the leaf along 2^31
    // paths.
    for (int level = levels - 1; level >= 0; --level) {
        int matrix =
            AddMatrix(g, "1.,0.,0.," + std::to_string(std::ldexp(1.0, level % 50)) + ",0.,1.,0.,0.,0.,0.,1.,0.");
        std::string members = "2," + std::to_string(below[0]) + "," + std::to_string(below[1]);
        int a = g.Add(102, members, 0, matrix);
        int c = g.Add(102, members);
        below[0] = a;
        below[1] = c;
    }
    Fixture h(g);
    h.Curve(below[0]);
    EXPECT_GE(h.File->ErrorCount(), 1);
    EXPECT_FALSE(h.Geometry->DeadlineStopped()) << "the work bound ends it, not a deadline";

    // A fresh fixture from the same builder carries over no results or errors from the run above,
    // and it is loaded before the deadline starts, so the deadline meets only the curve walk.
    Fixture d(g);
    auto deadline = scene::Mesh3DLimits::BeginLoadDeadline(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    d.Curve(below[0]);
    EXPECT_TRUE(d.Geometry->DeadlineStopped());
}

}  // namespace
}  // namespace tessaly::iges
