/*
 * Computes where a window goes and converts between its live geometry and a stored position.
 * GetPosition saves offsets from the work area together with the monitor's full bounds. Restore
 * goes the other way: it describes each screen with AreaOf, lets FindBestMonitor match the stored
 * bounds and has PlacedRect fit the rectangle into that work area. Because offsets are relative, a
 * window returns to the same spot on its monitor even if the monitor has moved in the desktop
 * layout.
 */
#include "app/Utilities/WindowUtilities.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/Exceptions.h"

namespace tessaly::app {

MonitorArea WindowUtilities::AreaOf(const QScreen& screen) {
    const double scale = screen.devicePixelRatio();
    const QRect g = screen.geometry();
    MonitorArea area;
    // Uses left plus width because QRect::right() is one less. A 1920 x 1080 screen at the origin
    // with scale 1.5 gives 0, 0, 2880, 1620.
    area.Bounds = {static_cast<float>(g.left() * scale), static_cast<float>(g.top() * scale),
                   static_cast<float>((g.left() + g.width()) * scale),
                   static_cast<float>((g.top() + g.height()) * scale)};
    area.WorkArea = screen.availableGeometry();
    area.Scale = scale;
    return area;
}

QScreen* WindowUtilities::MonitorUnderCursor() {
    const QPoint cursor = QCursor::pos();
    if (QScreen* screen = QGuiApplication::screenAt(cursor)) return screen;
    QScreen* nearest = nullptr;
    long long best = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // Distance to the nearest edge, zero when the pointer is within the screen's span: for a
        // screen from 0 to 1919 and a pointer at 2000 it is 81. The 64-bit type keeps the squares
        // from overflowing.
        const long long dx = std::max({0, g.left() - cursor.x(), cursor.x() - g.right()});
        const long long dy = std::max({0, g.top() - cursor.y(), cursor.y() - g.bottom()});
        if (nearest == nullptr || dx * dx + dy * dy < best) nearest = screen, best = dx * dx + dy * dy;
    }
    return nearest != nullptr ? nearest : QGuiApplication::primaryScreen();
}

QRect WindowUtilities::CenteredRect(const QRect& workArea, int width, int height) {
    const int w = std::min(width, std::abs(workArea.width()));
    const int h = std::min(height, std::abs(workArea.height()));
    // For a 1920 x 1040 work area at (0, 40) and a 900 x 800 window this gives x = 510 and y =
    // 160.
    return {workArea.left() + (workArea.width() - w) / 2, workArea.top() + (workArea.height() - h) / 2, w, h};
}

void WindowUtilities::CenterOnMonitor(QWidget* window, int width, int height, QScreen* monitor) {
    if (window == nullptr) throw ArgumentNullError("window");
    if (monitor == nullptr) monitor = QGuiApplication::primaryScreen();
    // Without any screen the window keeps its geometry.
    if (monitor == nullptr) return;
    window->setGeometry(CenteredRect(monitor->availableGeometry(), width, height));
}

void WindowUtilities::SetMinSize(QWidget* window, int width, int height) {
    if (window == nullptr) throw ArgumentNullError("window");
    QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect work = screen->availableGeometry();
        width = std::min(width, work.width());
        height = std::min(height, work.height());
    }
    // Qt does not accept negative minimum sizes, so they become zero.
    window->setMinimumSize(std::max(0, width), std::max(0, height));
}

std::optional<common::WindowPosition> WindowUtilities::GetPosition(const QWidget* window) {
    if (window == nullptr || !window->isVisible() || window->isMinimized()) return std::nullopt;
    QScreen* screen = window->screen();
    if (screen == nullptr) return std::nullopt;
    // A maximised or full-screen window stores its normal geometry, so that leaving that state
    // after a restore gives back the earlier size.
    const QRect rect = window->isMaximized() || window->isFullScreen() ? window->normalGeometry() : window->geometry();
    const MonitorArea area = AreaOf(*screen);
    common::WindowPosition position;
    // Offsets are device-independent and may be negative; the bounds below are in physical pixels.
    position.DipsOffsetX = rect.left() - area.WorkArea.left();
    position.DipsOffsetY = rect.top() - area.WorkArea.top();
    position.DipsWidth = std::abs(rect.width());
    position.DipsHeight = std::abs(rect.height());
    position.MonitorBounds = area.Bounds;
    position.Maximized = window->isMaximized();
    return position;
}

