/*
 * Checks the brep surface classes: evaluation, projection, normals, singular parameter values,
 * domains and tessellation steps. A table of surfaces, each with a parameter rectangle, feeds a
 * randomised round trip from Evaluate through Project and back. The other tests use small surfaces
 * whose answers can be worked out by hand. Several target poles, apexes and points on an axis,
 * where an angle or normal is not defined by the geometry and a fixed or neighbouring answer is
 * expected.
 */
#include <gtest/gtest.h>

#include "BrepTestSupport.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "brep/BSplineCurve.h"
#include "brep/BSplineSurface.h"
#include "brep/CircleCurve.h"
#include "brep/ConeSurface.h"
#include "brep/CylinderSurface.h"
#include "brep/ExtrusionSurface.h"
#include "brep/LineCurve.h"
#include "brep/OffsetSurface.h"
#include "brep/PlaneSurface.h"
#include "brep/RevolutionSurface.h"
#include "brep/RuledSurface.h"
#include "brep/SphereSurface.h"
#include "brep/TorusSurface.h"

using namespace tessaly::brep;
using std::numbers::pi;
using tessaly::brep::testing::ExpectNear;

namespace {
// As a grid step this means that the direction needs no subdivision.
constexpr double Inf = std::numeric_limits<double>::infinity();

Frame3D TiltedFrame() {
    return Frame3D({1, -2, 0.5}, {0.2, 0.3, 1}, {1, 0.1, 0});
}

// A bicubic patch over [0, 1] x [0, 2] with a wavy control net.
std::shared_ptr<BSplineSurface> WavyPatch(bool rational) {
    // Six control points of degree 3 need 6 + 3 + 1 = 10 knots, so changing n means changing both
    // knot lists.
    const int n = 6;
    Array2D<Vector3D> points(n, n);
    Array2D<double> weights(n, n, 1.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            points(i, j) = {i * 1.0, j * 1.2, std::sin(i * 1.3) * std::cos(j * 0.7)};
            // Weights cycle through 1, 1.3 and 1.6; equal weights would cancel out and leave the
            // shape unchanged.
            weights(i, j) = 1 + 0.3 * ((i + j) % 3);
        }
    KnotVector u(3, {0, 0, 0, 0, 0.3, 0.6, 1, 1, 1, 1});
    KnotVector v(3, {0, 0, 0, 0, 0.5, 1.5, 2, 2, 2, 2});
    return std::make_shared<BSplineSurface>(u, v, points, rational ? weights : Array2D<double>());
}

// A patch whose first u row collapses to one pole, like a cone's apex.
std::shared_ptr<BSplineSurface> PolePatch() {
    Array2D<Vector3D> points(4, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double angle = j * pi / 6;
            // Row i holds control points at radius i and 0, 30, 60 and 90 degrees. Row 0 has
            // radius 0, so its four points coincide at (0, 0, 5).
            points(i, j) = {i * std::cos(angle), i * std::sin(angle), 5 - 2.0 * i};
        }
    KnotVector knots(3, {0, 0, 0, 0, 1, 1, 1, 1});
    return std::make_shared<BSplineSurface>(knots, knots, points);
}

// A surface with the rectangle from which random parameters are drawn, X for u and Y for v. The
// name labels failures.
struct SurfaceCase {
    const char* name;
    std::shared_ptr<const BrepSurface> surface;
    Vector2D min, max;
};

std::vector<SurfaceCase> AllSurfaces() {
    Frame3D frame = TiltedFrame();
    auto arc = std::make_shared<CircleCurve>(Frame3D({3, 0, 0}, {0, 1, 0}, {1, 0, 0}), 1);
    auto profile = std::make_shared<BSplineCurve>(KnotVector(2, {0, 0, 0, 1, 1, 1}),
                                                  std::vector<Vector3D>{{1, 0, 0}, {2, 0, 1}, {1.5, 0, 2}});
    auto rail1 =
        std::make_shared<BSplineCurve>(KnotVector(1, {0, 0, 1, 1}), std::vector<Vector3D>{{0, 0, 0}, {4, 0, 0}});
    // The rails differ in degree and knot range, [0, 1] against [2, 5], while the ruled surface is
    // sampled with u in [0, 1].
    auto rail2 = std::make_shared<BSplineCurve>(KnotVector(2, {2, 2, 2, 5, 5, 5}),
                                                std::vector<Vector3D>{{0, 3, 1}, {2, 4, 2}, {4, 3, 0}});
    auto sphere = std::make_shared<SphereSurface>(frame, 2);
    // Sphere latitudes stop at 1.5, short of the poles at pi / 2. The cone's apex lies at v = -1 /
    // tan(0.4), about -2.37, between the v ranges of its two entries.
    return {
        {"plane", std::make_shared<PlaneSurface>(frame), {-5, -5}, {5, 5}},
        {"cylinder", std::make_shared<CylinderSurface>(frame, 1.5), {-3, -4}, {3, 4}},
        {"cone", std::make_shared<ConeSurface>(frame, 1.0, 0.4), {-3, -1}, {3, 4}},
        {"sphere", sphere, {-3, -1.5}, {3, 1.5}},
        {"torus", std::make_shared<TorusSurface>(frame, 3, 1), {-3, -3}, {3, 3}},
        // Both nappes of the cone; a spindle torus whose tube crosses its axis.
        {"cone past its apex", std::make_shared<ConeSurface>(frame, 1.0, 0.4), {-3, -9}, {3, -3}},
        {"spindle torus", std::make_shared<TorusSurface>(frame, 1, 2), {-3, -3}, {3, 3}},
        {"spindle torus of negative minor radius", std::make_shared<TorusSurface>(frame, 1, -2), {-3, -3}, {3, 3}},
        {"revolution",
         std::make_shared<RevolutionSurface>(profile, Vector3D(0, 0, 0), Vector3D(0, 0, 2)),
         {-3, 0},
         {3, 1}},
        {"extrusion", std::make_shared<ExtrusionSurface>(arc, Vector3D(0.2, 2, 0.1)), {0.2, -2}, {3, 2}},
        {"ruled", std::make_shared<RuledSurface>(rail1, rail2), {0, 0}, {1, 1}},
        {"offset", std::make_shared<OffsetSurface>(sphere, 0.5), {-3, -1.4}, {3, 1.4}},
        {"bspline", WavyPatch(false), {0, 0}, {1, 2}},
        {"rational bspline", WavyPatch(true), {0, 0}, {1, 2}},
    };
}
}  // namespace

