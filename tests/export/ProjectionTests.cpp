#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "export/MeshProjection.h"
#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "tests/export/DrawingScenes.h"

namespace tessaly::exporting {
namespace {

using drawingscenes::View;
using scene::Vector2;
using scene::Vector3;
using scene::Vector4;

constexpr float Size = 400;

MeshProjection ProjectView(const scene::MeshScene& s, View view, const MeshOutlineOptions* options,
                           bool points = false) {
    const auto camera = drawingscenes::CameraFor(s, view);
    return MeshProjection::Project(&s, &camera, Size, Size, options, points);
}

MeshOutlineOptions OverSurfaces() {
    MeshOutlineOptions o;
    o.OverSurfaces = true;
    return o;
}

Vector2 ScreenOf(const scene::Mesh3DCamera& camera, Vector3 p) {
    return drawingscenes::ScreenOf(camera, p, Size);
}

float DistanceToSegment(Vector2 p, Vector2 a, Vector2 b) {
    const float dx = b.X - a.X, dy = b.Y - a.Y;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    return std::hypot(p.X - (a.X + t * dx), p.Y - (a.Y + t * dy));
}

float Length(Vector2 a, Vector2 b) {
    return std::hypot(b.X - a.X, b.Y - a.Y);
}

float NearestStroke(const std::vector<MeshProjectedLine>& lines, Vector2 p) {
    float best = 1e30f;
    for (const auto& l : lines) best = std::min(best, DistanceToSegment(p, l.A, l.B));
    return best;
}

bool InsideLoop(Vector2 p, std::span<const Vector2> loop) {
    bool inside = false;
    for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
        const Vector2 a = loop[i], b = loop[j];
        if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y) + a.X) inside = !inside;
    }
    return inside;
}

// Whether any shape covers the point (each shape filled even-odd).
bool Covered(const MeshShapeList& shapes, Vector2 p) {
    for (const auto shape : shapes) {
        bool inside = false;
        for (auto loop : shape.Loops()) inside ^= InsideLoop(p, loop);
        if (inside) return true;
    }
    return false;
}

double SignedArea(std::span<const Vector2> loop) {
    double s = 0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const auto p = loop[i], q = loop[(i + 1) % loop.size()];
        s += double(p.X) * q.Y - double(p.Y) * q.X;
    }
    return s;
}

// Area of all shapes, holes taken out.
double TotalArea(const MeshShapeList& shapes) {
    double area = 0;
    for (const auto shape : shapes)
        for (auto loop : shape.Loops()) area += SignedArea(loop) / 2;
    return area;
}

TEST(MeshOutlineOptionsTest, WidthsFollowWeightingAndDepth) {
    MeshOutlineOptions o;
    o.Width = 2;
    EXPECT_FLOAT_EQ(o.WidthAt(false, 10, 0), 2);
    EXPECT_FLOAT_EQ(o.WidthAt(true, 10, 0), 3.2f);
    // (reference / depth)^0.35 held to 0.6..1.3.
    EXPECT_FLOAT_EQ(o.WidthAt(false, 10, 10), 2);
    EXPECT_FLOAT_EQ(o.WidthAt(false, 1, 1000), 2.6f);
    EXPECT_FLOAT_EQ(o.WidthAt(false, 1000, 1), 1.2f);
    o.Weighting = false;
    EXPECT_FLOAT_EQ(o.WidthAt(true, 1, 1000), 2);
    EXPECT_FLOAT_EQ(o.AtScale(0.001f).Width, 0.1f);
    EXPECT_FLOAT_EQ(o.AtScale(3).Width, 6);
    EXPECT_FALSE(o.AtScale(3).Weighting);
}

TEST(MeshProjectionTest, NullArgumentsNameTheParameter) {
    auto s = drawingscenes::CubeScene();
    scene::Mesh3DCamera camera;
    try {
        MeshProjection::Project(nullptr, &camera, 10, 10, nullptr, false);
        FAIL();
    } catch (const ArgumentNullError& e) {
        EXPECT_NE(std::string(e.what()).find("scene"), std::string::npos);
    }
    try {
        MeshProjection::Project(s.get(), nullptr, 10, 10, nullptr, false);
        FAIL();
    } catch (const ArgumentNullError& e) {
        EXPECT_NE(std::string(e.what()).find("camera"), std::string::npos);
    }
    EXPECT_THROW(MeshProjection::CountPrimitives(nullptr), ArgumentNullError);
}

TEST(MeshProjectionTest, CountPrimitivesCountsEveryKind) {
    auto s = drawingscenes::CubeScene();
    auto points = std::make_shared<scene::MeshGeometry>();
    points->PrimitiveKind = scene::MeshPrimitiveKind::Points;
    points->Positions = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    s->Add(scene::MeshNode("points", points));
    auto lines = std::make_shared<scene::MeshGeometry>();
    lines->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    lines->Positions = {{0, 0, 0}, {1, 1, 1}};
    lines->Indices = {0, 1, 1, 0};
    s->Add(scene::MeshNode("edges", lines, 0, true));
    EXPECT_EQ(MeshProjection::CountPrimitives(s.get()), 12 + 3 + 2);
}

