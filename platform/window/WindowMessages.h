#pragma once
// Message numbers, flags and parameter packing of the window layer. The numbers are those of the
// desktop's classic window messages, so that message tables read the same on every system.
#include <cstdint>

namespace tessaly::platform {

// A window of the X server: our own windows and a host's window alike are named by their id.
using WindowHandle = std::uintptr_t;

namespace messages {
inline constexpr std::uint32_t Destroy = 0x0002;
inline constexpr std::uint32_t Size = 0x0005;  // lParam: width | height << 16
inline constexpr std::uint32_t Close = 0x0010;
inline constexpr std::uint32_t Paint = 0x000F;
inline constexpr std::uint32_t EraseBackground = 0x0014;
inline constexpr std::uint32_t ContextMenu = 0x007B;  // lParam: screen point, (-1, -1) from the keyboard
inline constexpr std::uint32_t NcCreate = 0x0081;     // lParam: the creation parameter; 0 refuses
inline constexpr std::uint32_t NcDestroy = 0x0082;
inline constexpr std::uint32_t Create = 0x0001;
inline constexpr std::uint32_t KeyDown = 0x0100;  // wParam: the key symbol
inline constexpr std::uint32_t Command = 0x0111;
inline constexpr std::uint32_t Timer = 0x0113;  // wParam: the timer id
inline constexpr std::uint32_t HScroll = 0x0114;
inline constexpr std::uint32_t VScroll = 0x0115;
inline constexpr std::uint32_t MouseMove = 0x0200;  // wParam: key state; lParam: client point
inline constexpr std::uint32_t LButtonDown = 0x0201;
inline constexpr std::uint32_t LButtonUp = 0x0202;
inline constexpr std::uint32_t RButtonDown = 0x0204;
inline constexpr std::uint32_t RButtonUp = 0x0205;
inline constexpr std::uint32_t MButtonDown = 0x0207;
inline constexpr std::uint32_t MButtonUp = 0x0208;
inline constexpr std::uint32_t MouseWheel = 0x020A;  // wParam: key state | delta << 16; lParam: screen point
inline constexpr std::uint32_t CaptureChanged = 0x0215;
inline constexpr std::uint32_t MouseLeave = 0x02A3;
inline constexpr std::uint32_t User = 0x0400;
inline constexpr std::uint32_t App = 0x8000;
}  // namespace messages

// Key state flags of mouse messages.
namespace keys {
inline constexpr std::uintptr_t LeftButton = 0x0001;
inline constexpr std::uintptr_t RightButton = 0x0002;
inline constexpr std::uintptr_t Shift = 0x0004;
inline constexpr std::uintptr_t Control = 0x0008;
inline constexpr std::uintptr_t MiddleButton = 0x0010;
}  // namespace keys

// Window styles.
namespace styles {
inline constexpr std::uint32_t Child = 0x40000000;
inline constexpr std::uint32_t Visible = 0x10000000;
inline constexpr std::uint32_t ClipSiblings = 0x04000000;
}  // namespace styles

// Error codes that LastError reports.
namespace windowerrors {
inline constexpr int None = 0;
inline constexpr int InvalidWindowHandle = 1400;
inline constexpr int CannotFindWindowClass = 1407;
inline constexpr int ClassAlreadyExists = 1410;
inline constexpr int WrongThread = 1436;      // the window belongs to another thread
inline constexpr int NoDisplay = 1450;        // no connection to the X server
inline constexpr int CreationRefused = 1453;  // the creation message refused the window
inline constexpr int ServerError = 1460;      // the X server refused the request
}  // namespace windowerrors

struct WindowPoint {
    int X = 0, Y = 0;
    friend bool operator==(const WindowPoint&, const WindowPoint&) = default;
};

struct WindowSize {
    int Width = 0, Height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// Two signed 16-bit halves of a 32-bit position value: x in the low, y in the high half.
inline std::intptr_t MakePointParam(int x, int y) {
    return static_cast<std::intptr_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) |
                                      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16));
}
inline WindowPoint PointFromParam(std::intptr_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::int16_t>(v & 0xFFFF), static_cast<std::int16_t>(v >> 16)};
}
// The signed high half of a wheel message's wParam.
inline int WheelDelta(std::uintptr_t wParam) {
    return static_cast<std::int16_t>((wParam >> 16) & 0xFFFF);
}

}  // namespace tessaly::platform