TEST(SurfaceTests, ClosedFormEvaluation) {
    Frame3D f = TiltedFrame();
    PlaneSurface plane(f);
    CylinderSurface cylinder(f, 2);
    ConeSurface cone(f, 1, pi / 4);
    SphereSurface sphere(f, 3);
    TorusSurface torus(f, 5, 1);
    // The cone's radius grows by tan(pi / 4) = 1 per unit of v, so v = 1 gives radius 2. On the
    // torus v = pi is the inner side: 5 - 1 = 4.
    struct Case {
        const BrepSurface* surface;
        double u, v;
        Vector3D expected;
    } cases[] = {
        {&plane, 2, -1, f.ToWorld(2, -1, 0)},     {&cylinder, pi / 2, 3, f.ToWorld(0, 2, 3)},
        {&cone, pi, 1, f.ToWorld(-2, 0, 1)},      {&sphere, 0, pi / 2, f.ToWorld(0, 0, 3)},
        {&sphere, pi / 2, 0, f.ToWorld(0, 3, 0)}, {&torus, 0, 0, f.ToWorld(6, 0, 0)},
        {&torus, pi / 2, pi, f.ToWorld(0, 4, 0)}, {&torus, 0, pi / 2, f.ToWorld(5, 0, 1)},
    };
    for (const auto& c : cases) ExpectNear(c.expected, c.surface->Evaluate(c.u, c.v), 1e-12);
}

