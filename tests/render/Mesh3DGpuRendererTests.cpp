/*
 * Checks complete pictures rendered offscreen into bitmaps: their size, the cube and captions laid
 * over the model, transparency, and the reuse of targets. Most tests render the same scene twice
 * or more with one setting changed, then compare the bitmaps pixel by pixel, either within a
 * rectangle or over the whole picture. The generated scene is shared by the fixture's tests, while
 * the renderer and the camera are made anew for each. The last test goes below the renderer to the
 * sample targets and the sample counts a device grants.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "platform/pictures/PictureEncoder.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/render/Mesh3DFrameTarget.h"
#include "scene/render/Mesh3DGpuRenderer.h"
#include "tests/TestSupport.h"
#include "testsupport/scene/GeneratedScene.h"

namespace tessaly::render::testing {
namespace {

using scene::Vector3;
using scene::Vector4;

constexpr int Size = 256;
constexpr Vector4 Transparent{0, 0, 0, 0};

// Straight RGBA in 0..1 of a BGRA bitmap.
Vector4 At(const Mesh3DBitmap& b, int x, int y) {
    // Rows are Stride bytes apart, which need not be Width x 4. Blue comes first in memory, so red
    // is read from byte 2.
    const std::uint8_t* p = b.Pixels.data() + b.Stride * y + x * 4;
    return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
}

void Save(const Mesh3DBitmap& b, const std::string& name) {
    const auto dir = tessaly::testing::TestOutputDir() / "render";
    std::filesystem::create_directories(dir);
    platform::PictureEncoder::ForExtension(".png")->EncodeToFile(b.View(), {}, dir / (name + ".png"));
}

// Pixels whose colour or alpha differ by more than 2/255, and whether all of them lie inside r.
struct Difference {
    int Count = 0;
    // Part of Count, not in addition to it: 0 means that the change stayed within the rectangle.
    int Outside = 0;
};
// The loop takes its size from a, so b must be at least as large.
Difference Compare(const Mesh3DBitmap& a, const Mesh3DBitmap& b, scene::ScreenRect r) {
    Difference d;
    for (int y = 0; y < a.Height; ++y)
        for (int x = 0; x < a.Width; ++x) {
            const std::uint8_t* p = a.Pixels.data() + a.Stride * y + x * 4;
            const std::uint8_t* q = b.Pixels.data() + b.Stride * y + x * 4;
            bool differs = false;
            for (int c = 0; c < 4; ++c) differs |= std::abs(p[c] - q[c]) > 2;
            if (!differs) continue;
            ++d.Count;
            // The left and top edges belong to the rectangle, the right and bottom ones do not.
            if (x < r.Left || x >= r.Right || y < r.Top || y >= r.Bottom) ++d.Outside;
        }
    return d;
}

// Holds one generated scene for the whole suite and a four-sample renderer for each test, with
// annotations off and the ground shadow on.
class Mesh3DGpuRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { scene_ = bench::GeneratedScene(20000); }
    static void TearDownTestSuite() { scene_.reset(); }

    void SetUp() override {
        gpu_ = std::make_unique<Mesh3DGpuRenderer>(4, true);
        gpu_->Renderer().GroundShadow = true;
        gpu_->Renderer().Annotations = false;
        gpu_->SetScene(scene_);
        camera_ = std::make_shared<const scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(scene_.get()));
    }

    Mesh3DBitmap Render(Vector4 background, int size = Size) {
        return gpu_->RenderToBitmap(size, size, camera_, background);
    }
    // Works out the first view from the renderer's present layout and scene radius, so that
    // Cube.Bounds can tell where the cube lies in the picture. Width and height must be those of
    // the bitmap, and Layout must already be set.
    scene::MeshViewport FirstView(int width, int height) const {
        scene::MeshViews views;
        views.Layout = gpu_->Layout;
        return views
            .Viewports(camera_, static_cast<float>(width), static_cast<float>(height), gpu_->SceneRadius(),
                       camera_->Distance)
            .front();
    }

    static std::shared_ptr<scene::MeshScene> scene_;
    std::unique_ptr<Mesh3DGpuRenderer> gpu_;
    std::shared_ptr<const scene::Mesh3DCamera> camera_;
};

std::shared_ptr<scene::MeshScene> Mesh3DGpuRendererTest::scene_;

TEST_F(Mesh3DGpuRendererTest, ZeroSizeGivesOnePixel) {
    int pitch = 0;
    // A side of 0 is raised to 1, so the buffer holds a single row and its size equals the pitch.
    const auto bytes = gpu_->Render(0, 0, camera_, {1, 1, 1, 1}, pitch);
    EXPECT_GE(pitch, 4);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(pitch));
    const auto bitmap = Render({0.2f, 0.3f, 0.4f, 1}, 0);
    EXPECT_EQ(bitmap.Width, 1);
    EXPECT_EQ(bitmap.Height, 1);
    Save(bitmap, "gpu-zero-size");
    EXPECT_THROW(gpu_->Render(8, 8, nullptr, Transparent, pitch), ArgumentNullError);
}

TEST_F(Mesh3DGpuRendererTest, OrientationCubeIsDrawnInTheFirstViewport) {
    for (const Vector4 background : {Vector4{1, 1, 1, 1}, Transparent}) {
        // Without a label function no cube is drawn; a function that returns empty strings draws
        // the cube without text. The test uses both to tell the cube's pixels from those of its
        // labels.
        const auto plain = Render(background);
        gpu_->CubeLabels = bench::SampleCubeLabel;
        const auto withCube = Render(background);
        gpu_->CubeLabels = nullptr;
        // For a 256-pixel picture the box is 56.32 wide and ends at 242, so it starts at 185.68.
        const scene::ScreenRect box = gpu_->Cube.Bounds(FirstView(Size, Size), 1);
        // 96 layout pixels, but at most 22 % of the shorter side: 56 pixels in the top-right corner.
        EXPECT_FLOAT_EQ(box.Right - box.Left, 0.22f * Size);
        EXPECT_FLOAT_EQ(box.Right, Size - 14.0f);
        // The rectangle is widened by two pixels on each side before changes outside it are
        // counted.
        const Difference d = Compare(plain, withCube, {box.Left - 2, box.Top - 2, box.Right + 2, box.Bottom + 2});
        EXPECT_GT(d.Count, 800);
        EXPECT_EQ(d.Outside, 0);
        // Labels: against the same cube with empty labels, the text is what differs, darker than
        // the faces on the light palette and lighter on the dark one.
        gpu_->CubeLabels = [](Vector3) { return std::string(); };
        const auto unlabelled = Render(background);
        gpu_->CubeLabels = nullptr;
        // The opaque white background brings the light palette, the transparent one the dark
        // palette; this decides which direction of change is the wrong one.
        const bool light = background.W > 0;
        int text = 0, wrongWay = 0;
        for (int y = static_cast<int>(box.Top); y < static_cast<int>(box.Bottom); ++y)
            for (int x = static_cast<int>(box.Left); x < static_cast<int>(box.Right); ++x) {
                const float change = At(withCube, x, y).X - At(unlabelled, x, y).X;
                // Small changes are passed over, so only clear strokes of the text are counted and
                // checked for direction.
                if (std::abs(change) < 0.1f) continue;
                ++text;
                wrongWay += light ? change > 0 : change < 0;
            }
        EXPECT_GT(text, 40) << (light ? "light" : "transparent");
        EXPECT_EQ(wrongWay, 0);
        // The text has to stay inside the box itself, without the two pixels allowed for the cube.
        EXPECT_EQ(Compare(unlabelled, withCube, box).Outside, 0);
        Save(withCube, light ? "gpu-cube-white" : "gpu-cube-transparent");
    }
}

TEST_F(Mesh3DGpuRendererTest, QuadLayoutHasFramesCaptionsAndOneCube) {
    gpu_->Layout = scene::MeshViewLayout::Quad;
    const Vector4 white{1, 1, 1, 1};
    // Three renders, each adding one thing: bare views, then frames with captions, then the cube.
    // Comparing neighbours shows what each step drew.
    const auto bare = Render(white);
    gpu_->ViewLabels = bench::SampleViewLabel;
    const auto framed = Render(white);
    gpu_->CubeLabels = bench::SampleCubeLabel;
    const auto full = Render(white);
    Save(full, "gpu-quad-cube");
    // Frames: the seams between the views take the frame colour.
    for (const auto& [x, y] : {std::pair{128, 70}, std::pair{70, 128}, std::pair{200, 128}}) {
        const Vector4 p = At(framed, x, y);
        EXPECT_LT(p.X, 0.8f) << x << "," << y;
        EXPECT_GT(At(bare, x, y).X, 0.95f) << x << "," << y;
    }
    // Captions: dark boxes at the top left of each view, with light text in them.
    for (const auto& [x0, y0] : {std::pair{0, 0}, std::pair{128, 0}, std::pair{0, 128}, std::pair{128, 128}}) {
        // This point is at the left end of the caption box, beside the text, so it shows the box's
        // own colour.
        EXPECT_LT(At(framed, x0 + 12, y0 + 21).X, 0.45f);
        int text = 0;
        for (int y = y0 + 10; y < y0 + 32; ++y)
            for (int x = x0 + 10; x < x0 + 102; ++x) text += At(framed, x, y).X > 0.8f;
        EXPECT_GT(text, 20) << x0 << "," << y0;
    }
    // The cube only in the first view.
    const scene::ScreenRect box = gpu_->Cube.Bounds(FirstView(Size, Size), 1);
    // The first view is the left upper quarter, so the cube has to end by column 128.
    EXPECT_LE(box.Right, 128.0f);
    const Difference d = Compare(framed, full, {box.Left - 2, box.Top - 2, box.Right + 2, box.Bottom + 2});
    EXPECT_GT(d.Count, 100);
    EXPECT_EQ(d.Outside, 0);
}

// Over any background, the straight-alpha picture composited with the usual "over" operator
// must match the picture rendered on that background directly: edges, the ground shadow and
// see-through surfaces keep their own colours instead of the transparent background's.
TEST_F(Mesh3DGpuRendererTest, TransparentBackgroundIsStraightAlpha) {
    struct Case {
        const char* Name;
        float Transparency;
        MeshDrawingStyle Style;
    };
    // The renderer is kept from one case to the next, so both settings are written each time.
    for (const Case& c : {Case{"shaded", 0, MeshDrawingStyle::Shaded},
                          Case{"see-through", 0.5f, MeshDrawingStyle::OutlineOverSurfaces}}) {
        gpu_->Renderer().Transparency = c.Transparency;
        gpu_->Renderer().DrawingStyle = c.Style;
        // A loud colour in the cleared-away background shows up wherever alpha is mishandled.
        const auto clear = Render({1, 0, 1, 0});
        // The corners are clear of model and shadow, and their alpha must be exactly 0.
        for (int y : {0, Size - 1})
            for (int x : {0, Size - 1}) EXPECT_EQ(At(clear, x, y).W, 0) << c.Name;
        const Vector4 dark{0.25f, 0.25f, 0.28f, 1}, light{0.85f, 0.85f, 0.8f, 1};
        const auto onDark = Render(dark), onLight = Render(light);
        // Copied for its size and stride; the loop then overwrites every pixel.
        Mesh3DBitmap checker = clear;
        float worst = 0;
        int partial = 0;
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) {
                // Cells are 16 pixels wide: pixel (20, 5) is in column 1 and row 0, the sum is
                // odd, and so it is light.
                const bool darkCell = ((x / 16) + (y / 16)) % 2 == 0;
                const Vector4 under = darkCell ? dark : light;
                const Vector4 expected = At(darkCell ? onDark : onLight, x, y);
                const Vector4 p = At(clear, x, y);
                partial += p.W > 0.05f && p.W < 0.95f;
                // Colour times alpha, plus the background times what alpha leaves. A red of 0.2 at
                // alpha 0.5 over 0.85 gives 0.1 + 0.425 = 0.525.
                const float over[3] = {p.X * p.W + under.X * (1 - p.W), p.Y * p.W + under.Y * (1 - p.W),
                                       p.Z * p.W + under.Z * (1 - p.W)};
                const float want[3] = {expected.X, expected.Y, expected.Z};
                std::uint8_t* out = checker.Pixels.data() + checker.Stride * y + x * 4;
                for (int k = 0; k < 3; ++k) {
                    worst = std::max(worst, std::abs(over[k] - want[k]));
                    // k counts red, green, blue while memory holds blue first, so red goes to byte
                    // 2. The blend of two values in 0 .. 1 stays in that range and fits in a byte.
                    out[2 - k] = static_cast<std::uint8_t>(std::lround(over[k] * 255));
                }
                out[3] = 255;
            }
        // Enough pixels must be partly transparent, or the comparison would say little about
        // blending.
        EXPECT_GT(partial, 200) << c.Name;  // anti-aliased edges and the shadow
        EXPECT_LE(worst, 5 / 255.0f) << c.Name;
        Save(clear, std::string("gpu-transparent-") + c.Name);
        Save(checker, std::string("gpu-transparent-over-checkerboard-") + c.Name);
    }
}

// Drawing only the triangles that can cover a sample must not change a single byte: meshes much
// finer than the pixels (most of their triangles fall between the samples), placed by node
// transforms, drawn alone or merged, in every pass that draws filled triangles, with one and
// with four samples.
TEST_F(Mesh3DGpuRendererTest, SkippingUncoveredTrianglesKeepsThePicture) {
    auto fine = bench::GeneratedScene(60000);
    auto placed = std::make_shared<scene::MeshScene>();
    for (const scene::MeshNode& node : fine->Nodes()) {
        scene::MeshNode copy = node;
        // The nodes are turned first and then moved, so their mesh coordinates differ from world
        // space and a selection that ignored the transform would drop the wrong triangles.
        copy.Transform = scene::Matrix4x4::CreateRotationY(0.4f) * scene::Matrix4x4::CreateTranslation({5, 1, -3});
        placed->Add(copy);
    }
    placed->UpdateStatistics();
    // Small nodes are drawn merged, baked into world space.
    auto small = std::make_shared<scene::MeshScene>();
    for (int i = 0; i < 120; ++i) {
        auto ball = bench::generated::Grid(24, 16, {0.3f, 0.6f, 0.8f, 1}, [](float u, float v, Vector3& n) {
            const float a = u * 6.2831853f, b = (v - 0.5f) * 3.1415927f;
            // The points lie on a unit sphere, so one vector serves as both normal and position.
            n = {std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b)};
            return n;
        });
        scene::MeshNode node("ball", ball, i + 1);
        // Balls stand in rows of twelve, one unit apart: number 25 is at (1, 0, 2). Scaled to a
        // radius of 0.4 they do not touch.
        const Vector3 at{static_cast<float>(i % 12), 0, static_cast<float>(i / 12)};
        node.Transform = scene::Matrix4x4::CreateScale(0.4f) * scene::Matrix4x4::CreateTranslation(at);
        small->Add(node);
    }
    small->UpdateStatistics();
    struct Case {
        const char* Name;
        int Samples;
        float Transparency;
        MeshDrawingStyle Style;
        scene::MeshViewLayout Layout;
        std::shared_ptr<scene::MeshScene> Scene;
    };
    const Case cases[] = {
        {"shaded", 4, 0, MeshDrawingStyle::Shaded, scene::MeshViewLayout::Single, placed},
        {"one sample", 1, 0, MeshDrawingStyle::Shaded, scene::MeshViewLayout::Single, placed},
        {"outline", 4, 0, MeshDrawingStyle::Outline, scene::MeshViewLayout::Single, placed},
        {"see-through", 4, 0.5f, MeshDrawingStyle::OutlineOverSurfaces, scene::MeshViewLayout::Single, placed},
        {"quad", 4, 0, MeshDrawingStyle::Shaded, scene::MeshViewLayout::Quad, placed},
        {"merged small nodes", 4, 0, MeshDrawingStyle::Shaded, scene::MeshViewLayout::Single, small},
        {"merged, see-through", 4, 0.5f, MeshDrawingStyle::Shaded, scene::MeshViewLayout::Single, small},
    };
    for (const Case& c : cases) {
        // The sample count is fixed when the renderer is made, so each case needs its own.
        gpu_ = std::make_unique<Mesh3DGpuRenderer>(c.Samples, true);
        gpu_->Renderer().GroundShadow = true;
        gpu_->Renderer().Annotations = false;
        gpu_->Renderer().Transparency = c.Transparency;
        gpu_->Renderer().DrawingStyle = c.Style;
        gpu_->Layout = c.Layout;
        gpu_->SetScene(c.Scene);
        camera_ = std::make_shared<const scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(c.Scene.get()));
        // Were the setting off from the start, both pictures would be drawn in the same way and
        // the comparison would prove nothing.
        ASSERT_TRUE(gpu_->Renderer().SkipUncoveredTriangles) << "the software device skips them";
        const auto skipped = Render(Transparent, 160);
        // Nothing else changes between the two renders, so any differing byte comes from the
        // skipped triangles.
        gpu_->Renderer().SkipUncoveredTriangles = false;
        const auto all = Render(Transparent, 160);
        EXPECT_TRUE(skipped.Pixels == all.Pixels) << c.Name;
        // Two empty pictures would be equal as well, so enough pixels must have some alpha.
        int model = 0;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x) model += At(all, x, y).W > 0;
        EXPECT_GT(model, 600) << c.Name;
    }
}

TEST_F(Mesh3DGpuRendererTest, RepeatedRendersAtOneSizeReuseTheirTargets) {
    gpu_->CubeLabels = bench::SampleCubeLabel;
    Render(Transparent, 64);
    // Kept only to compare addresses, and only until the render at 96, which makes another target.
    const Mesh3DSampleTarget* first = gpu_->SampleTarget();
    ASSERT_NE(first, nullptr);
    Render(Transparent, 64);
    // The second render at 64 adds nothing to the count; the change to 96 brings it to 2, for the
    // renderer and the overlay alike.
    EXPECT_EQ(gpu_->TargetsCreated(), 1);
    EXPECT_EQ(gpu_->SampleTarget(), first);
    EXPECT_EQ(gpu_->Overlay().TargetsCreated(), 1);
    Render(Transparent, 96);
    EXPECT_EQ(gpu_->TargetsCreated(), 2);
    EXPECT_TRUE(gpu_->SampleTarget()->Matches(96, 96, 4));
    EXPECT_EQ(gpu_->Overlay().TargetsCreated(), 2);
}

TEST_F(Mesh3DGpuRendererTest, MadeOnOneThreadAndUsedOnOthers) {
    // The renderer made in SetUp on this thread goes first, so that its successor is created
    // wholly on the other thread.
    gpu_.reset();
    std::thread([&] { gpu_ = std::make_unique<Mesh3DGpuRenderer>(1, true); }).join();
    gpu_->SetScene(scene_);
    const auto here = Render({1, 1, 1, 1}, 32);
    Mesh3DBitmap there;
    // Joining before the bitmap is read means that the threads take turns and never use the
    // renderer at the same time.
    std::thread([&] { there = Render({1, 1, 1, 1}, 32); }).join();
    EXPECT_EQ(here.Pixels, there.Pixels);
    // Equal bitmaps could both be blank, so the model has to darken more than 50 of the 1,024
    // pixels.
    int modelPixels = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) modelPixels += At(here, x, y).X < 0.9f;
    EXPECT_GT(modelPixels, 50);
}

TEST(Mesh3DSampleTargetTest, SampleCountsComeFromTheDevice) {
    auto context = platform::GlContext::CreateOffscreen();
    EXPECT_THROW(Mesh3DSampleTarget::Supported(nullptr, 4), ArgumentNullError);
    EXPECT_THROW(Mesh3DSampleTarget(nullptr, 4, 4, 1), ArgumentNullError);
    const bool llvmpipe = context->Info().Renderer.find("llvmpipe") != std::string::npos;
    // llvmpipe offers 4 samples only.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {6, 1}, {8, 4}, {16, 4}};
    for (const auto& [requested, effective] : cases) {
        const int got = Mesh3DSampleTarget::Supported(context.get(), requested);
        // These limits hold on any device, the exact numbers only on llvmpipe. A request for 0
        // still gives one sample.
        EXPECT_GE(got, 1);
        EXPECT_LE(got, std::max(1, requested));
        if (llvmpipe) {
            EXPECT_EQ(got, effective) << requested;
        }
        // A width of 0 becomes 1, and Matches treats -3 in the same way, so the two agree.
        Mesh3DSampleTarget target(context.get(), 0, 5, requested);
        EXPECT_EQ(target.Samples(), got);
        EXPECT_EQ(target.Width(), 1);
        EXPECT_TRUE(target.Matches(-3, 5, requested));
        // Matches goes by the count asked for, not the one granted: on llvmpipe 0 and 2 both end
        // at one sample, yet a target made for 0 does not match 2.
        EXPECT_FALSE(target.Matches(1, 5, requested + 2));
        EXPECT_EQ(Mesh3DFrameTarget(4, 4, requested).Samples(), got);
    }
    Mesh3DSampleTarget target(context.get(), 4, 4, 1);
    // The surface has a nonzero framebuffer, so the null context alone is the reason for the
    // error; the next check turns this round, with a real context and framebuffer 0.
    EXPECT_THROW(target.Resolve(nullptr, {1, 4, 4}), ArgumentNullError);
    EXPECT_THROW(target.Resolve(context.get(), {0, 4, 4}), ArgumentNullError);
}

}  // namespace
}  // namespace tessaly::render::testing
