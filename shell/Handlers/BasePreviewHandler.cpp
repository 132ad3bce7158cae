/*
 * Shows a shell preview in a child window of the host. Initialize loads from a path or a shell
 * item and refuses streams, SetWindow and SetRect record where the preview goes, and DoPreview
 * creates the window, so it needs SetWindow first. A process-wide registry, guarded by one mutex,
 * lists live windows and maps handles to handlers; SafeWindowProc uses it to lead each message to
 * WindowProc. Refreshes are posted to the listed windows. Loading and painting themselves go to
 * methods such as InitializeWithFile, UnloadContent and OnPaint.
 */
#include "shell/Handlers/BasePreviewHandler.h"

#include "common/Diagnostics.h"
#include "common/ProductInfo.h"
#include "platform/Clock.h"
#include "platform/window/WindowLayer.h"
#include "product/Settings.h"
#include "shell/Handlers/detail/HandlerCall.h"
#include "shell/Hosting/ApplicationLauncher.h"
#include "shell/Refresh/PreviewRefreshListener.h"
#include "shell/Strings/ShellStrings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

namespace tessaly::shell {

using platform::WindowLayer;
namespace messages = platform::messages;
using common::CommonEvents;
using common::Diagnostics;

namespace {

// Live preview windows, and the self handles that lead a window to its handler. A handler
// leaves both before it is freed, so a window never reaches a freed handler.
struct Registry {
    // Guards the other three fields. It is not recursive, so do not call anything under it that
    // may come back through FromHandle.
    std::mutex Mutex;
    std::vector<HWND> Windows;
    std::map<std::intptr_t, BasePreviewHandler*> Handlers;
    // Starts at 1 because 0 means no handle, both in selfHandle_ and in a window's property.
    // Numbers are not reused, so a stale handle finds nothing instead of a newer handler.
    std::intptr_t NextHandle = 1;
};
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::string Extension(const std::string& name) {
    auto extension = std::filesystem::path(name).extension().string();
    return extension;
}

scene::Vector4 FromColorRef(COLORREF colour) {
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128/255 (about 0.5) and blue 1.
    // The top byte is ignored and alpha is 1.
    return {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
            static_cast<float>((colour >> 16) & 0xFF) / 255.0f, 1.0f};
}

std::string HexColour(COLORREF colour) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", colour);
    return text;
}

// Call it only from a catch block, since it describes the exception being handled.
void TraceException(const char* member) {
    Diagnostics::TraceError("Exception: " + DescribeCurrentException(), member, __FILE__);
}

}  // namespace

BasePreviewHandler::BasePreviewHandler() = default;

BasePreviewHandler::~BasePreviewHandler() {
    // An exception that left a destructor would end the process, so a failure here is only traced.
    try {
        DestroyPreviewWindow();
    } catch (...) {
        TESSALY_TRACE_ERROR("Cannot destroy the preview window: " + DescribeCurrentException());
    }
    if (auto* site = site_.exchange(nullptr)) site->Release();
}

const std::string& BasePreviewHandler::ClassName() {
    static const std::string name = common::ProductInfo::Current()->CompanyPrefix() + ".TessalyPreviewHandler";
    return name;
}

const std::string& BasePreviewHandler::HandlePropName() {
    static const std::string name = common::ProductInfo::Current()->CompanyPrefix() + ".TessalyHandle";
    return name;
}

std::vector<HWND> BasePreviewHandler::LiveWindows() {
    auto& registry = TheRegistry();
    // Answers a copy made under the lock, so the caller can walk it while other threads add or
    // remove windows.
    std::lock_guard lock(registry.Mutex);
    return registry.Windows;
}

// ---- IObjectWithSite

HRESULT BasePreviewHandler::SetSite(IUnknown* site) {
    // The new site gets its reference before the old one loses its own; otherwise setting the same
    // site again could free it in between. The exchange gives each old pointer to exactly one
    // caller to release.
    if (site) site->AddRef();
    if (auto* old = site_.exchange(site)) old->Release();
    return S_OK;
}

HRESULT BasePreviewHandler::GetSite(const GUID& riid, void** site) {
    if (site == nullptr) return hresults::E_POINTER;
    *site = nullptr;
    // Held for the call: another thread may swap the site meanwhile.
    ComPtr<IUnknown> current;
    {
        IUnknown* raw = site_.load();
        if (raw == nullptr) return hresults::E_NOINTERFACE;
        raw->AddRef();
        current = ComPtr<IUnknown>::Attach(raw);
    }
    return current->QueryInterface(riid, site);
}

