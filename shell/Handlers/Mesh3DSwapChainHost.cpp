/*
 * Turns a scene, a camera and the pane's settings into frames in a window, and turns pointer input
 * into changes of that camera. Render obtains the device through EnsureDevice, RenderFrame draws
 * into an off-screen frame, and Present moves that frame to the window. The size stored by the
 * last frame feeds the viewports used for picking, zooming and panning, so pointer methods depend
 * on a frame having been drawn. IsFlat decides for most gestures whether they act on the 3D camera
 * or on the flat picture. A failed frame drops all device objects, and the scene and camera stay
 * behind so that the next frame can rebuild from them.
 */
#include "shell/Handlers/Mesh3DSwapChainHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/Diagnostics.h"
#include "platform/canvas/Canvas2D.h"
#include "platform/gl/GlContext.h"
#include "platform/gl/GraphicsAdapters.h"
#include "platform/window/WindowLayer.h"
#include "scene/render/Mesh3DFlatRenderer.h"
#include "scene/render/Mesh3DFrameTarget.h"
#include "scene/render/Mesh3DSampleTarget.h"
#include "shell/Handlers/Mesh3DEvents.h"
#include "shell/Handlers/ToastWindow.h"

namespace tessaly::shell {

using platform::WindowLayer;
using scene::MeshViewKind;
using scene::Vector3;
using scene::Vector4;

namespace {

// This is the smallest positive normal float, not the most negative one. It serves as a floor that
// keeps radii and divisors above zero.
constexpr float Tiny = std::numeric_limits<float>::min();

// The project's own exceptions give their fuller ToString text; others give only what().
std::string Describe(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->ToString();
    return e.what();
}

// The software device ignores the window and draws off-screen, so Present has to copy its pixels.
// The other device is bound to the window itself.
std::unique_ptr<platform::GlContext> DefaultDevice(platform::WindowHandle window, bool software) {
    if (software) return platform::GlContext::CreateOffscreen(platform::GlDeviceKind::Software);
    return platform::GlContext::CreateForWindow(WindowLayer::NativeDisplay(), static_cast<unsigned long>(window));
}

}  // namespace

// No device is made here; that waits for EnsureDevice. The flat renderer exists from the start, so
// zoom, pan and fit can use flat_ without a null check before there is a scene or a device.
Mesh3DSwapChainHost::Mesh3DSwapChainHost(platform::WindowHandle window, SampleCountCallback sampleCount,
                                         WireframeColorCallback wireframeColor, OrbitCallback orbit)
    : window_(window),
      sampleCount_(std::move(sampleCount)),
      wireframeColor_(std::move(wireframeColor)),
      orbit_(std::move(orbit)),
      factory_(DefaultDevice),
      flat_(std::make_unique<render::Mesh3DFlatRenderer>()) {}

// Defined here, where the renderer and target types are complete; the header only forward-declares
// several of them, and unique_ptr needs the full type to delete.
Mesh3DSwapChainHost::~Mesh3DSwapChainHost() {
    Dispose();
}

void Mesh3DSwapChainHost::SetDeviceFactory(DeviceFactory factory) {
    // An empty function restores the default, so factory_ can be called without a check.
    factory_ = factory ? std::move(factory) : DefaultDevice;
}

bool Mesh3DSwapChainHost::DrawsThroughWindowSurface() const {
    return device_ && device_->HasWindowSurface();
}

// ---- device ----

bool Mesh3DSwapChainHost::EnsureDevice() {
    // renderer_ is the last object made, so its presence means that the device is ready too. A
    // failed creation is remembered in deviceFailed_, and later calls return false without trying
    // again.
    if (renderer_) return true;
    if (deviceFailed_) return false;
    try {
        try {
            device_ = factory_(window_, false);
            // The first attempt may succeed and still yield a software device, so the kind is
            // taken from the device and not from the attempt that made it.
            deviceKind_ = device_->Info().Software ? "warp" : "hardware";
        } catch (const std::exception& e) {
            TESSALY_TRACE(common::TraceLevel::Information,
                          "no hardware OpenGL device; drawing with the software renderer (" + Describe(e) + ")");
            // If this second attempt throws as well, the outer handler takes over and the creation
            // counts as failed.
            device_ = factory_(window_, true);
            deviceKind_ = "warp";
        }
        // The context must be current before the renderer is built and given the scene, as both
        // work with its GL objects.
        device_->MakeCurrent();
        renderer_ = std::make_unique<render::Mesh3DRenderer>(device_.get());
        // A device made again after a loss takes the scene up anew.
        if (scene_ && !scene_->Nodes().empty()) renderer_->SetScene(scene_);
    } catch (const std::exception& e) {
        // Half-built state is undone in reverse order: the renderer holds a raw pointer to the
        // device, so it goes first.
        renderer_.reset();
        device_.reset();
        deviceKind_.clear();
        deviceFailed_ = true;
        TESSALY_TRACE_ERROR("Failed to create a GL device for the 3D preview: " + Describe(e));
        const auto* ours = dynamic_cast<const Exception*>(&e);
        char code[16];
        // The code takes "0x", eight digits and the terminator, 11 of the 16 characters.
        // Exceptions from outside the project have no HResult and are reported as E_FAIL.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(ours ? ours->HResult() : hresults::E_FAIL));
        common::Diagnostics::Event(Mesh3DEvents::DeviceFailed, {std::string(code)});
        return false;
    }
    const bool software = device_->Info().Software;
    // The lookup captures the software flag by value, so it does not depend on device_. It reports
    // the first adapter whose flag matches, or empty ids when none does.
    common::Diagnostics::DeviceCreated(
        Mesh3DEvents::DeviceCreated,
        [software]() {
            for (const auto& adapter : platform::EnumerateGraphicsAdapters())
                if (adapter.IsSoftware == software)
                    return common::Diagnostics::AdapterIds{adapter.VendorId, adapter.DeviceId};
            return common::Diagnostics::AdapterIds{};
        },
        deviceKind_);
    return true;
}

void Mesh3DSwapChainHost::DropDevice() {
    // The context is made current first so that the objects released below delete their GL names
    // in their own context.
    if (device_) {
        try {
            device_->MakeCurrent();
        } catch (const std::exception&) {
            // A lost context: its objects go with it.
        }
    }
    // flat_ only gives up its device resources; the object and its zoom and pan survive for the
    // next device.
    flat_->Invalidate();
    flat_->Dispose();
    sampleTarget_.reset();
    frame_.reset();
    renderer_.reset();
    // The device goes after everything that was built on it.
    device_.reset();
    // The pieces must go too: EnsurePieces returns early while pieces_ is set, so a new renderer
    // would otherwise not be given them.
    pieces_.reset();
}

void Mesh3DSwapChainHost::Dispose() {
    // The showcase goes first, because the callback it was made with points at the renderer that
    // DropDevice deletes.
    StopShowcase();
    DropDevice();
    scene_.reset();
}

// ---- scene and view ----

bool Mesh3DSwapChainHost::IsFlat() const {
    // A scene with nodes still counts as flat until it has a camera. Code that runs after a false
    // result may therefore use scene_ and camera_ without a null check.
    return !scene_ || scene_->Nodes().empty() || !camera_;
}

float Mesh3DSwapChainHost::PaneScale() const {
    // 96 dpi is scale 1, so a window at 144 dpi gives 1.5.
    return static_cast<float>(WindowLayer::GetDpiForWindow(window_)) / 96.0f;
}

void Mesh3DSwapChainHost::SetScene(std::shared_ptr<const scene::MeshScene> scene) {
    if (!scene) throw ArgumentNullError("scene");
    // Without a device the call ends here and the previous scene stays in place.
    if (!EnsureDevice()) return;
    scene_ = std::move(scene);
    // Pieces, hover and showcase all refer to parts of the old scene, so they are cleared before
    // the new one is used.
    pieces_.reset();
    firstFrameLogged_ = false;
    StopShowcase();
    hoveredPart_ = -1;
    hoveredPiece_ = 0;
    if (scene_->Nodes().empty()) return;
    const scene::Bounds3& bounds = scene_->Bounds();
    // The radius is half the diagonal of the bounds: a box of 2 by 2 by 1 has a diagonal of 3 and
    // a radius of 1.5. Empty bounds or a single point fall back to Tiny, so the radius stays
    // positive.
    radius_ = bounds.IsEmpty() ? Tiny : std::max(bounds.Size().Length() / 2, Tiny);
    device_->MakeCurrent();
    renderer_->SetScene(scene_);
    // An existing camera is kept when the scene changes, and its present distance becomes the new
    // zoom level 1.
    if (!camera_) camera_ = std::make_shared<scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(scene_.get()));
    referenceDistance_ = camera_->Distance;
}