// The view comes from the camera's own orientation: straight down it neither collapses nor
// turns, and elsewhere it equals the usual look-at with the y axis up.
TEST(MeshProjectionTest, TopViewKeepsItsOrientation) {
    auto s = drawingscenes::CubeScene();
    const auto top = drawingscenes::CameraFor(*s, View::Top);
    // Looking down -y with yaw 0: world +x is screen right, world -z is screen up.
    const Vector2 centre = ScreenOf(top, {0, 1, 0});
    const Vector2 right = ScreenOf(top, {1, 1, 0});
    const Vector2 far = ScreenOf(top, {0, 1, -1});
    EXPECT_NEAR(centre.X, Size / 2, 0.01);
    EXPECT_NEAR(centre.Y, Size / 2, 0.01);
    EXPECT_GT(right.X - centre.X, 50);
    EXPECT_NEAR(right.Y, centre.Y, 0.01);
    EXPECT_LT(far.Y - centre.Y, -50);
    EXPECT_NEAR(far.X, centre.X, 0.01);

    // The top face fills a square, not a line: its two triangles cover the corners' square.
    const auto p = ProjectView(*s, View::Top, nullptr);
    ASSERT_GE(p.Shapes().size(), 1u);
    ASSERT_LE(p.Shapes().size(), 2u);
    const Vector2 a = ScreenOf(top, {-1, 1, -1}), b = ScreenOf(top, {1, 1, 1});
    EXPECT_NEAR(b.X - a.X, b.Y - a.Y, 0.01);
    EXPECT_GT(b.X - a.X, 100);
    EXPECT_NEAR(TotalArea(p.Shapes()), (b.X - a.X) * (b.Y - a.Y), 1);

    scene::Mesh3DCamera camera = drawingscenes::CameraFor(*s, View::Perspective);
    const auto view = MeshProjection::ViewMatrix(camera);
    const Vector3 eye = camera.Eye();
    Vector3 z = eye - camera.Target;
    z = z * (1 / z.Length());
    Vector3 x = Vector3::Cross({0, 1, 0}, z);
    x = x * (1 / x.Length());
    const Vector3 y = Vector3::Cross(z, x);
    for (int r = 0; r < 3; ++r) {
        const float row[3] = {r == 0   ? x.X
                              : r == 1 ? x.Y
                                       : x.Z,
                              r == 0   ? y.X
                              : r == 1 ? y.Y
                                       : y.Z,
                              r == 0   ? z.X
                              : r == 1 ? z.Y
                                       : z.Z};
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(view.M[r][c], row[c], 1e-5);
    }
    EXPECT_NEAR(view.M[3][2], -Vector3::Dot(z, eye), 1e-4);
}

// Perspective cube: three faces seen, each one merged polygon; the hidden corner has no stroke
// near it, the visible silhouette corners do.
TEST(MeshProjectionTest, CubeHidesItsBackEdges) {
    auto s = drawingscenes::CubeScene();
    const auto camera = drawingscenes::CameraFor(*s, View::Perspective);
    const auto options = OverSurfaces();
    const auto p = MeshProjection::Project(s.get(), &camera, Size, Size, &options, false);
    // Three faces of two triangles each (triangles whose flat shades share their bytes merge),
    // and back triangles that touch the silhouette only along it, drawn first.
    EXPECT_GE(p.Shapes().size(), 3u);
    for (const auto shape : p.Shapes()) EXPECT_EQ(shape.Loops().size(), 1u);
    EXPECT_TRUE(Covered(p.Shapes(), ScreenOf(camera, {0.9f, 0.9f, 0.9f})));
    EXPECT_FALSE(Covered(p.Shapes(), {2, 2}));
    // Camera at yaw 0.7, pitch -0.35: it sees +x, +y and +z faces; (-1, -1, -1) is hidden.
    EXPECT_GT(NearestStroke(p.EdgeLines(), ScreenOf(camera, {-1, -1, -1})), 10);
    EXPECT_LT(NearestStroke(p.EdgeLines(), ScreenOf(camera, {1, 1, 1})), 1);
    EXPECT_LT(NearestStroke(p.EdgeLines(), ScreenOf(camera, {-1, 1, -1})), 1);
    // Silhouette strokes (1.6 x width) come after the thinner crease strokes.
    ASSERT_FALSE(p.EdgeLines().empty());
    EXPECT_FLOAT_EQ(p.EdgeLines().back().Width, 1.6f);
    for (std::size_t i = 1; i < p.EdgeLines().size(); ++i)
        EXPECT_LE(p.EdgeLines()[i - 1].Width, p.EdgeLines()[i].Width);
    EXPECT_TRUE(p.Lines().empty());
}

