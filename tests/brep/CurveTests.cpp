/*
 * Checks the brep curve classes against points, parameters and sample counts worked out by hand.
 * Evaluate turns a parameter into a point and Project turns a point back into a parameter, so
 * several tests chain the two and compare points. The sampling tests pass in a vector to be filled
 * and clear it before reusing it. The later tests cover composite, surface-bound, fitted and
 * transformed curves, which build on the simple kinds tested first.
 */
#include <gtest/gtest.h>

#include "BrepTestSupport.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "brep/BSplineCurve.h"
#include "brep/CircleCurve.h"
#include "brep/CompositeCurve.h"
#include "brep/CylinderSurface.h"
#include "brep/EllipseCurve.h"
#include "brep/LineCurve.h"
#include "brep/ParameterCurve.h"
#include "brep/PlaneSurface.h"
#include "brep/PolylineCurve.h"
#include "platform/Exceptions.h"

using namespace tessaly::brep;
using std::numbers::pi;
using tessaly::brep::testing::ExpectNear;

namespace {

// The two directions are neither unit length nor perpendicular (their dot product is 0.23), and
// the origin is off zero, so a mix-up of local and world coordinates shows in the results.
Frame3D TiltedFrame() {
    return Frame3D({1, -2, 0.5}, {0.2, 0.3, 1}, {1, 0.1, 0});
}
}  // namespace

TEST(CurveTests, ClosedFormEvaluation) {
    Frame3D frame = TiltedFrame();
    // The parameter multiplies the direction and does not measure distance: 1.5 gives y = 2 + 1.5
    // * 2 = 5.
    LineCurve line({1, 2, 3}, {0, 2, 0});
    CircleCurve circle(frame, 2);
    EllipseCurve ellipse(frame, 3, 1);
    // A polyline parameter is a point index plus a fraction, so 1.5 is halfway from (2, 0, 0) to
    // (2, 2, 0). Parameters outside [0, 2] clamp to the end points.
    PolylineCurve polyline({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}});
    struct Case {
        const BrepCurve* curve;
        double t;
        Vector3D expected;
    } cases[] = {
        {&line, 1.5, {1, 5, 3}},
        {&circle, 0, frame.ToWorld(2, 0, 0)},
        {&circle, pi / 2, frame.ToWorld(0, 2, 0)},
        {&circle, 2.5, frame.ToWorld(2 * std::cos(2.5), 2 * std::sin(2.5), 0)},
        {&ellipse, pi, frame.ToWorld(-3, 0, 0)},
        {&ellipse, 1, frame.ToWorld(3 * std::cos(1.0), std::sin(1.0), 0)},
        {&polyline, 1.5, {2, 1, 0}},
        {&polyline, -3, {0, 0, 0}},
        {&polyline, 7, {2, 2, 0}},
        {&polyline, 2, {2, 2, 0}},
    };
    for (const auto& c : cases) ExpectNear(c.expected, c.curve->Evaluate(c.t));
    EXPECT_EQ(Vector3D(), PolylineCurve({}).Evaluate(1));
    EXPECT_EQ(Vector3D(4, 4, 4), PolylineCurve({{4, 4, 4}}).Evaluate(0.5));
}

