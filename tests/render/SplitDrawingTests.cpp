/*
 * Draws one scene in two ways and requires the same picture from both. The first test compares
 * frames drawn with and without helper contexts, in colour and in depth; the second compares
 * frames with and without the skipping of uncovered triangles. Each run puts a fresh renderer in
 * the fixture, sets its options and draws into the fixture's one target, so results must be read
 * back before the next run draws over them.
 */
#include <epoxy/gl.h>

#include <cmath>
#include <functional>

#include "RendererTestSupport.h"
#include "scene/presentation/MeshViews.h"

namespace tessaly::render::testing {
namespace {

// A wavy sheet of 40 x 40 quads in one colour.
std::shared_ptr<scene::MeshGeometry> Sheet(Vector4 colour) {
    // The 41 x 41 vertices lie 0.15 apart and span -3 to 3 in X and Z, with Y between -0.9 and
    // -0.3.
    auto sheet = std::make_shared<scene::MeshGeometry>();
    for (int z = 0; z <= 40; ++z)
        for (int x = 0; x <= 40; ++x) {
            sheet->Positions.push_back(
                {-3 + 0.15f * x, -0.6f + 0.3f * std::sin(0.5f * x) * std::cos(0.3f * z), -3 + 0.15f * z});
            sheet->Colors.push_back(colour);
            // The last row and column only close the quads before them, which leaves 1600 quads or
            // 3200 triangles.
            if (x < 40 && z < 40) {
                // A row holds 41 vertices, so a + 41 is the neighbour in the next row. For x = 2,
                // z = 1, a is 43 and the triangles are 43, 84, 44 and 44, 84, 85.
                const int a = z * 41 + x;
                sheet->Indices.insert(sheet->Indices.end(), {a, a + 41, a + 1, a + 1, a + 41, a + 42});
            }
        }
    return sheet;
}

// Depths of a single-sample target's pixels, as stored.
std::vector<std::uint32_t> ReadDepths(const Mesh3DFrameTarget& target) {
    std::vector<std::uint32_t> depths(static_cast<std::size_t>(target.Width()) * target.Height());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.Framebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, target.Width(), target.Height(), GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, depths.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Each packed word holds 24 bits of depth above 8 bits of stencil. The shift drops the
    // stencil, so only depths are compared.
    for (auto& d : depths) d >>= 8;
    return depths;
}

using SplitDrawingTest = RendererTest;

// Helper contexts drawing shares of the opaque surfaces give the same pixels and depths as the
// renderer's own context: merged small nodes, large nodes, lines, the grid and the shadow,
// and two sheets drawn at exactly the same depth, where the one drawn first must win.
TEST_F(SplitDrawingTest, SplitFramesMatchFramesDrawnOnOneContext) {
    auto s = MakeScene({{{-1.5f, 0.6f, 0}, 0.6f}, {{1.5f, 0.5f, 0}, 0.5f}, {{0, 0.8f, 2}, 0.4f}});
    s->Add(scene::MeshNode("first", Sheet({0.9f, 0.2f, 0.2f, 1}), 4));
    // Same positions as "first" but another colour, so wherever both are drawn the depth test
    // meets a tie and the draw order shows in the picture.
    s->Add(scene::MeshNode("tied", Sheet({0.2f, 0.3f, 0.9f, 1}), 5));
    auto line = std::make_shared<scene::MeshGeometry>();
    line->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    // Two diagonals that cross at y = 1.5, above the tallest cubes, whose tops are at 1.2.
    line->Positions = {{-3, 1.5f, -3}, {3, 1.5f, 3}, {3, 1.5f, -3}, {-3, 1.5f, 3}};
    s->Add(scene::MeshNode("wire", line, 6));
    s->UpdateStatistics();
    *camera_ = scene::Mesh3DCamera::ForScene(s.get());

    scene::MeshViews quad;
    quad.Layout = scene::MeshViewLayout::Quad;
    const auto quadViews = quad.Viewports(camera_, Size, Size, s->Bounds().Size().Length() / 2, camera_->Distance);
    auto past = View();
    // Runs from -20 to 276, so it sticks out 20 pixels on both sides of the 256 pixel target.
    past.X = -20;
    past.Width = Size + 40;
    const std::vector<scene::MeshViewport> pastTheTarget{past};
    enum Views { One, Four, PastTheTarget };
    struct Case {
        const char* Name;
        int Contexts;
        Views Layout;
        std::function<void(Mesh3DRenderer&)> Set;
        // How many viewports should be split when helpers are on; 0 marks a case that must fall
        // back to one context.
        int SplitViewports;
    };
    const Case cases[] = {
        {"two helpers", 2, One, [](Mesh3DRenderer&) {}, 1},
        {"three helpers, hover and part colours", 3, One,
         [](Mesh3DRenderer& r) {
             r.HoverPart = 1;
             r.PartColors = MeshPartColors::Parts;
         },
         1},
        {"six helpers, outline over surfaces", 6, One,
         [](Mesh3DRenderer& r) { r.DrawingStyle = MeshDrawingStyle::OutlineOverSurfaces; }, 1},
        {"four helpers, exploded", 4, One, [](Mesh3DRenderer& r) { r.Explode = 0.4f; }, 1},
        {"four helpers, four views", 4, Four, [](Mesh3DRenderer&) {}, 4},
        {"see-through stays on one context", 4, One, [](Mesh3DRenderer& r) { r.Transparency = 0.5f; }, 0},
        {"a view past the target stays on one context", 4, PastTheTarget, [](Mesh3DRenderer&) {}, 0},
    };
    for (const Case& c : cases) {
        Picture pictures[2];
        std::vector<std::uint32_t> depths[2];
        // Run 0 is the reference without helpers, run 1 uses the case's helper count.
        for (int split = 0; split < 2; ++split) {
            renderer_ = std::make_unique<Mesh3DRenderer>(context_.get());
            renderer_->ShowGuides = true;
            renderer_->GroundShadow = true;
            // With both limits at zero even this small scene is split; the SplitViewports check
            // below would fail if it were not.
            renderer_->SplitTriangles = 0;
            renderer_->SplitTrianglesPerPixel = 0;
            renderer_->SplitContexts = split ? c.Contexts : 0;
            renderer_->SetScene(s);
            c.Set(*renderer_);
            pictures[split] = c.Layout == Four            ? Draw(quadViews)
                              : c.Layout == PastTheTarget ? Draw(pastTheTarget)
                                                          : Draw();
            depths[split] = ReadDepths(*target_);
            EXPECT_EQ(renderer_->SplitViewports(), split ? c.SplitViewports : 0) << c.Name;
        }
        EXPECT_TRUE(pictures[0].Rgba == pictures[1].Rgba) << c.Name;
        EXPECT_TRUE(depths[0] == depths[1]) << c.Name;
        // Two blank pictures would also be equal, so at least some 7.6 percent of the 65,536
        // pixels must show something.
        EXPECT_GT(pictures[1].CountNot({1, 1, 1, 1}), 5000) << c.Name;
        // The probe reads the sheets' own colours at their own places, so cases with part colours
        // or exploded parts are left out.
        if (c.Layout == One && c.SplitViewports == 1 && !renderer_->PartColors && renderer_->Explode == 0) {
            // The sheet drawn first shows where the two lie at the same depth.
            const float x = -2.4f, z = -2.4f;
            // x and z of -2.4 are column 4 and row 4 of the sheet, since -3 + 4 * 0.15 = -2.4. The
            // point is therefore a real vertex, at y of about -0.5, and not a guess between
            // vertices.
            const Vector3 onSheet{x, -0.6f + 0.3f * std::sin(0.5f * 4) * std::cos(0.3f * 4), z};
            const auto at = Project(View(), onSheet);
            const Vector4 seen = pictures[1].At(static_cast<int>(at.X), static_cast<int>(at.Y));
            // The first sheet has red 0.9 and blue 0.2, the tied one red 0.2 and blue 0.9, so the
            // sign tells them apart; the margin of 0.2 allows for shading.
            EXPECT_GT(seen.X, seen.Z + 0.2f) << c.Name;
        }
    }
}

// Triangles that cover no sample are skipped by a selection that a later frame reuses only while
// the view and the meshes' places stay: parts that moved are selected again.
TEST_F(SplitDrawingTest, SkippedTrianglesAreSelectedAgainWhenPartsMove) {
    auto s = std::make_shared<scene::MeshScene>();
    s->Add(scene::MeshNode("left", Sheet({0.9f, 0.2f, 0.2f, 1}), 1, false,
                           scene::Matrix4x4::CreateTranslation({-4, 0, 0})));
    s->Add(scene::MeshNode("right", Sheet({0.2f, 0.3f, 0.9f, 1}), 2, false,
                           scene::Matrix4x4::CreateTranslation({4, 0, 0})));
    s->UpdateStatistics();
    *camera_ = scene::Mesh3DCamera::ForScene(s.get());
    // Moving the camera away shrinks the triangles until many fall between samples.
    camera_->Distance *= 2.5f;
    auto draw = [&](bool skip, bool movedLater) {
        renderer_ = std::make_unique<Mesh3DRenderer>(context_.get());
        renderer_->GroundShadow = false;
        renderer_->SkipUncoveredTriangles = skip;
        renderer_->SetScene(s);
        // This frame makes a selection for the parts at rest. If the exploded frame below reused
        // it, triangles that became visible would be missing.
        if (movedLater) Draw();
        renderer_->Explode = 0.8f;
        const Picture moved = Draw();
        return std::pair{moved, renderer_->DrawnTriangles()};
    };
    const auto [all, allDrawn] = draw(false, false);
    const auto [again, againDrawn] = draw(true, true);
    // Less than half the triangles may remain, which proves that skipping took place; the equal
    // pixels below prove that nothing visible was lost.
    EXPECT_LT(againDrawn * 2, allDrawn) << "most triangles cover no sample";
    EXPECT_TRUE(all.Rgba == again.Rgba);
    EXPECT_GT(all.CountNot({1, 1, 1, 1}), 500);
}

}  // namespace
}  // namespace tessaly::render::testing