TEST(SurfaceTests, EvaluateProjectEvaluateReturnsThePoint) {
    std::mt19937 random(12345);
    for (const auto& c : AllSurfaces()) {
        std::uniform_real_distribution<double> u(c.min.X, c.max.X), v(c.min.Y, c.max.Y);
        for (int i = 0; i < 100; ++i) {
            Vector2D uv{u(random), v(random)};
            Vector3D p = c.surface->Evaluate(uv.X, uv.Y);
            Vector2D projected = c.surface->Project(p, std::nullopt);
            // Points are compared, not parameters, so an equivalent parameter pair also passes.
            EXPECT_LE((c.surface->Evaluate(projected.X, projected.Y) - p).Length(), 1e-9)
                << c.name << " at " << uv.ToString();
            // The hint is near the answer but not equal to it, so it still has to be refined.
            Vector2D hinted = c.surface->Project(p, uv + Vector2D(0.01, -0.01));
            EXPECT_LE((c.surface->Evaluate(hinted.X, hinted.Y) - p).Length(), 1e-9)
                << c.name << " hinted at " << uv.ToString();
        }
    }
}

TEST(SurfaceTests, ProjectionEdgeCases) {
    CylinderSurface cylinder(Frame3D(), 1);
    EXPECT_NEAR(pi, cylinder.Project({-2, 0, 0}, std::nullopt).X, 1e-15);
    // Cylinder angles run from -pi to pi, unlike those of CircleCurve, so a point just below the x
    // axis gives a tiny negative angle.
    double below = cylinder.Project({1, -1e-9, 0}, std::nullopt).X;
    EXPECT_LT(below, 0);
    EXPECT_GT(below, -1e-6);
    // The whole sphere is equally far from its centre, so a fixed answer is expected.
    EXPECT_EQ(Vector2D(0, 0), SphereSurface(Frame3D(), 2).Project({0, 0, 0}, std::nullopt));

    auto segment = std::make_shared<LineCurve>(Vector3D(0, 0, 0), Vector3D(1, 0, 0));
    ExtrusionSurface flat(segment, {0, 0, 0});
    // A zero direction makes v irrelevant, so it is reported as 0 and u comes from the line alone.
    EXPECT_EQ(Vector2D(3, 0), flat.Project({3, 5, 1}, std::nullopt));

    // A point on the axis of a surface of revolution: angle 0, the profile parameter nearest to it.
    auto profile =
        std::make_shared<BSplineCurve>(KnotVector(1, {0, 0, 1, 1}), std::vector<Vector3D>{{0, 0, 0}, {1, 0, 1}});
    RevolutionSurface cone(profile, {0, 0, 0}, {0, 0, 5});
    Vector2D onAxis = cone.Project({0, 0, 1}, std::nullopt);
    EXPECT_EQ(0, onAxis.X);
    // The squared distance from (t, 0, t) to (0, 0, 1) is t * t + (1 - t) * (1 - t), smallest at t
    // = 0.5.
    EXPECT_NEAR(0.5, onAxis.Y, 1e-9);
    // The profile starts on the axis, where it has no direction away from it, so the half-plane
    // must come from another profile point.
    ExpectNear({1, 0, 0}, cone.HalfPlane());
}