ComPtr<IPreviewHostUi> BasePreviewHandler::HostUi() const {
    // Stays empty when no site is set or the site does not offer the interface, so callers have to
    // test it.
    ComPtr<IPreviewHostUi> ui;
    if (IUnknown* site = site_.load()) site->QueryInterface(IPreviewHostUi::Iid, ui.Put());
    return ui;
}

// ---- Initialize

void BasePreviewHandler::Reset() {
    // Each Initialize starts here, so a handler used for a second item keeps no path, scale or
    // zoom text from the first. The scale is assigned directly, because SetScale would check it
    // against MaxScale and ask for a repaint.
    ShowZoom(std::nullopt);
    itemPath_.reset();
    scale_ = 1.0f;
    UnloadContent();
}

HRESULT BasePreviewHandler::Initialize(IStream* stream, std::uint32_t) {
    // Even a good stream ends in E_FAIL. Its name is still read, so that itemPath_ is set and the
    // refusal can be logged with the file's extension.
    return detail::HandlerCall("Initialize", [&] {
        Reset();
        if (stream == nullptr) return hresults::E_INVALIDARG;
        STATSTG facts;
        if (stream->Stat(&facts, 0) >= 0) {
            std::string name = facts.pwcsName ? facts.pwcsName : "";
            CoTaskMemFree(facts.pwcsName);
            itemPath_ = name;
            Diagnostics::Event(CommonEvents::PreviewStreamRefused, {Extension(name)});
        }
        return hresults::E_FAIL;
    });
}

HRESULT BasePreviewHandler::Initialize(const char* filePath, std::uint32_t) {
    // Taken before Reset, so the logged time includes unloading the previous item.
    auto start = platform::PerformanceCounter();
    std::string name = filePath ? filePath : "";
    try {
        Reset();
        if (filePath == nullptr) return hresults::E_INVALIDARG;
        bool ok = InitializeWithFile(name);
        if (ok) itemPath_ = name;
        std::error_code error;
        // The length serves only the log entry; failing to read it gives 0 and leaves the result
        // alone.
        auto length = std::filesystem::file_size(name, error);
        if (error) {
            TESSALY_TRACE_WARNING("Cannot read the item's length: " + error.message());
            length = 0;
        }
        return Initialized(name, length, start, ok ? S_OK : hresults::E_FAIL);
    } catch (...) {
        TraceException("Initialize");
        return Initialized(name, 0, start, CurrentExceptionHResult());
    }
}

HRESULT BasePreviewHandler::Initialize(IShellItem* item, std::uint32_t) {
    auto start = platform::PerformanceCounter();
    // Declared outside the try so that the catch block can log it; it is still empty if the
    // failure came before ParsingName answered.
    std::string name;
    try {
        Reset();
        if (item == nullptr) return hresults::E_INVALIDARG;
        auto checked = detail::CheckedShellItem(item);
        if (!checked) return hresults::E_FAIL;
        name = checked->ParsingName();
        bool ok = InitializeWithShellItem(checked);
        if (ok) itemPath_ = name;
        std::error_code error;
        // A parsing name need not be a path to a file, so anything but a regular file is logged
        // with length 0.
        auto length = std::filesystem::is_regular_file(name, error) ? std::filesystem::file_size(name, error) : 0;
        if (error) length = 0;
        return Initialized(name, length, start, ok ? S_OK : hresults::E_FAIL);
    } catch (...) {
        TraceException("Initialize");
        return Initialized(name, 0, start, CurrentExceptionHResult());
    }
}

HRESULT BasePreviewHandler::Initialized(const std::string& name, std::uint64_t length, std::int64_t start,
                                        HRESULT result) {
    // Logging must not change the outcome: whatever it throws is dropped and the given result goes
    // back. A file of 1,310,720 bytes is 1.25 megabytes, which becomes 12.5, then 12, and is
    // logged as 1.2.
    try {
        if (!Diagnostics::Log()) return result;
        if (result < 0) {
            Diagnostics::Event(CommonEvents::PreviewInitializeFailed, {Extension(name), HexHResult(result)});
        } else {
            // Megabytes to one decimal, halves to even (the default rounding mode).
            double megabytes = std::nearbyint(static_cast<double>(length) / (1 << 20) * 10) / 10;
            auto milliseconds = (platform::PerformanceCounter() - start) / 1'000'000;
            Diagnostics::Event(CommonEvents::PreviewInitialized, {Extension(name), megabytes, milliseconds});
        }
    } catch (...) {
    }
    return result;
}

