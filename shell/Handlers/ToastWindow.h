#pragma once
// The zoom factor shown for a moment in the bottom-right corner of the preview, drawn into the
// pane's own frame: it stays for a delay, then its text fades step by step into the background
// the frame is painted with, and it closes itself. The fade runs on a timer of the window that
// shows it, on that window's thread, so nothing touches the toast after it is gone.
#include <functional>
#include <memory>
#include <string>

#include "platform/canvas/Canvas2D.h"
#include "platform/window/WindowMessages.h"
#include "scene/model/Vector.h"

namespace tessaly::shell {

// The host's font: a face name (empty: the default face) and a height in pixels as the host
// gives it (negative: the character height, positive: the cell height, 0: the default size).
struct ToastFont {
    std::string FaceName;
    int Height = 0;
};

class ToastWindow {
public:
    // What the preview passes: the text stays 400 ms, then fades in steps of 20 ms over 500 ms.
    static constexpr int DefaultDelay = 400;
    static constexpr int DefaultFade = 500;
    static constexpr int DefaultStep = 20;
    // The timer id the toast uses on its window.
    static constexpr std::uintptr_t TimerId = 0x7041;
    static constexpr const char* DefaultFace = "Segoe UI";
    static constexpr int DefaultHeight = 15;

    // Shows the toast over window (which must paint it through Draw): the text colour is the
    // best on background, and the fade starts after delay ms. closed runs on the window's thread
    // once the fade has ended (not when the toast is destroyed early).
    ToastWindow(platform::WindowHandle window, const ToastFont& font, std::string text, scene::Vector4 background,
                int delay, int fade, int step, std::function<void()> closed = {});
    ~ToastWindow();
    ToastWindow(const ToastWindow&) = delete;
    ToastWindow& operator=(const ToastWindow&) = delete;

    const std::string& Text() const { return text_; }
    bool IsOpen() const { return open_; }
    scene::Vector4 TextColor() const { return textColor_; }
    // Reduced to 8 bits per channel with alpha 1; a change invalidates the window.
    void SetTextColor(scene::Vector4 colour);
    scene::Vector4 Background() const { return background_; }
    // The colour the frame is painted with: the text starts over with the best colour on it and
    // the fade goes on toward it.
    void SetBackground(scene::Vector4 background);
    float FontSize() const { return fontSize_; }

    // Text size on one line, in pixels.
    static platform::WindowSize GetTextSize(const platform::CanvasTextFormat& format, const std::string& text);
    // Where the toast sits in a client area of that size at that DPI.
    platform::CanvasRect Bounds(int clientWidth, int clientHeight, int dpi) const;
    // Draws the text into its bounds (nothing once closed).
    void Draw(platform::Canvas2D& canvas, int clientWidth, int clientHeight, int dpi) const;

    // One fade step (i of n); the last one (i = 0) gives the background itself.
    static scene::Vector4 FadeStep(scene::Vector4 colour, scene::Vector4 background, int i, int n);
    // The number of fade steps after the first: fade / step, at least 1.
    static int FadeSteps(int fade, int step);

    // Stops the fade and hides the toast without running closed.
    void Close();

private:
    void OnTimer();

    platform::WindowHandle window_;
    std::string text_;
    scene::Vector4 background_;
    scene::Vector4 textColor_;
    std::unique_ptr<platform::CanvasTextFormat> format_;
    float fontSize_ = DefaultHeight;
    int step_;
    int steps_;
    int next_;  // the step of the next tick; -1 after the last
    bool open_ = true;
    std::function<void()> closed_;
    std::shared_ptr<ToastWindow*> alive_;
};

}  // namespace tessaly::shell