TEST(SurfaceTests, SingularValuesAndDomains) {
    Frame3D world;
    // A half-angle of 0 makes a cylinder, which has no apex. At pi / 4 the radius 1 + v reaches 0
    // at v = -1.
    EXPECT_TRUE(ConeSurface(world, 1, 0).SingularV().empty());
    auto apex = ConeSurface(world, 1, pi / 4).SingularV();
    ASSERT_EQ(1u, apex.size());
    EXPECT_NEAR(-1, apex[0], 1e-15);
    EXPECT_EQ((std::vector<double>{-pi / 2, pi / 2}), SphereSurface(world, 1).SingularV());

    auto outward =
        std::make_shared<BSplineCurve>(KnotVector(1, {0, 0, 1, 1}), std::vector<Vector3D>{{0, 0, 0}, {1, 0, 1}});
    RevolutionSurface closedAtStart(outward, {0, 0, 0}, {0, 0, 1});
    // Only the profile's start touches the axis; its end is at distance 1.
    EXPECT_EQ(std::vector<double>{0}, closedAtStart.SingularV());
    Vector2D min, max;
    EXPECT_TRUE(closedAtStart.TryGetDomain(min, max));
    EXPECT_EQ(Vector2D(2 * pi, 1), max);

    auto unbounded = std::make_shared<LineCurve>(Vector3D(0, 0, 0), Vector3D(1, 0, 1));
    // This line also meets the axis at parameter 0, but it has no ends, so neither a singular
    // value nor a domain is reported.
    RevolutionSurface open(unbounded, {0, 0, 0}, {0, 0, 1});
    EXPECT_TRUE(open.SingularV().empty());
    EXPECT_FALSE(open.TryGetDomain(min, max));

    auto sphere = std::make_shared<SphereSurface>(world, 2);
    OffsetSurface offset(sphere, 1);
    EXPECT_EQ(sphere->SingularV(), offset.SingularV());
    EXPECT_FALSE(offset.TryGetDomain(min, max));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> angle(-1.5, 1.5);
    // Radius 2 offset by 1 gives 3 at any angles, so the order in which the two random arguments
    // are drawn does not matter.
    for (int i = 0; i < 50; ++i) EXPECT_NEAR(3, offset.Evaluate(angle(random) * 2, angle(random)).Length(), 1e-12);

    TorusSurface fat(world, 1, 2);
    // At v = pi the signed radius is 1 + 2 * cos(pi) = -1. The metric must stay positive, while
    // Evaluate keeps the sign and lands at x = -1.
    EXPECT_GE(fat.Metric({0.3, pi}).X, 1e-6);
    ExpectNear({-1, 0, 0}, fat.Evaluate(0, pi));
}