TEST(CurveTests, ProjectionCases) {
    Frame3D world;
    CircleCurve circle(world, 1);
    EXPECT_NEAR(pi, circle.Project({-5, 0, 0}), 1e-15);
    // Circle angles are reported in [0, 2 pi), so an angle of about -1e-9 must come back as 2 pi -
    // 1e-9.
    double belowX = circle.Project({1, -1e-9, 0});
    EXPECT_LT(belowX, 2 * pi);
    EXPECT_GT(belowX, 2 * pi - 1e-6);

    // With a zero direction, dividing by its squared length would give 0 / 0, so the projection
    // has to settle on 0.
    LineCurve zero({1, 1, 1}, {0, 0, 0});
    EXPECT_EQ(0, zero.Project({5, 5, 5}));
    EXPECT_EQ(Vector3D(1, 1, 1), zero.Evaluate(42));

    PolylineCurve polyline({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}});
    // The nearest point is (2, 0.5, 0), a quarter of the way along the second segment: 1 + 0.5 /
    // 2.
    EXPECT_NEAR(1.25, polyline.Project({3, 0.5, 0}), 1e-15);
    EXPECT_EQ(0, PolylineCurve({{1, 1, 1}}).Project({0, 0, 0}));

    // Evaluate, project, evaluate returns the point on every curve kind.
    Frame3D frame = TiltedFrame();
    CircleCurve tilted(frame, 2.5);
    EllipseCurve ellipse(frame, 3, 1.2);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> angle(0, 2 * pi);
    for (int i = 0; i < 200; ++i) {
        double t = angle(random);
        // The casts give both list elements one type, which the braced list needs.
        for (const BrepCurve* curve :
             {static_cast<const BrepCurve*>(&tilted), static_cast<const BrepCurve*>(&ellipse)}) {
            Vector3D p = curve->Evaluate(t);
            ExpectNear(p, curve->Evaluate(curve->Project(p)), 1e-9);
        }
    }
}

TEST(CurveTests, EllipseWithZeroSemiAxisProjectsWithoutDividingByZero) {
    // Degenerates into the segment from (-2, 0, 0) to (2, 0, 0).
    EllipseCurve flat(Frame3D(), 2, 0);
    // The query lies 0.3 off the segment, which must not affect x. Both t and 2 pi - t satisfy 2
    // cos t = x, so the evaluated x is checked and not t itself.
    for (double x : {-1.5, 0.0, 0.7, 1.9}) {
        double t = flat.Project({x, 0.3, 0});
        EXPECT_TRUE(std::isfinite(t));
        EXPECT_GE(t, 0);
        EXPECT_LT(t, 2 * pi);
        EXPECT_NEAR(x, flat.Evaluate(t).X, 1e-6);
    }
    EllipseCurve point(Frame3D(), 0, 0);
    EXPECT_TRUE(std::isfinite(point.Project({1, 1, 0})));
}

TEST(CurveTests, CircleSamplingCounts) {
    CircleCurve circle(Frame3D(), 1);
    std::vector<Vector3D> points;
    // The angle limit decides: 2 pi / (pi / 12) = 24 steps, hence 25 points. A chord error of 0.1
    // alone would allow steps of about 0.9.
    circle.Sample(0, 2 * pi, {0.1, pi / 12}, points);
    ASSERT_EQ(25u, points.size());
    ExpectNear(points.front(), points.back());

    points.clear();
    circle.Sample(1, 1, {0.1, pi / 12}, points);
    ASSERT_EQ(2u, points.size());
    EXPECT_EQ(points[0], points[1]);

    points.clear();
    // The chord tolerance would ask for millions of steps; the count is capped at 4096 segments.
    circle.Sample(0, 100, {1e-12, 0.2}, points);
    EXPECT_EQ(4097u, points.size());

    // A tolerance angle below the minimum step samples instead of failing.
    points.clear();
    circle.Sample(0, 1, {0.1, 1e-6}, points);
    // The step is held at about 0.001, so a range of 1 gives some 1000 steps. The margin of 1
    // allows for rounding.
    EXPECT_NEAR(1001.0, static_cast<double>(points.size()), 1.0);

    points.clear();
    LineCurve({0, 0, 0}, {1, 0, 0}).Sample(0, 5, {0, 0}, points);
    EXPECT_EQ(2u, points.size());
}