TEST(MeshProjectionTest, OptionsChooseWhatIsDrawn) {
    auto s = drawingscenes::CubeScene();
    MeshOutlineOptions outlines;
    const auto linesOnly = ProjectView(*s, View::Perspective, &outlines);
    EXPECT_TRUE(linesOnly.Shapes().empty());
    EXPECT_FALSE(linesOnly.EdgeLines().empty());

    const auto surfacesOnly = ProjectView(*s, View::Perspective, nullptr);
    EXPECT_FALSE(surfacesOnly.Shapes().empty());
    EXPECT_TRUE(surfacesOnly.EdgeLines().empty());

    // Points mode: the 24 vertices as dots in the outline colour, hidden ones left out.
    outlines.Color = {1, 0, 0, 1};
    const auto dots = ProjectView(*s, View::Perspective, &outlines, true);
    EXPECT_TRUE(dots.Shapes().empty());
    EXPECT_TRUE(dots.EdgeLines().empty());
    ASSERT_FALSE(dots.Lines().empty());
    EXPECT_LT(dots.Lines().size(), 24u);
    for (const auto& d : dots.Lines()) {
        EXPECT_EQ(d.A, d.B);
        EXPECT_EQ(d.Color, outlines.Color);
        EXPECT_FLOAT_EQ(d.Width, 2);
    }
    for (std::size_t i = 1; i < dots.Lines().size(); ++i) EXPECT_GE(dots.Lines()[i - 1].Depth, dots.Lines()[i].Depth);
}

TEST(MeshProjectionTest, WithoutTrianglesOnlyLinesRemain) {
    auto s = std::make_shared<scene::MeshScene>();
    auto lines = std::make_shared<scene::MeshGeometry>();
    lines->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    lines->Positions = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    lines->Colors = {{0, 0, 1, 0.5f}, {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}};
    s->Add(scene::MeshNode("lines", lines));
    auto own = std::make_shared<scene::MeshGeometry>(*lines);
    s->Add(scene::MeshNode("edges", own, 0, true));
    MeshOutlineOptions options;
    const auto p = ProjectView(*s, View::Front, &options);
    EXPECT_TRUE(p.Shapes().empty());
    EXPECT_TRUE(p.EdgeLines().empty());  // own edges need a depth buffer
    ASSERT_EQ(p.Lines().size(), 2u);
    EXPECT_EQ(p.Lines()[0].Color, (Vector4{0, 0, 1, 1}));  // alpha forced to 1
    EXPECT_FLOAT_EQ(p.Lines()[0].Width, 1);
}

TEST(MeshProjectionTest, PointAtTheEyePlaneIsInvisible) {
    auto s = std::make_shared<scene::MeshScene>();
    auto lines = std::make_shared<scene::MeshGeometry>();
    lines->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    scene::Mesh3DCamera camera;
    camera.Distance = 10;
    camera.Yaw = 0;
    camera.Pitch = 0;
    // The eye is at (0, 0, 10); a point beside it lies in its plane (clip w = 0).
    lines->Positions = {{0, 0, 0}, {3, 0, 10}, {0, 0, 0}, {1, 1, 0}};
    s->Add(scene::MeshNode("lines", lines));
    const auto p = MeshProjection::Project(s.get(), &camera, 100, 100, nullptr, false);
    ASSERT_EQ(p.Lines().size(), 1u);
    EXPECT_FLOAT_EQ(p.Lines()[0].B.X - p.Lines()[0].A.X, -(p.Lines()[0].B.Y - p.Lines()[0].A.Y));
}

TEST(DepthBufferTest, SizesBiasesAndWalks) {
    const MeshProjection::DepthBuffer empty(0, 0, {}, {});
    EXPECT_EQ(empty.ResolutionX(), 1);
    EXPECT_EQ(empty.ResolutionY(), 1);
    const MeshProjection::DepthBuffer huge(10000, 3, {}, {});
    EXPECT_EQ(huge.ResolutionX(), 4096);
    EXPECT_EQ(huge.ResolutionY(), 6);

    // A near triangle over part of a far one.
    const MeshProjectedTriangle farT{{0, 0}, {20, 0}, {0, 20}, {}, 10};
    const MeshProjectedTriangle nearT{{0, 0}, {5, 0}, {0, 5}, {}, 5};
    const std::vector<MeshProjectedTriangle> triangles{farT, nearT};
    const std::vector<MeshProjection::CornerDepths> depths{{10, 10, 10}, {5, 5, 5}};
    MeshProjection::DepthBuffer buffer(20, 20, triangles, depths);
    EXPECT_FLOAT_EQ(buffer.ScaleX(), 2);
    EXPECT_FLOAT_EQ(buffer.PointBias(), 0.01f);
    EXPECT_FLOAT_EQ(buffer.CoverBias(), 5e-6f);
    EXPECT_EQ(buffer.Test(nearT, depths[1]), 0);
    EXPECT_EQ(buffer.Test(farT, depths[0]), 1);
    EXPECT_EQ(buffer.Test({{1, 1}, {3, 1}, {1, 3}, {}, 10}, {10, 10, 10}), 2);    // behind the near one
    EXPECT_EQ(buffer.Test({{50, 50}, {60, 50}, {50, 60}, {}, 1}, {1, 1, 1}), 2);  // off the buffer
    EXPECT_EQ(buffer.Test({{1, 1}, {2, 2}, {3, 3}, {}, 1}, {1, 1, 1}), 2);        // degenerate
    EXPECT_EQ(buffer.Test({{15.1f, 15.1f}, {15.2f, 15.1f}, {15.1f, 15.2f}, {}, 1}, {1, 1, 1}), 1);  // no centre
    EXPECT_EQ(buffer.Walk(nearT, depths[1], true), 1);

    EXPECT_TRUE(buffer.IsVisible({1, 1}, 5));
    EXPECT_TRUE(buffer.IsVisible({12, 2}, 10));
    EXPECT_TRUE(buffer.IsVisible({12, 12}, 1000));  // uncovered neighbourhood
    EXPECT_FALSE(buffer.IsVisible({1, 1}, 9));      // every sample around it holds the near 5
    EXPECT_FALSE(buffer.IsVisible({-1, 1}, 0));
    EXPECT_FALSE(buffer.IsVisible({20, 1}, 0));
}