std::vector<scene::MeshViewport> Mesh3DSwapChainHost::Viewports() const {
    // The layout uses the size of the last frame, which is 0 by 0 before the first one. Without a
    // camera there are no viewports.
    if (!camera_) return {};
    return Views.Viewports(camera_, static_cast<float>(width_), static_cast<float>(height_), radius_,
                           referenceDistance_);
}

void Mesh3DSwapChainHost::ResetView() {
    // Both the flat picture and the 3D views are reset, whichever is showing. The camera is
    // replaced by a fresh one for the scene, which also discards orbit and pan.
    flat_->ResetView();
    Views.Reset();
    if (scene_) {
        camera_ = std::make_shared<scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(scene_.get()));
        referenceDistance_ = camera_->Distance;
    }
}

void Mesh3DSwapChainHost::Fit(scene::MeshFitMode mode) {
    // For a picture, fitting means storing the mode and undoing zoom and pan.
    if (IsFlat()) {
        flat_->FitMode = mode;
        flat_->Zoom = 1;
        flat_->Pan = {};
        return;
    }
    // A height of 0, before the first frame, is treated as a square pane to avoid dividing by
    // zero.
    const float aspect = height_ == 0 ? 1.0f : static_cast<float>(width_) / static_cast<float>(height_);
    camera_->Distance = camera_->FitDistance(scene_->Bounds(), aspect, mode);
    // Only a fit in both directions redefines zoom level 1. With a reference of 10, another mode
    // that moves the camera to 8 leaves the reference alone and ZoomLevel reports 1.25.
    if (mode == scene::MeshFitMode::Both) referenceDistance_ = camera_->Distance;
}

