#pragma once
// The part of a preview handler that does not depend on what is previewed: the preview-handler
// interfaces a host calls, the child window inside the host's window, the list of live preview
// windows that the refresh listener redraws, and starting the application with the choices as
// preview defaults. A derived handler supplies the content through the protected operations.
#include "common/PreviewDefaultsArguments.h"
#include "platform/window/WindowMessages.h"
#include "scene/model/Vector.h"
#include "scene/sources/IShellItem.h"
#include "shell/Com/PreviewInterfaces.h"
#include "shell/Com/ShellInterfaces.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::shell {

// Private messages of the preview window.
namespace previewmessages {
inline constexpr std::uint32_t Refresh = 0x8000;               // the settings changed
inline constexpr std::uint32_t PreviewDefaultsSaved = 0x8002;  // the application saved the choices
}  // namespace previewmessages

// Where a "save as preview defaults" stands.
enum class PreviewDefaultsState : std::int32_t { None = 0, Sent = 1, Saved = 2 };

class BasePreviewHandler
    : public ComObject<IPreviewHandler, IPreviewHandlerVisuals, IOleWindow, IObjectWithSite, IInitializeWithStream,
                       IInitializeWithFile, IInitializeWithItem, IPreviewEventSource> {
public:
    // IObjectWithSite
    HRESULT SetSite(IUnknown* site) override;
    HRESULT GetSite(const GUID& riid, void** site) override;
    // IInitializeWithStream: streams are not previewed.
    HRESULT Initialize(IStream* stream, std::uint32_t mode) override;
    // IInitializeWithFile
    HRESULT Initialize(const char* filePath, std::uint32_t mode) override;
    // IInitializeWithItem
    HRESULT Initialize(IShellItem* item, std::uint32_t mode) override;
    // IPreviewHandler
    HRESULT SetWindow(HWND parent, const RECT* rect) override;
    HRESULT SetRect(const RECT* rect) override;
    HRESULT DoPreview() override;
    HRESULT Unload() override;
    HRESULT SetFocus() override;
    HRESULT QueryFocus(HWND* window) override;
    HRESULT TranslateAccelerator(MSG* message) override;
    // IPreviewHandlerVisuals
    HRESULT SetBackgroundColor(COLORREF colour) override;
    HRESULT SetFont(const LOGFONTW* font) override;
    HRESULT SetTextColor(COLORREF colour) override;
    // IOleWindow
    HRESULT GetWindow(HWND* window) override;
    HRESULT ContextSensitiveHelp(int) override { return S_OK; }
    // IPreviewEventSource: the windows of the calling thread.
    std::int32_t FileDescriptor() override;
    std::int32_t NextTimeout() override;
    HRESULT Dispatch() override;

    float Scale() const { return scale_; }
    // Ignores the current value, values below 0 and above MaxScale.
    void SetScale(float value);
    // 1 while the preview window has no size; else the largest scale that keeps the virtual size
    // within the setting MaximumVirtualSize (10,000 when unset).
    int MaxScale() const;
    // Shows the zoom as a percentage; nothing for a zoom of 1.
    void SendZoom(double zoom);
    void Invalidate();
    // Starts the application with the choices as its preview defaults; the choices are dropped
    // once the application confirms that it saved them.
    void SaveAsPreviewDefaults();
    PreviewDefaultsState DefaultsState() const { return defaultsState_.load(); }
    static void AppendSaveAsPreviewDefaults(std::vector<PreviewMenuItem>& menu, std::int32_t id);

    // The refresh listener's callback: posts Refresh to every live preview window.
    static void PostRefresh();
    // The handler of a preview window, or null (a window whose handler is gone has none).
    static BasePreviewHandler* FromHandle(HWND window);
    static const std::string& ClassName();
    static const std::string& HandlePropName();
    // The live preview windows (tests).
    static std::vector<HWND> LiveWindows();

    HWND PreviewWindow() const { return window_; }
    HWND ParentWindow() const { return parent_; }
    const RECT& ParentRect() const { return parentRect_; }
    const std::optional<std::string>& ItemPath() const { return itemPath_; }
    scene::Vector4 BackgroundColor() const { return background_; }
    scene::Vector4 TextColor() const { return text_; }
    const LOGFONTW& Font() const { return font_; }

protected:
    BasePreviewHandler();
    // Destroys a window that Unload did not, so that no window outlives its handler.
    ~BasePreviewHandler() override;

    virtual bool InitializeWithFile(const std::string& path) = 0;
    virtual bool InitializeWithShellItem(const std::shared_ptr<const scene::IShellItem>& item) = 0;
    // Before every Initialize and on Unload.
    virtual void UnloadContent() = 0;
    virtual void OnPaint() = 0;
    // Derived handlers pass what they do not handle on to this one; none: not handled.
    virtual std::optional<std::intptr_t> WindowProc(HWND window, std::uint32_t message, std::uintptr_t wParam,
                                                    std::intptr_t lParam);
    virtual void DropLocalChoices() = 0;
    virtual void ApplyShown() = 0;
    virtual void AddPreviewDefaults(common::PreviewDefaultsArguments& arguments) = 0;
    // Shows the zoom text over the preview (none hides it).
    virtual void ShowZoom(const std::optional<std::string>& text) {}

    // The host's menu and clipboard service, when its site offers one.
    ComPtr<IPreviewHostUi> HostUi() const;

private:
    HRESULT Initialized(const std::string& name, std::uint64_t length, std::int64_t start, HRESULT result);
    void Reset();
    void SizeWindow();
    HRESULT EnsurePreviewWindow();
    void DestroyPreviewWindow();
    void ConfirmPreviewDefaults();
    static std::intptr_t SafeWindowProc(HWND window, std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t lParam);

    std::optional<std::string> itemPath_;
    std::atomic<IUnknown*> site_{nullptr};
    float scale_ = 1.0f;
    std::intptr_t selfHandle_ = 0;
    HWND parent_ = 0;
    HWND window_ = 0;
    RECT parentRect_;
    scene::Vector4 background_{};
    scene::Vector4 text_{};
    LOGFONTW font_{};
    std::atomic<PreviewDefaultsState> defaultsState_{PreviewDefaultsState::None};
    std::vector<std::string> sentDefaults_;
};

}  // namespace tessaly::shell