TEST(DepthBufferTest, SegmentsAreClippedToTheirVisiblePieces) {
    // A near square over a far one.
    std::vector<MeshProjectedTriangle> triangles;
    std::vector<MeshProjection::CornerDepths> depths;
    auto rect = [&](float x0, float y0, float x1, float y1, float d) {
        triangles.push_back({{x0, y0}, {x1, y0}, {x1, y1}, {}, d});
        triangles.push_back({{x0, y0}, {x1, y1}, {x0, y1}, {}, d});
        depths.push_back({d, d, d});
        depths.push_back({d, d, d});
    };
    rect(0, 0, 20, 20, 100);
    rect(0, 0, 20, 20, 1);
    const MeshProjection::DepthBuffer buffer(20, 20, triangles, depths);
    MeshOutlineOptions options;
    std::vector<MeshProjectedLine> lines;
    // Fully visible at depth 1: one stroke of the whole length.
    buffer.AddVisible(lines, {2, 10}, {12, 10}, 1, 1, options, false, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].A, (Vector2{2, 10}));
    EXPECT_EQ(lines[0].B, (Vector2{12, 10}));
    EXPECT_FLOAT_EQ(lines[0].Width, 1);
    lines.clear();
    // Hidden behind the near square: nothing.
    buffer.AddVisible(lines, {2, 10}, {12, 10}, 50, 50, options, true, 0);
    EXPECT_TRUE(lines.empty());
    // Hidden, and its last samples (x = 20, 21) lie off the buffer: still nothing.
    buffer.AddVisible(lines, {12, 10}, {21, 10}, 50, 50, options, false, 0);
    EXPECT_TRUE(lines.empty());
    // A segment of two samples that is visible is drawn; a silhouette width rounds to 0.05.
    options.Width = 1.03f;
    buffer.AddVisible(lines, {3, 3}, {4.5f, 3}, 1, 1, options, true, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].Width, 1.65f, 1e-6);
}

TEST(DepthBufferTest, LongLinesAreClippedInParts) {
    // A line running 20,000 times back and forth over a visible square holds far more samples
    // than one part takes; every segment is still drawn, the parts sharing their end points.
    std::vector<MeshProjectedTriangle> triangles{{{0, 0}, {20, 0}, {20, 20}, {}, 1},
                                                 {{0, 0}, {20, 20}, {0, 20}, {}, 1}};
    const std::vector<MeshProjection::CornerDepths> depths{{1, 1, 1}, {1, 1, 1}};
    const MeshProjection::DepthBuffer buffer(20, 20, triangles, depths);
    std::vector<Vector2> points;
    for (int k = 0; k <= 20000; ++k) points.push_back({k % 2 ? 12.0f : 2.0f, 10});
    const std::vector<float> along(points.size(), 1.0f);
    std::vector<MeshProjectedLine> lines;
    buffer.AddVisible(lines, points, along, along, MeshOutlineOptions(), false, 0);
    ASSERT_EQ(lines.size(), 20000u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].A, points[i]);
        ASSERT_EQ(lines[i].B, points[i + 1]);
    }
}

TEST(DepthBufferTest, ShortVisibleRunsOfLongSegmentsAreDropped) {
    // Near squares left and right of a slot one sample wide (screen x 10..10.5) over a far
    // square: a point at depth 50 shows where its neighbourhood reaches the slot, x 9 to 11.5.
    std::vector<MeshProjectedTriangle> triangles;
    std::vector<MeshProjection::CornerDepths> depths;
    auto rect = [&](float x0, float x1, float d) {
        triangles.push_back({{x0, 0}, {x1, 0}, {x1, 20}, {}, d});
        triangles.push_back({{x0, 0}, {x1, 20}, {x0, 20}, {}, d});
        depths.push_back({d, d, d});
        depths.push_back({d, d, d});
    };
    rect(0, 20, 100);
    rect(0, 10, 1);
    rect(10.5f, 20, 1);
    const MeshProjection::DepthBuffer buffer(20, 20, triangles, depths);
    const MeshOutlineOptions options;
    std::vector<MeshProjectedLine> lines;
    // Ten samples, two of them (x 9.6 and 10.6) visible: dropped.
    buffer.AddVisible(lines, {2.6f, 10}, {12.6f, 10}, 50, 50, options, false, 0);
    EXPECT_TRUE(lines.empty());
    // The same two samples as a segment of their own: drawn.
    buffer.AddVisible(lines, {9.6f, 10}, {10.6f, 10}, 50, 50, options, false, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].A, (Vector2{9.6f, 10}));
    // Three visible samples on the long segment survive.
    lines.clear();
    buffer.AddVisible(lines, {2, 10}, {12, 10}, 50, 50, options, false, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FLOAT_EQ(lines[0].A.X, 9);
    EXPECT_FLOAT_EQ(lines[0].B.X, 11);
}