TEST(CurveTests, AdaptiveSamplingLimits) {
    // A degree-1 B-spline of one span: every midpoint lies on the chord.
    BSplineCurve segment(KnotVector(1, {0, 0, 1, 1}), {{0, 0, 0}, {10, 0, 0}});
    std::vector<Vector3D> points;
    segment.Sample(0, 1, {1.5, 0.1}, points);
    EXPECT_EQ(3u, points.size());  // ceil(10 / 1.5) = 7 clamped to the 2 initial segments

    // Infinite chord: only the angle stops subdivision.
    CircleCurve circle(Frame3D(), 1);
    points.clear();
    circle.SampleAdaptively(0, pi, {std::numeric_limits<double>::infinity(), 0.5}, points, nullptr);
    // A turn between two chords needs three points, hence the start at 2.
    for (std::size_t i = 2; i < points.size(); ++i) {
        Vector3D a = points[i - 1] - points[i - 2], b = points[i] - points[i - 1];
        EXPECT_LE(std::acos(Vector3D::Dot(a, b) / (a.Length() * b.Length())), 0.5 + 1e-12);
    }
    // Chord 0 splits every curved interval down to the depth limit.
    points.clear();
    std::vector<double> parameters;
    // An angle limit of 10 exceeds the largest possible turn, pi, so only the chord test drives
    // the splitting.
    circle.SampleAdaptively(0, pi, {0, 10}, points, &parameters);
    EXPECT_EQ(8u * 1024 + 1, points.size());  // 8 initial segments, 10 levels each
    EXPECT_EQ(points.size(), parameters.size());
    EXPECT_TRUE(std::is_sorted(parameters.begin(), parameters.end()));

    // Samples in reverse give the same points reversed.
    auto forward = circle.Samples(0.5, 2, {0.01, 0.2});
    auto backward = circle.Samples(2, 0.5, {0.01, 0.2});
    ASSERT_EQ(forward.size(), backward.size());
    // The comparison is exact, so both directions must evaluate the curve at identical parameters;
    // stepping from opposite ends would let rounding differ.
    EXPECT_TRUE(std::equal(forward.begin(), forward.end(), backward.rbegin()));
}

TEST(CurveTests, RefineProjectionStaysInRangeUnlessPeriodic) {
    PolylineCurve polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    // The nearest point is at parameter 2, outside the allowed [0, 1.5], so the search from 1 must
    // not pass the limit.
    double t = polyline.RefineProjection({5, 0, 0}, 1, 0, 1.5);
    EXPECT_LE(t, 1.5);
    EXPECT_GE(t, 0);
    EXPECT_THROW(polyline.RefineProjection({0, 0, 0}, 1, 2, 1), tessaly::ArgumentError);
    CircleCurve circle(Frame3D(), 1);
    // The point sits at angle -0.3, below the range [0, 2]. A periodic curve may leave the range,
    // so the result is -0.3 itself, neither the limit 0 nor the equivalent 2 pi - 0.3.
    double periodic = circle.RefineProjection({std::cos(-0.3), std::sin(-0.3), 0}, 0.1, 0, 2);
    EXPECT_NEAR(-0.3, periodic, 1e-9);
}

TEST(CurveTests, PolylineSampling) {
    PolylineCurve polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    std::vector<Vector3D> points;
    // Samples fall on the range ends and the vertices strictly between them: 0.5, 1 and 2.
    // Parameter 2 is both an end and a vertex but appears once.
    polyline.Sample(0.5, 2, {}, points);
    ASSERT_EQ(3u, points.size());
    ExpectNear({0.5, 0, 0}, points[0]);
    ExpectNear({1, 0, 0}, points[1]);
    ExpectNear({1, 1, 0}, points[2]);
    points.clear();
    polyline.Sample(2, 0.5, {}, points);
    ASSERT_EQ(3u, points.size());
    ExpectNear({1, 1, 0}, points[0]);
    ExpectNear({1, 0, 0}, points[1]);
    ExpectNear({0.5, 0, 0}, points[2]);
    // Parameters far outside the range stay bounded by the points.
    points.clear();
    polyline.Sample(-1e18, 1e18, {}, points);
    // The two clamped ends plus the four vertices make six.
    EXPECT_EQ(6u, points.size());
}

