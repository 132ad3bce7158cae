#pragma once
// Placing the main window: centring on a monitor, the monitor under the pointer, the minimum
// size, and the saved position (stored under "MainPosition") read and restored.
#include <QRect>
#include <optional>
#include <span>

#include "common/WindowPosition.h"

class QScreen;
class QWidget;

namespace tessaly::app {

// One monitor as the placement sees it: full bounds in physical pixels, work area in
// device-independent pixels, and its scale.
struct MonitorArea {
    common::D2D_RECT_F Bounds;
    QRect WorkArea;
    double Scale = 1;
};

class WindowUtilities {
public:
    static constexpr int MinimumWidth = 700;
    static constexpr int MinimumHeight = 500;
    static constexpr int DefaultWidth = 900;
    static constexpr int DefaultHeight = 800;

    static MonitorArea AreaOf(const QScreen& screen);
    // The monitor with the pointer, else the nearest, else the primary one (none without screens).
    static QScreen* MonitorUnderCursor();

    // Centres a window of that size on the monitor's work area (none: the primary monitor); a
    // size larger than the work area is cut to it, so the title bar stays reachable. A null window
    // is an argument error naming "window".
    static void CenterOnMonitor(QWidget* window, int width, int height, QScreen* monitor = nullptr);
    static QRect CenteredRect(const QRect& workArea, int width, int height);

    // The minimum size, cut to the work area of the window's monitor.
    static void SetMinSize(QWidget* window, int width, int height);

    // The window's position, none when it is minimised or hidden or on no monitor.
    static std::optional<common::WindowPosition> GetPosition(const QWidget* window);
    // The monitor whose bounds come closest to the stored ones; -1 for an empty list.
    static int FindBestMonitor(const common::WindowPosition& position, std::span<const MonitorArea> monitors);
    // The stored rectangle on that monitor: size cut to the work area (false for a zero size),
    // then moved so the whole window lies inside it.
    static std::optional<QRect> PlacedRect(const common::WindowPosition& position, const MonitorArea& monitor);
    // Moves and sizes the window to the stored position (maximised when stored so); false when
    // no monitor fits or the size is zero.
    static bool Restore(QWidget* window, const common::WindowPosition& position);
};

}  // namespace tessaly::app
