#pragma once
// The child window that fills a 3D preview and shows the model. It owns the swap-chain host and
// turns window messages into its navigation: rotate, pan, zoom, hover, orientation-cube clicks
// and the showcase clock. Painting retries when the window is covered or a frame fails. It also
// shows the zoom toast in its frame. Lives on the thread that created its window.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/window/WindowMessages.h"
#include "shell/Handlers/Mesh3DSwapChainHost.h"
#include "shell/Handlers/ToastWindow.h"

namespace tessaly::shell {

class Mesh3DPane {
public:
    // Window timers.
    static constexpr std::uintptr_t HoverTimer = 1;     // hover pick after 110 ms of rest
    static constexpr std::uintptr_t ShowcaseTimer = 2;  // every 16 ms while the showcase runs
    static constexpr std::uintptr_t RetryTimer = 3;     // repaint a covered window or a failed frame
    static constexpr int HoverDelayMs = 110;
    static constexpr int ShowcaseIntervalMs = 16;
    static constexpr int RetryDelayMs = 250;
    static constexpr int MaximumRetries = 3;
    static constexpr const char* PropertyName = "BrennixLabs.Mesh3DPaneThis";
    static constexpr const char* WindowName = "ThreeD";

    // The class name of pane windows, set before the first pane is made; a blank value keeps it.
    static void SetWindowClassName(const std::string& name);
    static std::string WindowClassName();

    Mesh3DPane(Mesh3DSwapChainHost::SampleCountCallback sampleCount,
               Mesh3DSwapChainHost::WireframeColorCallback wireframeColor, Mesh3DSwapChainHost::OrbitCallback orbit);
    ~Mesh3DPane();
    Mesh3DPane(const Mesh3DPane&) = delete;
    Mesh3DPane& operator=(const Mesh3DPane&) = delete;

    // Makes the window (hidden, 0 x 0) as a child of parent and the host for it. False when the
    // class cannot be registered or the window cannot be made (WindowLayer::LastError tells why).
    bool Create(platform::WindowHandle parent);
    platform::WindowHandle Window() const { return window_; }
    Mesh3DSwapChainHost* Host() const { return host_.get(); }

    // Texts and background the handler sets.
    std::string Headline;
    std::string Notice;
    scene::Vector4 Background{1, 1, 1, 1};
    // Set by the handler: a new zoom level, and a context menu request at a screen point.
    std::function<void(float zoom)> ZoomChanged;
    std::function<void(platform::WindowPoint screen)> ContextMenu;

    void MoveTo(int x, int y, int width, int height);
    void Show(bool show);
    void Invalidate();
    void Fit(scene::MeshFitMode mode);
    // delta in wheel units (120 a notch, positive away from the user); 0 does nothing.
    void ZoomBy(int delta, std::optional<platform::WindowPoint> point);

    void SetPartColors(scene::MeshPartColors value);
    void SetExplode(float value);
    void SetShowOrientationCube(bool value);
    void SetHoverHighlight(bool value);
    bool Showcasing() const;
    void SetShowcasing(bool value);

    // The zoom toast, drawn over the frame at its bottom-right corner; a new one replaces the
    // one showing. Fades into Background.
    void ShowToast(const std::string& text, const ToastFont& font);
    void CloseToast();
    const ToastWindow* Toast() const { return toast_.get(); }

    // Consecutive failed frames.
    int PaintFailures() const { return paintFailures_; }
    bool Dragging() const { return dragging_; }
    bool Panning() const { return panning_; }

    void Dispose();
    static Mesh3DPane* FromHandle(platform::WindowHandle window);

private:
    static std::intptr_t StaticWindowProc(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam);
    std::optional<std::intptr_t> PaneProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void OnPaint();
    void OnTimer(std::uintptr_t id);
    void StopShowcase();

    Mesh3DSwapChainHost::SampleCountCallback sampleCount_;
    Mesh3DSwapChainHost::WireframeColorCallback wireframeColor_;
    Mesh3DSwapChainHost::OrbitCallback orbit_;
    platform::WindowHandle window_ = 0;
    std::unique_ptr<Mesh3DSwapChainHost> host_;
    std::unique_ptr<ToastWindow> toast_;
    int lastX_ = 0, lastY_ = 0;
    bool dragging_ = false;
    bool panning_ = false;
    bool tracking_ = false;
    int paintFailures_ = 0;
};

}  // namespace tessaly::shell