TEST(MeshProjectionTest, OnlySpecksOfOutlineAreLeftOut) {
    // A cube whose outline adds up to less than 1.5 pixels draws none; one of 1.4 pixels a side
    // draws its edges, each shorter than that but joined to the others; larger, the same.
    auto s = drawingscenes::CubeScene();
    scene::Mesh3DCamera camera = drawingscenes::CameraFor(*s, View::Front);
    MeshOutlineOptions options;
    options.RemoveHiddenLines = false;
    for (const float side : {0.15f, 1.4f}) {
        // The cube's side is 2 world units; the orthographic view spans 2 tan(fov / 2) distance.
        scene::Mesh3DCamera far = camera;
        far.Distance = 2 * Size / side / (2 * std::tan(camera.FieldOfView / 2));
        const auto small = MeshProjection::Project(s.get(), &far, Size, Size, &options, false);
        EXPECT_EQ(small.EdgeLines().size(), side < 1 ? 0u : 8u) << side;
    }
    const auto large = MeshProjection::Project(s.get(), &camera, Size, Size, &options, false);
    // Front view without hidden-line removal: the front square and the back square on it.
    EXPECT_EQ(large.EdgeLines().size(), 8u);
    options.RemoveHiddenLines = true;
    const auto clipped = MeshProjection::Project(s.get(), &camera, Size, Size, &options, false);
    EXPECT_EQ(clipped.EdgeLines().size(), 8u);  // coinciding edges both stay visible
}

// Surfaces straight from triangle lists.
struct SurfaceCase {
    std::vector<MeshProjectedTriangle> Triangles;
    std::vector<MeshProjection::CornerDepths> Depths;
    std::vector<MeshProjection::WeldedTriangle> Welded;
    std::vector<std::int32_t> Parts;
    void Add(Vector2 a, Vector2 b, Vector2 c, std::array<int, 3> w, Vector4 color, MeshProjection::CornerDepths d,
             std::int32_t part = -1) {
        Triangles.push_back({a, b, c, color, (d.A + d.B + d.C) / 3});
        Depths.push_back(d);
        Welded.push_back({w[0], w[1], w[2]});
        Parts.push_back(part);
    }
    void Add(Vector2 a, Vector2 b, Vector2 c, std::array<int, 3> w, Vector4 color = {0.5f, 0.5f, 0.5f, 1},
             float d = 5) {
        Add(a, b, c, w, color, {d, d, d});
    }
    MeshShapeList Run() const {
        const MeshProjection::DepthBuffer buffer(100, 100, Triangles, Depths);
        return MeshProjection::Surfaces(Triangles, Depths, Welded, &buffer);
    }
};

// Area of the shapes of one colour.
double AreaOf(const MeshShapeList& shapes, Vector4 color) {
    double area = 0;
    for (const auto shape : shapes)
        if (shape.Color() == color)
            for (auto loop : shape.Loops()) area += SignedArea(loop) / 2;
    return area;
}

TEST(MeshProjectionSurfacesTest, QuadMergesIntoOneLoop) {
    SurfaceCase c;
    c.Add({10, 10}, {40, 10}, {40, 40}, {0, 1, 2});
    c.Add({10, 10}, {40, 40}, {10, 40}, {0, 2, 3});
    const auto shapes = c.Run();
    ASSERT_EQ(shapes.size(), 1u);
    ASSERT_EQ(shapes[0].Loops().size(), 1u);
    EXPECT_EQ(shapes[0].Loops()[0].size(), 4u);
    EXPECT_GT(SignedArea(shapes[0].Loops()[0]), 0);
    EXPECT_FLOAT_EQ(shapes[0].Seam(1.5f), 1.5f);
    EXPECT_FLOAT_EQ(shapes[0].Seam(100), 0.4f * 1800 / 120);

    // Nearly collinear corners: a loop keeps at least three points.
    SurfaceCase thin;
    thin.Add({10, 10}, {40, 10}, {70, 10.001f}, {0, 1, 2});
    thin.Add({10, 10}, {70, 10.001f}, {40, 10.5f}, {0, 2, 3});
    const auto t = thin.Run();
    for (const auto shape : t)
        for (auto loop : shape.Loops()) EXPECT_GE(loop.size(), 3u);
}

TEST(MeshProjectionSurfacesTest, SquareWithHoleGivesTwoOppositeLoops) {
    // A frame 10..50 with a hole 20..40 from eight triangles over eight welded corners.
    SurfaceCase c;
    const Vector2 o[4] = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
    const Vector2 i[4] = {{20, 20}, {40, 20}, {40, 40}, {20, 40}};
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        c.Add(o[k], o[n], i[n], {k, n, 4 + n});
        c.Add(o[k], i[n], i[k], {k, 4 + n, 4 + k});
    }
    const auto shapes = c.Run();
    ASSERT_EQ(shapes.size(), 1u);
    ASSERT_EQ(shapes[0].Loops().size(), 2u);
    const double a0 = SignedArea(shapes[0].Loops()[0]), a1 = SignedArea(shapes[0].Loops()[1]);
    // The outer loop counts positive, the hole negative: both fill rules leave the hole open.
    EXPECT_NEAR(std::max(a0, a1), 2 * 1600, 1);
    EXPECT_NEAR(std::min(a0, a1), -2 * 400, 1);
}

