/*
 * Builds small cube scenes, draws them through the real renderer into an offscreen target and
 * hands the pixels back for tests to probe. One GL context serves a whole suite, while the
 * renderer, target and camera are made anew for each test. A test fills a scene, gives it to the
 * renderer and calls Draw, which renders and reads back a Picture. Project repeats the camera's
 * mathematics on the CPU, so a test can find the pixel where a world point should appear.
 */
#include "RendererTestSupport.h"

#include <cmath>

#include "platform/pictures/PictureEncoder.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "tests/TestSupport.h"

namespace tessaly::render::testing {

std::unique_ptr<platform::GlContext> RendererTest::context_;

// Because v = n x u and u is a unit axis at right angles to n, u x v gives n back, so the corners
// run counter-clockwise seen from outside. For n = +X, u is +Y and v is +Z.
std::shared_ptr<scene::MeshGeometry> MakeCube(Vector3 c, float h) {
    auto g = std::make_shared<scene::MeshGeometry>();
    const Vector3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        const Vector3 n = normals[f];
        // Two axes across the face, ordered so that u x v = n.
        const Vector3 u = std::abs(n.X) > 0   ? Vector3{0, 1, 0}
                          : std::abs(n.Y) > 0 ? Vector3{0, 0, 1}
                                              : Vector3{1, 0, 0};
        const Vector3 v = Vector3::Cross(n, u);
        // Taken before the face's corners are added, so the six starts are the vertex indices 0,
        // 4, 8, 12, 16 and 20.
        g->SurfaceStarts.push_back(static_cast<std::int32_t>(g->Positions.size()));
        const auto base = static_cast<std::int32_t>(g->Positions.size());
        const float s[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& corner : s) {
            g->Positions.push_back(c + n * h + u * (corner[0] * h) + v * (corner[1] * h));
            g->Normals.push_back(n);
        }
        g->Indices.insert(g->Indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return g;
}

std::shared_ptr<scene::MeshScene> MakeScene(const std::vector<std::pair<Vector3, float>>& cubes) {
    auto s = std::make_shared<scene::MeshScene>();
    std::int32_t key = 1;
    // The comma runs ++key after Add has finished, so name and placement key agree: "cube 1" has
    // key 1.
    for (const auto& [centre, half] : cubes)
        s->Add(scene::MeshNode("cube " + std::to_string(key), MakeCube(centre, half), key, false)), ++key;
    return s;
}

Vector4 Picture::At(int x, int y) const {
    // Widened before multiplying so large pictures do not overflow int. Pixel (3, 2) of a 256 wide
    // picture starts at byte (2 * 256 + 3) * 4 = 2060. The caller must keep x and y inside the
    // picture.
    const std::size_t k = (static_cast<std::size_t>(y) * Width + x) * 4;
    return {Rgba[k] / 255.0f, Rgba[k + 1] / 255.0f, Rgba[k + 2] / 255.0f, Rgba[k + 3] / 255.0f};
}

void Picture::Save(const std::string& name) const {
    platform::PixelView view{Rgba.data(), Width, Height, static_cast<std::ptrdiff_t>(Width) * 4,
                             platform::PixelOrder::Rgba};
    const auto dir = tessaly::testing::TestOutputDir() / "render";
    std::filesystem::create_directories(dir);
    platform::PictureEncoder::ForExtension(".png")->EncodeToFile(view, {}, dir / (name + ".png"));
}

int Picture::CountNot(Vector4 background) const {
    int count = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const Vector4 p = At(x, y);
            // Alpha is left out of the comparison.
            if (std::abs(p.X - background.X) > 3 / 255.0f || std::abs(p.Y - background.Y) > 3 / 255.0f ||
                std::abs(p.Z - background.Z) > 3 / 255.0f)
                ++count;
        }
    return count;
}

scene::Vector2 Project(const scene::MeshViewport& viewport, Vector3 world) {
    const scene::Mesh3DCamera& camera = *viewport.Camera;
    const Vector3 eye = camera.Eye();
    // The camera's axes: the rows of its orientation.
    const scene::Matrix4x4 o = camera.Orientation();
    const Vector3 x{o.M[0][0], o.M[0][1], o.M[0][2]}, y{o.M[1][0], o.M[1][1], o.M[1][2]},
        z{o.M[2][0], o.M[2][1], o.M[2][2]};
    const Vector3 d = world - eye;
    const Vector3 v{Vector3::Dot(d, x), Vector3::Dot(d, y), Vector3::Dot(d, z)};
    const scene::Matrix4x4 p = camera.Projection(viewport.Width / viewport.Height);
    // Row vector times matrix, so the translation sits in row 3. The depth column is skipped
    // because only the position on screen is wanted.
    const float cx = v.X * p.M[0][0] + v.Y * p.M[1][0] + v.Z * p.M[2][0] + p.M[3][0];
    const float cy = v.X * p.M[0][1] + v.Y * p.M[1][1] + v.Z * p.M[2][1] + p.M[3][1];
    const float cw = v.X * p.M[0][3] + v.Y * p.M[1][3] + v.Z * p.M[2][3] + p.M[3][3];
    // Clip space runs from -1 to 1 with Y up, hence the flipped Y: cy / cw = 1 lands on the
    // viewport's top edge, and 0 on its middle. The point must lie in front of the eye, or cw is
    // zero or negative.
    return {viewport.X + (cx / cw + 1) / 2 * viewport.Width, viewport.Y + (1 - cy / cw) / 2 * viewport.Height};
}

void RendererTest::SetUpTestSuite() {
    if (!context_) context_ = platform::GlContext::CreateOffscreen();
}

void RendererTest::TearDownTestSuite() {
    context_.reset();
}

void RendererTest::SetUp() {
    // The appearance is shared by the process, so it is kept here and put back in TearDown, or one
    // test's changes would reach the next.
    savedAppearance_ = scene::Mesh3DAppearance::Current();
    context_->MakeCurrent();
    renderer_ = std::make_unique<Mesh3DRenderer>(context_.get());
    target_ = std::make_unique<Mesh3DFrameTarget>(Size, Size, 1);
    camera_ = std::make_shared<scene::Mesh3DCamera>();
}

void RendererTest::TearDown() {
    // Both go while the suite's context still exists; that context is released only in
    // TearDownTestSuite.
    renderer_.reset();
    target_.reset();
    scene::Mesh3DAppearance::Set(savedAppearance_);
}

scene::MeshViewport RendererTest::View() const {
    scene::MeshViewport viewport;
    viewport.Width = Size;
    viewport.Height = Size;
    viewport.Camera = camera_;
    return viewport;
}

Picture RendererTest::Draw(const std::vector<scene::MeshViewport>& viewports, Vector4 background) {
    renderer_->Render({target_->Framebuffer(), Size, Size}, &viewports, background);
    return {Size, Size, target_->ReadPixels()};
}

}  // namespace tessaly::render::testing