float Mesh3DSwapChainHost::PictureZoom() const {
    return flat_->Zoom;
}

float Mesh3DSwapChainHost::ZoomLevel() const {
    if (IsFlat()) return flat_->Zoom;
    // The level is the reference distance over the current one, so moving closer raises it. A
    // distance of zero or less has no meaningful ratio and reports 1.
    if (camera_->Distance <= 0) return 1;
    return referenceDistance_ / camera_->Distance;
}

float Mesh3DSwapChainHost::Zoom(int delta, std::optional<platform::WindowPoint> point) {
    // A wheel that reports no turn (touchpads do at the ends of a gesture) zooms neither way.
    if (delta == 0) return ZoomLevel();
    // The two factors are reciprocals, so a step in and a step out cancel. Distances are
    // multiplied by the factor and zooms are divided by it: a distance of 10 becomes 9, and a zoom
    // of 1 becomes about 1.11.
    const float f = delta > 0 ? 0.9f : 1.1111112f;
    if (IsFlat()) {
        flat_->Zoom = std::clamp(flat_->Zoom / f, 0.1f, 100.0f);
        return flat_->Zoom;
    }
    // Only the view under the pointer zooms. Without a point, the perspective view is meant.
    const MeshViewKind kind = point ? Views.KindAt(static_cast<float>(width_), static_cast<float>(height_),
                                                   static_cast<float>(point->X), static_cast<float>(point->Y))
                                    : MeshViewKind::Perspective;
    if (kind != MeshViewKind::Perspective) {
        Views.SetZoom(kind, std::clamp(Views.Zoom(kind) / f, 0.1f, 100.0f));
        return Views.Zoom(kind);
    }
    // The limits match the 0.1 to 100 range of the other zooms: with a reference of 10 the
    // distance stays between 0.1 and 100, which is level 100 down to 0.1.
    camera_->Distance = std::clamp(camera_->Distance * f, referenceDistance_ / 100, referenceDistance_ / 0.1f);
    return ZoomLevel();
}