// ---- IPreviewHandler

HRESULT BasePreviewHandler::SetWindow(HWND parent, const RECT* rect) {
    // The server gives every live window a size of at least 1.
    if (parent == 0 || WindowLayer::GetClientSize(parent) == platform::WindowSize{}) {
        TESSALY_TRACE_ERROR("invalid parent window handle: " + std::to_string(parent));
        return hresults::E_INVALIDARG;
    }
    parent_ = parent;
    // A window that already exists is moved to the new parent instead of being made again, so its
    // content and handle stay. Before DoPreview there is none, and storing the parent is enough.
    if (window_ != 0 && WindowLayer::GetParent(window_) != parent) {
        if (!WindowLayer::SetParent(window_, parent)) {
            TESSALY_TRACE_ERROR("Failed to move the preview window to its new parent " + std::to_string(parent) + ": " +
                                std::to_string(WindowLayer::LastError()));
        }
    }
    // A null rectangle keeps the one stored earlier.
    if (rect != nullptr) parentRect_ = *rect;
    SizeWindow();
    return S_OK;
}

HRESULT BasePreviewHandler::SetRect(const RECT* rect) {
    return detail::HandlerCall("SetRect", [&] {
        if (rect == nullptr) return hresults::E_INVALIDARG;
        parentRect_ = *rect;
        SizeWindow();
        return S_OK;
    });
}

void BasePreviewHandler::SizeWindow() {
    // Without a window the stored rectangle simply waits for EnsurePreviewWindow. An inverted
    // rectangle, say left 50 and right 40, gives width 0 and not -10.
    if (window_ == 0) return;
    WindowLayer::MoveWindow(window_, parentRect_.left, parentRect_.top, std::max(parentRect_.Width(), 0),
                            std::max(parentRect_.Height(), 0));
}

HRESULT BasePreviewHandler::EnsurePreviewWindow() {
    // The window may have been destroyed from outside, for example along with its parent, so the
    // stored id is checked and a dead one replaced.
    if (window_ != 0 && WindowLayer::IsWindow(window_)) return S_OK;
    window_ = 0;
    static std::once_flag registered;
    std::call_once(registered, [] {
        if (!WindowLayer::IsClassRegistered(ClassName())) {
            WindowLayer::RegisterClass({ClassName(), &SafeWindowProc, 0xFFFFFF});
        }
    });
    // The once block reports nothing itself, so every call checks for the class and can answer the
    // failure.
    if (!WindowLayer::IsClassRegistered(ClassName())) {
        HRESULT result = hresults::E_FAIL;
        TESSALY_TRACE_ERROR("Failed to register window class: " + HexHResult(result));
        return result;
    }
    {
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.Mutex);
        // The handle must be in the registry before the window exists, because messages can arrive
        // while it is being created. A handler that replaces a dead window keeps its old handle.
        if (selfHandle_ == 0) {
            selfHandle_ = registry.NextHandle++;
            registry.Handlers[selfHandle_] = this;
        }
    }
    // The handle travels as the creation parameter and comes back as lParam of NcCreate. The lock
    // is released by now, since later creation messages pass through FromHandle, which takes it
    // again.
    HWND window = WindowLayer::CreateWindow(ClassName(), "Preview", platform::styles::Child | platform::styles::Visible,
                                            parentRect_.left, parentRect_.top, std::max(parentRect_.Width(), 0),
                                            std::max(parentRect_.Height(), 0), parent_, selfHandle_);
    if (window == 0) {
        int error = WindowLayer::LastError();
        TESSALY_TRACE_ERROR("Failed to create preview window: " + std::to_string(error));
        // Packs the low 16 bits of the error into a Win32-style HRESULT: error 5 becomes
        // 0x80070005.
        return static_cast<HRESULT>(0x80070000u | static_cast<std::uint32_t>(error & 0xFFFF));
    }
    // Set only after creation succeeds, so code run by creation messages still sees window_ as 0.
    window_ = window;
    WindowLayer::ShowWindow(window_, true);
    return S_OK;
}

