/*
 * Checks the flat drawing laid over or shown in place of the 3D view: a fitted picture or a
 * message, frames between views, and the orientation cube with its labels. Some tests need only
 * numbers, such as the fitted rectangle or a shaded colour. The others draw with overlay_ into an
 * offscreen surface, read the pixels back and look at chosen points or count those that differ.
 * Where the cube is drawn, the renderer first fills the surface with a known background, because
 * the cube blends with what is already there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "RendererTestSupport.h"
#include "scene/render/Mesh3DFrameTarget.h"
#include "scene/render/Mesh3DFlatRenderer.h"

namespace tessaly::render::testing {
namespace {

// Surface and Read work on the same target, so a test draws through the one and sees the result
// through the other. The overlay is new for each test, and its count of targets therefore starts
// at 0.
class Mesh3DFlatRendererTest : public RendererTest {
protected:
    Mesh3DTargetView Surface() const { return {target_->Framebuffer(), Size, Size}; }
    Picture Read() const { return {Size, Size, target_->ReadPixels()}; }
    Mesh3DFlatRenderer overlay_;
};

TEST_F(Mesh3DFlatRendererTest, PicturesAreFittedZoomedAndPanned) {
    struct Case {
        scene::MeshFitMode Mode;
        float Zoom;
        scene::Vector2 Pan;
        platform::CanvasRect Expected;
    };
    // The 400 x 300 view leaves 380 x 280 inside a margin of 10. A 760 x 280 picture fits that
    // width at 380 / 760 = 0.5, which gives 380 x 140 around (200, 150), and that height at 1,
    // which lets it run past both sides. Pan is added after the zoom: at zoom 2 the size is 760 x
    // 280 and the centre (205, 145). Zoom 0 shrinks it to the centre point.
    const Case cases[] = {
        {scene::MeshFitMode::Both, 1, {}, {10, 80, 390, 220}},
        {scene::MeshFitMode::Height, 1, {}, {-180, 10, 580, 290}},
        {scene::MeshFitMode::Width, 1, {}, {10, 80, 390, 220}},
        {scene::MeshFitMode::Both, 2, {5, -5}, {-175, 5, 585, 285}},
        {scene::MeshFitMode::Both, 0, {}, {200, 150, 200, 150}},
    };
    for (const Case& c : cases) {
        overlay_.FitMode = c.Mode;
        overlay_.Zoom = c.Zoom;
        overlay_.Pan = c.Pan;
        const platform::CanvasRect r = overlay_.ImageBounds(760, 280, 400, 300);
        EXPECT_NEAR(r.Left, c.Expected.Left, 1e-3f);
        EXPECT_NEAR(r.Top, c.Expected.Top, 1e-3f);
        EXPECT_NEAR(r.Right, c.Expected.Right, 1e-3f);
        EXPECT_NEAR(r.Bottom, c.Expected.Bottom, 1e-3f);
    }
    // The last case left the zoom at 0.
    overlay_.ResetView();
    EXPECT_EQ(overlay_.Zoom, 1);
    EXPECT_EQ(overlay_.FitMode, scene::MeshFitMode::Both);
    EXPECT_EQ(overlay_.Pan, scene::Vector2{});
}

TEST_F(Mesh3DFlatRendererTest, ShadeAndPalette) {
    // The amount is added to red, green and blue, and the sum is held within 0 .. 1: 0.9 + 0.17
    // gives 1, and 0.1 - 0.17 gives 0. Alpha passes through untouched.
    const struct {
        Vector4 Colour;
        float Amount;
        Vector4 Expected;
    } cases[] = {{{0.9f, 0.5f, 0.05f, 0.3f}, 0.17f, {1, 0.67f, 0.22f, 0.3f}},
                 {{0.1f, 0.5f, 0.9f, 1}, -0.17f, {0, 0.33f, 0.73f, 1}}};
    for (const auto& c : cases) {
        const Vector4 s = Mesh3DFlatRenderer::Shade(c.Colour, c.Amount);
        EXPECT_NEAR(s.X, c.Expected.X, 1e-6f);
        EXPECT_NEAR(s.Y, c.Expected.Y, 1e-6f);
        EXPECT_NEAR(s.Z, c.Expected.Z, 1e-6f);
        EXPECT_EQ(s.W, c.Expected.W);
    }
    EXPECT_TRUE(Mesh3DFlatRenderer::IsLight({1, 1, 1, 1}));
    // Middle grey already counts as dark, and so does a fully transparent black.
    EXPECT_FALSE(Mesh3DFlatRenderer::IsLight({0.5f, 0.5f, 0.5f, 1}));
    EXPECT_FALSE(Mesh3DFlatRenderer::IsLight({0, 0, 0, 0}));
}

TEST_F(Mesh3DFlatRendererTest, NullArgumentsAreRejected) {
    scene::OrientationCube cube;
    const auto label = [](Vector3) { return std::string("x"); };
    EXPECT_THROW(overlay_.DrawOrientationCube(Surface(), View(), nullptr, 1, std::nullopt, {1, 1, 1, 1}, label),
                 ArgumentNullError);
    EXPECT_THROW(overlay_.DrawOrientationCube(Surface(), View(), &cube, 1, std::nullopt, {1, 1, 1, 1}, nullptr),
                 ArgumentNullError);
    // Two views are used because a single one gets no frames at all.
    const std::vector<scene::MeshViewport> views{View(), View()};
    EXPECT_THROW(overlay_.DrawViewFrames(Surface(), nullptr, [](scene::MeshViewKind) { return std::string(); }),
                 ArgumentNullError);
    EXPECT_THROW(overlay_.DrawViewFrames(Surface(), &views, nullptr), ArgumentNullError);
    // No surface: nothing is made and nothing drawn.
    EXPECT_EQ(overlay_.EnsureTarget({0, 0, 0}), nullptr);
}

TEST_F(Mesh3DFlatRendererTest, DrawShowsThePictureOrTheMessage) {
    scene::ScenePicture picture;
    picture.Width = 2;
    picture.Height = 1;
    // One word for each pixel, alpha in the top byte, then red, green and blue: an opaque red
    // pixel and an opaque blue one.
    picture.Argb = {0xFFFF0000u, 0xFF0000FFu};
    // A picture takes the place of the message, so the text passed here is not shown.
    overlay_.Draw(Surface(), Size, Size, {0, 0, 0, 1}, &picture, "ignored");
    Picture p = Read();
    p.Save("overlay-picture");
    // Fitted to 236 x 118 in the middle: red on the left, blue on the right, black around it.
    EXPECT_GT(p.At(40, 128).X, 0.9f);
    // The picture spans x from 10 to 246 and y from 69 to 187. Columns 40 and 216 lie well inside
    // the two halves, away from the blend at the middle, and row 20 lies above the picture.
    EXPECT_LT(p.At(40, 128).Z, 0.1f);
    EXPECT_GT(p.At(216, 128).Z, 0.9f);
    EXPECT_EQ(p.At(128, 20).X, 0);
    EXPECT_EQ(p.At(128, 20).W, 1);

    overlay_.Draw(Surface(), Size, Size, {1, 1, 1, 1}, nullptr, "Nothing to show");
    p = Read();
    p.Save("overlay-message");
    EXPECT_GT(p.CountNot({1, 1, 1, 1}), 50);
    // A tiny view lays the text out in an empty box without failing.
    overlay_.Draw(Surface(), 30, 30, {1, 1, 1, 1}, nullptr, "Nothing to show");
    // With neither picture nor text only the background remains; a count of 0 also shows that the
    // messages drawn before are gone.
    overlay_.Draw(Surface(), Size, Size, {0.2f, 0.4f, 0.6f, 1}, nullptr, "");
    EXPECT_EQ(Read().CountNot({0.2f, 0.4f, 0.6f, 1}), 0);
}

TEST_F(Mesh3DFlatRendererTest, OneViewHasNoFramesAndTheHoveredCellIsLit) {
    const std::vector<scene::MeshViewport> one{View()};
    renderer_->Render(Surface(), &one, {1, 1, 1, 1});
    overlay_.DrawViewFrames(Surface(), &one, [](scene::MeshViewKind) { return std::string("View"); });
    EXPECT_EQ(Read().CountNot({1, 1, 1, 1}), 0);
    // No target was made for the single view, so the count of 1 at the end of the test belongs to
    // the cube alone.
    EXPECT_EQ(overlay_.TargetsCreated(), 0);

    // The camera looks straight at +z: only the front face shows, a square in the cube's box.
    camera_->Yaw = 0;
    camera_->Pitch = 0;
    scene::OrientationCube cube;
    const auto label = [](Vector3) { return std::string(); };
    overlay_.DrawOrientationCube(Surface(), View(), &cube, 1, std::nullopt, {1, 1, 1, 1}, label);
    const auto faces = cube.Faces(View(), 1);
    // Checked with an assertion that stops the test, since faces[0] is read next.
    ASSERT_EQ(faces.size(), 1u);
    const scene::Vector2 c = faces[0].Center;
    const Vector4 face = Read().At(static_cast<int>(c.X), static_cast<int>(c.Y));
    // Light palette on white: (0.88, 0.88, 0.91) at 94 % over white.
    EXPECT_NEAR(face.X, 0.88f * 0.94f + 0.06f, 2 / 255.0f);
    EXPECT_NEAR(face.Z, 0.91f * 0.94f + 0.06f, 2 / 255.0f);
    // Hovering the top-right corner lights the top-right ninth of the face in the hover colour.
    overlay_.DrawOrientationCube(Surface(), View(), &cube, 1, Vector3{1, 1, 1}, {1, 1, 1, 1}, label);
    const Picture p = Read();
    // Right reaches from the centre to the face's edge. If that is 30 pixels, the face is 60 wide,
    // its cells are 20, and the outer cell's centre lies 20 pixels out, two thirds of the way. Y
    // counts downwards, so the upper cell is at c.Y - third.
    const float third = faces[0].Right.X * 2 / 3;
    const Vector4 corner = p.At(static_cast<int>(c.X + third), static_cast<int>(c.Y - third));
    const Vector4 middle = p.At(static_cast<int>(c.X), static_cast<int>(c.Y));
    EXPECT_GT(corner.Z, 0.9f);
    EXPECT_LT(corner.X, 0.4f);
    // The surface was not cleared, so this cube blends over the first one: 0.8272 + 0.06 x 0.8872
    // = 0.8804. That is 0.0068 below the first value and just within 2/255 = 0.0078.
    EXPECT_NEAR(middle.X, face.X, 2 / 255.0f);
    // Both cubes were drawn through one target.
    EXPECT_EQ(overlay_.TargetsCreated(), 1);
}

// At the view's first pose the top face is seen at a slant: its label is drawn upright and about
// as large as the front face's, not squashed into a few pixels.
TEST_F(Mesh3DFlatRendererTest, CubeLabelOfASlantedFaceIsAsLargeAsAFrontOne) {
    constexpr int Big = 1024;
    Mesh3DFrameTarget big(Big, Big, 1);
    const Mesh3DTargetView surface{big.Framebuffer(), Big, Big};
    camera_->Yaw = 0.7f;
    camera_->Pitch = -0.35f;
    scene::MeshViewport view = View();
    // The view is copied and enlarged to match the big surface, which is used here instead of the
    // fixture's own.
    view.Width = view.Height = Big;
    scene::OrientationCube cube;
    const float scale = 2.5f;
    const std::vector<scene::MeshViewport> views{view};
    auto draw = [&](std::optional<Vector3> labelled) {
        // Filling the surface again removes the cube of the previous call, which would otherwise
        // show through.
        renderer_->Render(surface, &views, {1, 1, 1, 1});
        overlay_.DrawOrientationCube(surface, view, &cube, scale, std::nullopt, {1, 1, 1, 1}, [&](Vector3 normal) {
            // Only the face with exactly this normal gets text; the others get an empty string, so
            // the pictures differ in one label.
            return labelled && normal.X == labelled->X && normal.Y == labelled->Y && normal.Z == labelled->Z
                       ? std::string("Top")
                       : std::string();
        });
        return Picture{Big, Big, big.ReadPixels()};
    };
    // The same cube without text, against which both labelled pictures are compared.
    const Picture plain = draw(std::nullopt);
    // The label's pixels: their count and the height of their box.
    auto ink = [&](const Picture& labelled, const char* name) {
        labelled.Save(name);
        // The box starts inside out, so the first differing pixel sets both ends. Without any such
        // pixel the height comes out negative.
        int count = 0, top = Big, bottom = -1;
        for (int y = 0; y < Big; ++y)
            for (int x = 0; x < Big; ++x) {
                const Vector4 a = plain.At(x, y), b = labelled.At(x, y);
                if (std::abs(a.X - b.X) + std::abs(a.Y - b.Y) + std::abs(a.Z - b.Z) < 0.1f) continue;
                ++count;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        return std::pair{count, bottom - top + 1};
    };
    const auto [topInk, topHeight] = ink(draw(Vector3{0, 1, 0}), "cube-label-top");
    const auto [frontInk, frontHeight] = ink(draw(Vector3{0, 0, 1}), "cube-label-front");
    // This comes before the ratios, because a front label without ink would let them pass. With
    // 1,000 front pixels the top label needs at least 700, and its box at least 60 % of the front
    // one's height.
    ASSERT_GT(frontInk, 100);
    EXPECT_GE(topInk, frontInk * 7 / 10);
    EXPECT_GE(topHeight, frontHeight * 6 / 10);
}

}  // namespace
}  // namespace tessaly::render::testing
