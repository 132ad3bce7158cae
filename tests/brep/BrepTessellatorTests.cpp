#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "TessellationModels.h"
#include "brep/BSplineCurve.h"
#include "brep/BSplineSurface.h"
#include "brep/BrepTessellator.h"
#include "brep/ConstrainedDelaunay.h"
#include "brep/FaceTessellator.h"
#include "brep/KnotVector.h"
#include "brep/LineCurve.h"
#include "brep/ParameterCurve.h"
#include "platform/Exceptions.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "tests/SceneBytes.h"

namespace tessaly::brep {
namespace {

using namespace testing;

const scene::MeshGeometry& FaceGeometry(const scene::MeshScene& scene, std::size_t node = 0) {
    return *scene.Nodes().at(node).Geometry;
}

struct ClosedCase {
    const char* Name;
    std::vector<BrepFacePtr> (*Faces)();
    double Volume;
};

TEST(BrepTessellatorTest, ClosedSolidsAreWatertightWithOutwardNormals) {
    const ClosedCase cases[] = {
        {"box", [] { return BoxFaces(2, 3, 4); }, 24},
        {"tube", TubeFaces, 9 * Pi},
        {"sphere",
         [] {
             auto s = std::make_shared<SphereSurface>(Frame3D({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), 2);
             return std::vector<BrepFacePtr>{FaceOn(s, {0, 0}, {1, 0, 0}, {})};
         },
         4.0 / 3 * Pi * 8},
        {"cone", ConeFaces, Pi * 2 / 3},
        {"frustum past the apex", FrustumPastApexFaces, Pi * 7 / 3},
        {"torus",
         [] {
             auto t = std::make_shared<TorusSurface>(Frame3D({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), 3, 1);
             return std::vector<BrepFacePtr>{FaceOn(t, {0, 0}, {1, 0, 0}, {})};
         },
         2 * Pi * Pi * 3},
        {"half torus", HalfTorusFaces, Pi * Pi * 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto model = SinglePart(c.Faces());
        BrepTessellator tessellator;
        auto scene = tessellator.ToScene(model, TessellationTolerance{0.002, 0.2});
        ASSERT_FALSE(scene->Nodes().empty());
        EXPECT_EQ(tessellator.FailedFaces(), 0);
        auto check = Check(FaceGeometry(*scene));
        EXPECT_GT(check.Triangles, 8);
        EXPECT_EQ(check.OpenEdges, 0);
        EXPECT_EQ(check.OverusedEdges, 0);
        EXPECT_EQ(check.FlippedEdges, 0);
        EXPECT_NEAR(check.Volume, c.Volume, c.Volume * 0.01);
        // Vertex normals agree with the winding of their triangles.
        const auto& g = FaceGeometry(*scene);
        int disagree = 0;
        for (std::size_t t = 0; t + 2 < g.Indices.size(); t += 3) {
            auto a = g.Positions[g.Indices[t]], b = g.Positions[g.Indices[t + 1]], cc = g.Positions[g.Indices[t + 2]];
            auto n = scene::Vector3::Cross(b - a, cc - a);
            auto vn = g.Normals[g.Indices[t]] + g.Normals[g.Indices[t + 1]] + g.Normals[g.Indices[t + 2]];
            if (n.Length() > 1e-9f && scene::Vector3::Dot(n, vn) < 0) ++disagree;
        }
        EXPECT_EQ(disagree, 0);
    }
}

TEST(BrepTessellatorTest, TrimmedBSplinePatchKeepsItsHole) {
    // A flat bicubic patch over [0, 3]^2 with a circular hole of parameter radius 0.25.
    KnotVector knots(3, {0, 0, 0, 0, 1, 1, 1, 1});
    Array2D<Vector3D> points(4, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) points(i, j) = {double(i), double(j), 0};
    auto surface = std::make_shared<BSplineSurface>(knots, knots, points);
    auto circle = std::make_shared<CircleCurve>(Frame3D({0.5, 0.5, 0}, {0, 0, 1}, {1, 0, 0}), 0.25);
    auto hole = BrepLoop::Chain({{std::make_shared<ParameterCurve>(surface, circle, 0, 2 * Pi), 0, 2 * Pi}}, false);
    auto outer = BrepLoop::Natural(surface, {0, 0}, {1, 1});
    auto model = SinglePart({FaceOn(surface, {0.5, 0.5}, {0, 0, 1}, {outer, hole})}, false);
    BrepTessellator tessellator;
    auto scene = tessellator.ToScene(model, TessellationTolerance{0.0005, 0.1});
    ASSERT_EQ(scene->Nodes().size(), 2u);  // the faces and the edge lines
    auto check = Check(FaceGeometry(*scene));
    EXPECT_NEAR(check.Area, 9 - 9 * Pi / 16, 0.01);
    EXPECT_EQ(check.FlippedEdges, 0);
    EXPECT_TRUE(scene->Nodes()[1].OwnEdges);
}

TEST(BrepTessellatorTest, PlacementsShareGeometryAndTakePartKeys) {
    auto model = SinglePart(BoxFaces(1, 1, 1));
    auto part = model.Placements[0].Part;
    model.Placements.push_back({std::make_shared<BrepPart>(), std::string("empty"), Transform3D::Identity()});
    Transform3D moved = Transform3D::Identity();
    moved.Translation = {10, 0, 0};
    model.Placements.push_back({part, std::string("second"), moved});
    model.Placements.push_back({part, std::nullopt, moved});
    BrepTessellator tessellator;
    auto scene = tessellator.ToScene(model);
    std::vector<int> keys;
    for (const auto& node : scene->Nodes())
        if (!node.OwnEdges) keys.push_back(node.PartKey);
    EXPECT_EQ(keys, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(scene->Nodes()[0].Geometry, scene->Nodes()[2].Geometry);
    EXPECT_EQ(scene->Nodes()[0].Name, "part");
    EXPECT_EQ(scene->Nodes()[2].Name, "second");
    // Z-up model: translation (10, 0, 0) stays, (x, y, z) -> (x, z, -y) for the axes.
    const auto& m = scene->Nodes()[2].Transform.M;
    EXPECT_FLOAT_EQ(m[3][0], 10);
    EXPECT_FLOAT_EQ(m[1][2], -1);
    EXPECT_FLOAT_EQ(m[2][1], 1);
    // Box edges: 12 lines, no seams.
    const auto& edges = *scene->Nodes()[1].Geometry;
    EXPECT_TRUE(scene->Nodes()[1].OwnEdges);
    EXPECT_EQ(edges.Positions.size(), 24u);
}

TEST(BrepTessellatorTest, SeamEdgesAreNotDrawn) {
    // A cylinder side bounded by two circles and a seam line walked up and down.
    Frame3D frame({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
    auto cylinder = std::make_shared<CylinderSurface>(frame, 1);
    auto bottom = Circle(frame, 1);
    auto top = Circle(Frame3D({0, 0, 2}, {0, 0, 1}, {1, 0, 0}), 1);
    auto seam = Line(bottom->Start, top->Start);
    auto loop = LoopOf({{bottom, true}, {seam, true}, {top, false}, {seam, false}});
    auto model = SinglePart({FaceOn(cylinder, {0, 1}, {1, 0, 0}, {loop})}, false);
    BrepTessellator tessellator;
    auto scene = tessellator.ToScene(model, TessellationTolerance{0.01, 0.3});
    ASSERT_EQ(scene->Nodes().size(), 2u);
    auto check = Check(FaceGeometry(*scene));
    EXPECT_NEAR(check.Area, 4 * Pi, 0.05);
    for (const auto& p : scene->Nodes()[1].Geometry->Positions) EXPECT_TRUE(p.Z == 0 || p.Z == 2);
}

TEST(BrepTessellatorTest, UncolouredFaceOnRedFaceFollowsTheMode) {
    const scene::Vector4 red{1, 0, 0, 1};
    auto build = [&] {
        auto model = SinglePart(BoxFaces(2, 2, 2), true, red);
        auto sheet = std::make_shared<BrepBody>();
        // A square on the box's top face, uncoloured.
        auto faces = BoxFaces(1, 1, 0, {0.5, 0.5, 2});
        sheet->Faces = {faces[1]};
        model.Placements[0].Part->Bodies.push_back(sheet);
        return model;
    };
    const auto surface = scene::Mesh3DAppearance::Current().SurfaceColor;
    struct Case {
        UncoloredFaceMode Mode;
        scene::Vector4 Expected;
        std::size_t EdgeLines;
    };
    for (const auto& c : {Case{UncoloredFaceMode::ModelColor, surface, 16},
                          Case{UncoloredFaceMode::ColorBeneath, red, 16}, Case{UncoloredFaceMode::Hide, surface, 12}}) {
        SCOPED_TRACE(static_cast<int>(c.Mode));
        BrepTessellator::SetUncoloredFaceMode(c.Mode);
        auto model = build();
        BrepTessellator tessellator;
        auto scene = tessellator.ToScene(model);
        BrepTessellator::SetUncoloredFaceMode(UncoloredFaceMode::ColorBeneath);
        const auto& g = FaceGeometry(*scene);
        // The sheet's vertices come last.
        ASSERT_GE(g.PieceStarts.size(), 2u);
        int first = g.PieceStarts.back();
        EXPECT_EQ(g.Colors[first], c.Expected);
        std::size_t used = 0;
        for (auto index : g.Indices) used += index >= first ? 1 : 0;
        EXPECT_EQ(used > 0, c.Mode != UncoloredFaceMode::Hide);
        EXPECT_EQ(scene->Nodes()[1].Geometry->Positions.size(), 2 * c.EdgeLines);
    }
}

// Many parts' faces in one body: boxes in a row, every sixth face of a tube between them.
BrepModel ManyFaces(int boxes) {
    std::vector<BrepFacePtr> faces;
    for (int i = 0; i < boxes; ++i) {
        auto box = BoxFaces(1, 1, 1, {2.0 * i, 0, 0});
        faces.insert(faces.end(), box.begin(), box.end());
        if (i % 50 == 0) {
            auto tube = TubeFaces();
            faces.insert(faces.end(), tube.begin(), tube.end());
        }
    }
    return SinglePart(std::move(faces));
}

// Parts of a few boxes around one part that crosses the boundary of a batch, each part placed
// twice: a batch holds faces of several parts, which merge while other faces are still made.
BrepModel ManyParts() {
    BrepModel model;
    for (int p = 0; p < 24; ++p) {
        auto part = ManyFaces(p == 5 ? 700 : 1 + p % 7).Placements.front().Part;
        for (int k = 0; k < 2; ++k)
            model.Placements.push_back({part, std::nullopt, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 10.0 * p, 5.0 * k}}});
    }
    return model;
}

TEST(BrepTessellatorTest, OutputIsTheSameWithOneAndEightThreads) {
    for (auto make : {+[] { return ManyFaces(800); }, +[] { return ManyParts(); }}) {
        std::string one, eight;
        {
            tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
            auto model = make();
            one = tessaly::testing::SceneBytes(*BrepTessellator().ToScene(model));
        }
        {
            tbb::global_control many(tbb::global_control::max_allowed_parallelism, 8);
            auto model = make();
            eight = tessaly::testing::SceneBytes(*BrepTessellator().ToScene(model));
        }
        EXPECT_GT(one.size(), 1000u);
        EXPECT_TRUE(one == eight);
    }
}

TEST(BrepTessellatorTest, TriangleLimitCoarsensAndDeadlineStops) {
    {
        scene::Mesh3DLimitValues limits;
        limits.MaximumTriangles = 1000;
        scene::ScopedMesh3DLimits scoped(limits);
        auto model = ManyFaces(1400);  // 8400 planar faces and 28 tubes
        BrepTessellator tessellator;
        auto scene = tessellator.ToScene(model);
        EXPECT_TRUE(tessellator.Simplified());
        EXPECT_TRUE(scene->Metadata.TryGet("Simplified").has_value());
        // Boxes cannot get coarser: the run stops within a batch of the limit.
        EXPECT_TRUE(tessellator.Stopped());
        EXPECT_LT(scene->Statistics.TriangleCount, 1000 + 12 * 4096);
    }
    {
        auto deadline = scene::Mesh3DLimits::BeginLoadDeadline(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto model = ManyFaces(10);
        BrepTessellator tessellator;
        auto scene = tessellator.ToScene(model);
        EXPECT_TRUE(tessellator.Stopped());
        EXPECT_TRUE(scene->Nodes().empty());
        scene::Mesh3DLimits::EndLoadDeadline(deadline.get());
    }
}

// Passes every call to the surface it wraps, counting the calls made on threads that do not run
// under the deadline the load armed.
class DeadlineWatchedSurface final : public BrepSurface {
public:
    DeadlineWatchedSurface(BrepSurfacePtr inner, const scene::LoadDeadline* expected, std::atomic<int>& outside)
        : inner_(std::move(inner)), expected_(expected), outside_(outside) {}
    Vector3D Evaluate(double u, double v) const override {
        Watch();
        return inner_->Evaluate(u, v);
    }
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override {
        Watch();
        return inner_->Project(point, hint);
    }
    double UPeriod() const override { return inner_->UPeriod(); }
    double VPeriod() const override { return inner_->VPeriod(); }
    bool IsPlanar() const override { return inner_->IsPlanar(); }
    std::vector<double> SingularV() const override { return inner_->SingularV(); }
    std::vector<double> SingularU() const override { return inner_->SingularU(); }
    bool TryGetDomain(Vector2D& min, Vector2D& max) const override { return inner_->TryGetDomain(min, max); }
    void Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const override {
        inner_->Derivatives(u, v, du, dv);
    }
    Vector2D GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const override {
        return inner_->GridStep(tolerance, min, max);
    }
    Vector2D Metric(Vector2D uv) const override { return inner_->Metric(uv); }
    const char* TypeName() const override { return "DeadlineWatchedSurface"; }

private:
    void Watch() const {
        if (scene::Mesh3DLimits::CurrentDeadline() != expected_) outside_.fetch_add(1);
    }
    BrepSurfacePtr inner_;
    const scene::LoadDeadline* expected_;
    std::atomic<int>& outside_;
};

// Parts enough to keep every pool thread busy, each a box and a tube.
BrepModel ManyParts(int count, const std::function<BrepSurfacePtr(BrepSurfacePtr)>& wrap = {}) {
    BrepModel model;
    for (int i = 0; i < count; ++i) {
        auto faces = BoxFaces(1, 1, 1, {2.0 * i, 10, 0});
        auto tube = TubeFaces();
        faces.insert(faces.end(), tube.begin(), tube.end());
        if (wrap)
            for (auto& face : faces) face->Surface = wrap(face->Surface);
        auto part = SinglePart(std::move(faces)).Placements.front().Part;
        Transform3D placement = Transform3D::Identity();
        placement.Translation = {0, 10.0 * i, 0};
        model.Placements.push_back({part, std::nullopt, placement});
    }
    return model;
}

TEST(BrepTessellatorTest, PoolThreadsTessellateUnderTheLoadDeadline) {
    auto deadline = scene::Mesh3DLimits::BeginLoadDeadline(0);
    std::atomic<int> outside{0};
    auto model = ManyParts(128, [&](BrepSurfacePtr surface) {
        return std::make_shared<DeadlineWatchedSurface>(std::move(surface), deadline.get(), outside);
    });
    BrepTessellator tessellator;
    auto scene = tessellator.ToScene(model);
    EXPECT_FALSE(tessellator.Stopped());
    EXPECT_EQ(scene->Nodes().size(), 2u * 128);
    EXPECT_EQ(outside.load(), 0);
}

TEST(BrepTessellatorTest, ADeadlinePassingDuringTheRunStopsEveryThread) {
    // The deadline passes as the tessellation starts: no thread starts a face or a part's edges
    // after it, and the scene is marked cut short, as the shell handlers expect.
    auto model = ManyParts(256);
    bool stopped = false;
    auto scene = scene::MeshFormatRegistry::LoadBounded(
        [&] {
            const scene::LoadDeadline* deadline = scene::Mesh3DLimits::CurrentDeadline();
            auto progress = scene::LoadProgress::Begin([&](scene::LoadStage stage, std::int64_t, std::int64_t) {
                if (stage == scene::LoadStage::Tessellating) deadline->Cancel();
            });
            BrepTessellator tessellator;
            auto result = tessellator.ToScene(model);
            stopped = tessellator.Stopped();
            return result;
        },
        0, 600 * std::int64_t{10'000'000});
    ASSERT_TRUE(scene);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(scene->Nodes().empty());
    EXPECT_EQ(scene->Metadata.TryGet("Truncated"), "the picture stops where the 600 second load limit was reached");
}

TEST(BrepTessellatorTest, LimitCoarsensAModelOfFewDenseFaces) {
    scene::Mesh3DLimitValues limits;
    limits.MaximumTriangles = 20000;
    scene::ScopedMesh3DLimits scoped(limits);
    std::vector<BrepFacePtr> faces;
    for (int i = 0; i < 20; ++i) {
        auto s = std::make_shared<SphereSurface>(Frame3D({10.0 * i, 0, 0}, {0, 0, 1}, {1, 0, 0}), 4);
        faces.push_back(FaceOn(s, {0, 0}, {1, 0, 0}, {}));
    }
    auto model = SinglePart(std::move(faces), false);
    BrepTessellator tessellator;
    auto scene = tessellator.ToScene(model);
    EXPECT_TRUE(tessellator.Simplified());
    EXPECT_LE(scene->Statistics.TriangleCount, 20000);
    EXPECT_GT(scene->Statistics.TriangleCount, 2000);
    EXPECT_EQ(scene->Nodes().size(), 1u);  // spheres have no edges
}

// A surface that fails after a number of evaluations.
class FailingSurface final : public BrepSurface {
public:
    explicit FailingSurface(int budget) : budget_(budget) {}
    Vector3D Evaluate(double u, double v) const override {
        if (--budget_ < 0) throw InvalidOperationError("the surface is broken");
        return {u, v, 0};
    }
    Vector2D Project(const Vector3D& p, std::optional<Vector2D>) const override { return {p.X, p.Y}; }
    bool IsPlanar() const override { return true; }
    const char* TypeName() const override { return "FailingSurface"; }

private:
    mutable int budget_;
};

TEST(BrepTessellatorTest, HostileFacesFailAloneAndTheRestIsDrawn) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<BrepFacePtr> bad;
    // NaN control points.
    {
        KnotVector knots(1, {0, 0, 1, 1});
        Array2D<Vector3D> points(2, 2, Vector3D(nan, 0, 0));
        auto s = std::make_shared<BSplineSurface>(knots, knots, points);
        bad.push_back(FaceOn(s, {0.5, 0.5}, {0, 0, 1}, {BrepLoop::Natural(s, {0, 0}, {1, 1})}, "#nan"));
    }
    // A plane with no loops at all has no domain to fill.
    bad.push_back(FaceOn(std::make_shared<PlaneSurface>(Frame3D({0, 0, 0}, {0, 0, 1}, {1, 0, 0})), {0, 0}, {0, 0, 1},
                         {}, "#empty"));
    // A trim far outside the surface's domain.
    {
        auto s = std::make_shared<SphereSurface>(Frame3D({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), 1);
        auto line = std::make_shared<LineCurve>(Vector3D(0, 50, 0), Vector3D(1, 0, 0));
        auto loop = BrepLoop::Chain({{std::make_shared<ParameterCurve>(s, line, 0, 1), 0, 1}}, true);
        bad.push_back(FaceOn(s, {0, 0}, {1, 0, 0}, {loop}, "#outside"));
    }
    // A surface that throws part way through its triangulation.
    bad.push_back(
        FaceOn(std::make_shared<FailingSurface>(5), {0, 0}, {0, 0, 1}, {BoxFaces(1, 1, 0)[1]->Loops[0]}, "#throws"));
    // A zero-area face: a loop that runs there and back (narrower than the tolerance: nothing to
    // draw, and no loss).
    {
        auto plane = std::make_shared<PlaneSurface>(Frame3D({0, 0, 7}, {0, 0, 1}, {1, 0, 0}));
        auto a = Vertex(0, 0, 7), b = Vertex(1, 0, 7);
        auto e = Line(a, b);
        bad.push_back(FaceOn(plane, {0, 0}, {0, 0, 1}, {LoopOf({{e, true}, {e, false}})}, "#flat"));
    }

    auto faces = BoxFaces(1, 1, 1, {10, 0, 0});
    faces.insert(faces.begin() + 3, bad.begin(), bad.end());
    auto model = SinglePart(faces, false);
    BrepTessellator tessellator;
    std::shared_ptr<scene::MeshScene> scene;
    ASSERT_NO_THROW(scene = tessellator.ToScene(model));
    EXPECT_FALSE(tessellator.Stopped());
    // The trim outside the sphere runs there and back too, so it may count as narrow as well.
    EXPECT_GE(tessellator.FailedFaces(), 3);
    EXPECT_LE(tessellator.FailedFaces(), 4);
    EXPECT_EQ(tessellator.FailedFaces() + tessellator.Slivers(), 5);
    ASSERT_FALSE(scene->Nodes().empty());
    const auto& g = FaceGeometry(*scene);
    for (const auto& p : g.Positions) {
        EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z));
    }
    // The box is whole; nothing of the throwing face remains.
    EXPECT_EQ(g.Indices.size() / 3, 12u);
}

TEST(BrepModelTest, AuthoringSystemAndParts) {
    using Names = std::vector<std::optional<std::string>>;
    EXPECT_EQ(BrepModel::AuthoringSystemOf({std::string(" "), std::string("SOLIDWORKS 2020")}), "SOLIDWORKS 2020");
    EXPECT_EQ(BrepModel::AuthoringUpAxis({std::string(" "), std::string("SOLIDWORKS 2020")}), scene::UpAxis::YUp);
    EXPECT_EQ(BrepModel::AuthoringSystemOf({std::string("CATIA"), std::string("Autodesk Inventor")}),
              "Autodesk Inventor");
    EXPECT_EQ(BrepModel::AuthoringSystemOf({std::string("CATIA"), std::string("NX")}), "CATIA");
    EXPECT_EQ(BrepModel::AuthoringSystemOf(Names{std::nullopt, std::string("")}), std::nullopt);
    EXPECT_EQ(BrepModel::AuthoringUpAxis(Names{std::nullopt}), scene::UpAxis::ZUp);

    auto model = SinglePart(BoxFaces(1, 1, 1));
    model.Placements.push_back(model.Placements[0]);
    EXPECT_EQ(model.Parts().size(), 1u);
    EXPECT_THROW(BrepLoop::Chain({}, true), ArgumentOutOfRangeError);
}

TEST(BrepEdgeTest, SamplingRunsStartToEndAndIsCached) {
    Frame3D frame({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
    auto circle = std::make_shared<CircleCurve>(frame, 1);
    // A quarter arc from (0, 1) to (1, 0), running against the curve.
    auto edge = std::make_shared<BrepEdge>(circle, Vertex(0, 1, 0), Vertex(1.001, 0, 0), false);
    TessellationTolerance tolerance{0.001, 0.1};
    auto sampling = edge->Sampled(tolerance);
    ASSERT_GE(sampling->Points->size(), 3u);
    EXPECT_EQ(sampling->Points->front(), edge->Start->Point);
    EXPECT_EQ(sampling->Points->back(), edge->End->Point);
    EXPECT_NEAR(edge->Gap(), 0.001, 1e-4);
    EXPECT_EQ(edge->Sampled(tolerance), sampling);
    EXPECT_NE(edge->Sampled({0.01, 0.1}), sampling);

    // A closed edge samples the full turn; an open edge with coincident ends is straight.
    auto closed = std::make_shared<BrepEdge>(circle, Vertex(1, 0, 0), Vertex(1, 0, 0));
    closed->End = closed->Start;
    double t0 = 0, t1 = 0;
    ASSERT_TRUE(closed->TryGetRange(tolerance, t0, t1));
    EXPECT_NEAR(t1 - t0, 2 * Pi, 1e-12);
    auto tiny = std::make_shared<BrepEdge>(circle, Vertex(1, 0, 0), Vertex(1, 0, 0));
    EXPECT_FALSE(tiny->TryGetRange(tolerance, t0, t1));
    EXPECT_EQ(tiny->Sampled(tolerance)->Points->size(), 2u);
}

// A closed B-spline that is not periodic (a square of straight spans, seam at the origin) bounds
// a hole through two edges, as solid modellers write the intersection of a plane with a loft. A
// vertex on the seam projects to either end of the curve's range; every edge still runs forward.
TEST(BrepEdgeTest, EdgesOnAClosedCurveRunForwardOverItsSeam) {
    auto square =
        std::make_shared<BSplineCurve>(KnotVector(1, {0, 0, 0.25, 0.5, 0.75, 1, 1}),
                                       std::vector<Vector3D>{{2, 2, 0}, {4, 2, 0}, {4, 4, 0}, {2, 4, 0}, {2, 2, 0}});
    auto seam = Vertex(2, 2, 0), across = Vertex(4, 4, 0), left = Vertex(2, 4, 0), right = Vertex(4, 2, 0);
    TessellationTolerance tolerance{0.001, 0.1};
    struct Case {
        BrepVertexPtr Start, End;
        bool SameSense;
        Vector3D Through;  // a corner the edge must pass
    };
    const Case cases[] = {
        {seam, across, true, {4, 2, 0}},
        {across, seam, true, {2, 4, 0}},   // the end projects to the range's start
        {seam, across, false, {2, 4, 0}},  // against the curve
        {left, right, true, {2, 2, 0}},    // over the seam
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Start->ToString() + " to " + c.End->ToString());
        auto edge = std::make_shared<BrepEdge>(square, c.Start, c.End, c.SameSense);
        const auto& points = *edge->Sampled(tolerance)->Points;
        ASSERT_GE(points.size(), 3u);
        EXPECT_EQ(points.front(), c.Start->Point);
        EXPECT_EQ(points.back(), c.End->Point);
        double length = 0;
        for (std::size_t i = 1; i < points.size(); ++i) length += (points[i] - points[i - 1]).Length();
        EXPECT_NEAR(length, 4, 1e-9);
        EXPECT_TRUE(std::any_of(points.begin(), points.end(),
                                [&](const Vector3D& p) { return (p - c.Through).Length() < 1e-9; }));
    }

    // The hole in a plate, in both edges, takes its whole square out of the face.
    auto plane = std::make_shared<PlaneSurface>(Frame3D({0, 0, 0}, {0, 0, 1}, {1, 0, 0}));
    auto a = Vertex(0, 0, 0), b = Vertex(6, 0, 0), c = Vertex(6, 6, 0), d = Vertex(0, 6, 0);
    auto face = FaceOn(plane, {0, 0}, {0, 0, 1},
                       {LoopOf({{Line(a, b), true}, {Line(b, c), true}, {Line(c, d), true}, {Line(d, a), true}}),
                        LoopOf({{std::make_shared<BrepEdge>(square, across, seam), false},
                                {std::make_shared<BrepEdge>(square, seam, across), false}},
                               false)});
    BrepTessellator tessellator;
    auto scene = tessellator.ToScene(SinglePart({face}, false), tolerance);
    EXPECT_EQ(tessellator.FailedFaces(), 0);
    ASSERT_FALSE(scene->Nodes().empty());
    EXPECT_NEAR(Check(FaceGeometry(*scene)).Area, 32.0, 1e-6);
}

// Written boundaries that read back with small defects: a gap between two edges closed by a tiny
// edge that steps backwards, and a full circle whose end points differ by rounding.
TEST(BrepTessellatorTest, TinyClosingEdgesAndClosedCurvesKeepTheFace) {
    {
        auto plane = std::make_shared<PlaneSurface>(Frame3D({0, 0, 0}, {0, 0, 1}, {1, 0, 0}));
        auto a = Vertex(0, 0, 0), b = Vertex(10, 0, 0), b2 = Vertex(9.9999, -0.0001, 0), c = Vertex(10, 10, 0),
             d = Vertex(0, 10, 0);
        auto face = FaceOn(plane, {0, 0}, {0, 0, 1},
                           {LoopOf({{Line(a, b), true},
                                    {Line(b, b2), true},
                                    {Line(b2, c), true},
                                    {Line(c, d), true},
                                    {Line(d, a), true}})});
        auto model = SinglePart({face}, false);
        BrepTessellator tessellator;
        auto scene = tessellator.ToScene(model, TessellationTolerance{0.01, 0.3});
        EXPECT_EQ(tessellator.FailedFaces(), 0);
        ASSERT_EQ(scene->Nodes().size(), 2u);
        EXPECT_NEAR(Check(*scene->Nodes()[0].Geometry).Area, 100.0, 1e-2);
    }
    {
        // The line starts exactly where the circle starts; the circle's end differs in the last bits.
        auto circle = std::make_shared<CircleCurve>(Frame3D({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), 3);
        auto start = circle->Evaluate(0);
        ASSERT_NE(start.Y, circle->Evaluate(2 * Pi).Y);
        auto line = std::make_shared<LineCurve>(start, Vector3D(0, 0, 1));
        auto loop = BrepLoop::Chain({{circle, 0, 2 * Pi}, {line, 0, 5}}, true);
        EXPECT_EQ(loop->Coedges[0].Edge->T0, 0);
        EXPECT_EQ(loop->Coedges[0].Edge->T1, 2 * Pi);
    }
}

// A rectangle [0, 4] x [0, 2] on the plane z = 0, its edges counter-clockwise from the origin.
std::vector<BrepCoedge> RectangleCoedges() {
    auto a = Vertex(0, 0, 0), b = Vertex(4, 0, 0), c = Vertex(4, 2, 0), d = Vertex(0, 2, 0);
    return {{Line(a, b), true}, {Line(b, c), true}, {Line(c, d), true}, {Line(d, a), true}};
}

BrepFacePtr FaceOnZ(std::vector<BrepLoopPtr> loops) {
    auto plane = std::make_shared<PlaneSurface>(Frame3D({0, 0, 0}, {0, 0, 1}, {1, 0, 0}));
    return FaceOn(plane, {0, 0}, {0, 0, 1}, std::move(loops));
}

// Loops as some writers leave them: one coedge with the wrong sense, edges listed out of order. Each
// is chained through its vertices before sampling, drawn whole and reported once.
TEST(BrepTessellatorTest, LoopsWithWrongSensesOrOrderAreChainedAndDrawnWhole) {
    struct Case {
        const char* Name;
        std::vector<BrepFacePtr> (*Faces)();
        int Triangles;
        double Area;
        bool Closed;
    };
    const Case cases[] = {
        {"rectangle with one turned edge",
         [] {
             auto coedges = RectangleCoedges();
             coedges[2].Sense = false;
             return std::vector<BrepFacePtr>{FaceOnZ({LoopOf(coedges)})};
         },
         2, 8, false},
        {"rectangle with its first edge turned",
         [] {
             auto coedges = RectangleCoedges();
             coedges[0].Sense = false;
             return std::vector<BrepFacePtr>{FaceOnZ({LoopOf(coedges)})};
         },
         2, 8, false},
        {"rectangle with its edges out of order",
         [] {
             auto c = RectangleCoedges();
             return std::vector<BrepFacePtr>{FaceOnZ({LoopOf({c[0], c[2], c[1], c[3]})})};
         },
         2, 8, false},
        {"cube with one turned edge",
         [] {
             auto faces = BoxFaces(1, 1, 1);
             auto& coedge = faces[3]->Loops[0]->Coedges[1];
             coedge.Sense = !coedge.Sense;
             return faces;
         },
         12, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto model = SinglePart(c.Faces());
        BrepTessellator tessellator;
        auto result = scene::LoadReport::Run([&] {
            return tessellator.ToScene(model, TessellationTolerance{0.01, 0.3});
        });
        EXPECT_EQ(tessellator.FailedFaces(), 0);
        EXPECT_EQ(tessellator.RepairedLoops(), 1);
        EXPECT_EQ(result.FacesLost, 0);
        ASSERT_NE(result.Scene, nullptr);
        ASSERT_FALSE(result.Scene->Nodes().empty());
        auto check = Check(FaceGeometry(*result.Scene));
        EXPECT_EQ(check.Triangles, c.Triangles);
        EXPECT_NEAR(check.Area, c.Area, 1e-9);
        if (c.Closed) {
            EXPECT_EQ(check.OpenEdges, 0);
            EXPECT_EQ(check.FlippedEdges, 0);
            EXPECT_NEAR(check.Volume, 1, 1e-9);
        }
        ASSERT_EQ(result.Problems.size(), 1u);
        EXPECT_EQ(result.Problems[0].Code, scene::LoadProblemCode::Warning);
        EXPECT_EQ(result.Problems[0].Detail,
                  "the edges of one face boundary were listed out of order or turned the wrong way, and were put "
                  "right");
    }

    // A loop that does not close through its vertices is left as it stands.
    auto coedges = RectangleCoedges();
    coedges[1] = {Line(Vertex(4, 0, 0), Vertex(4, 1, 0)), true};
    FaceTessellator tessellator(TessellationTolerance{0.01, 0.3});
    bool repaired = true;
    auto chained = tessellator.Chained(*LoopOf(coedges), repaired);
    EXPECT_FALSE(repaired);
    ASSERT_EQ(chained.size(), coedges.size());
    for (std::size_t i = 0; i < chained.size(); ++i) EXPECT_EQ(chained[i].Edge, coedges[i].Edge);
}

// Boundaries whose segments cross are split where they cross and filled by the even-odd rule,
// rather than losing the face.
TEST(BrepTessellatorTest, BoundariesThatCrossAreSplitAndDrawn) {
    auto square = [](double x0, double y0, double x1, double y1, bool outer) {
        auto a = Vertex(x0, y0, 0), b = Vertex(x1, y0, 0), c = Vertex(x1, y1, 0), d = Vertex(x0, y1, 0);
        return LoopOf({{Line(a, b), true}, {Line(b, c), true}, {Line(c, d), true}, {Line(d, a), true}}, outer);
    };
    struct Case {
        const char* Name;
        std::vector<BrepLoopPtr> Loops;
        double Area;
    };
    auto a = Vertex(0, 0, 0), b = Vertex(1, 1, 0), c = Vertex(1, 0, 0), d = Vertex(0, 1, 0);
    const Case cases[] = {
        {"bow-tie", {LoopOf({{Line(a, b), true}, {Line(b, c), true}, {Line(c, d), true}, {Line(d, a), true}})}, 0.5},
        // Two holes that overlap: the overlap is inside three loops, so it stays.
        {"overlapping holes", {square(0, 0, 10, 10, true), square(2, 2, 5, 5, false), square(4, 4, 7, 7, false)}, 84},
        // A hole that reaches out over the outer boundary.
        {"hole over the edge", {square(0, 0, 10, 10, true), square(8, 4, 12, 6, false)}, 96 + 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        BrepTessellator tessellator;
        auto scene = tessellator.ToScene(SinglePart({FaceOnZ(c.Loops)}, false), TessellationTolerance{0.01, 0.3});
        EXPECT_EQ(tessellator.FailedFaces(), 0);
        ASSERT_FALSE(scene->Nodes().empty());
        EXPECT_NEAR(Check(FaceGeometry(*scene)).Area, c.Area, 1e-9);
    }

    // Where every constraint holds, choosing triangles by their centres agrees with walking the
    // constraints.
    ConstrainedDelaunay triangulation({-1, -1}, {5, 5});
    const std::vector<std::vector<Vector2D>> rings{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{1, 1}, {1, 3}, {3, 2}}};
    std::vector<std::vector<int>> loops;
    for (const auto& ring : rings) {
        loops.emplace_back();
        for (auto p : ring) loops.back().push_back(triangulation.AddPoint(p));
    }
    triangulation.AddPoint({2, 0.5});
    for (const auto& loop : loops)
        for (std::size_t i = 0; i < loop.size(); ++i)
            ASSERT_TRUE(triangulation.AddConstraint(loop[i], loop[(i + 1) % loop.size()]));
    auto sorted = [](std::vector<int> t) {
        std::vector<std::array<int, 3>> triangles;
        for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
            std::array<int, 3> one{t[i], t[i + 1], t[i + 2]};
            std::rotate(one.begin(), std::min_element(one.begin(), one.end()), one.end());
            triangles.push_back(one);
        }
        std::sort(triangles.begin(), triangles.end());
        return triangles;
    };
    auto inside = sorted(triangulation.InsideTriangles());
    EXPECT_FALSE(inside.empty());
    EXPECT_EQ(sorted(FaceTessellator::InsideByParity(triangulation, loops)), inside);
}

// The strip that draws a face too narrow for its triangulation: every point of its loop used, the
// two long sides zipped from one far end to the other, every triangle turning counterclockwise
// whichever way the loop runs, and nothing for a loop that runs there and back along one line.
TEST(FaceTessellatorTest, NarrowLoopsAreZippedIntoAStrip) {
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "clockwise loop" : "counterclockwise loop");
        FaceTessellator::UvLoop loop;
        for (int i = 0; i <= 8; ++i) loop.Add({5.0 * i, 0}, std::nullopt);
        for (int i = 8; i >= 0; --i) loop.Add({5.0 * i, 0.002}, std::nullopt);
        if (backwards) loop.Reverse();
        const auto corners = FaceTessellator::Strip(loop, {1, 1});
        ASSERT_EQ(corners.size() % 3, 0u);
        std::size_t triangles = 0;
        for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
            const auto& a = loop.Points[static_cast<std::size_t>(corners[t])];
            const auto& b = loop.Points[static_cast<std::size_t>(corners[t + 1])];
            const auto& c = loop.Points[static_cast<std::size_t>(corners[t + 2])];
            const double area = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
            if (corners[t] == corners[t + 1] || corners[t] == corners[t + 2] || corners[t + 1] == corners[t + 2])
                continue;
            ++triangles;
            EXPECT_GT(area, 0) << "triangle " << t / 3;
        }
        EXPECT_EQ(triangles, loop.Size() - 2);
    }
    FaceTessellator::UvLoop flat;
    for (int i = 0; i <= 4; ++i) flat.Add({1.0 * i, 0}, std::nullopt);
    for (int i = 3; i >= 1; --i) flat.Add({1.0 * i, 0}, std::nullopt);
    EXPECT_TRUE(FaceTessellator::Strip(flat, {1, 1}).empty());
}

// A load that loses faces says so once, naming the solid, else the product, else "an unnamed part"
// (a blank name is none), with the verb the count takes and why, and counts the faces for the
// load's summary. Faces narrower than the tolerance are no loss: counted apart, with no problem.
TEST(BrepTessellatorTest, LostFacesAreReportedOncePerLoad) {
    enum class Kind { NoLoop, EmptyLoop, OpenLoop, Sliver };
    auto make = [](Kind kind) {
        auto a = Vertex(0, 0, 0), b = Vertex(1, 0, 0), c = Vertex(1, 1, 0);
        switch (kind) {
            case Kind::NoLoop:
                // A plane with no loops has no domain to fill.
                return FaceOnZ({});
            case Kind::EmptyLoop:
                // A bound whose edges were all left out.
                return FaceOnZ({std::make_shared<BrepLoop>()});
            case Kind::OpenLoop:
                // Two edges that do not come back to where they start.
                return FaceOnZ({LoopOf({{Line(a, b), true}, {Line(b, c), true}})});
            case Kind::Sliver:
                break;
        }
        auto e = Line(a, b);
        return FaceOnZ({LoopOf({{e, true}, {e, false}})});
    };
    struct Case {
        const char* Name;
        std::optional<std::string> Body, Part;
        int Bodies;
        Kind Lost;
        const char* Detail;  // none: no problem
    };
    const Case cases[] = {
        {"named solid", "Lid", "Tray", 1, Kind::NoLoop,
         "1 of the 7 faces of Lid could not be tessellated and is not drawn: it has no boundary"},
        {"unnamed solid", "", "Tray", 1, Kind::NoLoop,
         "1 of the 7 faces of Tray could not be tessellated and is not drawn: it has no boundary"},
        {"blank names", " ", "\t", 1, Kind::NoLoop,
         "1 of the 7 faces of an unnamed part could not be tessellated and is not drawn: it has no boundary"},
        {"nothing named", std::nullopt, "", 1, Kind::NoLoop,
         "1 of the 7 faces of an unnamed part could not be tessellated and is not drawn: it has no boundary"},
        {"two solids", "Lid", "Tray", 2, Kind::NoLoop,
         "2 of the 14 faces of Lid and one other part could not be tessellated and are not drawn: they have "
         "no boundary"},
        {"boundary left empty", "Lid", "Tray", 1, Kind::EmptyLoop,
         "1 of the 7 faces of Lid could not be tessellated and is not drawn: its boundary shrank to nothing"},
        {"boundary not closed", "Lid", "Tray", 2, Kind::OpenLoop,
         "2 of the 14 faces of Lid and one other part could not be tessellated and are not drawn: their "
         "boundaries are not closed"},
        {"slivers", "Lid", "Tray", 2, Kind::Sliver, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto part = std::make_shared<BrepPart>();
        part->Name = c.Part;
        for (int i = 0; i < c.Bodies; ++i) {
            auto body = std::make_shared<BrepBody>();
            body->Name = c.Body;
            body->Faces = BoxFaces(1, 1, 1, {2.0 * i, 0, 0});
            body->Faces.push_back(make(c.Lost));
            part->Bodies.push_back(body);
        }
        BrepModel model;
        model.Placements.push_back({part, std::nullopt, Transform3D::Identity()});
        model.Placements.push_back({part, std::nullopt, Transform3D::Identity()});
        BrepTessellator tessellator;
        auto result = scene::LoadReport::Run([&] {
            return tessellator.ToScene(model, TessellationTolerance{0.01, 0.3});
        });
        const int lost = c.Detail ? c.Bodies : 0;
        EXPECT_EQ(tessellator.FailedFaces(), lost);
        EXPECT_EQ(result.FacesLost, lost);
        EXPECT_EQ(result.Slivers, c.Detail ? 0 : c.Bodies);
        if (!c.Detail) {
            EXPECT_TRUE(result.Problems.empty());
            continue;
        }
        ASSERT_EQ(result.Problems.size(), 1u);
        EXPECT_EQ(result.Problems[0].Code, scene::LoadProblemCode::Warning);
        EXPECT_EQ(result.Problems[0].Detail, c.Detail);
    }
}

}  // namespace
}  // namespace tessaly::brep
