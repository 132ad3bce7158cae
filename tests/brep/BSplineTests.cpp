/*
 * Checks knot vectors, B-spline curves and B-spline surfaces against values worked out by hand,
 * exact shapes such as circles and cylinders, and finite differences. The tests build on one
 * another: span search and basis functions first, then curves that use them, then surfaces with
 * one knot vector per direction. Malformed input must end in a particular exception type, or in a
 * documented fallback such as dropping weights of the wrong count. Random inputs come from
 * generators with fixed seeds, and the tests share no state beyond one NaN constant, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "BrepTestSupport.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "brep/BSplineCurve.h"
#include "brep/BSplineSurface.h"
#include "platform/Exceptions.h"

using namespace tessaly::brep;
using tessaly::brep::testing::ExpectNear;

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(KnotVectorTests, SpansAndBreaks) {
    // Nine knots of degree 3 carry 9 - 3 - 1 = 5 control points. The domain runs from knot 3 to
    // knot 5, that is from 0 to 2.
    KnotVector knots(3, {0, 0, 0, 0, 1, 2, 2, 2, 2});
    EXPECT_EQ(5, knots.ControlPointCount());
    EXPECT_EQ((std::vector<double>{0, 1, 2}), knots.Breaks());
    EXPECT_EQ(2, knots.SpanCount());
    struct Case {
        double t;
        int span;
    } cases[] = {{2, 4}, {0, 3}, {1, 4}, {0.5, 3}, {-7, 3}, {9, 4}, {1.999, 4}};
    // A span is the index of the last knot not above t, so 0.5 gives 3 and 1 gives 4. Values
    // outside the domain take the nearest end span (-7 gives 3, 9 gives 4). The end value 2
    // belongs to span 4, the last one with any width, and not to an empty span after it.
    for (const auto& c : cases) EXPECT_EQ(c.span, knots.FindSpan(c.t)) << c.t;

    // Interior knots of multiplicity 2: the span is the last of the repeated run.
    KnotVector repeated(2, {0, 0, 0, 1, 1, 2, 3, 3, 3});
    EXPECT_EQ(4, repeated.FindSpan(1));
    EXPECT_EQ(2, repeated.FindSpan(0.5));
    // The empty interval between the two knots at 1 is not counted, which leaves 0 to 1, 1 to 2
    // and 2 to 3.
    EXPECT_EQ(3, repeated.SpanCount());

    // A multiplicity of 0 drops its value, so the 5 standing out of order before the 1 does no
    // harm.
    auto expanded = KnotVector::FromMultiplicities(2, std::vector<int>{3, 0, 3}, std::vector<double>{0, 5, 1});
    EXPECT_EQ((std::vector<double>{0, 0, 0, 1, 1, 1}), expanded.Values());
    EXPECT_TRUE(expanded.Fits(3));
    // In these three cases the knot count does equal points + degree + 1 (4 = 1 + 2 + 1, 6 = 2 + 3
    // + 1, 5 = 2 + 2 + 1). They are refused because a degree needs at least degree + 1 control
    // points.
    EXPECT_FALSE(KnotVector(2, {0, 0, 1, 1}).Fits(1));
    EXPECT_FALSE(KnotVector(3, {0, 0, 0, 1, 1, 1}).Fits(2));  // fewer control points than the degree
    EXPECT_FALSE(KnotVector(2, {0, 0, 0, 1, 1}).Fits(2));     // count equal to the degree
}

TEST(KnotVectorTests, HostileInputFailsAtOnce) {
    EXPECT_THROW(KnotVector(0, {0, 1}), tessaly::ArgumentOutOfRangeError);
    EXPECT_THROW(KnotVector(KnotVector::MaxDegree + 1, std::vector<double>(200, 0.0)),
                 tessaly::ArgumentOutOfRangeError);
    // The multiplicities add up to 2^31, one more than a 32-bit int holds, and expanding them
    // would take 16 GiB of doubles. The sum has to be refused before anything is allocated.
    EXPECT_THROW(KnotVector::FromMultiplicities(3, std::vector<int>{1 << 30, 1 << 30}, std::vector<double>{0, 1}),
                 tessaly::ArgumentOutOfRangeError);

    KnotVector knots(3, {0, 0, 0, 0, 1, 2, 2, 2, 2});
    EXPECT_THROW(knots.FindSpan(NaN), tessaly::ArgumentError);
    // Two knots of degree 3 leave 2 - 3 - 1 = -2 control points, so there is no span to find. The
    // error type differs from the NaN case because the knots are at fault, not the parameter.
    EXPECT_THROW(KnotVector(3, {0, 1}).FindSpan(0.5), tessaly::InvalidOperationError);

    // Unsorted knots: the span search ends (and stays in range) instead of looping.
    KnotVector unsorted(2, {0, 0, 5, 1, 4, 2, 3, 3, 9, 9});
    std::mt19937 random(5);
    // The range reaches past the knots at both ends (0 and 9), so the clamping is exercised along
    // with the search.
    std::uniform_real_distribution<double> t(-1, 10);
    for (int i = 0; i < 1000; ++i) {
        int span = unsorted.FindSpan(t(random));
        // Span s uses control points s - degree to s. Below 2 the first index would be negative,
        // and from 7 on the last would run past the points.
        EXPECT_GE(span, 2);
        EXPECT_LT(span, unsorted.ControlPointCount());
    }
    // Seven points are what ten knots of degree 2 carry, so the count fits and only the order of
    // the knots can cause the error.
    std::vector<Vector3D> points(7);
    EXPECT_THROW(BSplineCurve(unsorted, points), tessaly::ArgumentError);
    // NaN compares false with both neighbours, so a plain test for descending knots would let it
    // through. The count fits here too (7 - 2 - 1 = 4).
    EXPECT_THROW(BSplineCurve(KnotVector(2, {0, 0, 0, NaN, 1, 1, 1}), std::vector<Vector3D>(4)),
                 tessaly::ArgumentError);
    try {
        BSplineCurve(KnotVector(2, {0, 0, 0, 1, 1, 1}), std::vector<Vector3D>(4));
        ADD_FAILURE();
    } catch (const tessaly::ArgumentError& e) {
        // Searching backwards from position 0 can match only at the start, so this checks the
        // beginning of the message and leaves the rest free.
        EXPECT_EQ(0u, e.Message().rfind("the knot vector does not match the control points", 0));
        EXPECT_EQ("knots", e.ParamName());
    }
    BSplineCurve curve(KnotVector(2, {0, 0, 0, 1, 1, 1}), {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
    EXPECT_THROW(curve.Evaluate(NaN), tessaly::ArgumentError);
    try {
        // Four knots of degree 1 carry two points, but the net has three columns. The surface
        // names the points as the wrong argument, where the curve names the knots.
        BSplineSurface(KnotVector(1, {0, 0, 1, 1}), KnotVector(1, {0, 0, 1, 1}), Array2D<Vector3D>(2, 3));
        ADD_FAILURE();
    } catch (const tessaly::ArgumentError& e) {
        EXPECT_EQ(0u, e.Message().rfind("the knot vectors do not match the control points", 0));
        EXPECT_EQ("points", e.ParamName());
    }
    EXPECT_THROW(BSplineSurface(KnotVector(1, {0, 0, 2, 1}), KnotVector(1, {0, 0, 1, 1}), Array2D<Vector3D>(2, 2)),
                 tessaly::ArgumentError);
}

TEST(KnotVectorTests, BasisKnownValuesPartitionAndDerivatives) {
    // Quadratic Bezier: (1 - t)^2, 2t(1 - t), t^2.
    KnotVector bezier(2, {0, 0, 0, 1, 1, 1});
    // Basis writes degree + 1 values, those of the functions that can be non-zero in the given
    // span. The buffer must hold that many.
    double n[3];
    bezier.Basis(bezier.FindSpan(0.25), 0.25, n);
    EXPECT_DOUBLE_EQ(0.5625, n[0]);
    EXPECT_DOUBLE_EQ(0.375, n[1]);
    EXPECT_DOUBLE_EQ(0.0625, n[2]);

    // Uniform quadratic on (0, 0, 0, 1, 2, 3, 3, 3) at 1.5 (span 3): 1/8, 6/8, 1/8.
    KnotVector uniform(2, {0, 0, 0, 1, 2, 3, 3, 3});
    // Entry k belongs to control point span - degree + k, so span 3 yields the functions of points
    // 1, 2 and 3.
    uniform.Basis(uniform.FindSpan(1.5), 1.5, n);
    EXPECT_DOUBLE_EQ(0.125, n[0]);
    EXPECT_DOUBLE_EQ(0.75, n[1]);
    EXPECT_DOUBLE_EQ(0.125, n[2]);

    std::mt19937 random(11);
    for (int degree : {1, 2, 3, 5, 17, 40}) {
        std::vector<double> knots(degree + 1, 0.0);
        // A new knot lies at least 0.05 beyond the last one, far more than the step of 1e-7 used
        // for the difference quotients below.
        std::uniform_real_distribution<double> gap(0, 1);
        double value = 0;
        for (int i = 0; i < 12; ++i) {
            // Some interior knots repeat.
            if (i % 4 != 3) value += gap(random) + 0.05;
            knots.push_back(value);
        }
        // The last value is already there twice, from i = 10 and i = 11, so it ends up degree + 2
        // times. That leaves an empty span at the end of the domain, which FindSpan must not
        // return.
        knots.insert(knots.end(), degree, value);
        KnotVector vector(degree, knots);
        std::vector<double> basis(degree + 1), derivative(degree + 1), plus(degree + 1), minus(degree + 1);
        std::uniform_real_distribution<double> t(vector.DomainStart(), vector.DomainEnd());
        for (int i = 0; i < 200; ++i) {
            double x = t(random);
            int span = vector.FindSpan(x);
            ASSERT_LE(vector.Values()[span], x);
            vector.BasisWithDerivatives(span, x, basis.data(), derivative.data());
            double sum = 0;
            for (double b : basis) {
                EXPECT_GE(b, -1e-12);
                sum += b;
            }
            EXPECT_NEAR(1, sum, 1e-12) << degree;
            double h = 1e-7;
            // Both probes must lie in the span of x. Beyond a knot other polynomials apply, and
            // the quotient would not match the derivative on this side.
            if (vector.FindSpan(x + h) != span || vector.FindSpan(x - h) != span) continue;
            vector.Basis(span, x + h, plus.data());
            vector.Basis(span, x - h, minus.data());
            // The tolerance grows with the derivative, which gets large for high degrees over
            // narrow spans.
            for (int k = 0; k <= degree; ++k)
                EXPECT_NEAR((plus[k] - minus[k]) / (2 * h), derivative[k], 1e-4 * (1 + std::abs(derivative[k])));
        }
    }
}

TEST(BSplineCurveTests, RationalCircleAndWeights) {
    // Rational quadratic quarter circle.
    double w = std::sqrt(0.5);
    // The middle weight is the cosine of half the arc's 45 degree half angle doubled out,
    // sqrt(0.5), which makes the curve an exact circle. At 0.5 each coordinate is (0.25 + 0.5w) /
    // (0.5 + 0.5w) = 0.7071; with equal weights it would be 0.75, outside the circle.
    BSplineCurve arc(KnotVector(2, {0, 0, 0, 1, 1, 1}), {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {1, w, 1});
    EXPECT_TRUE(arc.IsRational());
    EXPECT_DOUBLE_EQ(w, arc.Weight(1));
    for (int i = 0; i <= 20; ++i) EXPECT_NEAR(1, arc.Evaluate(i / 20.0).Length(), 1e-15);
    ExpectNear({std::sqrt(0.5), std::sqrt(0.5), 0}, arc.Evaluate(0.5));
    // Outside the domain the end spans extend.
    EXPECT_TRUE(std::isfinite(arc.Evaluate(3).X));

    // Three weights for four points: non-rational, silently.
    BSplineCurve cubic(KnotVector(3, {0, 0, 0, 0, 1, 1, 1, 1}), {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}},
                       {1, 5, 1});
    EXPECT_FALSE(cubic.IsRational());
    // Without weights any index answers 1, even one past the last point.
    EXPECT_EQ(1, cubic.Weight(99));
    // The basis at 0.5 is 1/8, 3/8, 3/8, 1/8, so x = 3/8 + 9/8 + 4/8 = 2 and y = 6/8 + 6/8 = 1.5.
    ExpectNear({2, 1.5, 0}, cubic.Evaluate(0.5));
    EXPECT_EQ(0, cubic.Start());
    EXPECT_EQ(1, cubic.End());
    EXPECT_EQ(0, cubic.Period());

    auto moved = cubic.Transformed(Transform3D::Scale(2));
    ExpectNear({4, 3, 0}, moved->Evaluate(0.5));

    std::mt19937 random(9);
    std::uniform_real_distribution<double> t(0, 1);
    for (int i = 0; i < 100; ++i) {
        double x = t(random);
        Vector3D p = arc.Evaluate(x);
        // Compares points rather than parameters, since the distance on the curve is what a
        // projection has to get right.
        EXPECT_LE((arc.Evaluate(arc.Project(p)) - p).Length(), 1e-9);
    }
    EXPECT_EQ(3, cubic.InitialSegments(0, 1));
}

TEST(BSplineCurveTests, Interpolation) {
    // Two points allow no more than degree 1, so the requested 3 is lowered; three points below
    // give degree 2.
    auto line = BSplineCurve::Interpolate({{0, 0, 0}, {3, 4, 0}}, nullptr, 3);
    ASSERT_TRUE(line);
    EXPECT_EQ(1, line->Knots.Degree());

    auto quadratic = BSplineCurve::Interpolate({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, nullptr, 3);
    ASSERT_TRUE(quadratic);
    EXPECT_EQ(2, quadratic->Knots.Degree());
    EXPECT_EQ((std::vector<double>{0, 0, 0, 1, 1, 1}), quadratic->Knots.Values());
    // The chord parameters are 0, 0.5 and 1. Solving 0.25 P0 + 0.5 P1 + 0.25 P2 = (1, 1, 1) gives
    // P1 = (1, 1, 1), so the control points equal the data.
    for (int i = 0; i < 3; ++i) ExpectNear(Vector3D(i, i, i), quadratic->Points[i]);

    // Coinciding points have no chord length to divide by, so the result is empty rather than an
    // exception. Equal given parameters end the same way.
    EXPECT_FALSE(BSplineCurve::Interpolate({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, nullptr, 3));
    std::vector<double> flat{1, 1, 1};
    EXPECT_FALSE(BSplineCurve::Interpolate({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, &flat, 2));
    std::vector<double> wrongCount{0, 1};
    // Two parameters for three points do not prevent a curve, unlike the right number of
    // parameters without any extent.
    EXPECT_TRUE(BSplineCurve::Interpolate({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, &wrongCount, 2));
    EXPECT_FALSE(BSplineCurve::Interpolate({{0, 0, 0}}, nullptr, 3));
    EXPECT_THROW(BSplineCurve::ChordLengths({}), tessaly::ArgumentError);
    // The chords are 1 and 3 long, 4 together, so the middle point sits at 1/4.
    EXPECT_EQ((std::vector<double>{0, 0.25, 1}), *BSplineCurve::ChordLengths({{0, 0, 0}, {1, 0, 0}, {4, 0, 0}}));

    // Through every point at its parameter.
    std::mt19937 random(21);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    std::vector<Vector3D> points;
    for (int i = 0; i < 60; ++i)
        points.push_back({i + coordinate(random) * 0.2, coordinate(random), coordinate(random)});
    for (int degree : {1, 2, 3, 5}) {
        auto curve = BSplineCurve::Interpolate(points, nullptr, degree);
        ASSERT_TRUE(curve);
        // With no parameters given, the interpolation uses the chord lengths, so computing them
        // again tells where the curve meets its points.
        auto parameters = *BSplineCurve::ChordLengths(points);
        for (std::size_t i = 0; i < points.size(); ++i) ExpectNear(points[i], curve->Evaluate(parameters[i]), 1e-9);
    }
    std::vector<double> given{1, 2, 4, 8};
    auto custom = BSplineCurve::Interpolate({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, &given, 3);
    ASSERT_TRUE(custom);
    EXPECT_EQ(1, custom->Start());
    EXPECT_EQ(8, custom->End());
    ExpectNear({1, 1, 0}, custom->Evaluate(4), 1e-12);
}

TEST(BSplineSurfaceTests, ClosedFormEvaluationAndDerivatives) {
    // Bilinear patch.
    Array2D<Vector3D> corners(2, 2, std::vector<Vector3D>{{0, 0, 0}, {0, 2, 0}, {3, 0, 1}, {3, 2, 5}});
    BSplineSurface bilinear(KnotVector(1, {0, 0, 1, 1}), KnotVector(1, {0, 0, 1, 1}), corners);
    // The centre is the mean of the four corners; z = (0 + 0 + 1 + 5) / 4 = 1.5.
    ExpectNear({1.5, 1, 1.5}, bilinear.Evaluate(0.5, 0.5));

    // Rational quarter circle in u times a line in v: a piece of the unit cylinder.
    double w = std::sqrt(0.5);
    Array2D<Vector3D> points(3, 2,
                             std::vector<Vector3D>{{1, 0, 0}, {1, 0, 4}, {1, 1, 0}, {1, 1, 4}, {0, 1, 0}, {0, 1, 4}});
    Array2D<double> weights(3, 2, std::vector<double>{1, 1, w, w, 1, 1});
    BSplineSurface cylinder(KnotVector(2, {0, 0, 0, 1, 1, 1}), KnotVector(1, {0, 0, 1, 1}), points, weights);
    ASSERT_TRUE(cylinder.IsRational());
    std::mt19937 random(4);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 100; ++i) {
        double u = unit(random), v = unit(random);
        Vector3D p = cylinder.Evaluate(u, v);
        EXPECT_NEAR(1, std::hypot(p.X, p.Y), 1e-14);
        EXPECT_NEAR(4 * v, p.Z, 1e-14);
        // Exact derivatives agree with central differences.
        Vector3D du, dv;
        cylinder.Derivatives(u, v, du, dv);
        double h = 1e-6;
        ExpectNear((cylinder.Evaluate(u + h, v) - cylinder.Evaluate(u - h, v)) / (2 * h), du, 1e-7);
        ExpectNear((cylinder.Evaluate(u, v + h) - cylinder.Evaluate(u, v - h)) / (2 * h), dv, 1e-7);
        Vector3D normal = cylinder.Normal(u, v);
        // The cylinder's axis is z, so a unit normal must have its whole length in x and y. Its
        // direction, inward or outward, is left open.
        EXPECT_NEAR(1, std::hypot(normal.X, normal.Y), 1e-9);
    }
    // A partly non-rational weight net of the wrong shape is ignored.
    BSplineSurface ignored(KnotVector(2, {0, 0, 0, 1, 1, 1}), KnotVector(1, {0, 0, 1, 1}), points,
                           Array2D<double>(2, 2, 1.0));
    EXPECT_FALSE(ignored.IsRational());
}

TEST(BSplineSurfaceTests, PeriodsAndCollapsedRows) {
    // A closed tube: first and last u rows coincide.
    const int rows = 7;
    Array2D<Vector3D> points(rows, 3);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < 3; ++j) {
            // The modulo gives row 6 the very angle of row 0, so the two rows match bit for bit
            // instead of differing by the rounding of sine and cosine at a full turn.
            double angle = 2 * std::numbers::pi * (i % (rows - 1)) / (rows - 1);
            points(i, j) = {std::cos(angle), std::sin(angle), j * 1.0};
        }
    KnotVector u(2, {0, 0, 0, 1, 2, 3, 4, 5, 5, 5});
    KnotVector v(2, {0, 0, 0, 1, 1, 1});
    BSplineSurface tube(u, v, points);
    EXPECT_EQ(5, tube.UPeriod());
    EXPECT_EQ(0, tube.VPeriod());
    ExpectNear(tube.Evaluate(1.3, 0.4), tube.Evaluate(1.3 + 5, 0.4), 1e-12);
    // 1.3 - 10 = -8.7 lies two periods below, so one added period would not be enough.
    ExpectNear(tube.Evaluate(1.3, 0.4), tube.Evaluate(1.3 - 10, 0.4), 1e-12);
    EXPECT_TRUE(tube.SingularU().empty());

    // A patch whose first u row collapses lists that u, unless it is closed in v.
    Array2D<Vector3D> fan(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) fan(i, j) = {i * std::cos(j * 0.5), i * std::sin(j * 0.5), 0};
    BSplineSurface patch(KnotVector(2, {0, 0, 0, 1, 1, 1}), KnotVector(2, {2, 2, 2, 3, 3, 3}), fan);
    // Row i has radius i, so row 0 is a single point at u = 0. The v knots start at 2, so a mix-up
    // of the directions would show.
    EXPECT_EQ(std::vector<double>{0}, patch.SingularU());
    EXPECT_TRUE(patch.SingularV().empty());

    Array2D<Vector3D> disc(3, 5);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) {
            double angle = 2 * std::numbers::pi * (j % 4) / 4;
            disc(i, j) = {i * std::cos(angle), i * std::sin(angle), 0};
        }
    BSplineSurface closedInV(KnotVector(2, {0, 0, 0, 1, 1, 1}), KnotVector(1, {0, 0, 1, 2, 3, 4, 4}), disc);
    // Column 4 repeats column 0, which closes the net over the v domain 0 to 4.
    EXPECT_EQ(4, closedInV.VPeriod());
    EXPECT_TRUE(closedInV.SingularU().empty());

    EXPECT_DOUBLE_EQ(1.5, BSplineSurface::Wrap(6.5, 0, 5));
    EXPECT_DOUBLE_EQ(4.5, BSplineSurface::Wrap(-0.5, 0, 5));
    // A period of 0 means not periodic, and the value comes back unchanged.
    EXPECT_DOUBLE_EQ(-0.5, BSplineSurface::Wrap(-0.5, 0, 0));
}

TEST(BSplineSurfaceTests, LongThinNetProjectsWithABoundedGrid) {
    const int rows = 30000;
    std::vector<double> knots{0};
    // Knot values follow the row numbers, with the first and last doubled, so u equals the x
    // coordinate and the target lies a quarter of the way from row 12345 to the next.
    for (int i = 0; i < rows; ++i) knots.push_back(i);
    knots.push_back(rows - 1);
    Array2D<Vector3D> points(rows, 2);
    for (int i = 0; i < rows; ++i) {
        points(i, 0) = {i * 1.0, 0, std::sin(i * 0.01)};
        points(i, 1) = {i * 1.0, 1, std::sin(i * 0.01)};
    }
    BSplineSurface strip(KnotVector(1, knots), KnotVector(1, {0, 0, 1, 1}), points);
    Vector3D target = strip.Evaluate(12345.25, 0.5);
    // Without a hint the projection has to find the right one of 29999 spans by itself.
    Vector2D uv = strip.Project(target, std::nullopt);
    EXPECT_LE((strip.Evaluate(uv.X, uv.Y) - target).Length(), 1e-6);
}