void Mesh3DSwapChainHost::BeginRotate(int x, int y) {
    // The options are read once at the start of a drag, and each Rotate of that drag uses them.
    orbitOptions_ = orbit_ ? orbit_() : scene::MeshOrbitOptions{};
    // The pivot of an earlier drag is cleared before the early returns, so a drag that hits
    // nothing does not turn around an old point.
    pivot_.reset();
    if (!orbitOptions_.AroundPointer || IsFlat() || !device_ || !renderer_ || width_ == 0) return;
    const auto viewport = ViewportAt(x, y);
    if (!viewport || viewport->Kind != MeshViewKind::Perspective) return;
    device_->MakeCurrent();
    Vector3 hit;
    // Pick returns 0 when nothing lies under the pointer; then no pivot is set and Orbit receives
    // an empty one.
    if (renderer_->Pick(*viewport, static_cast<float>(x), static_cast<float>(y), hit) != 0) pivot_ = hit;
}

void Mesh3DSwapChainHost::Rotate(int dx, int dy) {
    if (IsFlat()) {
        // A flat picture cannot turn, so a rotate drag moves it exactly as Pan does.
        flat_->Pan = {flat_->Pan.X + static_cast<float>(dx), flat_->Pan.Y + static_cast<float>(dy)};
        return;
    }
    camera_->Orbit(static_cast<float>(dx), static_cast<float>(dy), orbitOptions_, pivot_);
}

void Mesh3DSwapChainHost::Pan(int dx, int dy, std::optional<platform::WindowPoint> point) {
    if (IsFlat()) {
        flat_->Pan = {flat_->Pan.X + static_cast<float>(dx), flat_->Pan.Y + static_cast<float>(dy)};
        return;
    }
    // The view is chosen from the point as in Zoom, so in a split layout the drag acts on the view
    // that contains that point.
    const MeshViewKind kind = point ? Views.KindAt(static_cast<float>(width_), static_cast<float>(height_),
                                                   static_cast<float>(point->X), static_cast<float>(point->Y))
                                    : MeshViewKind::Perspective;
    Views.PanBy(kind, Viewports(), *camera_, static_cast<float>(dx), static_cast<float>(dy));
}

void Mesh3DSwapChainHost::LookFrom(Vector3 direction) {
    if (camera_) camera_->LookFrom(direction);
}

bool Mesh3DSwapChainHost::Hover(int part, int piece) {
    // Returns true only when the highlight changes, which tells the caller whether a redraw has
    // any effect.
    if (part == hoveredPart_ && piece == hoveredPiece_) return false;
    hoveredPart_ = part;
    hoveredPiece_ = piece;
    return true;
}

bool Mesh3DSwapChainHost::HoverAt(int x, int y) {
    if (HoverHighlight && !IsFlat() && device_ && renderer_ && width_ > 0) {
        // An id of 0 stands for no hit, and it is also what remains when the pointer is outside
        // all viewports.
        int id = 0;
        if (const auto viewport = ViewportAt(x, y)) {
            device_->MakeCurrent();
            Vector3 hit;
            id = renderer_->Pick(*viewport, static_cast<float>(x), static_cast<float>(y), hit);
        }
        // With pieces set, the picked id is a piece and its part is looked up. Without them the id
        // is the part index plus one, so 3 means part 2 and 0 gives -1, no part.
        if (pieces_) return Hover(pieces_->PartOfPiece(id), id);
        return Hover(id - 1, 0);
    }
    // When picking is off or impossible, a highlight left from before is removed, and the result
    // is true only if there was one.
    if (hoveredPart_ == -1 && hoveredPiece_ == 0) return false;
    Hover(-1, 0);
    return true;
}

std::optional<scene::MeshViewport> Mesh3DSwapChainHost::ViewportAt(int x, int y) const {
    return scene::MeshViews::ViewportAt(Viewports(), static_cast<float>(x), static_cast<float>(y));
}

