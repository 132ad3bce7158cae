#pragma once
// The preview-handler interfaces a preview host calls, in their published method order, and the
// host-side interfaces a handler calls back (the initialisations are the shell interfaces'). Windows are X11 window
// ids; texts are UTF-8 (file names are bytes on this system).
#include "shell/Com/Com.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::shell {

// An X11 window id; 0 is none.
using HWND = std::uintptr_t;
// 0x00BBGGRR.
using COLORREF = std::uint32_t;

struct RECT {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
};

struct POINT {
    std::int32_t x = 0, y = 0;
};

// The font a host asks previews to use.
struct LOGFONTW {
    std::int32_t lfHeight = 0, lfWidth = 0, lfEscapement = 0, lfOrientation = 0, lfWeight = 0;
    std::uint8_t lfItalic = 0, lfUnderline = 0, lfStrikeOut = 0, lfCharSet = 0, lfOutPrecision = 0, lfClipPrecision = 0,
                 lfQuality = 0, lfPitchAndFamily = 0;
    wchar_t lfFaceName[32] = {};
};

// A keyboard message offered for translation.
struct MSG {
    HWND hwnd = 0;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// The host's accelerator table, as GetWindowContext reports it.
struct PREVIEWHANDLERFRAMEINFO {
    void* haccel = nullptr;
    std::uint32_t cAccelEntries = 0;
};

struct IObjectWithSite : IUnknown {
    static const GUID Iid;
    virtual HRESULT SetSite(IUnknown* site) = 0;
    virtual HRESULT GetSite(const GUID& riid, void** site) = 0;

protected:
    ~IObjectWithSite() = default;
};

struct IPreviewHandler : IUnknown {
    static const GUID Iid;
    virtual HRESULT SetWindow(HWND parent, const RECT* rect) = 0;
    virtual HRESULT SetRect(const RECT* rect) = 0;
    virtual HRESULT DoPreview() = 0;
    virtual HRESULT Unload() = 0;
    virtual HRESULT SetFocus() = 0;
    virtual HRESULT QueryFocus(HWND* window) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;

protected:
    ~IPreviewHandler() = default;
};

struct IPreviewHandlerVisuals : IUnknown {
    static const GUID Iid;
    virtual HRESULT SetBackgroundColor(COLORREF colour) = 0;
    virtual HRESULT SetFont(const LOGFONTW* font) = 0;
    virtual HRESULT SetTextColor(COLORREF colour) = 0;

protected:
    ~IPreviewHandlerVisuals() = default;
};

struct IOleWindow : IUnknown {
    static const GUID Iid;
    virtual HRESULT GetWindow(HWND* window) = 0;
    virtual HRESULT ContextSensitiveHelp(int enterMode) = 0;

protected:
    ~IOleWindow() = default;
};

// Offered by the host's site.
struct IPreviewHandlerFrame : IUnknown {
    static const GUID Iid;
    virtual HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO* info) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;

protected:
    ~IPreviewHandlerFrame() = default;
};

// One row of a context menu that a handler hands its host to present.
struct PreviewMenuItem {
    enum class Kind : std::int32_t { Command = 0, Separator = 1, Submenu = 2 };
    Kind Type = Kind::Command;
    std::int32_t Id = 0;  // the command id; 0 for separators and submenus
    std::string Text;
    bool Checked = false;
    bool Greyed = false;
    std::vector<PreviewMenuItem> Items;  // of a submenu
};

// Offered by the host's site on this system, where only the host's toolkit can show popup menus
// and own the clipboard.
struct IPreviewHostUi : IUnknown {
    static const GUID Iid;
    // Presents the menu at a screen point and answers the chosen command id (0: none).
    virtual HRESULT ShowContextMenu(const std::vector<PreviewMenuItem>* menu, POINT screenPoint,
                                    std::int32_t* chosen) = 0;
    virtual HRESULT SetClipboardText(const char* text) = 0;

protected:
    ~IPreviewHostUi() = default;
};

// Offered by a preview handler: how its host drives the handler's windows on the host's thread.
// Wait until the descriptor is readable or the timeout has passed, then dispatch.
struct IPreviewEventSource : IUnknown {
    static const GUID Iid;
    // -1 without a connection to the display.
    virtual std::int32_t FileDescriptor() = 0;
    // Milliseconds until work is due: 0 now, -1 nothing scheduled.
    virtual std::int32_t NextTimeout() = 0;
    virtual HRESULT Dispatch() = 0;

protected:
    ~IPreviewEventSource() = default;
};

}  // namespace tessaly::shell