TEST(SurfaceTests, NormalFallbackStaysInsideTheDomain) {
    // Sphere poles in a tilted frame: the outward normal, not the (0, 0, 1) fallback.
    Frame3D frame({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    SphereSurface sphere(frame, 2);
    // The u derivative vanishes at a pole, so a nearby normal stands in, hence the loose 1e-3. The
    // frame's Z is world x, which keeps the right answer distinct from the fallback.
    ExpectNear(frame.Z, sphere.Normal(0.3, pi / 2), 1e-3);
    ExpectNear(-frame.Z, sphere.Normal(0.3, -pi / 2), 1e-3);

    // Cone apex: the neighbouring line v + 0.0001.
    ConeSurface cone(Frame3D(), 1, pi / 4);
    double apex = cone.SingularV()[0];
    // A cone's normal is constant along a straight line from the apex, so v + 0.001 serves as the
    // reference.
    ExpectNear(cone.Normal(0.5, apex + 0.001), cone.Normal(0.5, apex), 1e-6);

    // A B-spline whose u = 0 row collapses: the normal comes from stepping along u.
    auto pole = PolePatch();
    EXPECT_EQ(std::vector<double>{0}, pole->SingularU());
    Vector3D atPole = pole->Normal(0, 0.5);
    Vector3D nearPole = pole->Normal(1e-3, 0.5);
    EXPECT_GT(Vector3D::Dot(atPole, nearPole), 0.99);
    // Rules out the fixed fallback normal.
    EXPECT_GT((atPole - Vector3D(0, 0, 1)).Length(), 0.1);
    // At the far end of the domain the step goes inwards.
    ExpectNear(pole->Normal(0.999, 1), pole->Normal(1, 1), 1e-2);

    // Completely degenerate: every neighbour is degenerate too.
    auto point = std::make_shared<LineCurve>(Vector3D(1, 1, 1), Vector3D(0, 0, 0));
    ExtrusionSurface collapsed(point, {0, 0, 0});
    EXPECT_EQ(Vector3D(0, 0, 1), collapsed.Normal(0, 0));
}

TEST(SurfaceTests, GridSteps) {
    TessellationTolerance tolerance{0.01, 0.2617993877991494};
    Frame3D world;
    EXPECT_EQ(Vector2D(Inf, Inf), PlaneSurface(world).GridStep(tolerance, {0, 0}, {1, 1}));
    // The step around the cylinder depends on its radius; along the axis it is straight, so there
    // is no limit.
    EXPECT_EQ(Vector2D(tolerance.AngleStep(2), Inf), CylinderSurface(world, 2).GridStep(tolerance, {0, 0}, {1, 1}));
    auto line = std::make_shared<LineCurve>(Vector3D(0, 0, 0), Vector3D(1, 0, 0));
    EXPECT_EQ(Vector2D(Inf, Inf), ExtrusionSurface(line, {0, 1, 0}).GridStep(tolerance, {0, 0}, {5, 5}));
    Vector2D sphereStep = SphereSurface(world, 10).GridStep(tolerance, {0, 0}, {1, 1});
    EXPECT_EQ(tolerance.AngleStep(10), sphereStep.X);
    // A second derivative this small counts as zero instead of giving a huge but finite step.
    EXPECT_EQ(Inf, BrepSurface::Step(tolerance, 1e-12, 5));
    // A step h across a second derivative of 2 strays from its chord by about 2 * h * h / 8;
    // setting that to 0.01 gives h = 0.2.
    EXPECT_DOUBLE_EQ(std::sqrt(8 * 0.01 / 2), BrepSurface::Step(tolerance, 2, 0));

    // Ten equal spans in u over [0, 1]: never coarser than one span.
    std::vector<double> knots{0, 0, 0};
    // Eleven values plus three at each end make 17 knots, which fits 13 control points of degree
    // 3: 13 + 3 + 1.
    for (int i = 0; i <= 10; ++i) knots.push_back(i / 10.0);
    knots.insert(knots.end(), {1, 1, 1});
    Array2D<Vector3D> points(13, 4);
    for (int i = 0; i < 13; ++i)
        for (int j = 0; j < 4; ++j) points(i, j) = {i * 1.0, j * 1.0, 0};
    BSplineSurface flat(KnotVector(3, knots), KnotVector(3, {0, 0, 0, 0, 1, 1, 1, 1}), points);
    Vector2D step = flat.GridStep(tolerance, {0, 0}, {1, 1});
    // The patch is flat, so the knot spans set the limit: 0.1 in u, and the single span of 1 in v.
    EXPECT_LE(step.X, 0.1 + 1e-15);
    EXPECT_EQ(1, step.Y);
}

TEST(SurfaceTests, RuledProjectionPrefersTheBetterStart) {
    auto rail2 =
        std::make_shared<BSplineCurve>(KnotVector(1, {0, 0, 1, 1}), std::vector<Vector3D>{{0, 1, 0}, {1, 1, 0}});
    auto bounded =
        std::make_shared<BSplineCurve>(KnotVector(1, {0, 0, 1, 1}), std::vector<Vector3D>{{0, 0, 0}, {1, 0, 0}});
    RuledSurface ruled(bounded, rail2);
    // The rails bound the unit square, with u along them and v across, so the expected parameters
    // are the point's x and y.
    Vector2D uv = ruled.Project({0.3, 0.7, 0}, std::nullopt);
    EXPECT_NEAR(0.3, uv.X, 1e-9);
    EXPECT_NEAR(0.7, uv.Y, 1e-9);
    Vector2D hinted = ruled.Project({0.3, 0.7, 0}, Vector2D(0.31, 0.69));
    EXPECT_NEAR(0.3, hinted.X, 1e-9);
    Vector2D min, max;
    EXPECT_TRUE(ruled.TryGetDomain(min, max));
    EXPECT_EQ(Vector2D(1, 1), max);
}