TEST(CurveTests, CompositeCurve) {
    EXPECT_THROW(CompositeCurve({}), tessaly::ArgumentOutOfRangeError);
    // EXPECT_THROW does not hand over the exception, so a second construction catches it to read
    // the parameter name.
    try {
        CompositeCurve({});
    } catch (const tessaly::ArgumentError& e) {
        EXPECT_EQ("segments.Count", e.ParamName());
    }
    auto first = std::make_shared<LineCurve>(Vector3D(0, 0, 0), Vector3D(1, 0, 0));
    // This frame's y axis is world +x. The arc therefore starts at (1, 1) + (0, -1) = (1, 0),
    // where the line ends, and reaches (2, 1) at pi / 2.
    auto second = std::make_shared<CircleCurve>(Frame3D({1, 1, 0}, {0, 0, 1}, {0, -1, 0}), 1);
    CompositeCurve composite({{first, 0, 1}, {second, 0, pi / 2}});
    // Each segment takes one unit of the composite parameter whatever its own range, so 2 means pi
    // / 2 on the circle.
    EXPECT_EQ(2, composite.End());
    ExpectNear({1, 0, 0}, composite.Evaluate(1));
    ExpectNear({2, 1, 0}, composite.Evaluate(2));
    ExpectNear({-1, 0, 0}, composite.Evaluate(-1));  // extrapolates the first segment

    TessellationTolerance tolerance{0.01, 0.2};
    std::vector<Vector3D> a, b, all;
    first->Sample(0, 1, tolerance, a);
    second->Sample(0, pi / 2, tolerance, b);
    composite.Sample(0, 2, tolerance, all);
    // The joint belongs to both segments but is emitted once.
    ASSERT_EQ(a.size() + b.size() - 1, all.size());
    ExpectNear(a.back(), all[a.size() - 1]);
    ExpectNear(b.back(), all.back());
    std::vector<Vector3D> reversed;
    composite.Sample(2, 0, tolerance, reversed);
    ASSERT_EQ(all.size(), reversed.size());
    for (std::size_t i = 0; i < all.size(); ++i) ExpectNear(all[i], reversed[reversed.size() - 1 - i]);

    // A projection on a periodic segment shifts by periods into the segment's range.
    auto circle = std::make_shared<CircleCurve>(Frame3D(), 1);
    CompositeCurve around({{circle, 5, 7}});
    // The circle alone reports 0.2, outside [5, 7]. One period more gives 6.483, and mapping the
    // range to one unit gives (6.483 - 5) / 2 = 0.742.
    double t = around.Project({std::cos(0.2), std::sin(0.2), 0});
    EXPECT_NEAR((0.2 + 2 * pi - 5) / 2, t, 1e-12);

    auto moved = composite.Transformed(Transform3D::Scale(2));
    ASSERT_TRUE(moved);
    ExpectNear({4, 2, 0}, moved->Evaluate(2));
    // Reversal flips the segment order and swaps First and Last, while the curve objects stay
    // shared.
    auto segments = CurveSegment::Reverse(composite.Segments);
    ASSERT_EQ(2u, segments.size());
    EXPECT_EQ(second, segments[0].Curve);
    EXPECT_EQ(pi / 2, segments[0].First);
    EXPECT_EQ(0, segments[0].Last);
    EXPECT_EQ("CurveSegment { Curve = LineCurve, First = 0, Last = 1, StartPoint = (0, 0, 0), EndPoint = (1, 0, 0) }",
              composite.Segments[0].ToString());
}