std::optional<Vector3> Mesh3DSwapChainHost::CubeAt(int x, int y) const {
    if (!ShowOrientationCube || !scene_ || scene_->Nodes().empty() || !camera_ || width_ == 0) return std::nullopt;
    const auto viewports = Viewports();
    if (viewports.empty()) return std::nullopt;
    // The cube is tested in the first viewport at the pane's scale, the same pair RenderFrame
    // draws it with. The two must stay alike, or clicks miss the visible cube.
    return cube_.Pick(viewports.front(), PaneScale(), {static_cast<float>(x), static_cast<float>(y)});
}

// ---- pieces and showcase ----

void Mesh3DSwapChainHost::EnsurePieces(const std::shared_ptr<const scene::MeshScene>& scene, bool force) {
    // This runs at every 3D frame, so existing pieces end it at once.
    if (!renderer_ || pieces_ || !scene || scene->Nodes().empty()) return;
    const bool surfaceOffsets = std::any_of(scene->Nodes().begin(), scene->Nodes().end(), [](const auto& node) {
        return node.Geometry && !node.Geometry->SurfaceStarts.empty();
    });
    // Pieces are needed to colour by surface when no geometry brings its own surface offsets; a
    // single node with offsets is enough to rule this case out.
    bool build = PartColors == scene::MeshPartColors::Surfaces && !surfaceOffsets;
    if (!build && force) {
        scene->EnsureParts();
        // A forced call, for an exploded view or a showcase, splits the scene only if it has at
        // most one part. With several parts, the parts themselves can move apart.
        build = scene->Parts().size() <= 1;
    }
    if (!build) return;
    pieces_ = scene::MeshPieces::Build(scene);
    device_->MakeCurrent();
    renderer_->SetPieces(pieces_);
}

bool Mesh3DSwapChainHost::StartShowcase() {
    if (IsFlat() || !renderer_) return false;
    // Pieces are made before the showcase, which receives them by pointer along with the current
    // camera and explode value as its starting view.
    EnsurePieces(scene_, true);
    showcaseStart_ = std::chrono::steady_clock::now();
    render::Mesh3DRenderer* renderer = renderer_.get();
    showcase_ = scene::MeshShowcase::FromView(
        scene_, [renderer](std::int32_t part, float explode) { return renderer->PartCentre(part, explode); },
        pieces_.get(), *camera_, referenceDistance_, Explode);
    return true;
}

void Mesh3DSwapChainHost::AdvanceShowcase() {
    if (!showcase_ || !camera_) return;
    // The pose depends on elapsed time and not on the number of calls, so a slow frame rate skips
    // poses without slowing the showcase.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - showcaseStart_).count();
    const scene::MeshShowcasePose pose = showcase_->At(seconds);
    camera_->Yaw = pose.Yaw;
    camera_->Pitch = pose.Pitch;
    camera_->Target = pose.Target;
    // The pose gives a zoom, which is turned back into a distance: zoom 2 at a reference of 10 is
    // distance 5. The floor avoids dividing by zero, and the clamp uses the same limits as Zoom.
    camera_->Distance =
        std::clamp(referenceDistance_ / std::max(pose.Zoom, Tiny), referenceDistance_ / 100, referenceDistance_ / 0.1f);
    Explode = pose.Explode;
    hoveredPart_ = pose.Part;
    hoveredPiece_ = 0;
}

void Mesh3DSwapChainHost::StopShowcase() {
    // Camera, Explode and hover keep the values of the last pose.
    showcase_.reset();
}

// ---- frames ----

bool Mesh3DSwapChainHost::StillOccluded() const {
    return device_ && WindowLayer::IsObscured(window_);
}

