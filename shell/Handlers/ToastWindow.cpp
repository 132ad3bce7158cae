/*
 * Takes a short text through showing, fading and closing on a single window timer. The constructor
 * picks the font and arms the timer with the delay. Each OnTimer then moves the text colour one
 * step toward the background, counts next_ down and arms the timer again, until a tick finds next_
 * below zero and closes the toast. A colour change invalidates the window, whose paint code is
 * expected to call Draw. The members are not locked, so calls belong on the window's thread.
 */
#include "shell/Handlers/ToastWindow.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/Diagnostics.h"
#include "platform/window/WindowLayer.h"
#include "shell/Handlers/Extensions.h"

namespace tessaly::shell {

using platform::WindowLayer;
using scene::Vector4;

namespace {

// 8 bits per channel, alpha 1.
Vector4 Reduce(Vector4 c) {
    return {Extensions::ToByte(c.X) / 255.0f, Extensions::ToByte(c.Y) / 255.0f, Extensions::ToByte(c.Z) / 255.0f, 1};
}

bool Same(Vector4 a, Vector4 b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}

}  // namespace

ToastWindow::ToastWindow(platform::WindowHandle window, const ToastFont& font, std::string text, Vector4 background,
                         int delay, int fade, int step, std::function<void()> closed)
    : window_(window),
      text_(std::move(text)),
      background_(background),
      textColor_(Extensions::GetBestTextColor(background)),
      step_(std::max(1, step)),
      steps_(FadeSteps(fade, step)),
      next_(FadeSteps(fade, step)),
      closed_(std::move(closed)),
      alive_(std::make_shared<ToastWindow*>(this)) {
    // The host's height grows by a third so that the number reads at a glance.
    const int base = font.Height == 0 ? DefaultHeight : std::abs(font.Height == INT_MIN ? INT_MAX : font.Height);
    // The default height 15 gives 19.5, cut to 19. The product is formed in double because a
    // height near INT_MAX would overflow an int, and the next line clamps it before the cast.
    const double grown = std::trunc(static_cast<double>(base) * 1.3);
    const int height = grown >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(grown);
    const std::string face = font.FaceName.empty() ? DefaultFace : font.FaceName;
    try {
        format_ = std::make_unique<platform::CanvasTextFormat>(face, static_cast<float>(height));
        fontSize_ = static_cast<float>(height);
    } catch (const std::exception&) {
        TESSALY_TRACE_ERROR("Failed to create font '" + face + "' size " + std::to_string(height) + " for toast");
    }
    // The fallback uses the plain default height, not the grown one. If it fails too, the
    // exception leaves the constructor.
    if (!format_) {
        format_ = std::make_unique<platform::CanvasTextFormat>(DefaultFace, static_cast<float>(DefaultHeight));
        fontSize_ = DefaultHeight;
    }
    // The timer holds only a weak reference to the cell with this pointer, so a tick that arrives
    // after the toast is destroyed finds nothing to lock and does nothing.
    std::weak_ptr<ToastWindow*> alive = alive_;
    WindowLayer::SetTimer(window_, TimerId, std::max(0, delay), [alive](platform::WindowHandle, std::uintptr_t) {
        if (auto self = alive.lock()) (*self)->OnTimer();
    });
    WindowLayer::InvalidateWindow(window_);
}

ToastWindow::~ToastWindow() {
    // This must come before Close, which clears open_; after a completed fade OnTimer has already
    // invalidated the window.
    if (open_) WindowLayer::InvalidateWindow(window_);
    Close();
}

int ToastWindow::FadeSteps(int fade, int step) {
    // 500 over 20 gives 25, and 30 over 20 gives 1. A step of 0 or less skips the division.
    const int n = step > 0 ? fade / step : 0;
    return n < 2 ? 1 : n;
}

Vector4 ToastWindow::FadeStep(Vector4 colour, Vector4 background, int i, int n) {
    // k is the share of the current colour that is kept; OnTimer passes in the previous result, so
    // the steps compound. With i = 24 and n = 25, byte 0 over background byte 255 gives 255 * 0.04
    // = 10.2, cut to 10.
    const double k = n > 0 ? static_cast<double>(i) / n : 0;
    auto mix = [k](float c, float b) {
        const double v = Extensions::ToByte(c) * k + Extensions::ToByte(b) * (1 - k);
        return static_cast<float>(std::trunc(v) / 255.0);
    };
    return {mix(colour.X, background.X), mix(colour.Y, background.Y), mix(colour.Z, background.Z), 1};
}

void ToastWindow::SetTextColor(Vector4 colour) {
    const Vector4 reduced = Reduce(colour);
    if (Same(reduced, textColor_)) return;
    textColor_ = reduced;
    WindowLayer::InvalidateWindow(window_);
}

void ToastWindow::SetBackground(Vector4 background) {
    if (Same(background, background_)) return;
    background_ = background;
    // Steps already taken moved toward the old background; start over from the best colour and
    // take them again toward this one.
    Vector4 colour = Reduce(Extensions::GetBestTextColor(background));
    // With steps_ 25 and next_ 23, steps 25 and 24 are replayed. Before the first tick next_
    // equals steps_ and the loop does not run.
    for (int i = steps_; i > next_; --i) colour = FadeStep(colour, background, i, steps_);
    SetTextColor(colour);
}

void ToastWindow::OnTimer() {
    if (!open_) return;
    // With 25 steps the ticks take i from 25 down to 0, which is 26 colours, and the 27th tick
    // lands here.
    if (next_ < 0) {
        // The fade has ended: close on this thread, after the last step was shown.
        Close();
        WindowLayer::InvalidateWindow(window_);
        if (closed_) {
            // A copy is called because destroying the toast would destroy closed_ while it runs.
            // No member may be touched after the call.
            const auto closed = closed_;
            closed();  // may destroy this toast
        }
        return;
    }
    SetTextColor(FadeStep(textColor_, background_, next_, steps_));
    WindowLayer::InvalidateWindow(window_);
    --next_;
    // The first timer ran with the delay; from here on the interval is step_, which the
    // constructor keeps at 1 or more.
    WindowLayer::SetTimer(window_, TimerId, step_,
                          [alive = std::weak_ptr<ToastWindow*>(alive_)](platform::WindowHandle, std::uintptr_t) {
                              if (auto self = alive.lock()) (*self)->OnTimer();
                          });
}

void ToastWindow::Close() {
    if (!open_) return;
    open_ = false;
    WindowLayer::KillTimer(window_, TimerId);
}

platform::WindowSize ToastWindow::GetTextSize(const platform::CanvasTextFormat& format, const std::string& text) {
    platform::Canvas2D scratch(1, 1);
    const platform::CanvasRect r = scratch.MeasureText(text, format);
    return {static_cast<int>(std::ceil(r.Width())), static_cast<int>(std::ceil(r.Height()))};
}

platform::CanvasRect ToastWindow::Bounds(int clientWidth, int clientHeight, int dpi) const {
    const platform::WindowSize text = GetTextSize(*format_, text_);
    // Multiplying before dividing keeps the scale in integers: 20 at 96 DPI, 30 at 144. A 40 by 20
    // text in an 800 by 600 client at 96 DPI gets a 60 by 32 box at (720, 548).
    const int margin = dpi * 20 / 96;
    const int width = text.Width + margin, height = text.Height + dpi * 12 / 96;
    const int x = clientWidth - width - margin, y = clientHeight - height - margin;
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width),
            static_cast<float>(y + height)};
}

void ToastWindow::Draw(platform::Canvas2D& canvas, int clientWidth, int clientHeight, int dpi) const {
    if (!open_) return;
    const platform::CanvasRect bounds = Bounds(clientWidth, clientHeight, dpi);
    // Alpha stays 1 because the fade lies in the colour itself.
    canvas.DrawText(text_, *format_, bounds, {textColor_.X, textColor_.Y, textColor_.Z, 1});
}

}  // namespace tessaly::shell