TEST(CurveTests, ParameterCurve) {
    auto plane = std::make_shared<PlaneSurface>(Frame3D({0, 0, 5}, {0, 0, 1}, {1, 0, 0}));
    auto diagonal = std::make_shared<LineCurve>(Vector3D(0, 0, 0), Vector3D(1, 2, 0));
    ParameterCurve onPlane(plane, diagonal, 0, 1);
    // The 2D curve's x and y serve as the surface's u and v: 0.5 gives (0.5, 1), which the plane
    // places at z = 5.
    ExpectNear({0.5, 1, 5}, onPlane.Evaluate(0.5));
    EXPECT_NEAR(0.25, onPlane.Project({0.25, 0.5, 5}), 1e-9);
    auto model = onPlane.ModelCurve();
    ASSERT_TRUE(model);
    ExpectNear({1, 2, 5}, model->Evaluate(1));
    EXPECT_FALSE(onPlane.Transformed(Transform3D()));

    auto cylinder = std::make_shared<CylinderSurface>(Frame3D(), 1);
    ParameterCurve onCylinder(cylinder, diagonal, 0, 1);
    EXPECT_FALSE(onCylinder.ModelCurve());
    std::vector<Vector3D> points;
    std::vector<Vector2D> uv;
    onCylinder.Sample(0, 1, {0.01, 0.2}, points, uv);
    ASSERT_EQ(points.size(), uv.size());
    for (std::size_t i = 0; i < points.size(); ++i) ExpectNear(points[i], cylinder->Evaluate(uv[i].X, uv[i].Y));
    EXPECT_THROW(ParameterCurve(nullptr, diagonal, 0, 1), tessaly::ArgumentNullError);
}

TEST(CurveTests, FittedFollowsTheCurve) {
    CircleCurve circle(Frame3D({1, 2, 3}, {0, 1, 1}, {1, 0, 0}), 4);
    TessellationTolerance tolerance{0.001, 0.2};
    auto fitted = circle.Fitted(0.3, 2.5, tolerance);
    ASSERT_TRUE(fitted);
    for (int i = 0; i <= 50; ++i) {
        double t = 0.3 + 2.2 * i / 50;
        Vector3D p = circle.Evaluate(t);
        // Distance is measured to the nearest fitted point, so the fit need not keep the circle's
        // parameters.
        EXPECT_LE((fitted->Evaluate(fitted->Project(p)) - p).Length(), 2 * tolerance.Chord);
    }
    ExpectNear(circle.Evaluate(0.3), fitted->Evaluate(fitted->Start()), 1e-9);
    ExpectNear(circle.Evaluate(2.5), fitted->Evaluate(fitted->End()), 1e-9);

    // A line's two samples give a degree-1 curve through its ends.
    LineCurve line({0, 0, 0}, {1, 1, 0});
    auto straight = line.Fitted(0, 2, tolerance);
    ASSERT_TRUE(straight);
    EXPECT_EQ(1, straight->Knots.Degree());
    ExpectNear({2, 2, 0}, straight->Evaluate(straight->End()));
    // Fewer than two distinct points give none.
    EXPECT_FALSE(line.Fitted(1, 1, tolerance));
}

TEST(CurveTests, TransformedCurves) {
    // The arguments are the images of the x, y and z axes, then the translation: (2, 0, 0) goes to
    // 2 * (0, 1, 0) + (10, 0, 0) = (10, 2, 0).
    Transform3D move({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 0, 0});
    CircleCurve circle(Frame3D(), 2);
    auto moved = circle.Transformed(move);
    ASSERT_TRUE(moved);
    ExpectNear(move.Apply(circle.Evaluate(0.7)), moved->Evaluate(0.7));
    // Doubling x alone makes a circle into a shape CircleCurve cannot hold, so there is no result.
    // The ellipse declines the same stretch but accepts uniform scaling.
    Transform3D stretch({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {});
    EXPECT_FALSE(circle.Transformed(stretch));
    EXPECT_FALSE(EllipseCurve(Frame3D(), 2, 1).Transformed(stretch));
    auto scaled = EllipseCurve(Frame3D(), 2, 1).Transformed(Transform3D::Scale(3));
    ExpectNear({0, 3, 0}, scaled->Evaluate(pi / 2));
    ExpectNear({3, 0, 0}, PolylineCurve({{1, 0, 0}}).Transformed(Transform3D::Scale(3))->Evaluate(0));
}
