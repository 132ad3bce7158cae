/*
 * Turns a scene and a camera into pixels in memory, on a GL context of its own that is current
 * only while a call runs. SetScene uploads the scene and may start its ground shadow on a worker;
 * the next Render collects that shadow, draws into multisample targets, resolves them, draws the
 * overlays on the result and reads it back. The targets are kept between frames and remade when
 * the size changes. After Dispose, SetScene and Render throw.
 */
#include "scene/render/Mesh3DGpuRenderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <limits>

#include "scene/loading/Mesh3DTrace.h"
#include "scene/presentation/MeshViews.h"
#include "scene/render/detail/Pixels.h"

namespace tessaly::render {

namespace {

// Makes the context current for one call when it is not already, and releases it afterwards.
class CurrentScope {
public:
    // Remembers whether this scope made the context current. If the caller had already done so,
    // the destructor leaves it current, so a call between MakeCurrent and ReleaseCurrent does not
    // take the context away from its caller.
    explicit CurrentScope(platform::GlContext& context) : context_(context), owned_(!context.IsCurrent()) {
        if (owned_) context_.MakeCurrent();
    }
    ~CurrentScope() {
        if (owned_) context_.ReleaseCurrent();
    }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    platform::GlContext& context_;
    bool owned_;
};

// The hardware device is tried first unless the software one is asked for. A failure there is
// logged and answered with the software device, whose own failure goes to the caller.
std::unique_ptr<platform::GlContext> CreateDevice(bool useWarp) {
    if (useWarp) return platform::GlContext::CreateOffscreen(platform::GlDeviceKind::Software);
    try {
        return platform::GlContext::CreateOffscreen(platform::GlDeviceKind::Hardware);
    } catch (const std::exception& e) {
        // Machines without a GPU take this road every time: a note, not a warning.
        scene::Mesh3DTrace::WriteLine(
            "no hardware OpenGL device; drawing with the software renderer (" + DescribeException(e) + ")", __func__,
            __FILE__);
    }
    return platform::GlContext::CreateOffscreen(platform::GlDeviceKind::Software);
}

}  // namespace

// A count of 0 or less becomes 1.
Mesh3DGpuRenderer::Mesh3DGpuRenderer(int samples, bool useWarp) : sampleCount_(std::max(1, samples)) {
    Cube.Size = 96;
    Cube.Margin = 14;
    overlay_ = std::make_unique<Mesh3DFlatRenderer>();
    context_ = CreateDevice(useWarp);
    try {
        renderer_ = std::make_unique<Mesh3DRenderer>(context_.get());
        // Pictures are small next to the meshes: a software rasteriser would set up and bin
        // every triangle between the samples.
        renderer_->SkipUncoveredTriangles = context_->Info().Software;
        // A picture is the same whenever it is made: never one of the coarser levels that
        // repeated frames of a scene switch to.
        renderer_->DetailLevels = false;
    } catch (...) {
        // The destructor does not run for a failed constructor, so the context is released from
        // this thread before unwinding destroys it.
        context_->ReleaseCurrent();
        throw;
    }
    // Any thread may make the next call.
    context_->ReleaseCurrent();
}

Mesh3DGpuRenderer::~Mesh3DGpuRenderer() {
    Dispose();
}

// The order matters: GL objects are deleted while the context is current, and the context goes
// last, once the scope that refers to it has ended. A second call finds context_ null and returns.
void Mesh3DGpuRenderer::Dispose() {
    if (!context_) return;
    if (pendingShadow_.valid()) pendingShadow_.wait();
    {
        CurrentScope current(*context_);
        DisposeTargets();
        overlay_->Dispose();
        renderer_->Dispose();
    }
    renderer_.reset();
    context_.reset();
}

void Mesh3DGpuRenderer::SetScene(std::shared_ptr<const scene::MeshScene> scene) {
    if (!context_) throw ObjectDisposedError("Mesh3DGpuRenderer");
    sceneRadius_ = 1;
    if (scene && !scene->Nodes().empty()) {
        const scene::Bounds3& b = scene->Bounds();
        // Half the diagonal: bounds of 2 by 3 by 6 have a diagonal of 7 and give 3.5. A scene
        // shrunk to a single point gets the smallest positive float, so the radius does not become
        // 0, and an infinite diagonal falls back to 1.
        sceneRadius_ = std::max(std::numeric_limits<float>::denorm_min(), (b.Max - b.Min).Length() / 2);
        if (!(sceneRadius_ < std::numeric_limits<float>::infinity())) sceneRadius_ = 1;
    }
    // A shadow still being made for the previous scene is waited for and dropped, otherwise the
    // next Render would hand it to the new scene.
    if (pendingShadow_.valid()) pendingShadow_.wait();
    pendingShadow_ = {};
    // The shadow is processor work on the scene alone: it overlaps the upload and the first
    // frame's shader compilation instead of following them.
    if (scene && !scene->Nodes().empty() && renderer_->ShadowDrawn() && renderer_->Explode <= 0)
        pendingShadow_ = std::async(std::launch::async, [scene]() -> std::shared_ptr<const scene::GroundShadowMap> {
            return scene::GroundShadowMap::Create(scene.get(), scene::GroundShadowMap::Light, 0, nullptr);
        });
    CurrentScope current(*context_);
    renderer_->SetScene(std::move(scene));
}

// Frames of the same size share their targets. Two pictures of 640 x 480 followed by one of 800 x
// 600 raise targetsCreated_ by 2.
void Mesh3DGpuRenderer::EnsureTargets(int width, int height) {
    if (sampleTarget_ && width == width_ && height == height_) return;
    DisposeTargets();
    try {
        detail::MakeTarget(width, height, 0, resolveFramebuffer_, resolveColour_, nullptr);
        sampleTarget_ = std::make_unique<Mesh3DSampleTarget>(context_.get(), width, height, sampleCount_);
    } catch (...) {
        // Drops a half-made pair and leaves the stored size at 0, so the next frame starts afresh.
        DisposeTargets();
        throw;
    }
    width_ = width;
    height_ = height;
    ++targetsCreated_;
}

void Mesh3DGpuRenderer::DisposeTargets() {
    // The overlay's canvas belonged to the old resolve target.
    overlay_->Invalidate();
    sampleTarget_.reset();
    if (resolveFramebuffer_ != 0) glDeleteFramebuffers(1, &resolveFramebuffer_);
    if (resolveColour_ != 0) glDeleteRenderbuffers(1, &resolveColour_);
    resolveFramebuffer_ = resolveColour_ = 0;
    width_ = height_ = 0;
}

std::vector<std::uint8_t> Mesh3DGpuRenderer::Render(int width, int height,
                                                    const std::shared_ptr<const scene::Mesh3DCamera>& camera,
                                                    Vector4 background, int& rowPitch) {
    if (!camera) throw ArgumentNullError("camera");
    if (!context_) throw ObjectDisposedError("Mesh3DGpuRenderer");
    CurrentScope current(*context_);
    const int w = std::max(1, width), h = std::max(1, height);
    EnsureTargets(w, h);

    if (pendingShadow_.valid()) {
        // Waits for the worker if it is still busy and rethrows its exception, if any. Taking the
        // result leaves the future invalid, so a shadow is handed over once.
        auto shadow = pendingShadow_.get();
        if (renderer_->Scene()) renderer_->SetShadow(std::move(shadow), 0);
    }

    scene::MeshViews views;
    views.Layout = Layout;
    const auto viewports =
        views.Viewports(camera, static_cast<float>(w), static_cast<float>(h), sceneRadius_, camera->Distance);
    renderer_->Render(sampleTarget_->View(), &viewports, background);
    // The samples are resolved before the overlays are drawn, since frames and cube go straight
    // onto the single-sample target that is read back.
    const Mesh3DTargetView resolve{resolveFramebuffer_, w, h};
    sampleTarget_->Resolve(context_.get(), resolve);
    if (ViewLabels && viewports.size() > 1) overlay_->DrawViewFrames(resolve, &viewports, ViewLabels);
    if (CubeLabels && !viewports.empty())
        overlay_->DrawOrientationCube(resolve, viewports.front(), &Cube, 1, std::nullopt, background, CubeLabels);

    rowPitch = w * 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rowPitch) * static_cast<std::size_t>(h));
    detail::ReadStraightPixels(resolveFramebuffer_, w, h, GL_BGRA, pixels.data(), rowPitch);
    // A GL error becomes an exception here, so the caller does not receive a picture that may be
    // incomplete.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        throw platform::GraphicsError("Failed to read the picture back (GL error " + std::to_string(error) + ")");
    return pixels;
}

Mesh3DBitmap Mesh3DGpuRenderer::RenderToBitmap(int width, int height,
                                               const std::shared_ptr<const scene::Mesh3DCamera>& camera,
                                               Vector4 background) {
    Mesh3DBitmap bitmap;
    int pitch = 0;
    bitmap.Pixels = Render(width, height, camera, background, pitch);
    // Repeats the clamping in Render so that the stated size matches the pixels: a width of 0
    // yields a picture one pixel wide.
    bitmap.Width = std::max(1, width);
    bitmap.Height = std::max(1, height);
    bitmap.Stride = pitch;
    return bitmap;
}

}  // namespace tessaly::render
