#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "RendererTestSupport.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "scene/presentation/Mesh3DLighting.h"
#include "scene/presentation/MeshPieces.h"

namespace tessaly::render::testing {
namespace {

constexpr Vector4 White{1, 1, 1, 1};

Vector3 Unit(Vector3 v) {
    return v * (1 / v.Length());
}

class Mesh3DRendererTest : public RendererTest {
protected:
    // One cube of side 2 at the origin, camera fitted to it.
    void UseCube() { Use(MakeScene({{{0, 0, 0}, 1}})); }
    void Use(std::shared_ptr<scene::MeshScene> s) {
        scene_ = s;
        renderer_->SetScene(s);
        *camera_ = scene::Mesh3DCamera::ForScene(s.get());
    }
    Vector4 Probe(const Picture& p, Vector3 world) const {
        const auto at = Project(View(), world);
        return p.At(static_cast<int>(at.X), static_cast<int>(at.Y));
    }
    std::shared_ptr<scene::MeshScene> scene_;
};

TEST_F(Mesh3DRendererTest, NullArgumentsAreRejected) {
    EXPECT_THROW(Mesh3DRenderer(nullptr), ArgumentNullError);
    EXPECT_THROW(renderer_->Render({target_->Framebuffer(), Size, Size}, nullptr, White), ArgumentNullError);
}

TEST_F(Mesh3DRendererTest, ShadedFaceMatchesShadeFlatAndBackgroundStaysClear) {
    UseCube();
    renderer_->GroundShadow = false;
    const Picture p = Draw(Vector4{0.1f, 0.2f, 0.3f, 1});
    p.Save("shaded");
    // Background in a corner.
    const Vector4 corner = p.At(2, 2);
    EXPECT_NEAR(corner.X, 0.1f, 1 / 255.0f);
    EXPECT_NEAR(corner.Z, 0.3f, 1 / 255.0f);
    // Centres of the three visible faces: top, +x and +z (the default camera looks from +x +z above).
    const Vector3 eye = camera_->Eye();
    const Vector3 key{0.3522082f, 0.5534701f, 0.7547319f}, fill{-0.745356f, 0.2981424f, 0.5962848f};
    const Vector4 surface = scene::Mesh3DAppearance::Current().SurfaceColor;
    for (const Vector3 n : {Vector3{0, 1, 0}, Vector3{1, 0, 0}, Vector3{0, 0, 1}}) {
        const Vector3 centre = n;
        const Vector4 expected = scene::Mesh3DLighting::ShadeFlat(surface, n, Unit(eye - centre), key, fill, 0.35f, 0);
        const Vector4 got = Probe(p, centre);
        EXPECT_NEAR(got.X, expected.X, 2.5f / 255) << n.X << n.Y << n.Z;
        EXPECT_NEAR(got.Y, expected.Y, 2.5f / 255);
        EXPECT_NEAR(got.Z, expected.Z, 2.5f / 255);
    }
}

TEST_F(Mesh3DRendererTest, EmptySceneShowsOnlyBackground) {
    Use(std::make_shared<scene::MeshScene>());
    renderer_->ShowGuides = true;
    EXPECT_EQ(Draw().CountNot(White), 0);
    scene::Vector3 hit{1, 1, 1};
    EXPECT_EQ(renderer_->Pick(View(), 10, 10, hit), 0);
}

// A model of huge but finite coordinates covers about as many pixels as a small one (before,
// none): lengths, the camera and its clip planes must not overflow single precision.
TEST_F(Mesh3DRendererTest, HugeCoordinatesDrawLikeSmallOnes) {
    renderer_->GroundShadow = false;
    UseCube();
    const int expected = Draw().CountNot(White);
    ASSERT_GT(expected, 1000);
    for (const auto& [centre, half] : std::vector<std::pair<Vector3, float>>{
             {{0, 0, 0}, 1e20f}, {{0, 0, 0}, 1e30f}, {{2e36f, -1e36f, 0}, 1e35f}, {{0, 0, 0}, 3e36f}}) {
        SCOPED_TRACE(half);
        Use(MakeScene({{centre, half}}));
        EXPECT_NEAR(Draw().CountNot(White), expected, expected / 5);
    }
}

TEST_F(Mesh3DRendererTest, OutlineDrawsEdgesAndHidesFaces) {
    UseCube();
    renderer_->DrawingStyle = MeshDrawingStyle::Outline;
    const Picture p = Draw();
    p.Save("outline");
    // The top front edge between the +x and +z faces' corner (1, 1, 1) and the face centres.
    const Vector4 edge = Probe(p, {1, 1, 0});
    EXPECT_LT(scene::Mesh3DAppearance::Luminance(edge), 0.6f);
    const Vector4 face = Probe(p, {0, 1, 0});
    EXPECT_GT(face.X, 0.98f);
    // Hidden edges (the back bottom one) are not drawn.
    EXPECT_GT(Probe(p, {-1, -1, 0}).X, 0.98f);

    renderer_->DrawingStyle = MeshDrawingStyle::OutlineOverSurfaces;
    const Picture over = Draw();
    over.Save("outline-over-surfaces");
    EXPECT_LT(scene::Mesh3DAppearance::Luminance(Probe(over, {1, 1, 0})), 0.5f);
    EXPECT_LT(Probe(over, {0, 1, 0}).X, 0.95f);
}

TEST_F(Mesh3DRendererTest, HoveredPartIsTinted) {
    Use(MakeScene({{{-1.5f, 0, 0}, 1}, {{1.5f, 0, 0}, 1}}));
    const Picture plain = Draw();
    renderer_->HoverPart = 1;
    const Picture hovered = Draw();
    hovered.Save("hover");
    const Vector4 before = Probe(plain, {1.5f, 1, 0}), after = Probe(hovered, {1.5f, 1, 0});
    EXPECT_GT(after.Z - after.X, before.Z - before.X + 0.05f);
    // The other part is unchanged.
    const Vector4 other = Probe(hovered, {-1.5f, 1, 0}), otherBefore = Probe(plain, {-1.5f, 1, 0});
    EXPECT_NEAR(other.X, otherBefore.X, 1 / 255.0f);
}

TEST_F(Mesh3DRendererTest, PickReturnsThePartAndWorldPoint) {
    Use(MakeScene({{{-1.5f, 0, 0}, 1}, {{1.5f, 0, 0}, 1}}));
    const Picture p = Draw();
    for (const auto& [world, part] : {std::pair{Vector3{1.5f, 1, 0}, 2}, std::pair{Vector3{-1.5f, 1, 0.2f}, 1}}) {
        const auto at = Project(View(), world);
        Vector3 hit;
        EXPECT_EQ(renderer_->Pick(View(), at.X, at.Y, hit), part);
        EXPECT_NEAR(hit.Y, 1, 0.05f);
        EXPECT_NEAR(hit.X, world.X, 0.1f);
        EXPECT_NEAR(hit.Z, world.Z, 0.1f);
    }
    Vector3 hit{1, 1, 1};
    EXPECT_EQ(renderer_->Pick(View(), 1, 1, hit), 0);
    EXPECT_EQ(hit, (Vector3{}));
}

TEST_F(Mesh3DRendererTest, ExplodedPartsMoveApartAndPickFollows) {
    Use(MakeScene({{{-1.1f, 0, 0}, 1}, {{1.1f, 0, 0}, 1}}));
    renderer_->GroundShadow = false;
    camera_->Distance *= 2;
    const Picture assembled = Draw();
    renderer_->Explode = 0.4f;
    const Picture exploded = Draw();
    exploded.Save("exploded");
    const Vector3 moved = renderer_->PartCentre(1, 0.4f);
    EXPECT_GT(moved.X, 1.2f);
    // The gap between the parts is background now, and the moved part is where it is drawn.
    EXPECT_LT(Probe(assembled, {0, 0, 1}).X, 0.98f);
    const auto at = Project(View(), moved + Vector3{0, 1, 0});
    Vector3 hit;
    EXPECT_EQ(renderer_->Pick(View(), at.X, at.Y, hit), 2);
    EXPECT_NEAR(hit.X, moved.X, 0.2f);

    // With pieces the batches move vertex by vertex; the pick returns piece ids.
    auto pieces = scene::MeshPieces::Build(scene_.get());
    renderer_->SetPieces(pieces);
    const Picture withPieces = Draw();
    withPieces.Save("exploded-pieces");
    const int id = renderer_->Pick(View(), at.X, at.Y, hit);
    EXPECT_GT(id, 0);
}

// The ray cast through the picking tree answers as the id pass does: same part or piece, same
// world point, for placed, shared and unindexed geometry, in perspective and parallel views.
TEST_F(Mesh3DRendererTest, RayPickAgreesWithTheIdPass) {
    auto s = MakeScene({{{-1.5f, 0, 0}, 1}});
    const auto cube = s->Nodes().front().Geometry;
    s->Add(scene::MeshNode(
        "turned", cube, 2, false,
        scene::Matrix4x4::CreateRotationY(0.6f) * scene::Matrix4x4::CreateTranslation({3, 0.3f, 0.5f})));
    auto loose = std::make_shared<scene::MeshGeometry>();  // unindexed: three positions a triangle
    for (const std::int32_t k : cube->Indices)
        loose->Positions.push_back(cube->Positions[static_cast<std::size_t>(k)] * 0.6f);
    s->Add(scene::MeshNode("loose", loose, 3, false, scene::Matrix4x4::CreateTranslation({1.2f, 0, -2.4f})));
    s->Add(scene::MeshNode("edges", MakeCube({0, 3, 0}, 1), 4, true));  // own edges: never picked
    Use(s);
    camera_->Pitch = 0.5f;
    ASSERT_TRUE(renderer_->WaitForPickIndex());

    auto parallel = std::make_shared<scene::Mesh3DCamera>(*camera_);
    parallel->Orthographic = true;
    parallel->Yaw += 0.4f;
    const scene::MeshViewport inset{scene::MeshViewKind::Front, 40, 30, 180, 150, parallel};
    struct Case {
        const char* Name;
        scene::MeshViewport Viewport;
        bool Pieces;
    };
    const Case cases[] = {{"perspective", View(), false}, {"parallel inset", inset, false}, {"pieces", View(), true}};
    for (const Case& c : cases) {
        renderer_->SetPieces(c.Pieces ? scene::MeshPieces::Build(scene_.get()) : nullptr);
        std::map<int, int> seen;
        int differ = 0;
        for (int y = 0; y < Size; y += 8)
            for (int x = 0; x < Size; x += 8) {
                Vector3 ray, drawn;
                renderer_->RayPicking = true;
                const int byRay = renderer_->Pick(c.Viewport, x + 0.3f, y + 0.7f, ray);
                renderer_->RayPicking = false;
                const int byDrawing = renderer_->Pick(c.Viewport, x + 0.3f, y + 0.7f, drawn);
                ++seen[byRay];
                // Pixel centres within rounding of an edge may go either way (the id pass also
                // biases depth by slope, which favours the flatter face at a corner).
                if (byRay != byDrawing || (ray - drawn).Length() > 0.01f) ++differ;
            }
        EXPECT_LE(differ, 6) << c.Name;
        EXPECT_GE(seen.size(), 4u) << c.Name;  // background and three parts or pieces
        if (!c.Pieces) {
            EXPECT_EQ(seen.count(scene_->PartOf(3) + 1), 0u) << c.Name;
        }
    }
    renderer_->RayPicking = true;
}

// A bumpy ball of 1536 triangles about centre: deep enough for a tree of many levels.
std::shared_ptr<scene::MeshGeometry> MakeBall(Vector3 centre) {
    auto g = std::make_shared<scene::MeshGeometry>();
    constexpr int Around = 48, Up = 16;
    for (int r = 0; r <= Up; ++r)
        for (int c = 0; c <= Around; ++c) {
            const float a = 6.2831853f * static_cast<float>(c) / Around, b = 3.1415927f * static_cast<float>(r) / Up;
            const Vector3 n{std::sin(b) * std::cos(a), std::cos(b), std::sin(b) * std::sin(a)};
            g->Positions.push_back(centre + n * (1 + 0.08f * std::sin(5 * a) * std::sin(4 * b)));
            g->Normals.push_back(n);
        }
    for (int r = 0; r < Up; ++r)
        for (int c = 0; c < Around; ++c) {
            const int p = r * (Around + 1) + c, q = p + Around + 1;
            g->Indices.insert(g->Indices.end(), {p, q, p + 1, p + 1, q, q + 1});
        }
    return g;
}

// The picking tree answers as the id pass does for one geometry placed many times: turned,
// stretched, mirrored, flattened into a disc (a transform without inverse), and a geometry far
// from the origin placed back near it; in perspective, parallel, straight-down and exploded
// views (parts moved apart, the small ones drawn merged).
TEST_F(Mesh3DRendererTest, RayPickAgreesWithTheIdPassForRepeatedPlacedGeometry) {
    auto s = std::make_shared<scene::MeshScene>();
    const auto ball = MakeBall({0, 0, 0});
    auto place = [](Vector3 scale, Vector3 at) {
        scene::Matrix4x4 m;
        m.M[0][0] = scale.X, m.M[1][1] = scale.Y, m.M[2][2] = scale.Z;
        return m * scene::Matrix4x4::CreateRotationZ(0.3f) * scene::Matrix4x4::CreateTranslation(at);
    };
    s->Add(scene::MeshNode("plain", ball, 1, false, scene::Matrix4x4::CreateTranslation({-3, 0, 0})));
    s->Add(scene::MeshNode("stretched", ball, 2, false,
                           scene::Matrix4x4::CreateRotationX(0.7f) * place({1.6f, 0.5f, 1}, {0, 0.2f, 0})));
    s->Add(scene::MeshNode("mirrored", ball, 3, false, place({-1, 1, 1.2f}, {3, 0, 0.5f})));
    s->Add(scene::MeshNode("flattened", ball, 4, false, place({1.3f, 0, 1.3f}, {0, -0.5f, -3})));
    s->Add(scene::MeshNode("far", MakeBall({4000, -2500, 3000}), 5, false,
                           scene::Matrix4x4::CreateTranslation({-4000, 2500, -3000 + 3})));
    for (int k = 0; k < 3; ++k)  // small enough to be drawn merged
        s->Add(
            scene::MeshNode("small", MakeCube({-1.5f + 1.5f * static_cast<float>(k), 1.6f, 1.5f}, 0.3f), 6 + k, false));
    Use(s);
    ASSERT_TRUE(renderer_->WaitForPickIndex());
    const scene::Mesh3DCamera fitted = *camera_;
    struct Case {
        const char* Name;
        bool Parallel;
        Vector3 From;
        float Explode;
    };
    const Case cases[] = {{"perspective", false, {0.4f, 0.6f, 1}, 0},
                          {"parallel", true, {-0.7f, 0.3f, 0.6f}, 0},
                          {"straight down", false, {0, 1, 0}, 0},
                          {"exploded", false, {0.4f, 0.6f, 1}, 0.6f},
                          {"exploded, parallel", true, {-0.7f, 0.3f, 0.6f}, 0.3f}};
    for (const Case& c : cases) {
        *camera_ = fitted;
        camera_->Orthographic = c.Parallel;
        camera_->LookFrom(c.From);
        camera_->Distance *= 1 + c.Explode;
        renderer_->Explode = c.Explode;
        std::map<int, int> seen;
        int differ = 0, samples = 0;
        for (int y = 0; y < Size; y += 5)
            for (int x = 0; x < Size; x += 5) {
                Vector3 ray, drawn;
                renderer_->RayPicking = true;
                const int byRay = renderer_->Pick(View(), x + 0.5f, y + 0.5f, ray);
                renderer_->RayPicking = false;
                const int byDrawing = renderer_->Pick(View(), x + 0.5f, y + 0.5f, drawn);
                ++seen[byRay];
                ++samples;
                // Pixel centres within rounding of an outline may go either way.
                if (byRay != byDrawing || (ray - drawn).Length() > 0.01f) ++differ;
            }
        EXPECT_LE(differ * 200, samples) << c.Name;
        EXPECT_EQ(seen.size(), 9u) << c.Name;  // background and eight parts
    }
    renderer_->RayPicking = true;
    renderer_->Explode = 0;
}

// Looking straight down or up, in perspective and parallel views, the picture is turned as the
// camera's own axes say (as when looking nearly straight down or up), and a pick answers with the
// part drawn under the pointer, by the ray as by the id pass.
TEST_F(Mesh3DRendererTest, TopAndBottomViewsFollowTheCameraAndPickWhatTheyShow) {
    // A red cube to the right (+x), a green one to the left and a blue one in front (+z).
    const Vector3 centres[3] = {{2, 0, 0}, {-2, 0, 0}, {0, 0, 2}};
    const Vector4 colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    auto s = std::make_shared<scene::MeshScene>();
    for (int k = 0; k < 3; ++k) {
        auto cube = MakeCube(centres[k], 0.8f);
        cube->Colors.assign(cube->Positions.size(), colours[k]);
        s->Add(scene::MeshNode("cube", cube, k + 1, false));
    }
    Use(s);
    renderer_->GroundShadow = false;
    ASSERT_TRUE(renderer_->WaitForPickIndex());
    const scene::Mesh3DCamera fitted = *camera_;
    for (const float up : {1.0f, -1.0f})
        for (const bool parallel : {false, true}) {
            *camera_ = fitted;
            camera_->Orthographic = parallel;
            camera_->LookFrom({0, up, 0});
            const Picture p = Draw();
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(::testing::Message() << "looking " << (up > 0 ? "down" : "up")
                                                  << (parallel ? ", parallel" : "") << ", cube " << k + 1);
                // Where the cube shows: the middle of the pixels of its colour.
                float sumX = 0, sumY = 0;
                int count = 0;
                for (int y = 0; y < Size; ++y)
                    for (int x = 0; x < Size; ++x) {
                        const Vector4 c = p.At(x, y);
                        const float own = k == 0 ? c.X : k == 1 ? c.Y : c.Z;
                        const float other = k == 0   ? std::max(c.Y, c.Z)
                                            : k == 1 ? std::max(c.X, c.Z)
                                                     : std::max(c.X, c.Y);
                        if (own > other + 0.15f) sumX += static_cast<float>(x), sumY += static_cast<float>(y), ++count;
                    }
                ASSERT_GT(count, 50);
                const float x = sumX / static_cast<float>(count), y = sumY / static_cast<float>(count);
                // The camera's right is +x whichever way it looks; its up is -z looking down, +z up.
                const auto expected = Project(View(), centres[k]);
                EXPECT_NEAR(x, expected.X, 4);
                EXPECT_NEAR(y, expected.Y, 4);
                if (k == 0) {
                    EXPECT_GT(x, Size / 2.0f);
                }
                if (k == 2) {
                    EXPECT_EQ(y > Size / 2.0f, up > 0);
                }
                for (const bool ray : {true, false}) {
                    renderer_->RayPicking = ray;
                    Vector3 hit;
                    EXPECT_EQ(renderer_->Pick(View(), x, y, hit), scene_->PartOf(k) + 1) << (ray ? "ray" : "id pass");
                    EXPECT_NEAR(hit.X, centres[k].X, 0.81f);
                    EXPECT_NEAR(hit.Z, centres[k].Z, 0.81f);
                }
            }
        }
    renderer_->RayPicking = true;
}

// Small nodes drawn merged look exactly as when each is drawn on its own: placed, hovered,
// coloured by part and by surface, see-through, exploded with and without pieces; a large node
// among them stays apart.
TEST_F(Mesh3DRendererTest, MergedNodesLookAsWhenDrawnApart) {
    auto s = MakeScene({{{-1.5f, 0, 0}, 1}, {{1.5f, 0, 0}, 0.8f}});
    s->Add(scene::MeshNode(
        "turned", s->Nodes().front().Geometry, 3, false,
        scene::Matrix4x4::CreateRotationY(0.6f) * scene::Matrix4x4::CreateTranslation({0, 0.4f, 2.5f})));
    auto sheet = std::make_shared<scene::MeshGeometry>();  // 41 x 41 vertices: drawn on its own
    for (int z = 0; z <= 40; ++z)
        for (int x = 0; x <= 40; ++x) {
            sheet->Positions.push_back({-3 + 0.15f * x, -1.2f + 0.2f * std::sin(0.5f * x), -3 + 0.15f * z});
            if (x < 40 && z < 40) {
                const int a = z * 41 + x;
                sheet->Indices.insert(sheet->Indices.end(), {a, a + 41, a + 1, a + 1, a + 41, a + 42});
            }
        }
    s->Add(scene::MeshNode("sheet", sheet, 4));
    Use(s);
    camera_->Distance *= 1.3f;
    renderer_->GroundShadow = false;
    struct Case {
        const char* Name;
        std::function<void(Mesh3DRenderer&)> Set;
    };
    const Case cases[] = {
        {"shaded", [](Mesh3DRenderer&) {}},
        {"hover", [](Mesh3DRenderer& r) { r.HoverPart = 1; }},
        {"part colours", [](Mesh3DRenderer& r) { r.PartColors = MeshPartColors::Parts; }},
        {"surface colours", [](Mesh3DRenderer& r) { r.PartColors = MeshPartColors::Surfaces; }},
        {"see-through",
         [](Mesh3DRenderer& r) {
             r.Transparency = 0.5f;
             r.HoverPart = 2;
         }},
        {"exploded",
         [](Mesh3DRenderer& r) {
             r.Explode = 0.5f;
             r.HoverPart = 0;
         }},
        {"exploded pieces",
         [&](Mesh3DRenderer& r) {
             r.SetPieces(scene::MeshPieces::Build(scene_.get()));
             r.Explode = 0.5f;
             r.HoverPart = 2;
             r.HoverPiece = 1;
         }},
        {"wireframe", [](Mesh3DRenderer& r) { r.RenderMode = MeshRenderMode::Wireframe; }},
        {"outline over surfaces", [](Mesh3DRenderer& r) { r.DrawingStyle = MeshDrawingStyle::OutlineOverSurfaces; }},
    };
    for (const Case& c : cases) {
        Picture pictures[2];
        for (const std::size_t merged : {std::size_t{0}, std::size_t{1024}}) {
            renderer_ = std::make_unique<Mesh3DRenderer>(context_.get());
            renderer_->GroundShadow = false;
            renderer_->MergedNodeVertices = merged;
            renderer_->SetScene(s);
            c.Set(*renderer_);
            pictures[merged > 0 ? 1 : 0] = Draw();
        }
        int differ = 0;
        for (std::size_t k = 0; k < pictures[0].Rgba.size(); ++k)
            differ += std::abs(pictures[0].Rgba[k] - pictures[1].Rgba[k]) > 2;
        EXPECT_LE(differ, 12) << c.Name;  // a few edge pixels of the placed cube may round apart
        EXPECT_GT(pictures[1].CountNot(White), 2000) << c.Name;
    }
}

TEST_F(Mesh3DRendererTest, QuadLayoutDrawsFourViews) {
    UseCube();
    scene::MeshViews views;
    views.Layout = scene::MeshViewLayout::Quad;
    const float radius = scene_->Bounds().Size().Length() / 2;
    const auto viewports = views.Viewports(camera_, Size, Size, radius, camera_->Distance);
    ASSERT_EQ(viewports.size(), 4u);
    const Picture p = Draw(viewports);
    p.Save("quad");
    for (const auto& viewport : viewports) {
        const auto centre = Project(viewport, viewport.Camera->Target);
        EXPECT_GE(centre.X, viewport.X);
        EXPECT_LT(centre.X, viewport.X + viewport.Width);
        EXPECT_LT(p.At(static_cast<int>(centre.X), static_cast<int>(centre.Y)).X, 0.97f) << viewport.ToString();
    }
}

TEST_F(Mesh3DRendererTest, GroundShadowDarkensTheFloorBesideTheModel) {
    UseCube();
    renderer_->GroundShadow = false;
    const Picture without = Draw();
    renderer_->GroundShadow = true;
    const Picture with = Draw();
    with.Save("ground-shadow");
    // Floor just beside the cube, away from the light.
    const Vector4 floor = Probe(with, {0, -1, 1.3f});
    EXPECT_GT(Probe(without, {0, -1, 1.3f}).X, 0.99f);
    EXPECT_LT(floor.X, 0.9f);
}

TEST_F(Mesh3DRendererTest, WireframeWithTransparencyKeepsFrontWires) {
    UseCube();
    renderer_->GroundShadow = false;
    renderer_->RenderMode = MeshRenderMode::Wireframe;
    renderer_->WireColor = Vector4{0.8f, 0.1f, 0.1f, 1};
    const Picture opaque = Draw();
    opaque.Save("wireframe");
    renderer_->Transparency = 0.5f;
    const Picture seeThrough = Draw();
    seeThrough.Save("wireframe-transparent");
    // The front wires stay: as many wire pixels as when opaque, give or take blending.
    EXPECT_GT(seeThrough.CountNot(White), opaque.CountNot(White) * 8 / 10);
    // A front edge is drawn in the wire colour, blended at half strength.
    const Vector4 front = Probe(seeThrough, {1, 1, 0});
    EXPECT_GT(front.X - front.Y, 0.2f);
}

TEST_F(Mesh3DRendererTest, ModesLeavePicturesAndDrawTheModel) {
    Use(MakeScene({{{-1.2f, 0, 0}, 1}, {{1.2f, 0, 0}, 0.8f}}));
    struct Case {
        const char* Name;
        MeshRenderMode Mode;
        float Transparency;
        std::optional<MeshPartColors> Colors;
        bool Guides;
    };
    const Case cases[] = {
        {"points", MeshRenderMode::Points, 0, {}, false},
        {"transparent-shaded", MeshRenderMode::Shaded, 0.6f, {}, false},
        {"part-colors-surfaces", MeshRenderMode::Shaded, 0, MeshPartColors::Surfaces, false},
        {"part-colors-parts", MeshRenderMode::Shaded, 0, MeshPartColors::Parts, false},
        {"guides", MeshRenderMode::Shaded, 0, {}, true},
    };
    for (const Case& c : cases) {
        renderer_->RenderMode = c.Mode;
        renderer_->Transparency = c.Transparency;
        renderer_->PartColors = c.Colors;
        renderer_->ShowGuides = c.Guides;
        const Picture p = Draw();
        p.Save(c.Name);
        EXPECT_GT(p.CountNot(White), 100) << c.Name;
    }
    // Part colours by surface differ between two faces of one cube; by part they do not.
    renderer_->ShowGuides = false;
    renderer_->PartColors = MeshPartColors::Surfaces;
    const Picture surfaces = Draw();
    renderer_->PartColors = MeshPartColors::Parts;
    const Picture parts = Draw();
    const Vector4 a = Probe(surfaces, {1.2f, 0.8f, 0}), b = Probe(surfaces, {1.2f, 0, 0.8f});
    const Vector4 c = Probe(parts, {1.2f, 0.8f, 0}), d = Probe(parts, {1.2f, 0, 0.8f});
    auto hue = [](Vector4 v) { return std::atan2(v.Y - v.Z, v.X - v.Z); };
    EXPECT_GT(std::abs(hue(a) - hue(b)), 0.1f);
    EXPECT_NEAR(hue(c), hue(d), 0.15f);
}

// See-through surfaces show a part behind them; opaque ones hide it.
TEST_F(Mesh3DRendererTest, SeeThroughShowsThePartBehindASurface) {
    UseCube();
    const scene::Mesh3DCamera camera = *camera_;
    // A small cube behind the middle of the +z face, on the line of sight through it.
    const Vector3 face{0, 0, 1};
    const Vector3 behind = face + Unit(face - camera.Eye()) * 3.5f;
    const auto alone = MakeScene({{{0, 0, 0}, 1}});
    const auto both = MakeScene({{{0, 0, 0}, 1}, {behind, 0.3f}});
    renderer_->GroundShadow = false;
    renderer_->PartColors = MeshPartColors::Parts;
    auto draw = [&](const std::shared_ptr<scene::MeshScene>& s, float transparency) {
        renderer_->SetScene(s);
        *camera_ = camera;
        renderer_->Transparency = transparency;
        return Probe(Draw(), face);
    };
    auto differ = [](Vector4 a, Vector4 b) {
        return std::max({std::abs(a.X - b.X), std::abs(a.Y - b.Y), std::abs(a.Z - b.Z)});
    };
    EXPECT_LT(differ(draw(alone, 0), draw(both, 0)), 2 / 255.0f) << "an opaque face hides the part";
    EXPECT_GT(differ(draw(alone, 0.5f), draw(both, 0.5f)), 8 / 255.0f) << "a see-through face shows the part";
    renderer_->SetScene(both);
    *camera_ = camera;
    renderer_->Transparency = 0.5f;
    Draw().Save("see-through-part-behind");
}

TEST_F(Mesh3DRendererTest, GridStepsAndColours) {
    const std::pair<float, float> steps[] = {{0.7f, 1}, {1.5f, 2}, {3, 5}, {7, 10}, {0.03f, 0.05f}, {0, 1}, {7.5f, 10}};
    for (const auto& [x, step] : steps) EXPECT_NEAR(Mesh3DRenderer::NiceStep(x), step, step * 1e-5f) << x;
    EXPECT_NEAR(Mesh3DRenderer::GuideColor(White).X, 0.65f, 1e-5f);
    EXPECT_NEAR(Mesh3DRenderer::GuideColor({0, 0, 0, 1}).X, 0.35f, 1e-5f);
    EXPECT_NEAR(Mesh3DRenderer::GuideColor({0, 0, 0, 0}).X, 0.35f, 1e-5f);
}

}  // namespace
}  // namespace tessaly::render::testing