HRESULT BasePreviewHandler::DoPreview() {
    return detail::HandlerCall("DoPreview", [&] {
        if (parent_ == 0) {
            TESSALY_TRACE_ERROR("Failed to create preview window: no parent window");
            return hresults::E_FAIL;
        }
        // Calling DoPreview again reuses a living window, so repeated calls do not stack up
        // windows.
        HRESULT created = EnsurePreviewWindow();
        if (created < 0) return created;
        SizeWindow();
        {
            auto& registry = TheRegistry();
            std::lock_guard lock(registry.Mutex);
            // A repeated DoPreview would otherwise list the window twice and have every refresh
            // posted to it twice.
            if (std::find(registry.Windows.begin(), registry.Windows.end(), window_) == registry.Windows.end()) {
                registry.Windows.push_back(window_);
            }
        }
        // The first preview in the process starts the listener; PostRefresh then serves the
        // windows of every handler.
        static std::once_flag listening;
        std::call_once(listening, [] { PreviewRefreshListener::Listen(&BasePreviewHandler::PostRefresh); });
        if (Diagnostics::Log()) {
            auto parentSize = WindowLayer::GetClientSize(parent_);
            auto size = WindowLayer::GetClientSize(window_);
            Diagnostics::Event(CommonEvents::PreviewShown,
                               {parentSize.Width, parentSize.Height, size.Width, size.Height,
                                WindowLayer::GetDpiForWindow(window_), WindowLayer::GetDpiForWindow(parent_)});
        }
        return S_OK;
    });
}

void BasePreviewHandler::DestroyPreviewWindow() {
    // Zeroing window_ first makes a second call harmless, as when the destructor runs after
    // Unload.
    HWND window = std::exchange(window_, 0);
    {
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.Mutex);
        std::erase(registry.Windows, window);
        // Leaving the registry before the window is destroyed means that messages sent during
        // destruction find no handler and get default treatment. The next EnsurePreviewWindow
        // takes a fresh handle.
        if (selfHandle_ != 0) registry.Handlers.erase(std::exchange(selfHandle_, 0));
    }
    if (window != 0 && WindowLayer::IsWindow(window)) {
        WindowLayer::RemoveProp(window, HandlePropName());
        if (!WindowLayer::DestroyWindow(window)) {
            TESSALY_TRACE_WARNING("Cannot destroy the preview window " + std::to_string(window) + ": " +
                                  std::to_string(WindowLayer::LastError()));
        }
    }
}

HRESULT BasePreviewHandler::Unload() {
    return detail::HandlerCall("Unload", [&] {
        // Only the content and the window go. This method leaves the parent, rectangle, site,
        // colours and font in place, so a later DoPreview can build a window without another
        // SetWindow.
        ShowZoom(std::nullopt);
        Diagnostics::Event(CommonEvents::PreviewUnloaded);
        UnloadContent();
        DestroyPreviewWindow();
        return S_OK;
    });
}

HRESULT BasePreviewHandler::SetFocus() {
    // Before DoPreview there is nothing to focus, which is answered as S_FALSE and not as an
    // error.
    if (window_ == 0) return S_FALSE;
    WindowLayer::SetFocus(window_);
    return S_OK;
}

HRESULT BasePreviewHandler::QueryFocus(HWND* window) {
    if (window == nullptr) return hresults::E_POINTER;
    *window = WindowLayer::GetFocus();
    // Nothing focused is a failure, never a success with no window.
    return *window != 0 ? S_OK : hresults::E_FAIL;
}

HRESULT BasePreviewHandler::TranslateAccelerator(MSG* message) {
    return detail::HandlerCall("TranslateAccelerator", [&] {
        IUnknown* site = site_.load();
        // S_FALSE says that the key was not handled, here because no site or no frame could take
        // it. Otherwise the frame's own answer goes back unchanged.
        if (site == nullptr) return S_FALSE;
        ComPtr<IPreviewHandlerFrame> frame;
        if (site->QueryInterface(IPreviewHandlerFrame::Iid, frame.Put()) < 0 || !frame) return S_FALSE;
        return frame->TranslateAccelerator(message);
    });
}

// ---- IPreviewHandlerVisuals, IOleWindow

HRESULT BasePreviewHandler::SetBackgroundColor(COLORREF colour) {
    background_ = FromColorRef(colour);
    Diagnostics::Event(CommonEvents::PreviewColorSet, {"background", HexColour(colour)});
    return S_OK;
}