void Mesh3DSwapChainHost::Render(int width, int height, Vector4 background, const std::string& headline,
                                 const std::string& notice, ToastWindow* toast) {
    // A collapsed pane may report zero or less, and the targets are made at least one pixel in
    // each direction.
    width = std::max(1, width);
    height = std::max(1, height);
    // Nothing in this class clears the flag, so once set, each later frame shows only the text.
    if (deviceLost_) {
        DrawDeviceLost(width, height, background);
        return;
    }
    // If the very first device cannot be made, the call returns without drawing and without
    // throwing.
    if (!EnsureDevice()) {
        // A device that cannot be made again after a loss leaves the text behind.
        if (recreatedInRun_) {
            deviceLost_ = true;
            DrawDeviceLost(width, height, background);
        }
        return;
    }
    try {
        RenderFrame(width, height, background, headline, notice, toast);
        // A completed frame ends the run of failures, so a later loss gets its own new attempt.
        recreatedInRun_ = false;
    } catch (...) {
        // The device is made again once per run of failures; a second failure shows the text.
        DropDevice();
        // Suppose frame 5 throws: the flag is set and frame 6 starts with a new device. If frame 6
        // also throws, the text is drawn; if it succeeds, the flag is cleared.
        if (recreatedInRun_) {
            deviceLost_ = true;
            try {
                DrawDeviceLost(width, height, background);
            } catch (const std::exception& e) {
                TESSALY_TRACE_ERROR("Cannot draw the preview's device text: " + Describe(e));
            }
        } else {
            recreatedInRun_ = true;
        }
        // The exception is passed on even when the text was drawn, so the caller learns of both
        // failures.
        throw;
    }
}

void Mesh3DSwapChainHost::RenderFrame(int width, int height, Vector4 background, const std::string& headline,
                                      const std::string& notice, ToastWindow* toast) {
    device_->MakeCurrent();
    int samples = sampleCount_ ? sampleCount_(width, height) : 1;
    if (samples == 0) samples = 1;
    if (!sampleTarget_ || !sampleTarget_->Matches(width, height, samples)) {
        // The old target is freed before the new one is made, so both do not occupy memory at once
        // during a resize.
        sampleTarget_.reset();
        sampleTarget_ = std::make_unique<render::Mesh3DSampleTarget>(device_.get(), width, height, samples);
    }
    if (!frame_ || frame_->Width() != width || frame_->Height() != height) {
        flat_->Invalidate();
        frame_.reset();
        frame_ = std::make_unique<render::Mesh3DFrameTarget>(width, height, 1);
    }
    // Picking and layout use this size from here on, starting with Viewports below.
    width_ = width;
    height_ = height;
    const render::Mesh3DTargetView view{frame_->Framebuffer(), width, height};
    const float scale = PaneScale();

    if (!IsFlat()) {
        const auto viewports = Viewports();
        renderer_->RenderMode = RenderMode;
        renderer_->Transparency = Transparency;
        renderer_->PartColors = PartColors;
        renderer_->Explode = Explode;
        renderer_->ShowGuides = Grid;
        renderer_->DrawingStyle = OutlineStyle;
        renderer_->Annotations = Annotations;
        renderer_->GroundShadow = GroundShadow;
        renderer_->Matte = Matte;
        renderer_->HoverPart = hoveredPart_;
        renderer_->HoverPiece = hoveredPiece_;
        // This must come before Render, so that surface colours or an explosion show their pieces
        // in this same frame.
        EnsurePieces(scene_, Explode > 0);
        renderer_->PixelScale = scale;
        renderer_->WireColor = wireframeColor_ ? wireframeColor_(background) : std::nullopt;
        renderer_->Render(sampleTarget_->View(), &viewports, background);
        // The samples are resolved into the frame first, and the overlays below draw on top of the
        // result; in the other order they would be overwritten.
        sampleTarget_->Resolve(device_.get(), view);
        if (ViewLabel && viewports.size() > 1) {
            try {
                // A failure in this overlay, or in the cube, line and toast below, is logged and
                // the frame is still presented. Failures of the main drawing leave the method and
                // cost the device.
                flat_->DrawViewFrames(view, &viewports, ViewLabel);
            } catch (const std::exception& e) {
                TESSALY_TRACE_ERROR("Cannot draw the view frames: " + Describe(e));
            }
        }
        if (ShowOrientationCube && CubeLabel && !viewports.empty()) {
            try {
                flat_->DrawOrientationCube(view, viewports.front(), &cube_, scale, CubeHover, background, CubeLabel);
            } catch (const std::exception& e) {
                TESSALY_TRACE_ERROR("Cannot draw the orientation cube: " + Describe(e));
            }
        }
    } else {
        flat_->Draw(view, width, height, background, scene_ ? scene_->Picture.get() : nullptr, headline);
    }
    try {
        flat_->DrawLine(view, width, height, notice, false);
        if (hoveredPart_ >= 0 && HoveredPartText) {
            if (const auto text = HoveredPartText(hoveredPart_)) flat_->DrawLine(view, width, height, *text, true);
        }
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR("Cannot draw the preview notice: " + Describe(e));
    }
    if (toast != nullptr && toast->IsOpen()) {
        try {
            toast->SetBackground(background);
            const int dpi = WindowLayer::GetDpiForWindow(window_);
            platform::CanvasRect region = toast->Bounds(width, height, dpi);
            // The region is widened by 4 pixels on each side, so a toast from 100 to 200 is drawn
            // within 96 to 204.
            region = {region.Left - 4, region.Top - 4, region.Right + 4, region.Bottom + 4};
            flat_->DrawOverlay(view, region,
                               [&](platform::Canvas2D& canvas) { toast->Draw(canvas, width, height, dpi); });
        } catch (const std::exception& e) {
            TESSALY_TRACE_ERROR("Cannot draw the zoom toast: " + Describe(e));
        }
    }
    Present(width, height);
}