constexpr Vector4 Red{1, 0, 0, 1}, Blue{0, 0, 1, 1}, Grey{0.5f, 0.5f, 0.5f, 1};

TEST(MeshProjectionSurfacesTest, PartlyHiddenTrianglesAreCutToWhatShows) {
    SurfaceCase c;
    c.Add({10, 10}, {60, 10}, {10, 60}, {0, 1, 2}, Red, 20);  // far, partly covered
    c.Add({10, 10}, {30, 10}, {10, 30}, {3, 4, 5}, Blue, 5);  // near, whole
    c.Add({70, 70}, {90, 70}, {70, 90}, {6, 7, 8}, Blue, 6);  // separate, whole
    const auto shapes = c.Run();
    ASSERT_EQ(shapes.size(), 3u);
    // The far triangle less the near one's corner, farthest first.
    EXPECT_EQ(shapes[0].Color(), Red);
    ASSERT_EQ(shapes[0].Loops().size(), 1u);
    EXPECT_EQ(shapes[0].Loops()[0].size(), 4u);
    EXPECT_NEAR(AreaOf(shapes, Red), 1250 - 200, 0.01);
    EXPECT_FALSE(InsideLoop({15, 15}, shapes[0].Loops()[0]));
    EXPECT_TRUE(InsideLoop({35, 15}, shapes[0].Loops()[0]));
    EXPECT_FLOAT_EQ(shapes[1].Depth(), 6);
    EXPECT_FLOAT_EQ(shapes[2].Depth(), 5);
}

TEST(MeshProjectionSurfacesTest, CrossingSurfacesMeetOnTheirCrossingLine) {
    // Two squares over one another, one rising and one falling in depth to the right: they
    // cross at x = 50.3, between sample centres.
    SurfaceCase c;
    c.Add({10, 10}, {90, 10}, {90, 90}, {0, 1, 2}, Red, {10, 90, 90});
    c.Add({10, 10}, {90, 90}, {10, 90}, {0, 2, 3}, Red, {10, 90, 10});
    c.Add({10, 10}, {90, 10}, {90, 90}, {4, 5, 6}, Blue, {90.6f, 10.6f, 10.6f});
    c.Add({10, 10}, {90, 90}, {10, 90}, {4, 6, 7}, Blue, {90.6f, 10.6f, 90.6f});
    const auto shapes = c.Run();
    EXPECT_NEAR(AreaOf(shapes, Red), 40.3 * 80, 0.05);
    EXPECT_NEAR(AreaOf(shapes, Blue), 39.7 * 80, 0.05);
    // Each colour is one shape of one loop: no seam along the diagonal.
    ASSERT_EQ(shapes.size(), 2u);
    for (const auto shape : shapes) {
        ASSERT_EQ(shape.Loops().size(), 1u);
        EXPECT_EQ(shape.Loops()[0].size(), 4u);
    }
}

TEST(MeshProjectionSurfacesTest, CutTrianglesMergeWithTheirNeighbours) {
    // A grey square of two triangles with a near blue triangle over its diagonal: one grey
    // shape with a hole, whole and cut triangles merged.
    SurfaceCase c;
    c.Add({10, 10}, {90, 10}, {90, 90}, {0, 1, 2});
    c.Add({10, 10}, {90, 90}, {10, 90}, {0, 2, 3});
    c.Add({40, 40}, {60, 40}, {50, 60}, {4, 5, 6}, Blue, 1);
    const auto shapes = c.Run();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].Color(), Grey);
    ASSERT_EQ(shapes[0].Loops().size(), 2u);
    EXPECT_NEAR(AreaOf(shapes, Grey), 6400 - 200, 0.01);
    // The hole turns the other way round.
    EXPECT_LT(SignedArea(shapes[0].Loops()[0]) * SignedArea(shapes[0].Loops()[1]), 0);
}

TEST(MeshProjectionSurfacesTest, PartsKeepTheirShapesApart) {
    // Two welded triangles of one colour: one shape when they belong to one part, two shapes
    // that know their parts when they belong to two.
    for (const bool twoParts : {false, true}) {
        SurfaceCase c;
        c.Add({10, 10}, {40, 10}, {40, 40}, {0, 1, 2}, Grey, {5, 5, 5}, 0);
        c.Add({10, 10}, {40, 40}, {10, 40}, {0, 2, 3}, Grey, {5, 5, 5}, twoParts ? 1 : 0);
        const auto shapes = MeshProjection::Surfaces({c.Triangles, c.Depths, c.Welded, c.Parts}, {}, 100, 100);
        ASSERT_EQ(shapes.size(), twoParts ? 2u : 1u);
        std::set<std::int32_t> parts;
        for (const auto shape : shapes) parts.insert(shape.Part());
        EXPECT_EQ(parts, (twoParts ? std::set<std::int32_t>{0, 1} : std::set<std::int32_t>{0}));
    }
}