HRESULT BasePreviewHandler::SetTextColor(COLORREF colour) {
    text_ = FromColorRef(colour);
    Diagnostics::Event(CommonEvents::PreviewColorSet, {"text", HexColour(colour)});
    return S_OK;
}

HRESULT BasePreviewHandler::SetFont(const LOGFONTW* font) {
    if (font == nullptr) return hresults::E_INVALIDARG;
    font_ = *font;
    return S_OK;
}

HRESULT BasePreviewHandler::GetWindow(HWND* window) {
    // The window answered is the host's parent, not the preview's own, and it is 0 until SetWindow
    // has succeeded.
    if (window == nullptr) return hresults::E_POINTER;
    *window = parent_;
    return S_OK;
}

// ---- IPreviewEventSource

std::int32_t BasePreviewHandler::FileDescriptor() {
    // This and the next two methods forward to WindowLayer's event source and use nothing held by
    // this handler.
    return WindowLayer::EventSource().FileDescriptor();
}

std::int32_t BasePreviewHandler::NextTimeout() {
    return WindowLayer::EventSource().NextTimeout();
}

HRESULT BasePreviewHandler::Dispatch() {
    return detail::HandlerCall("Dispatch", [&] {
        WindowLayer::EventSource().Dispatch();
        return S_OK;
    });
}

// ---- Scale and zoom

int BasePreviewHandler::MaxScale() const {
    // The tighter side decides: at 800 x 600 with a limit of 10000, the quotients are 12 and 16,
    // so the answer is 12. A side longer than the limit gives 0, and a missing or empty window
    // gives 1.
    auto size = window_ != 0 ? WindowLayer::GetClientSize(window_) : platform::WindowSize{};
    if (size.Width <= 0 || size.Height <= 0) return 1;
    int virtualSize = product::Settings::Current().MaximumVirtualSize().value_or(10000);
    return std::min(virtualSize / size.Width, virtualSize / size.Height);
}

void BasePreviewHandler::SetScale(float value) {
    // A value out of range is ignored, not clamped: with a maximum of 12, asking for 13 keeps the
    // current scale and shows no new zoom text.
    if (value == scale_ || value < 0 || value > static_cast<float>(MaxScale())) return;
    scale_ = value;
    SendZoom(value);
    Invalidate();
}

void BasePreviewHandler::SendZoom(double zoom) {
    // The old text goes first, so a return to 100 % leaves none on show. A zoom of 1.25 reads "125
    // %", and 0.125 gives 12.5, which reads "12 %".
    ShowZoom(std::nullopt);
    if (std::fabs(1 - zoom) < 0.0001) return;
    // Rounded halves to even.
    auto percent = static_cast<long long>(std::nearbyint(zoom * 100));
    ShowZoom(std::to_string(percent) + " %");
}

void BasePreviewHandler::Invalidate() {
    if (window_ != 0) WindowLayer::InvalidateWindow(window_);
}

// ---- Preview defaults

void BasePreviewHandler::AppendSaveAsPreviewDefaults(std::vector<PreviewMenuItem>& menu, std::int32_t id) {
    PreviewMenuItem item;
    item.Id = id;
    item.Text = ShellStrings::Find("SaveAsPreviewDefaults");
    menu.push_back(std::move(item));
}

void BasePreviewHandler::SaveAsPreviewDefaults() {
    common::PreviewDefaultsArguments arguments;
    AddPreviewDefaults(arguments);
    // Remembered so that ConfirmPreviewDefaults can later compare them with the tokens in force.
    sentDefaults_ = arguments.Tokens();
    // Must come before the launch: the callback moves the state to Sent only from None, so a Saved
    // that arrives first is not overwritten.
    defaultsState_.store(PreviewDefaultsState::None);
    // Started is not saved: the choices stay until the application's refresh pulse shows them
    // stored (ConfirmPreviewDefaults).
    ApplicationLauncher::ActivateApplicationInBackground(arguments.Tokens(), [this, handle = selfHandle_] {
        // The handler may be gone when this runs, so the captured pointer is only compared until
        // the registry confirms it. DestroyPreviewWindow removes the entry under the same mutex,
        // so holding the lock keeps the handler alive through the exchange. The handle also tells
        // it from a newer handler at the same address.
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.Mutex);
        auto found = registry.Handlers.find(handle);
        if (found != registry.Handlers.end() && found->second == this) {
            auto expected = PreviewDefaultsState::None;
            defaultsState_.compare_exchange_strong(expected, PreviewDefaultsState::Sent);
        }
    });
}

