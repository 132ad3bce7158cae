#pragma once
// Draws a scene into the pane window and holds everything a view needs: the GL device (an EGL
// window surface, else the software device with frames put into the window), the scene and
// overlay renderers, the camera, the view layout, the orientation cube, the exploded pieces,
// the hover and the showcase. Maps the pane's pointer gestures to camera changes. A scene
// without nodes is drawn flat: its picture or the headline, and the gestures move the picture.
// Everything runs on the pane window's thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/WindowMessages.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/presentation/MeshPieces.h"
#include "scene/presentation/MeshShowcase.h"
#include "scene/presentation/MeshViews.h"
#include "scene/presentation/OrientationCube.h"
#include "scene/render/Mesh3DRenderer.h"

namespace tessaly::platform {
class GlContext;
}
namespace tessaly::render {
class Mesh3DFlatRenderer;
class Mesh3DFrameTarget;
class Mesh3DSampleTarget;
}  // namespace tessaly::render

namespace tessaly::shell {

class ToastWindow;

class Mesh3DSwapChainHost {
public:
    using SampleCountCallback = std::function<int(int width, int height)>;
    using WireframeColorCallback = std::function<std::optional<scene::Vector4>(scene::Vector4 background)>;
    using OrbitCallback = std::function<scene::MeshOrbitOptions()>;
    using CubeLabelCallback = std::function<std::string(scene::Vector3 direction)>;
    using ViewLabelCallback = std::function<std::string(scene::MeshViewKind kind)>;
    using HoveredPartCallback = std::function<std::optional<std::string>(int part)>;
    // Makes the device for a window (tests replace it); throws platform::GraphicsError.
    using DeviceFactory =
        std::function<std::unique_ptr<platform::GlContext>(platform::WindowHandle window, bool software)>;

    // Shown when the device failed again right after it was made anew.
    static constexpr const char* DeviceLostText = "The 3D preview cannot be drawn on this graphics device.";

    Mesh3DSwapChainHost(platform::WindowHandle window, SampleCountCallback sampleCount,
                        WireframeColorCallback wireframeColor, OrbitCallback orbit);
    ~Mesh3DSwapChainHost();
    Mesh3DSwapChainHost(const Mesh3DSwapChainHost&) = delete;
    Mesh3DSwapChainHost& operator=(const Mesh3DSwapChainHost&) = delete;

    // Callbacks of the handler.
    CubeLabelCallback CubeLabel;
    ViewLabelCallback ViewLabel;
    HoveredPartCallback HoveredPartText;

    // View choices, handed to the renderer at every frame.
    render::MeshRenderMode RenderMode = render::MeshRenderMode::Shaded;
    float Transparency = 0;
    scene::MeshPartColors PartColors = scene::MeshPartColors::None;
    float Explode = 0;
    bool Grid = false;
    bool ShowOrientationCube = true;
    bool HoverHighlight = true;
    std::optional<render::MeshDrawingStyle> OutlineStyle;
    std::optional<bool> Annotations;
    std::optional<bool> GroundShadow;
    std::optional<bool> Matte;
    scene::MeshViews Views;
    // The orientation cube cell under the pointer, or none.
    std::optional<scene::Vector3> CubeHover;

    // Replaces how devices are made (before the first frame).
    void SetDeviceFactory(DeviceFactory factory);
    // Runs before each present; a throw fails the frame as a lost device does (tests).
    void SetPresentCheck(std::function<void()> check) { presentCheck_ = std::move(check); }
    bool EnsureDevice();
    // "hardware" (a window surface on a hardware device), "warp" (the software device), or
    // empty before a device was made.
    const std::string& DeviceKind() const { return deviceKind_; }
    bool DrawsThroughWindowSurface() const;

    // Null is an argument error naming "scene".
    void SetScene(std::shared_ptr<const scene::MeshScene> scene);
    const std::shared_ptr<const scene::MeshScene>& Scene() const { return scene_; }
    // Draws and presents one frame. Throws when the frame fails (the device is dropped, and made
    // again once at the next frame).
    void Render(int width, int height, scene::Vector4 background, const std::string& headline,
                const std::string& notice, ToastWindow* toast = nullptr);