void Mesh3DSwapChainHost::Present(int width, int height) {
    // It runs before anything reaches the window, so its exception takes the same path through
    // Render as a real failure.
    if (presentCheck_) presentCheck_();
    if (device_->HasWindowSurface()) {
        device_->Present(frame_->Framebuffer(), width, height, 1);
    } else {
        // The software device draws off-screen: its frames are put into the window.
        const std::vector<std::uint8_t> rgba = frame_->ReadPixels();
        std::vector<std::uint8_t> bgra(rgba.size());
        // Red and blue change places and the frame becomes opaque: the bytes 10, 20, 30, 0 turn
        // into 30, 20, 10, 255. The rows must be packed without padding, as the stride passed
        // below is four bytes per pixel.
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
            bgra[i] = rgba[i + 2];
            bgra[i + 1] = rgba[i + 1];
            bgra[i + 2] = rgba[i];
            bgra[i + 3] = 255;
        }
        if (!WindowLayer::PutPixels(window_, bgra.data(), width, height, static_cast<std::ptrdiff_t>(width) * 4))
            throw platform::GraphicsError("Cannot put the frame into the preview window");
    }
    ++framesPresented_;
    // The first-frame event waits for a present that can be seen and has a scene. It is sent once
    // for each SetScene, which clears the flag.
    occluded_ = WindowLayer::IsObscured(window_);
    if (occluded_) {
        common::Diagnostics::Event(Mesh3DEvents::FrameOccluded, {width, height});
    } else if (!firstFrameLogged_ && scene_) {
        firstFrameLogged_ = true;
        common::Diagnostics::Event(Mesh3DEvents::FirstFrame, {width, height});
    }
}

void Mesh3DSwapChainHost::DrawDeviceLost(int width, int height, Vector4 background) {
    // The text is painted on a plain canvas and put straight into the window, so it works after
    // the GL device has been dropped.
    platform::Canvas2D canvas(width, height);
    canvas.BeginDraw({0, 0, static_cast<float>(width), static_cast<float>(height)});
    canvas.Clear({background.X, background.Y, background.Z, 1});
    const platform::CanvasTextFormat format("Segoe UI", 15);
    const Vector4 c = render::Mesh3DFlatRenderer::MessageColor;
    // The floor of 24 keeps the right and bottom edges from crossing the left and top ones: a
    // width of 30 would give 6, and is raised to 24, an empty box.
    canvas.DrawText(
        DeviceLostText, format,
        {24, 24, std::max(24.0f, static_cast<float>(width) - 24), std::max(24.0f, static_cast<float>(height) - 24)},
        {c.X, c.Y, c.Z, c.W});
    canvas.EndDraw();
    WindowLayer::PutPixels(window_, canvas.Pixels(), width, height, canvas.Stride());
    width_ = width;
    height_ = height;
}

}  // namespace tessaly::shell
