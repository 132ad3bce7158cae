#pragma once
// Child windows of our own on the X server, with procedures, properties, timers and a message
// queue per thread. A window belongs to the thread that created it: every call that names a
// window runs on that thread, except IsWindow and PostMessage, which any thread may call. The
// parent may be any X window, a host's window included; its id is all that crosses toolkits.
// Each thread with windows holds its own connection to the display named by $DISPLAY, open
// until the process ends (the GL window surfaces drawn through it need it that long).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/WindowEventSource.h"
#include "platform/window/WindowMessages.h"

namespace tessaly::platform {

using WindowProcedure = std::function<std::intptr_t(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                                    std::intptr_t lParam)>;
using TimerCallback = std::function<void(WindowHandle window, std::uintptr_t id)>;

struct WindowClass {
    std::string Name;
    WindowProcedure Procedure;
    // 0xRRGGBB that the server fills exposed parts with; none leaves them as they are.
    std::optional<std::uint32_t> Background;
};

// Pixels read from a window: RGBA bytes, rows top-down.
struct WindowPixels {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Rgba;
};

class WindowLayer {
public:
    // Classes are process-wide. False, with LastError, for an empty name, a missing procedure or
    // a name that is taken.
    static bool RegisterClass(const WindowClass& windowClass);
    static bool IsClassRegistered(std::string_view name);

    // Sends NcCreate (lParam = createParameter; a result of 0 refuses the window) and Create.
    // Returns 0 with LastError when the class is unknown, there is no display, the server
    // refuses (a parent that does not exist) or NcCreate refused.
    static WindowHandle CreateWindow(std::string_view className, std::string_view windowName, std::uint32_t style,
                                     int x, int y, int width, int height, WindowHandle parent,
                                     std::intptr_t createParameter = 0);
    // Sends Destroy to the window and its windows of ours below it, destroys them and sends
    // NcDestroy. False for a window that is not ours.
    static bool DestroyWindow(WindowHandle window);
    // Whether the handle is a live window of ours (any thread).
    static bool IsWindow(WindowHandle window);

    static std::intptr_t DefWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam);
    // Calls the window's procedure now (owning thread only); 0 for a window that is not ours.
    static std::intptr_t SendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam = 0,
                                     std::intptr_t lParam = 0);
    // Queues the message for the window's thread (any thread); false for a dead window.
    static bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam = 0,
                            std::intptr_t lParam = 0);

    // Sizes below 0 count as 0 (the server gets at least 1 and the window is kept unmapped).
    // A size change sends Size.
    static bool MoveWindow(WindowHandle window, int x, int y, int width, int height);
    static bool ShowWindow(WindowHandle window, bool show);
    static bool IsWindowVisible(WindowHandle window);
    static bool SetParent(WindowHandle window, WindowHandle parent);
    static WindowHandle GetParent(WindowHandle window);
    // Client size of a window of ours, or of any X window (asked from the server).
    static WindowSize GetClientSize(WindowHandle window);
    // Dots per inch of the display (Xft.dpi, else 96).
    static int GetDpiForWindow(WindowHandle window);

    // Whether nothing of the window can be seen: it or a window above it is unmapped, or it is
    // fully covered.
    static bool IsObscured(WindowHandle window);

    // Marks the window for a Paint message once nothing else is due.
    static bool InvalidateWindow(WindowHandle window);
    // Paints now when the window is marked.
    static void UpdateWindow(WindowHandle window);
    static bool IsPaintPending(WindowHandle window);

    // A Timer message every interval (ms, at least 1) until killed; with a callback the callback
    // runs instead of the message. Setting an id again restarts it.
    static bool SetTimer(WindowHandle window, std::uintptr_t id, int intervalMs, TimerCallback callback = {});
    static bool KillTimer(WindowHandle window, std::uintptr_t id);

    // Properties hold non-owning values by name; 0 when unset.
    static bool SetProp(WindowHandle window, std::string_view name, std::intptr_t value);
    static std::intptr_t GetProp(WindowHandle window, std::string_view name);
    static std::intptr_t RemoveProp(WindowHandle window, std::string_view name);

    // Pointer capture: every pointer message goes to the window until released. Releasing (or
    // another capture) sends CaptureChanged to the window that had it.
    static void SetCapture(WindowHandle window);
    static void ReleaseCapture();
    static WindowHandle GetCapture();
    // Sends MouseLeave once when the pointer next leaves the window.
    static bool TrackMouseLeave(WindowHandle window);

    static void SetFocus(WindowHandle window);
    static WindowHandle GetFocus();

    static WindowPoint GetCursorPos();
    static WindowPoint ScreenToClient(WindowHandle window, WindowPoint point);
    static WindowPoint ClientToScreen(WindowHandle window, WindowPoint point);

    // Puts premultiplied B, G, R, A pixels (rows top-down) into the window at (0, 0).
    static bool PutPixels(WindowHandle window, const std::uint8_t* bgra, int width, int height, std::ptrdiff_t stride);
    // What the server shows in the window (the window must be mapped); empty on failure.
    static WindowPixels ReadPixels(WindowHandle window);

    // The calling thread's Xlib display (a Display*), opened on first use; null without one.
    static void* NativeDisplay();
    // The calling thread's event source, for hosts that drive the loop.
    static IWindowEventSource& EventSource();
    // Dispatches the calling thread's messages until done() or the time is up; true when done().
    static bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

    // The calling thread's error code of the last failing call.
    static int LastError();
};

}  // namespace tessaly::platform