void BasePreviewHandler::ConfirmPreviewDefaults() {
    if (sentDefaults_.empty()) return;
    common::PreviewDefaultsArguments now;
    AddPreviewDefaults(now);
    // A mismatch keeps sentDefaults_, so the next refresh compares again. A match clears it, so
    // one save is confirmed once.
    if (now.Tokens() != sentDefaults_) return;
    sentDefaults_.clear();
    defaultsState_.store(PreviewDefaultsState::Saved);
    // Posted and not called directly, so the local choices are dropped in a message of their own,
    // after the current Refresh has finished.
    if (window_ != 0) WindowLayer::PostMessage(window_, previewmessages::PreviewDefaultsSaved);
}

// ---- Refresh

void BasePreviewHandler::PostRefresh() {
    std::vector<HWND> windows;
    {
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.Mutex);
        // Windows destroyed without Unload never left the list, so they are dropped here.
        std::erase_if(registry.Windows, [](HWND window) { return !WindowLayer::IsWindow(window); });
        windows = registry.Windows;
    }
    // Works on the copy, outside the lock. Posting leaves the refresh to each window's own message
    // handling, so this call does not wait for it.
    for (HWND window : windows) WindowLayer::PostMessage(window, previewmessages::Refresh);
}

// ---- Window procedure

BasePreviewHandler* BasePreviewHandler::FromHandle(HWND window) {
    try {
        if (window == 0) return nullptr;
        auto handle = WindowLayer::GetProp(window, HandlePropName());
        // No property yet, or a handle no longer registered, gives null, and SafeWindowProc then
        // falls back to default handling.
        if (handle == 0) return nullptr;
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.Mutex);
        auto found = registry.Handlers.find(handle);
        return found == registry.Handlers.end() ? nullptr : found->second;
    } catch (...) {
        TESSALY_TRACE_ERROR("Exception in FromHandle: " + DescribeCurrentException());
        return nullptr;
    }
}

std::intptr_t BasePreviewHandler::SafeWindowProc(HWND window, std::uint32_t message, std::uintptr_t wParam,
                                                 std::intptr_t lParam) {
    try {
        // Has to come before the lookup, since FromHandle finds nothing until this property is
        // set. The 1 lets creation go on.
        if (message == messages::NcCreate) {
            WindowLayer::SetProp(window, HandlePropName(), lParam);
            return 1;
        }
        if (auto* handler = FromHandle(window)) {
            // An empty result means that the handler did not deal with the message. It takes the
            // default path below, as does one whose handling threw, because no exception may pass
            // into the window layer.
            if (auto result = handler->WindowProc(window, message, wParam, lParam)) return *result;
        }
    } catch (...) {
        Diagnostics::TraceError("Exception in window proc: " + DescribeCurrentException(), "SafeWindowProc", __FILE__);
    }
    return WindowLayer::DefWindowProc(window, message, wParam, lParam);
}

std::optional<std::intptr_t> BasePreviewHandler::WindowProc(HWND window, std::uint32_t message, std::uintptr_t,
                                                            std::intptr_t) {
    switch (message) {
        case messages::Paint:
            // Caught here and not in SafeWindowProc, so that a failed paint is logged as its own
            // event and still counts as handled.
            try {
                OnPaint();
            } catch (...) {
                TESSALY_TRACE_ERROR("Failed to paint the preview: " + DescribeCurrentException());
                Diagnostics::Failure(CommonEvents::PreviewPaintFailed, std::current_exception());
            }
            return 0;
        case messages::EraseBackground:
            // Reports the background as erased, so that default handling does not fill the window
            // before OnPaint draws, which would flicker.
            return 1;
        case previewmessages::Refresh:
            DropLocalChoices();
            ApplyShown();
            // Follows the two calls above so that the tokens it rebuilds describe the state after
            // the refresh; the repaint comes last and shows the result.
            ConfirmPreviewDefaults();
            Invalidate();
            return 0;
        case previewmessages::PreviewDefaultsSaved:
            DropLocalChoices();
            Invalidate();
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace tessaly::shell
