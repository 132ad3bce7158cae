/*
 * Runs the child window of a 3D preview: the static window procedure finds the pane through a
 * window property and PaneProc turns each message into a call on the host, mostly followed by an
 * invalidation that leads to OnPaint. Mouse messages share the last position and the drag flags,
 * and three window timers drive the hover pick, the showcase and repaint attempts. Create must
 * succeed before the operations have an effect, and Dispose takes the toast, the host and the
 * window down in that order.
 */
#include "shell/Handlers/Mesh3DPane.h"

#include <mutex>

#include "common/Diagnostics.h"
#include "platform/window/WindowLayer.h"
#include "shell/Handlers/Mesh3DEvents.h"

namespace tessaly::shell {

using platform::WindowLayer;
using platform::WindowPoint;
namespace messages = platform::messages;

namespace {

struct ClassName {
    std::mutex Lock;
    std::string Value = "BrennixLabs.StepPane";
};

ClassName& PaneClassName() {
    // A function-local static is built on first use and its initialisation is thread-safe, so the
    // name can be read from other static initialisers too.
    static ClassName name;
    return name;
}

std::string Describe(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->ToString();
    return e.what();
}

}  // namespace

void Mesh3DPane::SetWindowClassName(const std::string& name) {
    if (name.find_first_not_of(" \t\r\n") == std::string::npos) return;
    std::lock_guard guard(PaneClassName().Lock);
    PaneClassName().Value = name;
}

std::string Mesh3DPane::WindowClassName() {
    // The copy is made while the lock is held, so a caller never sees a name that is half
    // replaced.
    std::lock_guard guard(PaneClassName().Lock);
    return PaneClassName().Value;
}

Mesh3DPane::Mesh3DPane(Mesh3DSwapChainHost::SampleCountCallback sampleCount,
                       Mesh3DSwapChainHost::WireframeColorCallback wireframeColor,
                       Mesh3DSwapChainHost::OrbitCallback orbit)
    : sampleCount_(std::move(sampleCount)), wireframeColor_(std::move(wireframeColor)), orbit_(std::move(orbit)) {}

Mesh3DPane::~Mesh3DPane() {
    Dispose();
}

bool Mesh3DPane::Create(platform::WindowHandle parent) {
    const std::string className = WindowClassName();
    // The class is looked up again after a failed registration because another thread may have
    // registered it between the first check and the call; that counts as success.
    if (!WindowLayer::IsClassRegistered(className) &&
        !WindowLayer::RegisterClass({className, &Mesh3DPane::StaticWindowProc, std::nullopt}) &&
        !WindowLayer::IsClassRegistered(className))
        return false;
    window_ = WindowLayer::CreateWindow(className, WindowName, platform::styles::Child, 0, 0, 0, 0, parent);
    if (window_ == 0) return false;
    // The property is set once the window exists, so messages sent during creation find no pane
    // and get default handling. Until the host is made, PaneProc declines messages as well.
    WindowLayer::SetProp(window_, PropertyName, reinterpret_cast<std::intptr_t>(this));
    host_ = std::make_unique<Mesh3DSwapChainHost>(window_, sampleCount_, wireframeColor_, orbit_);
    return true;
}

// May be called repeatedly: the second call finds null pointers and a zero handle. The host goes
// while its window still exists, and IsWindow covers a window already destroyed along with its
// parent. Removing the property first keeps messages sent by DestroyWindow from reaching this
// object.
void Mesh3DPane::Dispose() {
    toast_.reset();
    if (host_) host_->Dispose();
    host_.reset();
    if (window_ != 0 && WindowLayer::IsWindow(window_)) {
        WindowLayer::RemoveProp(window_, PropertyName);
        WindowLayer::DestroyWindow(window_);
    }
    window_ = 0;
}

Mesh3DPane* Mesh3DPane::FromHandle(platform::WindowHandle window) {
    try {
        return reinterpret_cast<Mesh3DPane*>(WindowLayer::GetProp(window, PropertyName));
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR("Cannot resolve the 3D pane from its window: " + Describe(e));
        return nullptr;
    }
}

// ---- operations ----

void Mesh3DPane::MoveTo(int x, int y, int width, int height) {
    if (window_ != 0) WindowLayer::MoveWindow(window_, x, y, std::max(0, width), std::max(0, height));
}

void Mesh3DPane::Show(bool show) {
    if (window_ != 0) WindowLayer::ShowWindow(window_, show);
}

void Mesh3DPane::Invalidate() {
    if (window_ != 0) WindowLayer::InvalidateWindow(window_);
}

void Mesh3DPane::Fit(scene::MeshFitMode mode) {
    // The showcase is ended first so that its next tick does not move the camera away from the new
    // fit.
    SetShowcasing(false);
    if (!host_) return;
    host_->Fit(mode);
    Invalidate();
    if (ZoomChanged) ZoomChanged(host_->ZoomLevel());
}

void Mesh3DPane::ZoomBy(int delta, std::optional<WindowPoint> point) {
    // A wheel that reports no turn is no zoom in either direction.
    if (!host_ || delta == 0) return;
    const float zoom = host_->Zoom(delta, point);
    Invalidate();
    if (ZoomChanged) ZoomChanged(zoom);
}

void Mesh3DPane::SetPartColors(scene::MeshPartColors value) {
    if (!host_ || host_->PartColors == value) return;
    host_->PartColors = value;
    Invalidate();
}

void Mesh3DPane::SetExplode(float value) {
    if (!host_ || host_->Explode == value) return;
    host_->Explode = value;
    Invalidate();
}

void Mesh3DPane::SetShowOrientationCube(bool value) {
    if (!host_) return;
    host_->ShowOrientationCube = value;
    // The stored hover direction may belong to a cube that is no longer shown; the next mouse move
    // finds it again.
    host_->CubeHover.reset();
    Invalidate();
}

void Mesh3DPane::SetHoverHighlight(bool value) {
    if (!host_) return;
    host_->HoverHighlight = value;
    if (!value && host_->HoveredPart() >= 0) host_->Hover(-1, 0);
    Invalidate();
}

bool Mesh3DPane::Showcasing() const {
    return host_ && host_->IsShowcasing();
}

void Mesh3DPane::SetShowcasing(bool value) {
    if (!host_ || value == host_->IsShowcasing()) return;
    if (value) {
        // The timer runs only if the host really started the showcase; otherwise the ticks would
        // have nothing to advance.
        if (host_->StartShowcase()) WindowLayer::SetTimer(window_, ShowcaseTimer, ShowcaseIntervalMs);
    } else {
        WindowLayer::KillTimer(window_, ShowcaseTimer);
        host_->StopShowcase();
        host_->Hover(-1, 0);
    }
    Invalidate();
}

void Mesh3DPane::StopShowcase() {
    SetShowcasing(false);
}

void Mesh3DPane::ShowToast(const std::string& text, const ToastFont& font) {
    toast_.reset();
    if (window_ == 0) return;
    toast_ =
        std::make_unique<ToastWindow>(window_, font, text, Background, ToastWindow::DefaultDelay,
                                      ToastWindow::DefaultFade, ToastWindow::DefaultStep, [this] { toast_.reset(); });
    Invalidate();
}

void Mesh3DPane::CloseToast() {
    if (!toast_) return;
    toast_.reset();
    Invalidate();
}

// ---- window procedure ----

std::intptr_t Mesh3DPane::StaticWindowProc(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                           std::intptr_t lParam) {
    // No exception may cross back into the system's message dispatch, so failures are logged and
    // the message falls through to default handling.
    try {
        Mesh3DPane* pane = FromHandle(window);
        if (pane != nullptr && pane->window_ == window) {
            if (const auto result = pane->PaneProc(message, wParam, lParam)) return *result;
        }
    } catch (const std::exception& e) {
        common::Diagnostics::TraceError("Exception in the 3D pane window proc: " + Describe(e), "StaticWindowProc",
                                        __FILE__);
    }
    return WindowLayer::DefWindowProc(window, message, wParam, lParam);
}

std::optional<std::intptr_t> Mesh3DPane::PaneProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // An empty result means "not handled" and sends the message on to DefWindowProc, which differs
    // from a handled message that returns 0.
    if (!host_) return std::nullopt;
    switch (message) {
        case messages::Size:
            Invalidate();
            return 0;
        case messages::Paint:
            OnPaint();
            return 0;
        case messages::EraseBackground:
            // A nonzero answer tells the system the background is already erased, which avoids a
            // flash before the rendered frame covers it.
            return 1;
        case messages::ContextMenu: {
            WindowPoint point = platform::PointFromParam(lParam);
            // A context menu opened from the keyboard reports (-1, -1) instead of a position, so
            // the cursor's place is used.
            if (point == WindowPoint{-1, -1}) point = WindowLayer::GetCursorPos();
            if (ContextMenu) ContextMenu(point);
            return 0;
        }
        case messages::Timer:
            if (wParam != HoverTimer && wParam != ShowcaseTimer && wParam != RetryTimer) return std::nullopt;
            OnTimer(wParam);
            return 0;
        case messages::MouseMove: {
            const WindowPoint p = platform::PointFromParam(lParam);
            if (dragging_) {
                // Movement is passed as the step since the last message: from (100, 40) to (110,
                // 37) gives 10 and -3. The last position must therefore be updated after each
                // step, or the steps would add up twice.
                if (panning_)
                    host_->Pan(p.X - lastX_, p.Y - lastY_, p);
                else
                    host_->Rotate(p.X - lastX_, p.Y - lastY_);
                lastX_ = p.X;
                lastY_ = p.Y;
                Invalidate();
                return 0;
            }
            const auto hit = host_->CubeAt(p.X, p.Y);
            const auto& old = host_->CubeHover;
            // Mouse moves arrive often, so a repaint is asked for only when the cube direction
            // under the pointer appears, disappears or changes.
            const bool differs = hit.has_value() != old.has_value() ||
                                 (hit && !(hit->X == old->X && hit->Y == old->Y && hit->Z == old->Z));
            if (differs) {
                host_->CubeHover = hit;
                Invalidate();
            }
            lastX_ = p.X;
            lastY_ = p.Y;
            // Leave tracking ends once it has reported, so it is requested again only after
            // MouseLeave has cleared the flag.
            if (!tracking_) tracking_ = WindowLayer::TrackMouseLeave(window_);
            // Setting a timer with the same id restarts it, so the pick happens only after the
            // pointer has rested for the whole delay.
            if (host_->HoverHighlight) WindowLayer::SetTimer(window_, HoverTimer, HoverDelayMs);
            return 0;
        }
        case messages::LButtonDown:
        case messages::MButtonDown: {
            const WindowPoint p = platform::PointFromParam(lParam);
            lastX_ = p.X;
            lastY_ = p.Y;
            StopShowcase();
            if (message == messages::LButtonDown) {
                // A click on the orientation cube turns the view at once and returns before any
                // drag or capture starts.
                if (const auto direction = host_->CubeAt(p.X, p.Y)) {
                    host_->LookFrom(*direction);
                    host_->CubeHover = direction;
                    Invalidate();
                    return 0;
                }
            }
            dragging_ = true;
            panning_ = message == messages::MButtonDown || (wParam & platform::keys::Shift) != 0;
            if (!panning_) host_->BeginRotate(p.X, p.Y);
            // Capture keeps the moves and the button release coming when the pointer leaves the
            // window during a drag.
            WindowLayer::SetCapture(window_);
            return 0;
        }
        case messages::LButtonUp:
        case messages::MButtonUp:
            if (dragging_) {
                // Cleared before the release because ReleaseCapture sends CaptureChanged straight
                // back into this procedure, which also clears panning_.
                dragging_ = false;
                WindowLayer::ReleaseCapture();
            }
            return 0;
        case messages::MouseWheel: {
            StopShowcase();
            // Wheel messages carry screen coordinates, unlike the button and move messages, so the
            // point is converted before it serves as the zoom centre.
            const WindowPoint point = WindowLayer::ScreenToClient(window_, platform::PointFromParam(lParam));
            ZoomBy(platform::WheelDelta(wParam), point);
            return 0;
        }
        case messages::CaptureChanged:
            // Also reached when another window takes the capture, in which case no button release
            // may follow to end the drag.
            dragging_ = false;
            panning_ = false;
            return 0;
        case messages::MouseLeave:
            tracking_ = false;
            WindowLayer::KillTimer(window_, HoverTimer);
            if (host_->HoveredPart() >= 0) {
                host_->Hover(-1, 0);
                Invalidate();
            }
            return 0;
        default:
            return std::nullopt;
    }
}

