/*
 * Checks camera framing, projection and orbiting, the four-view layout and the orientation cube
 * against numbers worked out by hand. It needs no GL context, because these classes only compute
 * values. The layout tests pass a shared camera into MeshViews and inspect the viewports that come
 * back, and the cube tests build a viewport around a camera looking from a chosen direction.
 * Angles are in radians, and screen Y grows downwards.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scene/presentation/Mesh3DCamera.h"
#include "scene/presentation/MeshViews.h"
#include "scene/presentation/OrientationCube.h"

using namespace tessaly::scene;

TEST(Mesh3DCamera, ForBoundsFramesTheBox) {
    Bounds3 unit{{0, 0, 0}, {1, 1, 1}};
    auto camera = Mesh3DCamera::ForBounds(unit);
    EXPECT_EQ(camera.Target, (Vector3{0.5f, 0.5f, 0.5f}));
    // Half the diagonal of the unit box, sqrt(3) / 2. A sphere of that radius just touches a view
    // cone of half angle 0.35 at r / sin(0.35), about 2.526, and the factor 1.1 leaves a margin,
    // giving about 2.778. The minimum eye distance is 1.5 * r.
    float r = 0.8660254f;
    EXPECT_NEAR(camera.Distance, r / std::sin(0.35f) * 1.1f, 1e-5f);
    EXPECT_NEAR(camera.MinimumEyeDistance, 1.299038f, 1e-5f);
    // Empty bounds have no size to fit, so fixed values stand in: distance 100, aimed at the
    // origin.
    auto empty = Mesh3DCamera::ForBounds(Bounds3::Empty());
    EXPECT_EQ(empty.Distance, 100);
    EXPECT_EQ(empty.Target, (Vector3{}));
    // Aspect ratios 0.01 and 0.1 must give the same distance, so an extremely narrow view does not
    // send the camera further away.
    EXPECT_NEAR(camera.FitDistance(unit, 0.01f, MeshFitMode::Width), camera.FitDistance(unit, 0.1f, MeshFitMode::Width),
                1e-5f);
}

TEST(Mesh3DCamera, ProjectionNumbers) {
    Mesh3DCamera camera;
    camera.Distance = 10;
    camera.MinimumEyeDistance = 15;
    auto m = camera.Projection(1.5f);
    float nearPlane = 0.15f, farPlane = 91;
    // The eye stays at 15 although Distance is 10. The angle narrows to match, so the plane
    // through the target still shows a half height of 10 * tan(0.35), about 3.65.
    float fov = 2 * std::atan(std::tan(0.35f) * 10 / 15);
    EXPECT_NEAR(m.M[1][1], 1 / std::tan(fov / 2), 1e-4f);
    EXPECT_NEAR(m.M[0][0], m.M[1][1] / 1.5f, 1e-4f);
    // Together with M[3][2] this maps the near plane to depth 0 and the far plane to 1. The -1 in
    // M[2][3] makes w the distance in front of the eye.
    EXPECT_NEAR(m.M[2][2], farPlane / (nearPlane - farPlane), 1e-5f);
    EXPECT_EQ(m.M[2][3], -1);
    EXPECT_NEAR(m.M[3][2], nearPlane * farPlane / (nearPlane - farPlane), 1e-4f);
    EXPECT_EQ(m.M[3][3], 0);

    camera.Orthographic = true;
    auto o = camera.Projection(2);
    // Full height of the view at Distance 10, about 7.3; the minimum eye distance of 15 does not
    // change the scale here.
    float h = std::tan(0.35f) * 2 * 10;
    EXPECT_NEAR(o.M[0][0], 2 / (2 * h), 1e-6f);
    EXPECT_NEAR(o.M[1][1], 2 / h, 1e-6f);
    EXPECT_NEAR(o.M[2][2], 1 / (0.015f - 31), 1e-6f);
    EXPECT_EQ(o.M[3][3], 1);
}

TEST(Mesh3DCamera, OrbitClampsAndLookFromAims) {
    Mesh3DCamera camera;
    camera.Orbit(0, 100000, {false, false, 1});
    // Dragging stops at 1.45, short of straight up or down at about 1.571. LookFrom, further down,
    // is not held to this and reaches the full quarter turn.
    EXPECT_FLOAT_EQ(camera.Pitch, -1.45f);
    camera.Orbit(0, -100000, {false, false, 1});
    EXPECT_FLOAT_EQ(camera.Pitch, 1.45f);

    Mesh3DCamera fast, capped;
    fast.Orbit(10, 0, {true, false, 10});
    // 10 and 4 in the last field turn the camera equally far, so larger values are capped.
    capped.Orbit(10, 0, {true, false, 4});
    EXPECT_FLOAT_EQ(fast.Yaw, capped.Yaw);

    // Turning about a pivot keeps the pivot where it was relative to the eye's view.
    Mesh3DCamera pivoted;
    pivoted.Target = {0, 0, 0};
    // The pivot is away from the target, so the target itself has to swing round it and leave the
    // origin.
    pivoted.Orbit(40, 0, {true, false, 1}, Vector3{10, 0, 0});
    EXPECT_GT(std::fabs(pivoted.Target.X) + std::fabs(pivoted.Target.Z), 0.1f);

    camera.LookFrom({0, 1, 0});
    EXPECT_FLOAT_EQ(camera.Pitch, -1.5707964f);
    auto side = camera.StraightOn(MeshViewKind::Side, 20, 2);
    EXPECT_FLOAT_EQ(side.Yaw, 1.5707964f);
    EXPECT_TRUE(side.Orthographic);
    // Three times the 2 passed to StraightOn.
    EXPECT_FLOAT_EQ(side.MinimumEyeDistance, 6);
    EXPECT_NEAR(side.Eye().X, 20, 1e-4f);  // looks along -X from +X
}

TEST(MeshViews, QuadLayoutSplitsOddSizesToTheRightAndBottom) {
    MeshViews views;
    views.Layout = MeshViewLayout::Quad;
    auto camera = std::make_shared<const Mesh3DCamera>();
    // Odd sizes show where the spare pixel goes: 101 splits into 50 and 51, 51 into 25 and 26.
    auto ports = views.Viewports(camera, 101, 51, 1, 10);
    ASSERT_EQ(ports.size(), 4u);
    struct Expected {
        MeshViewKind kind;
        float x, y, w, h;
    } expected[] = {{MeshViewKind::Perspective, 0, 0, 50, 25},
                    {MeshViewKind::Front, 50, 0, 51, 25},
                    {MeshViewKind::Side, 0, 25, 50, 26},
                    {MeshViewKind::Back, 50, 25, 51, 26}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ports[i].Kind, expected[i].kind);
        EXPECT_EQ(ports[i].X, expected[i].x);
        EXPECT_EQ(ports[i].Y, expected[i].y);
        EXPECT_EQ(ports[i].Width, expected[i].w);
        EXPECT_EQ(ports[i].Height, expected[i].h);
    }
    EXPECT_EQ(ports[0].Camera, camera);
    // The dividing pixel belongs to the right and bottom views, matching the viewport origins at
    // 50 and 25.
    EXPECT_EQ(views.KindAt(101, 51, 50, 25), MeshViewKind::Back);
    EXPECT_EQ(views.KindAt(101, 51, 49, 24), MeshViewKind::Perspective);

    views.SetZoom(MeshViewKind::Front, 2);
    views.SetPan(MeshViewKind::Front, {1, 0});
    auto front = views.Straight(*camera, MeshViewKind::Front, 1, 10);
    // Zoom divides the distance: 10 / 2 = 5.
    EXPECT_FLOAT_EQ(front.Distance, 5);
    EXPECT_NEAR(front.Target.X, 1, 1e-6f);
    views.SetZoom(MeshViewKind::Side, 0);  // clamped, never divides by zero
    EXPECT_TRUE(std::isfinite(views.Straight(*camera, MeshViewKind::Side, 1, 10).Distance));

    views.Layout = MeshViewLayout::Single;
    auto single = views.Viewports(camera, 101, 51, 1, 10);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].Camera, camera);
    EXPECT_EQ(views.KindAt(101, 51, 100, 50), MeshViewKind::Perspective);
}

namespace {
MeshViewport ViewportLookingFrom(Vector3 direction, float width = 1920, float height = 1080) {
    auto camera = std::make_shared<Mesh3DCamera>();
    camera->LookFrom(direction);
    return {MeshViewKind::Perspective, 0, 0, width, height, camera};
}
}  // namespace

TEST(OrientationCube, BoundsFacesAndPicks) {
    OrientationCube cube;
    auto big = ViewportLookingFrom({0, 0, 1});
    // The box is 96 pixels wide and 14 from the top and right edges: 1920 - 14 = 1906 and 1906 -
    // 96 = 1810.
    EXPECT_EQ(cube.Bounds(big, 1), (ScreenRect{1810, 14, 1906, 110}));
    auto small = ViewportLookingFrom({0, 0, 1}, 300, 200);
    ScreenRect r = cube.Bounds(small, 1);
    EXPECT_NEAR(r.Right - r.Left, 44, 1e-4f);
    EXPECT_EQ(cube.Bounds(big, 2).Top, 28);

    auto front = cube.Faces(big, 1);
    // Seen straight on, the other five faces are edge-on or turned away, so only one is returned,
    // centred in the box at (1858, 62).
    ASSERT_EQ(front.size(), 1u);
    EXPECT_EQ(front[0].Normal, (Vector3{0, 0, 1}));
    EXPECT_NEAR(front[0].Center.X, 1858, 1e-3f);
    EXPECT_NEAR(front[0].Center.Y, 62, 1e-3f);
    // Centre third picks the face; the top-right ninth picks face + right - down.
    EXPECT_EQ(*cube.Pick(big, 1, {1858, 62}), (Vector3{0, 0, 1}));
    // Half the box divided by sqrt(3), about 27.7, is the half side of a cube whose corners reach
    // exactly 48 from the centre, so it fits the box however it is turned.
    float f = 48 / 1.7320508f;
    // An offset of 0.8 lies in the outer third both ways, so right and up join the front normal:
    // (1, 1, 1) at unit length is 0.57735 per axis.
    auto corner = cube.Pick(big, 1, {1858 + 0.8f * f, 62 - 0.8f * f});
    ASSERT_TRUE(corner);
    EXPECT_NEAR(corner->X, 0.57735f, 1e-4f);
    EXPECT_NEAR(corner->Y, 0.57735f, 1e-4f);
    EXPECT_NEAR(corner->Z, 0.57735f, 1e-4f);
    EXPECT_FALSE(cube.Pick(big, 1, {10, 10}));

    auto oblique = ViewportLookingFrom({0.6f, 0.5f, 0.62f});
    auto faces = cube.Faces(oblique, 1);
    ASSERT_EQ(faces.size(), 3u);
    Vector3 eye = oblique.Camera->Eye() - oblique.Camera->Target;
    // Faces come back to front: the one turned least towards the eye is first, so later ones can
    // be drawn over it.
    EXPECT_LE(Vector3::Dot(faces[0].Normal, eye), Vector3::Dot(faces[2].Normal, eye));
    for (const auto& face : faces) {
        // Labels stay upright and unmirrored.
        EXPECT_GT(face.Right.X * face.Down.Y - face.Down.X * face.Right.Y, 0);
        // A face's own normal points at its middle cell, which is (0, 0).
        auto cell = face.Cell(face.Normal);
        ASSERT_TRUE(cell);
        EXPECT_EQ(*cell, std::make_pair(0, 0));
    }
    OrientationCubeFace degenerate{};
    // With all its axes zero the face has no area, so a point cannot be turned into local
    // coordinates and the result is empty.
    EXPECT_FALSE(degenerate.Local({0, 0}));
    // The border between the cells lies at a third of the half side, so 0.34 steps outwards while
    // 0.3 stays in the middle.
    EXPECT_EQ(OrientationCube::Step(0.34f), 1);
    EXPECT_EQ(OrientationCube::Step(-0.34f), -1);
    EXPECT_EQ(OrientationCube::Step(0.3f), 0);
}