int WindowUtilities::FindBestMonitor(const common::WindowPosition& position, std::span<const MonitorArea> monitors) {
    const auto& s = position.MonitorBounds;
    int best = -1;
    float bestScore = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& b = monitors[i].Bounds;
        // Size outweighs place a thousandfold: a monitor of equal size moved by 1920 scores 1920,
        // while one at the same origin but 10 pixels taller scores 10000.
        const float score = std::abs(b.left - s.left) + std::abs(b.top - s.top) +
                            1000.0f * (std::abs((b.bottom - b.top) - std::abs(s.bottom - s.top)) +
                                       std::abs((b.right - b.left) - std::abs(s.right - s.left)));
        // The negated comparison also skips NaN, which would fail a plain test for too large. If
        // every monitor is skipped, the result is -1 as for an empty list.
        if (!(score < 2147483648.0f)) continue;
        // On a tie the earlier monitor stays.
        if (best < 0 || score < bestScore) best = static_cast<int>(i), bestScore = score;
    }
    return best;
}

std::optional<QRect> WindowUtilities::PlacedRect(const common::WindowPosition& position, const MonitorArea& monitor) {
    const QRect work = monitor.WorkArea;
    const int width = std::min<long long>(std::max(0, position.DipsWidth), work.width());
    const int height = std::min<long long>(std::max(0, position.DipsHeight), work.height());
    if (width <= 0 || height <= 0) return std::nullopt;
    // Summed in 64 bits, since a stored offset can be large enough to overflow an int.
    long long x = static_cast<long long>(work.left()) + position.DipsOffsetX;
    long long y = static_cast<long long>(work.top()) + position.DipsOffsetY;
    // With a work area from 0 to 1920 and a width of 900, an offset of 1500 is pulled back to
    // 1020; a negative one becomes 0.
    x = std::max<long long>(std::min<long long>(x, work.left() + work.width() - width), work.left());
    y = std::max<long long>(std::min<long long>(y, work.top() + work.height() - height), work.top());
    return QRect(static_cast<int>(x), static_cast<int>(y), width, height);
}

bool WindowUtilities::Restore(QWidget* window, const common::WindowPosition& position) {
    if (window == nullptr) return false;
    std::vector<MonitorArea> areas;
    const auto screens = QGuiApplication::screens();
    for (QScreen* screen : screens) areas.push_back(AreaOf(*screen));
    const int best = FindBestMonitor(position, areas);
    if (best < 0) return false;
    // The minimum size never pushes the window past the work area.
    const QRect work = areas[best].WorkArea;
    common::WindowPosition sized = position;
    sized.DipsWidth = std::max(sized.DipsWidth, std::min(MinimumWidth, work.width()));
    sized.DipsHeight = std::max(sized.DipsHeight, std::min(MinimumHeight, work.height()));
    // A stored size of zero or less is passed unchanged so that PlacedRect refuses it; the raised
    // copy would turn it into a minimum-size window.
    auto rect = PlacedRect(position.DipsWidth <= 0 || position.DipsHeight <= 0 ? position : sized, areas[best]);
    if (!rect) return false;
    window->setGeometry(*rect);
    // Maximising after setGeometry leaves the placed rectangle as the size to return to. The other
    // state flags are kept.
    if (position.Maximized) window->setWindowState(window->windowState() | Qt::WindowMaximized);
    return true;
}

}  // namespace tessaly::app
