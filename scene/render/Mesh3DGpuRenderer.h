#pragma once
// Renders a scene into memory instead of a window: export pictures, the export preview and
// thumbnails. Owns its own GL context (a hardware device, or the software rasteriser when asked
// for or when no hardware device can be made), a scene renderer, an overlay renderer and an
// orientation cube, and returns 32-bit BGRA pixels with straight alpha. An instance is used by
// one thread at a time, any thread: every call makes the context current and releases it again.
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "platform/gl/GlContext.h"
#include "platform/pictures/PictureEncoder.h"
#include "scene/presentation/OrientationCube.h"
#include "scene/render/Mesh3DFlatRenderer.h"
#include "scene/render/Mesh3DRenderer.h"
#include "scene/render/Mesh3DSampleTarget.h"

namespace tessaly::render {

// BGRA pixels with straight alpha, rows top-down.
struct Mesh3DBitmap {
    int Width = 0;
    int Height = 0;
    std::ptrdiff_t Stride = 0;
    std::vector<std::uint8_t> Pixels;

    platform::PixelView View() const { return {Pixels.data(), Width, Height, Stride, platform::PixelOrder::Bgra}; }
};

class Mesh3DGpuRenderer {
public:
    // Throws platform::GraphicsError when neither device can be made or the renderer cannot be
    // built on it.
    Mesh3DGpuRenderer(int samples, bool useWarp);
    ~Mesh3DGpuRenderer();
    Mesh3DGpuRenderer(const Mesh3DGpuRenderer&) = delete;
    Mesh3DGpuRenderer& operator=(const Mesh3DGpuRenderer&) = delete;

    // Callers set the scene renderer's settings directly; calls that touch its GL objects
    // (SetPieces, SetShadow) go between MakeCurrent and ReleaseCurrent.
    Mesh3DRenderer& Renderer() { return *renderer_; }
    Mesh3DFlatRenderer& Overlay() { return *overlay_; }
    const platform::GlDeviceInfo& Device() const { return context_->Info(); }
    void MakeCurrent() { context_->MakeCurrent(); }
    void ReleaseCurrent() { context_->ReleaseCurrent(); }

    scene::OrientationCube Cube;
    // When set, the orientation cube is drawn into the first viewport of the picture.
    Mesh3DFlatRenderer::CubeLabel CubeLabels;
    // When set, a layout of several views gets its frames and captions.
    Mesh3DFlatRenderer::ViewLabel ViewLabels;
    scene::MeshViewLayout Layout = scene::MeshViewLayout::Single;

    // The requested count, at least 1; the targets use what the device supports of it.
    int SampleCount() const { return sampleCount_; }
    // Half the diagonal of the scene's bounds; 1 without a scene or nodes.
    float SceneRadius() const { return sceneRadius_; }

    void SetScene(std::shared_ptr<const scene::MeshScene> scene);

    // One frame of max(1, width) x max(1, height) pixels: BGRA, straight alpha, rows top-down,
    // rowPitch bytes apart. Null camera is an argument error naming "camera".
    std::vector<std::uint8_t> Render(int width, int height, const std::shared_ptr<const scene::Mesh3DCamera>& camera,
                                     Vector4 background, int& rowPitch);
    Mesh3DBitmap RenderToBitmap(int width, int height, const std::shared_ptr<const scene::Mesh3DCamera>& camera,
                                Vector4 background);

    // The targets of the current size, or null before the first frame.
    const Mesh3DSampleTarget* SampleTarget() const { return sampleTarget_.get(); }
    // How many times the targets have been made.
    int TargetsCreated() const { return targetsCreated_; }

    void Dispose();

private:
    void EnsureTargets(int width, int height);
    void DisposeTargets();

    std::unique_ptr<platform::GlContext> context_;
    std::unique_ptr<Mesh3DRenderer> renderer_;
    std::unique_ptr<Mesh3DFlatRenderer> overlay_;
    std::unique_ptr<Mesh3DSampleTarget> sampleTarget_;
    // The assembled ground shadow of a new scene, made on a worker while the scene uploads.
    std::future<std::shared_ptr<const scene::GroundShadowMap>> pendingShadow_;
    unsigned resolveFramebuffer_ = 0, resolveColour_ = 0;
    int width_ = 0, height_ = 0;
    int sampleCount_;
    float sceneRadius_ = 1;
    int targetsCreated_ = 0;
};

}  // namespace tessaly::render