void Mesh3DPane::OnTimer(std::uintptr_t id) {
    switch (id) {
        case HoverTimer:
            // Window timers repeat, so this one is stopped to make a single pick for each rest of
            // the pointer.
            WindowLayer::KillTimer(window_, HoverTimer);
            if (!dragging_ && host_->HoverAt(lastX_, lastY_)) Invalidate();
            break;
        case ShowcaseTimer:
            host_->AdvanceShowcase();
            Invalidate();
            break;
        case RetryTimer:
            // While the window stays covered the timer keeps running and only asks again; after a
            // failed frame that was not covered it repaints at the first tick.
            if (!host_->Occluded() || !host_->StillOccluded()) {
                WindowLayer::KillTimer(window_, RetryTimer);
                Invalidate();
            }
            break;
        default:
            break;
    }
}

void Mesh3DPane::OnPaint() {
    const platform::WindowSize size = WindowLayer::GetClientSize(window_);
    bool occluded = false, retry = false;
    try {
        // A pane has size 0 x 0 until it is placed, so each side is raised to at least 1 for the
        // renderer.
        host_->Render(std::max(1, size.Width), std::max(1, size.Height), Background, Headline, Notice, toast_.get());
        occluded = host_->Occluded();
        paintFailures_ = 0;
    } catch (const std::exception& e) {
        common::Diagnostics::TraceError("Failed to present the 3D pane: " + Describe(e), "PaneProc", __FILE__);
        ++paintFailures_;
        common::Diagnostics::Failure(Mesh3DEvents::FrameFailed, std::current_exception(), {paintFailures_});
        // With a limit of 3, failures one to three in a row each start another attempt and the
        // fourth does not. A frame that succeeds sets the count back to 0.
        retry = paintFailures_ <= MaximumRetries;
    }
    if (occluded || retry) WindowLayer::SetTimer(window_, RetryTimer, RetryDelayMs);
}

}  // namespace tessaly::shell