    bool IsFlat() const;
    float PaneScale() const;
    void ResetView();
    void Fit(scene::MeshFitMode mode);
    float ZoomLevel() const;
    // One zoom step per call, whatever the delta; 0 is no step.
    float Zoom(int delta, std::optional<platform::WindowPoint> point);
    void BeginRotate(int x, int y);
    void Rotate(int dx, int dy);
    void Pan(int dx, int dy, std::optional<platform::WindowPoint> point);
    bool HoverAt(int x, int y);
    bool Hover(int part, int piece);
    std::optional<scene::MeshViewport> ViewportAt(int x, int y) const;
    std::optional<scene::Vector3> CubeAt(int x, int y) const;
    // The camera looks from the direction.
    void LookFrom(scene::Vector3 direction);

    bool StartShowcase();
    void AdvanceShowcase();
    bool IsShowcasing() const { return showcase_ != nullptr; }
    // Drops the showcase and stops its clock.
    void StopShowcase();
    void EnsurePieces(const std::shared_ptr<const scene::MeshScene>& scene, bool force);

    // Whether the last present went to a window that could not be seen.
    bool Occluded() const { return occluded_; }
    bool StillOccluded() const;
    void Dispose();

    // State for the pane and the tests.
    int HoveredPart() const { return hoveredPart_; }
    int HoveredPiece() const { return hoveredPiece_; }
    const scene::Mesh3DCamera* Camera() const { return camera_.get(); }
    float ReferenceDistance() const { return referenceDistance_; }
    float Radius() const { return radius_; }
    const std::shared_ptr<const scene::MeshPieces>& Pieces() const { return pieces_; }
    float PictureZoom() const;
    int FramesPresented() const { return framesPresented_; }
    // Whether the device-lost text is showing instead of frames.
    bool ShowsDeviceLost() const { return deviceLost_; }

private:
    std::vector<scene::MeshViewport> Viewports() const;
    void DropDevice();
    void RenderFrame(int width, int height, scene::Vector4 background, const std::string& headline,
                     const std::string& notice, ToastWindow* toast);
    void DrawDeviceLost(int width, int height, scene::Vector4 background);
    void Present(int width, int height);

    platform::WindowHandle window_;
    SampleCountCallback sampleCount_;
    WireframeColorCallback wireframeColor_;
    OrbitCallback orbit_;
    DeviceFactory factory_;
    std::function<void()> presentCheck_;

    std::unique_ptr<platform::GlContext> device_;
    bool deviceFailed_ = false;
    std::string deviceKind_;
    // A frame failed and the device was dropped; the next one is made once per run of failures.
    bool recreating_ = false;
    bool recreatedInRun_ = false;
    bool deviceLost_ = false;
    std::unique_ptr<render::Mesh3DRenderer> renderer_;
    std::unique_ptr<render::Mesh3DFlatRenderer> flat_;
    std::unique_ptr<render::Mesh3DSampleTarget> sampleTarget_;
    std::unique_ptr<render::Mesh3DFrameTarget> frame_;

    std::shared_ptr<const scene::MeshScene> scene_;
    std::shared_ptr<scene::Mesh3DCamera> camera_;
    scene::OrientationCube cube_;
    std::shared_ptr<const scene::MeshPieces> pieces_;
    std::unique_ptr<scene::MeshShowcase> showcase_;
    std::chrono::steady_clock::time_point showcaseStart_;
    float radius_ = 1;
    float referenceDistance_ = 1;
    int width_ = 0, height_ = 0;
    int hoveredPart_ = -1;
    int hoveredPiece_ = 0;
    scene::MeshOrbitOptions orbitOptions_;
    std::optional<scene::Vector3> pivot_;
    bool occluded_ = false;
    bool firstFrameLogged_ = false;
    int framesPresented_ = 0;
};

}  // namespace tessaly::shell