TEST(MeshProjectionSurfacesTest, OccludersBetweenSamplesAreCutOut) {
    // A sliver in front of a large triangle that holds no sample centre (pixel centres lie at
    // halves), and a thin fan whose middle triangle holds none either: both are taken out of
    // the triangle behind them exactly.
    SurfaceCase c;
    c.Add({5, 5}, {95, 5}, {5, 95}, {0, 1, 2}, Red, 20);
    c.Add({30.1f, 20}, {30.4f, 20}, {30.25f, 60}, {3, 4, 5}, Blue, 5);
    c.Add({50.1f, 10}, {50.9f, 10}, {50.2f, 40}, {6, 7, 8}, Grey, 5);
    c.Add({50.2f, 40}, {50.9f, 10}, {50.45f, 40}, {8, 7, 9}, Grey, 5);
    const auto shapes = c.Run();
    const double sliver = 0.3 * 40 / 2, fan = (0.8 * 30 + 0.25 * 30) / 2;
    EXPECT_NEAR(AreaOf(shapes, Red), 90.0 * 90 / 2 - sliver - fan, 0.02);
    for (const auto shape : shapes) {
        if (shape.Color() != Red) continue;
        for (auto loop : shape.Loops()) {
            EXPECT_FALSE(InsideLoop({30.25f, 30}, loop));
        }
    }
}

TEST(MeshProjectionSurfacesTest, FlatFacesOfNearlyOneShadeBecomeOneShape) {
    // Two welded triangles whose shades differ by rounding: one shape when they lie in one
    // plane, two when they are bent.
    const Vector4 light{0.6f, 0.5f, 0.5f, 1}, lighter{0.6f + 1.0f / 255, 0.5f, 0.5f, 1};
    for (const bool bent : {false, true}) {
        SurfaceCase c;
        c.Add({10, 10}, {60, 10}, {60, 60}, {0, 1, 2}, light, {5, 6, 7});
        c.Add({10, 10}, {60, 60}, {10, 60}, {0, 2, 3}, lighter, {5, 7, bent ? 5.5f : 6});
        const auto shapes = c.Run();
        EXPECT_EQ(shapes.size(), bent ? 2u : 1u);
    }
}

TEST(MeshProjectionSurfacesTest, WhatLiesInFrontIsDrawnLater) {
    // A long surface rising towards the eye on its left, and a small one in front of its far
    // right end: the long one's nearest depth is nearer than the small one's, yet it is drawn
    // first, so that its seam does not lie over the small one.
    SurfaceCase c;
    c.Add({5, 30}, {95, 20}, {95, 60}, {0, 1, 2}, Red, {0.1f, 50, 50});
    c.Add({5, 30}, {95, 60}, {5, 50}, {0, 2, 3}, Red, {0.1f, 50, 0.1f});
    c.Add({80, 35}, {90, 35}, {85, 45}, {4, 5, 6}, Blue, 20);
    const auto shapes = c.Run();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].Color(), Red);
    EXPECT_EQ(shapes[1].Color(), Blue);
    EXPECT_LT(shapes[0].Depth(), shapes[1].Depth());
}

TEST(MeshProjectionSurfacesTest, UnclosableBoundaryFallsBackToTriangles) {
    // Two triangles of one colour whose welded numbers say they share an edge while the
    // boundary cannot close (three triangles on one edge).
    SurfaceCase c;
    c.Add({10, 10}, {30, 10}, {20, 20}, {0, 1, 2});
    c.Add({10, 10}, {30, 10}, {20, 2}, {0, 1, 3});
    c.Add({10, 10}, {30, 10}, {20, 30}, {0, 1, 4});
    const auto shapes = c.Run();
    std::size_t points = 0;
    for (const auto shape : shapes)
        for (auto loop : shape.Loops()) points += loop.size();
    EXPECT_GE(points, 3u);
    // Without a depth buffer there are no shapes at all.
    EXPECT_TRUE(MeshProjection::Surfaces(c.Triangles, c.Depths, c.Welded, nullptr).empty());
}

TEST(MeshProjectionSurfacesTest, ComponentAndSeam) {
    EXPECT_EQ(MeshProjection::Component(0.5f), 128);
    EXPECT_EQ(MeshProjection::Component(-1), 0);
    EXPECT_EQ(MeshProjection::Component(2), 255);
    EXPECT_EQ(MeshProjection::Component(std::nanf("")), 0);
    MeshShapeList list;
    const Vector2 dot[3] = {{1, 1}, {1, 1}, {1, 1}};
    list.AddShape(dot, {}, 0);
    EXPECT_EQ(list[0].Seam(1.5f), 0);
    const Vector2 tri[3] = {{0, 0}, {10, 0}, {0, 10}};
    list.AddShape(tri, {}, 0);
    EXPECT_TRUE(std::isnan(list[1].Seam(std::nanf(""))));
    // The seams drawn: none without perimeter, at least 0.75 for a sliver, at most 1.
    const Vector2 sliver[3] = {{0, 0}, {10, 0}, {0, 0.1f}}, middle[3] = {{0, 0}, {8, 0}, {0, 8}};
    list.AddShape(sliver, {}, 0);
    list.AddShape(middle, {}, 0);
    EXPECT_EQ(list[0].DrawnSeam(), 0);
    EXPECT_FLOAT_EQ(list[1].DrawnSeam(), 1);
    EXPECT_FLOAT_EQ(list[2].DrawnSeam(), 0.75f);
    EXPECT_FLOAT_EQ(list[3].DrawnSeam(), 0.4f * 64 / (16 + std::sqrt(128.0f)));
}

TEST(MeshProjectionTest, FlatFacesAreShadedOnce) {
    // In perspective the light on a plane seen from its corners differs, yet every face is one
    // shape of one colour: the cube's three faces, and the drilled plate's top with its bore.
    const auto cube = ProjectView(*drawingscenes::CubeScene(), View::Perspective, nullptr);
    ASSERT_EQ(cube.Shapes().size(), 3u);
    std::set<std::uint32_t> colours;
    for (const auto shape : cube.Shapes()) {
        ASSERT_EQ(shape.Loops().size(), 1u);
        EXPECT_EQ(shape.Loops()[0].size(), 4u);
        colours.insert(static_cast<std::uint32_t>(MeshProjection::Component(shape.Color().X)) << 16 |
                       MeshProjection::Component(shape.Color().Y) << 8 | MeshProjection::Component(shape.Color().Z));
    }
    EXPECT_EQ(colours.size(), 3u);

    auto s = drawingscenes::PlateScene();
    const auto camera = drawingscenes::CameraFor(*s, View::Perspective);
    const auto plate = MeshProjection::Project(s.get(), &camera, Size, Size, nullptr, false);
    const Vector2 top = ScreenOf(camera, {0.7f, 0.15f, 0.1f});
    std::size_t covering = 0;
    for (const auto shape : plate.Shapes()) {
        bool inside = false;
        for (auto loop : shape.Loops()) inside ^= InsideLoop(top, loop);
        if (!inside) continue;
        ++covering;
        EXPECT_EQ(shape.Loops().size(), 2u);  // the square and the bore
        std::size_t same = 0;
        for (const auto other : plate.Shapes()) same += other.Color() == shape.Color();
        EXPECT_EQ(same, 1u);
    }
    EXPECT_EQ(covering, 1u);
}

TEST(MeshProjectionTest, FineCurvesAreDrawnWholeAtSmallSizes) {
    // The rim of a cylinder of 720 facets seen from above, drawn 40 pixels across: every rim edge
    // is far shorter than a pixel, yet the circle is drawn whole.
    auto s = std::make_shared<scene::MeshScene>();
    s->Add(scene::MeshNode("post", drawingscenes::Cylinder({0, 0, 0}, 1, 1, 720)));
    const auto camera = drawingscenes::CameraFor(*s, View::Top);
    const float size = 40;
    const MeshOutlineOptions options;
    const auto p = MeshProjection::Project(s.get(), &camera, size, size, &options, false);
    const Vector2 centre = drawingscenes::ScreenOf(camera, {0, 1, 0}, size);
    const float radius = Length(centre, drawingscenes::ScreenOf(camera, {1, 1, 0}, size));
    ASSERT_GT(radius, 5);
    // The turns of the circle that the strokes pass through, in tenths of a degree.
    std::vector<bool> turns(3600, false);
    auto turn = [&](Vector2 q) {
        const float a = std::atan2(q.Y - centre.Y, q.X - centre.X) / (2 * drawingscenes::Pi) * 3600;
        return static_cast<int>(std::floor(a < 0 ? a + 3600 : a)) % 3600;
    };
    for (const auto& line : p.EdgeLines()) {
        EXPECT_NEAR(Length(line.A, centre), radius, 0.05f);
        int from = turn(line.A), to = turn(line.B);
        if ((to - from + 3600) % 3600 > 1800) std::swap(from, to);
        for (int k = from; k != to; k = (k + 1) % 3600) turns[static_cast<std::size_t>(k)] = true;
    }
    EXPECT_EQ(std::count(turns.begin(), turns.end(), false), 0);
}

TEST(MeshProjectionTest, DrilledPlateFromAboveShowsTheBore) {
    auto s = drawingscenes::PlateScene();
    const auto camera = drawingscenes::CameraFor(*s, View::Top);
    const auto p = MeshProjection::Project(s.get(), &camera, Size, Size, nullptr, false);
    EXPECT_FALSE(Covered(p.Shapes(), ScreenOf(camera, {0, 0.15f, 0})));
    EXPECT_FALSE(Covered(p.Shapes(), ScreenOf(camera, {0.3f, 0.15f, 0.2f})));
    EXPECT_TRUE(Covered(p.Shapes(), ScreenOf(camera, {0.7f, 0.15f, 0})));
    EXPECT_TRUE(Covered(p.Shapes(), ScreenOf(camera, {-0.9f, 0.15f, 0.9f})));
    // Top face: the square less the bore (polygon of 32 sides).
    const Vector2 a = ScreenOf(camera, {-1, 0.15f, -1}), b = ScreenOf(camera, {1, 0.15f, 1});
    const double scale = (b.X - a.X) / 2;
    const double expected = (4 - 32 * 0.5 * 0.45 * 0.45 * std::sin(2 * drawingscenes::Pi / 32)) * scale * scale;
    EXPECT_NEAR(TotalArea(p.Shapes()), expected, expected * 0.002);
}

}  // namespace
}  // namespace tessaly::exporting
