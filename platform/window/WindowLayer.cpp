/*
 * Delivers X events, posted messages, timers and paints to window procedures, in the style of a
 * message loop. Each thread gets its own ThreadQueue with an X connection on first need, while
 * windows and classes are kept in one process-wide registry under a lock. Operations such as
 * MoveWindow and SendMessage demand the thread that created the window; PostMessage and the
 * properties work from any thread. A host waits on the queue's descriptor for no longer than
 * NextTimeout and then calls Dispatch, and PumpUntil does this for callers without a loop.
 * Procedures run with no lock held, because they call back into the layer.
 */
#include "platform/window/WindowLayer.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/UniqueFd.h"

namespace tessaly::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

// Held through shared_ptr, so code that is calling the procedure can go on using the record after
// the window has been forgotten. Handle, Procedure, Owner and Queue are filled in before the
// record enters the registry and do not change afterwards, which lets other threads read them.
struct WindowRecord {
    WindowHandle Handle = 0;
    WindowProcedure Procedure;
    // Compared with the calling thread's queue to decide ownership. Other threads go through the
    // weak pointer below instead, which tells them when the queue has gone.
    ThreadQueue* Owner = nullptr;
    std::weak_ptr<ThreadQueue> Queue;
    WindowHandle Parent = 0;
    // False for a window of a foreign host, to which no message of this layer can be sent.
    bool ParentIsOurs = false;
    WindowPoint Position;
    WindowSize Size;
    // What the caller asked for, while Mapped is what the server was last told. They differ for a
    // visible window of zero width or height.
    bool Visible = false;
    bool Mapped = false;
    // A flag and not a counter: several invalidations before the next paint result in a single
    // Paint message.
    bool PaintPending = false;
    bool TrackLeave = false;
    bool FullyObscured = false;
    // Set before the Destroy message is sent, so a procedure that destroys its window again from
    // there does not start a second round.
    bool Destroying = false;
    std::map<std::string, std::intptr_t, std::less<>> Props;  // under the registry lock
};

// Window and Id together identify a timer; SetTimer replaces an entry that has the same pair.
struct Timer {
    WindowHandle Window = 0;
    std::uintptr_t Id = 0;
    int Interval = 1;
    Clock::time_point Due;
    TimerCallback Callback;
};

struct Posted {
    WindowHandle Window;
    std::uint32_t Message;
    std::uintptr_t WParam;
    std::intptr_t LParam;
};

// Windows and classes of the process.
struct Registry {
    // Not recursive: neither Find nor a window procedure may be called while it is held, or the
    // thread would block on itself.
    std::mutex Lock;
    std::unordered_map<WindowHandle, std::shared_ptr<WindowRecord>> Windows;
    std::map<std::string, WindowClass, std::less<>> Classes;
};

Registry& TheRegistry() {
    // Still alive when the main thread's queue is destroyed and looks for its windows here, since
    // thread-local objects are destroyed before static ones.
    static Registry registry;
    return registry;
}

// Connections of threads that have ended; reachable to the end of the process on purpose.
thread_local int tLastError = 0;
// Set by OnXError on the thread that made the Xlib call; Checked clears it and reads it around a
// request.
thread_local int tServerError = 0;
thread_local Display* tTrapDisplay = nullptr;

int (*gPreviousErrorHandler)(Display*, XErrorEvent*) = nullptr;

// The connections the layer opened, whose errors never end the process.
struct OwnConnections {
    std::mutex Lock;
    std::vector<Display*> Displays;
};

OwnConnections& Connections() {
    // Allocated and not deleted, so the list is still usable by the error handler while static
    // objects are being destroyed.
    static auto* connections = new OwnConnections();
    return *connections;
}

bool IsOwnConnection(Display* display) {
    OwnConnections& c = Connections();
    // The error handler gets here from inside Xlib calls, so this lock must not be held around a
    // call on one of our connections.
    std::lock_guard guard(c.Lock);
    return std::find(c.Displays.begin(), c.Displays.end(), display) != c.Displays.end();
}

// Errors of our own connections are recorded for the calling thread instead of ending the
// process (Xlib's default): a request about a window that a host destroyed under us is no
// reason to stop. Errors of other connections go to whichever handler was there before.
int OnXError(Display* display, XErrorEvent* error) {
    if (display == tTrapDisplay || IsOwnConnection(display)) {
        tServerError = error->error_code;
        return 0;
    }
    if (gPreviousErrorHandler != nullptr) return gPreviousErrorHandler(display, error);
    return 0;
}

void InstallErrorHandler() {
    static std::once_flag once;
    // Installing just once matters: a second call would get OnXError back as the previous handler,
    // and an error of a foreign connection would then be forwarded to itself without end.
    std::call_once(once, [] { gPreviousErrorHandler = XSetErrorHandler(OnXError); });
}

// Everything one thread needs for its windows. Other threads touch no more than PostLock,
// PostedMessages and Wake, through PostMessage; the remaining fields belong to the owning thread
// and have no lock.
struct ThreadQueue final : IWindowEventSource {
    Display* XDisplay = nullptr;
    detail::UniqueFd Epoll;
    detail::UniqueFd Wake;
    mutable std::mutex PostLock;
    std::deque<Posted> PostedMessages;
    std::vector<Timer> Timers;
    WindowHandle Capture = 0;
    WindowHandle Focus = 0;
    Atom DeleteWindow = 0;
    int Dpi = 96;

    ThreadQueue() {
        InstallErrorHandler();
        // May fail. The queue exists even so: CreateWindow then reports NoDisplay, and
        // FileDescriptor returns -1.
        XDisplay = XOpenDisplay(nullptr);
        if (XDisplay != nullptr) {
            std::lock_guard guard(Connections().Lock);
            Connections().Displays.push_back(XDisplay);
        }
        Wake.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        // Bundles the X socket and the wake-up counter. An epoll descriptor is itself readable
        // when one of its members is, so a host has a single descriptor to wait on.
        Epoll.Reset(epoll_create1(EPOLL_CLOEXEC));
        if (Epoll.Get() >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            if (Wake.Get() >= 0) {
                ev.data.fd = Wake.Get();
                epoll_ctl(Epoll.Get(), EPOLL_CTL_ADD, Wake.Get(), &ev);
            }
            if (XDisplay != nullptr) {
                ev.data.fd = ConnectionNumber(XDisplay);
                epoll_ctl(Epoll.Get(), EPOLL_CTL_ADD, ConnectionNumber(XDisplay), &ev);
            }
        }
        if (XDisplay != nullptr) {
            DeleteWindow = XInternAtom(XDisplay, "WM_DELETE_WINDOW", False);
            XrmInitialize();
            if (const char* resources = XResourceManagerString(XDisplay)) {
                XrmDatabase db = XrmGetStringDatabase(resources);
                char* type = nullptr;
                XrmValue value{};
                if (db != nullptr && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
                    const int dpi = std::atoi(value.addr);
                    // Takes the setting within 48 to 960 only. "144" gives 144, while text without
                    // a leading number makes atoi return 0 and leaves the default of 96.
                    if (dpi >= 48 && dpi <= 960) Dpi = dpi;
                }
                if (db != nullptr) XrmDestroyDatabase(db);
            }
        }
    }

    ~ThreadQueue() override {
        std::vector<WindowHandle> mine;
        {
            Registry& r = TheRegistry();
            std::lock_guard guard(r.Lock);
            for (auto it = r.Windows.begin(); it != r.Windows.end();) {
                // Entries are collected and removed under the lock, and the server windows are
                // destroyed after it is released. The procedures get no Destroy or NcDestroy
                // message on this path.
                if (it->second->Owner == this) {
                    mine.push_back(it->first);
                    it = r.Windows.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (XDisplay != nullptr) {
            for (WindowHandle w : mine) XDestroyWindow(XDisplay, static_cast<Window>(w));
            XFlush(XDisplay);
            // EGL keeps the connections it drew through until the process ends, so a thread's
            // connection stays open (and listed among ours) that long.
        }
    }

    int FileDescriptor() const override { return XDisplay != nullptr ? Epoll.Get() : -1; }
    int NextTimeout() const override;
    void Dispatch() override;

    void HandleEvent(XEvent& event);
    void RunTimers();
    void RunPaints();
};

thread_local std::shared_ptr<ThreadQueue> tQueue;

ThreadQueue& Queue() {
    // The first call on a thread opens its connection. Functions that need no connection test
    // tQueue directly and so avoid opening one.
    if (!tQueue) tQueue = std::make_shared<ThreadQueue>();
    return *tQueue;
}

int Fail(int code) {
    tLastError = code;
    return code;
}

// Returns a shared pointer taken under the lock, so the record stays valid for the caller even if
// the window is forgotten a moment later.
std::shared_ptr<WindowRecord> Find(WindowHandle window) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    const auto it = r.Windows.find(window);
    return it == r.Windows.end() ? nullptr : it->second;
}

// The record of a window of the calling thread, or null with LastError.
std::shared_ptr<WindowRecord> Own(WindowHandle window) {
    auto record = Find(window);
    if (!record) {
        Fail(windowerrors::InvalidWindowHandle);
        return nullptr;
    }
    // The thread check is what allows the record's fields to be used without a lock. A thread that
    // has no queue yet cannot own a window, and none is created for the test.
    if (!tQueue || record->Owner != tQueue.get()) {
        Fail(windowerrors::WrongThread);
        return nullptr;
    }
    return record;
}

// Runs a server request and waits for its errors; true when there was none.
template <typename F>
bool Checked(Display* display, F request) {
    // Errors of requests sent before, such as a move of a window the server has destroyed under
    // us, are not this request's.
    XSync(display, False);
    // The trap is set after the first sync and removed after the second, by which time the server
    // has answered the request. Calls must not be nested: the inner one would clear the error and
    // the trap of the outer one. Each call waits for the server twice.
    tTrapDisplay = display;
    tServerError = 0;
    request();
    XSync(display, False);
    tTrapDisplay = nullptr;
    return tServerError == 0;
}

std::intptr_t Call(const std::shared_ptr<WindowRecord>& record, std::uint32_t message, std::uintptr_t wParam,
                   std::intptr_t lParam) {
    // A copy: the procedure may destroy its window and with it the record's procedure.
    const WindowProcedure procedure = record->Procedure;
    return procedure(record->Handle, message, wParam, lParam);
}

void ApplyMapping(ThreadQueue& q, WindowRecord& record) {
    // X has no windows of zero size, so the server's window is kept at 1 x 1 or more and hidden
    // instead. A visible window moved to 0 x 50 is 1 x 50 on the server and unmapped, while its
    // record says 0 x 50.
    const bool map = record.Visible && record.Size.Width > 0 && record.Size.Height > 0;
    if (map == record.Mapped) return;
    record.Mapped = map;
    if (map) {
        XMapWindow(q.XDisplay, static_cast<Window>(record.Handle));
        record.PaintPending = true;
    } else {
        XUnmapWindow(q.XDisplay, static_cast<Window>(record.Handle));
    }
}

std::uintptr_t KeyState(unsigned state) {
    std::uintptr_t keys = 0;
    if (state & Button1Mask) keys |= keys::LeftButton;
    if (state & Button2Mask) keys |= keys::MiddleButton;
    if (state & Button3Mask) keys |= keys::RightButton;
    if (state & ShiftMask) keys |= keys::Shift;
    if (state & ControlMask) keys |= keys::Control;
    return keys;
}

// Sends Destroy and NcDestroy for a window the server has already destroyed (or is about to),
// and forgets it with its timers.
void Forget(ThreadQueue& q, const std::shared_ptr<WindowRecord>& record) {
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.Lock);
        // Removed before NcDestroy is sent, so during that message IsWindow is already false and
        // SendMessage to the handle fails. The caller's shared pointer keeps the record alive.
        // Just NcDestroy is sent here; both callers have sent Destroy before.
        r.Windows.erase(record->Handle);
    }
    std::erase_if(q.Timers, [&](const Timer& t) { return t.Window == record->Handle; });
    if (q.Capture == record->Handle) {
        q.Capture = 0;
        XUngrabPointer(q.XDisplay, CurrentTime);
    }
    if (q.Focus == record->Handle) q.Focus = 0;
    Call(record, messages::NcDestroy, 0, 0);
}

}  // namespace

// ---- classes and windows ----

bool WindowLayer::RegisterClass(const WindowClass& windowClass) {
    if (windowClass.Name.empty() || !windowClass.Procedure) {
        Fail(windowerrors::CannotFindWindowClass);
        return false;
    }
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    // With a name that is taken, emplace leaves the registered class untouched, so windows can
    // still be created from the first one.
    if (!r.Classes.emplace(windowClass.Name, windowClass).second) {
        Fail(windowerrors::ClassAlreadyExists);
        return false;
    }
    return true;
}

bool WindowLayer::IsClassRegistered(std::string_view name) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    return r.Classes.find(name) != r.Classes.end();
}

WindowHandle WindowLayer::CreateWindow(std::string_view className, std::string_view windowName, std::uint32_t style,
                                       int x, int y, int width, int height, WindowHandle parent,
                                       std::intptr_t createParameter) {
    WindowClass windowClass;
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.Lock);
        const auto it = r.Classes.find(className);
        if (it == r.Classes.end()) {
            Fail(windowerrors::CannotFindWindowClass);
            return 0;
        }
        // Copied so that the lock can be released before the server is asked and the procedure
        // runs.
        windowClass = it->second;
    }
    ThreadQueue& q = Queue();
    if (q.XDisplay == nullptr) {
        Fail(windowerrors::NoDisplay);
        return 0;
    }
    Display* d = q.XDisplay;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    unsigned long mask = CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask | CWBitGravity;
    // Without a background the server does not clear exposed areas, which avoids a flash before
    // the Paint message. A class with a background colour swaps this flag for a pixel value below.
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    attributes.colormap = DefaultColormap(d, screen);
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | LeaveWindowMask | KeyPressMask | FocusChangeMask | VisibilityChangeMask;
    if (windowClass.Background) {
        mask &= ~static_cast<unsigned long>(CWBackPixmap);
        mask |= CWBackPixel;
        attributes.background_pixel = *windowClass.Background;
    }
    // Negative sizes count as zero. The record keeps the zero, while the server gets at least 1,
    // because it rejects a zero width or height.
    const int w = std::max(0, width), h = std::max(0, height);
    Window created = 0;
    const Window xParent = parent != 0 ? static_cast<Window>(parent) : RootWindow(d, screen);
    if (!Checked(d, [&] {
            // Xlib picks the window id itself and returns it even when the server refuses the
            // request; the refusal is visible through Checked alone.
            created = XCreateWindow(d, xParent, x, y, static_cast<unsigned>(std::max(1, w)),
                                    static_cast<unsigned>(std::max(1, h)), 0, DefaultDepth(d, screen), InputOutput,
                                    DefaultVisual(d, screen), mask, &attributes);
        })) {
        if (created != 0) Checked(d, [&] { XDestroyWindow(d, created); });
        Fail(windowerrors::ServerError);
        return 0;
    }
    const std::string name(windowName);
    XStoreName(d, created, name.c_str());
    // Asks the window manager to send a close request for top-level windows instead of cutting the
    // connection. HandleEvent turns it into a Close message.
    if (parent == 0) XSetWMProtocols(d, created, &q.DeleteWindow, 1);

    auto record = std::make_shared<WindowRecord>();
    record->Handle = created;
    record->Procedure = windowClass.Procedure;
    record->Owner = &q;
    record->Queue = tQueue;
    record->Parent = parent;
    record->ParentIsOurs = parent != 0 && Find(parent) != nullptr;
    record->Position = {x, y};
    record->Size = {w, h};
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.Lock);
        // Registered before the first message, so the procedure can already pass the handle to the
        // other functions during NcCreate.
        r.Windows[created] = record;
    }
    // Zero refuses the creation. The window then goes without Destroy or NcDestroy, so the
    // procedure has to undo its own work before it returns zero.
    if (Call(record, messages::NcCreate, 0, createParameter) == 0) {
        {
            Registry& r = TheRegistry();
            std::lock_guard guard(r.Lock);
            r.Windows.erase(created);
        }
        XDestroyWindow(d, created);
        XFlush(d);
        Fail(windowerrors::CreationRefused);
        return 0;
    }
    Call(record, messages::Create, 0, createParameter);
    // The procedure may have destroyed the window during Create; a forgotten window must not be
    // mapped.
    if (IsWindow(created)) {
        record->Visible = (style & styles::Visible) != 0;
        ApplyMapping(q, *record);
        record->PaintPending = true;
    }
    XFlush(d);
    return created;
}

bool WindowLayer::DestroyWindow(WindowHandle window) {
    auto record = Own(window);
    if (!record || record->Destroying) return false;
    ThreadQueue& q = *tQueue;
    record->Destroying = true;
    // The order is: Destroy to this window, the full sequence for each child, destruction on the
    // server, and NcDestroy to this window last. A parent can therefore still reach its children
    // during Destroy and finds them gone during NcDestroy.
    Call(record, messages::Destroy, 0, 0);
    std::vector<WindowHandle> children;
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.Lock);
        // The children are listed first because the recursive calls take the same lock and erase
        // entries from the map being walked. Windows of other threads are left out, as
        // DestroyWindow would refuse them.
        for (const auto& [handle, child] : r.Windows)
            if (child->Parent == window && child->Owner == &q) children.push_back(handle);
    }
    for (WindowHandle child : children) DestroyWindow(child);
    // The window may already be gone on the server, for instance together with a host's parent
    // window; Checked absorbs that error. The DestroyNotify that follows finds no record and is
    // ignored.
    Checked(q.XDisplay, [&] { XDestroyWindow(q.XDisplay, static_cast<Window>(window)); });
    Forget(q, record);
    XFlush(q.XDisplay);
    return true;
}

bool WindowLayer::IsWindow(WindowHandle window) {
    return window != 0 && Find(window) != nullptr;
}

std::intptr_t WindowLayer::DefWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
    switch (message) {
        case messages::NcCreate:
            // CreateWindow takes zero as a refusal, so the default has to be non-zero.
            return 1;
        case messages::RButtonUp: {
            const WindowPoint client = PointFromParam(lParam);
            // ContextMenu carries screen coordinates, whereas button messages carry client ones.
            const WindowPoint screen = ClientToScreen(window, client);
            SendMessage(window, messages::ContextMenu, window, MakePointParam(screen.X, screen.Y));
            return 0;
        }
        case messages::ContextMenu: {
            // A child passes the request on to its parent, as far as the parent is ours.
            const auto record = Find(window);
            // wParam is passed on unchanged and still names the window where the request began.
            // The climb ends with 0 at a foreign parent, or at one of another thread, which
            // SendMessage refuses.
            if (record && record->ParentIsOurs && IsWindow(record->Parent))
                return SendMessage(record->Parent, message, wParam, lParam);
            return 0;
        }
        case messages::Close:
            DestroyWindow(window);
            return 0;
        default:
            return 0;
    }
}

std::intptr_t WindowLayer::SendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
    // A direct call of the procedure, ahead of anything posted. Other threads have to use
    // PostMessage.
    auto record = Own(window);
    if (!record) return 0;
    return Call(record, message, wParam, lParam);
}

bool WindowLayer::PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    auto record = Find(window);
    if (!record) {
        Fail(windowerrors::InvalidWindowHandle);
        return false;
    }
    // The owning thread may end at any time. The shared pointer keeps its queue in existence
    // during the push, and an expired one is reported like an unknown window.
    auto queue = record->Queue.lock();
    if (!queue) {
        Fail(windowerrors::InvalidWindowHandle);
        return false;
    }
    {
        std::lock_guard guard(queue->PostLock);
        queue->PostedMessages.push_back({window, message, wParam, lParam});
    }
    // Written after the message is in the queue, so a thread woken by it finds the message there.
    // Several writes add up in the counter, and a single read in Dispatch clears them.
    const std::uint64_t one = 1;
    if (queue->Wake.Get() >= 0) [[maybe_unused]]
        auto n = ::write(queue->Wake.Get(), &one, sizeof one);
    return true;
}

// ---- geometry and visibility ----

bool WindowLayer::MoveWindow(WindowHandle window, int x, int y, int width, int height) {
    auto record = Own(window);
    if (!record) return false;
    ThreadQueue& q = *tQueue;
    const WindowSize size{std::max(0, width), std::max(0, height)};
    XMoveResizeWindow(q.XDisplay, static_cast<Window>(window), x, y, static_cast<unsigned>(std::max(1, size.Width)),
                      static_cast<unsigned>(std::max(1, size.Height)));
    record->Position = {x, y};
    // Compared before the record is overwritten. A mere move sends no Size message.
    const bool resized = size != record->Size;
    record->Size = size;
    ApplyMapping(q, *record);
    XFlush(q.XDisplay);
    // Sent last, so the procedure already gets the new size from GetClientSize. The message
    // carries the requested size, zeros included, and not the server's minimum of 1.
    if (resized) Call(record, messages::Size, 0, MakePointParam(size.Width, size.Height));
    return true;
}

bool WindowLayer::ShowWindow(WindowHandle window, bool show) {
    auto record = Own(window);
    if (!record) return false;
    // The result is the previous wish for visibility, not success; false can also mean that the
    // window was not usable from this thread.
    const bool was = record->Visible;
    record->Visible = show;
    ApplyMapping(*tQueue, *record);
    XFlush(tQueue->XDisplay);
    return was;
}

bool WindowLayer::IsWindowVisible(WindowHandle window) {
    auto record = Own(window);
    return record && record->Visible;
}

bool WindowLayer::SetParent(WindowHandle window, WindowHandle parent) {
    auto record = Own(window);
    if (!record) return false;
    ThreadQueue& q = *tQueue;
    const Window xParent =
        parent != 0 ? static_cast<Window>(parent) : RootWindow(q.XDisplay, DefaultScreen(q.XDisplay));
    if (!Checked(q.XDisplay, [&] {
            XReparentWindow(q.XDisplay, static_cast<Window>(window), xParent, record->Position.X, record->Position.Y);
        })) {
        Fail(windowerrors::ServerError);
        return false;
    }
    // Changed only after the server has accepted the move, so a failure leaves the old parent in
    // the record.
    record->Parent = parent;
    record->ParentIsOurs = parent != 0 && Find(parent) != nullptr;
    return true;
}

WindowHandle WindowLayer::GetParent(WindowHandle window) {
    auto record = Own(window);
    return record ? record->Parent : 0;
}

WindowSize WindowLayer::GetClientSize(WindowHandle window) {
    // Own windows are answered from the record, without a round trip and with a zero size kept as
    // zero. For other windows the server is asked, which also works for windows of other programs.
    if (auto record = Find(window); record && tQueue && record->Owner == tQueue.get()) return record->Size;
    ThreadQueue& q = Queue();
    if (q.XDisplay == nullptr || window == 0) return {};
    XWindowAttributes attributes{};
    bool ok = false;
    if (!Checked(q.XDisplay,
                 [&] { ok = XGetWindowAttributes(q.XDisplay, static_cast<Window>(window), &attributes) != 0; }) ||
        !ok) {
        Fail(windowerrors::InvalidWindowHandle);
        return {};
    }
    return {attributes.width, attributes.height};
}

int WindowLayer::GetDpiForWindow(WindowHandle) {
    return Queue().Dpi;
}

// ---- painting and timers ----

bool WindowLayer::IsObscured(WindowHandle window) {
    auto record = Own(window);
    if (!record) return true;
    // What is known locally is tested first, because the question to the server below costs a
    // round trip. In doubt the window counts as obscured.
    if (record->FullyObscured || !record->Mapped) return true;
    XWindowAttributes attributes{};
    bool ok = false;
    Checked(tQueue->XDisplay,
            [&] { ok = XGetWindowAttributes(tQueue->XDisplay, static_cast<Window>(window), &attributes) != 0; });
    // A mapped window is not viewable while one of its ancestors is unmapped, which the record
    // cannot tell.
    return !ok || attributes.map_state != IsViewable;
}

bool WindowLayer::InvalidateWindow(WindowHandle window) {
    auto record = Own(window);
    if (!record) return false;
    // Does not paint at once: NextTimeout returns 0 from now on, which brings the host back to
    // Dispatch.
    record->PaintPending = true;
    return true;
}

void WindowLayer::UpdateWindow(WindowHandle window) {
    auto record = Own(window);
    if (!record || !record->PaintPending) return;
    // Cleared before the call, so an invalidation made during Paint asks for another one instead
    // of being lost.
    record->PaintPending = false;
    Call(record, messages::Paint, 0, 0);
}

bool WindowLayer::IsPaintPending(WindowHandle window) {
    auto record = Own(window);
    return record && record->PaintPending;
}

bool WindowLayer::SetTimer(WindowHandle window, std::uintptr_t id, int intervalMs, TimerCallback callback) {
    auto record = Own(window);
    if (!record) return false;
    ThreadQueue& q = *tQueue;
    // A timer of zero length would be due at all times and keep the host loop spinning.
    const int interval = std::max(1, intervalMs);
    std::erase_if(q.Timers, [&](const Timer& t) { return t.Window == window && t.Id == id; });
    q.Timers.push_back({window, id, interval, Clock::now() + std::chrono::milliseconds(interval), std::move(callback)});
    return true;
}

bool WindowLayer::KillTimer(WindowHandle window, std::uintptr_t id) {
    if (!tQueue) return false;
    // Searches the calling thread's timers alone, so a window of another thread simply gives
    // false.
    return std::erase_if(tQueue->Timers, [&](const Timer& t) { return t.Window == window && t.Id == id; }) > 0;
}

// ---- properties ----

bool WindowLayer::SetProp(WindowHandle window, std::string_view name, std::intptr_t value) {
    auto record = Find(window);
    if (!record) {
        Fail(windowerrors::InvalidWindowHandle);
        return false;
    }
    Registry& r = TheRegistry();
    // Properties may be used from any thread, hence the second lock after Find. If the window is
    // forgotten in between, the value goes into a record that is about to disappear.
    std::lock_guard guard(r.Lock);
    record->Props[std::string(name)] = value;
    return true;
}

std::intptr_t WindowLayer::GetProp(WindowHandle window, std::string_view name) {
    auto record = Find(window);
    if (!record) return 0;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    const auto it = record->Props.find(name);
    // A missing property and a stored zero look the same to the caller.
    return it == record->Props.end() ? 0 : it->second;
}

std::intptr_t WindowLayer::RemoveProp(WindowHandle window, std::string_view name) {
    auto record = Find(window);
    if (!record) return 0;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.Lock);
    const auto it = record->Props.find(name);
    if (it == record->Props.end()) return 0;
    const std::intptr_t value = it->second;
    record->Props.erase(it);
    return value;
}

// ---- pointer and focus ----

void WindowLayer::SetCapture(WindowHandle window) {
    auto record = Own(window);
    if (!record) return;
    ThreadQueue& q = *tQueue;
    const WindowHandle old = q.Capture;
    // Switched before the message goes out, so the old window already sees the new owner through
    // GetCapture. The message names the new owner in lParam; after ReleaseCapture that is 0.
    q.Capture = window;
    if (old != 0 && old != window && IsWindow(old))
        SendMessage(old, messages::CaptureChanged, 0, static_cast<std::intptr_t>(window));
    // A grab fails on a window that is not viewable; the capture still routes our own events.
    XGrabPointer(q.XDisplay, static_cast<Window>(window), False,
                 ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, None, None,
                 CurrentTime);
    XFlush(q.XDisplay);
}

void WindowLayer::ReleaseCapture() {
    if (!tQueue || tQueue->Capture == 0) return;
    ThreadQueue& q = *tQueue;
    const WindowHandle old = q.Capture;
    q.Capture = 0;
    XUngrabPointer(q.XDisplay, CurrentTime);
    XFlush(q.XDisplay);
    if (IsWindow(old)) SendMessage(old, messages::CaptureChanged, 0, 0);
}

WindowHandle WindowLayer::GetCapture() {
    return tQueue ? tQueue->Capture : 0;
}

bool WindowLayer::TrackMouseLeave(WindowHandle window) {
    auto record = Own(window);
    if (!record) return false;
    // Good for one MouseLeave: HandleEvent clears the flag when it sends the message, so tracking
    // has to be requested again.
    record->TrackLeave = true;
    return true;
}

void WindowLayer::SetFocus(WindowHandle window) {
    auto record = Own(window);
    if (!record) return;
    ThreadQueue& q = *tQueue;
    q.Focus = window;
    // The server refuses the focus for a window that is not viewable, and Checked absorbs that
    // error. The record of the focus in the queue stays as set above.
    Checked(q.XDisplay, [&] { XSetInputFocus(q.XDisplay, static_cast<Window>(window), RevertToParent, CurrentTime); });
}

WindowHandle WindowLayer::GetFocus() {
    return tQueue ? tQueue->Focus : 0;
}

WindowPoint WindowLayer::GetCursorPos() {
    ThreadQueue& q = Queue();
    if (q.XDisplay == nullptr) return {};
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(q.XDisplay, DefaultRootWindow(q.XDisplay), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

WindowPoint WindowLayer::ScreenToClient(WindowHandle window, WindowPoint point) {
    ThreadQueue& q = Queue();
    if (q.XDisplay == nullptr || window == 0) return point;
    // Start out as the given point, so a failed translation returns the point unchanged.
    int x = point.X, y = point.Y;
    Window child = 0;
    Checked(q.XDisplay, [&] {
        XTranslateCoordinates(q.XDisplay, DefaultRootWindow(q.XDisplay), static_cast<Window>(window), point.X, point.Y,
                              &x, &y, &child);
    });
    return {x, y};
}

WindowPoint WindowLayer::ClientToScreen(WindowHandle window, WindowPoint point) {
    ThreadQueue& q = Queue();
    if (q.XDisplay == nullptr || window == 0) return point;
    int x = point.X, y = point.Y;
    Window child = 0;
    Checked(q.XDisplay, [&] {
        XTranslateCoordinates(q.XDisplay, static_cast<Window>(window), DefaultRootWindow(q.XDisplay), point.X, point.Y,
                              &x, &y, &child);
    });
    return {x, y};
}

// ---- pixels ----

bool WindowLayer::PutPixels(WindowHandle window, const std::uint8_t* bgra, int width, int height,
                            std::ptrdiff_t stride) {
    auto record = Own(window);
    if (!record || bgra == nullptr || width <= 0 || height <= 0) return false;
    Display* d = tQueue->XDisplay;
    const int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    // Little-endian 32-bit pixels with red in bits 16..23 are B, G, R, A bytes as they stand.
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 || visual->blue_mask != 0xFF) return false;
    // Wraps the caller's memory without copying it. The stride is handed over as the bytes per
    // line, so padded rows work.
    XImage* image = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint8_t*>(bgra)), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, static_cast<int>(stride));
    if (image == nullptr) return false;
    // XCreateImage assumes the server's byte order. The caller's bytes are B, G, R, A whatever the
    // server uses, and Xlib swaps them if the two differ.
    image->byte_order = LSBFirst;
    const bool ok = Checked(d, [&] {
        XPutImage(d, static_cast<Window>(window), DefaultGC(d, screen), image, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    });
    image->data = nullptr;  // the pixels are the caller's
    XDestroyImage(image);
    return ok;
}

WindowPixels WindowLayer::ReadPixels(WindowHandle window) {
    WindowPixels pixels;
    ThreadQueue& q = Queue();
    if (q.XDisplay == nullptr || window == 0) return pixels;
    const WindowSize size = GetClientSize(window);
    if (size.Width <= 0 || size.Height <= 0) return pixels;
    XImage* image = nullptr;
    Checked(q.XDisplay, [&] {
        // Fails for a window that is not viewable or lies partly off the screen. The image then
        // remains null and the result empty.
        image = XGetImage(q.XDisplay, static_cast<Window>(window), 0, 0, static_cast<unsigned>(size.Width),
                          static_cast<unsigned>(size.Height), AllPlanes, ZPixmap);
    });
    if (image == nullptr) return pixels;
    auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
        // Without a set bit the search for the shift below would not end.
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        const unsigned long max = mask >> shift;
        // Scales a channel of any width to 8 bits. With the mask 0xF800 the shift is 11 and the
        // maximum 31, so 31 becomes 255 and 16 becomes 16 * 255 / 31 = 131.
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    pixels.Width = size.Width;
    pixels.Height = size.Height;
    pixels.Rgba.resize(static_cast<std::size_t>(size.Width) * static_cast<std::size_t>(size.Height) * 4);
    std::uint8_t* out = pixels.Rgba.data();
    for (int y = 0; y < size.Height; ++y) {
        for (int x = 0; x < size.Width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            *out++ = channel(p, image->red_mask);
            *out++ = channel(p, image->green_mask);
            *out++ = channel(p, image->blue_mask);
            *out++ = 255;
        }
    }
    XDestroyImage(image);
    return pixels;
}

// ---- the loop ----

void* WindowLayer::NativeDisplay() {
    return Queue().XDisplay;
}

IWindowEventSource& WindowLayer::EventSource() {
    return Queue();
}

int WindowLayer::LastError() {
    return tLastError;
}

bool WindowLayer::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    IWindowEventSource& source = EventSource();
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        // Runs before the first test, so even a timeout of 0 handles once whatever is due.
        source.Dispatch();
        if (done()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Rounded up: with 0.4 ms left it waits 1 ms, where rounding down would give 0 and a busy
        // loop up to the deadline.
        int wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        const int next = source.NextTimeout();
        // The nearer of the two limits counts: 500 ms to the deadline and a timer due in 20 ms
        // give 20. A value of -1 sets no limit.
        if (next >= 0) wait = std::min(wait, next);
        // Without a descriptor nothing can wake the wait, so the other branch sleeps for at most
        // 10 ms at a time and then looks for posted messages again.
        if (wait > 0 && source.FileDescriptor() >= 0) {
            pollfd p{source.FileDescriptor(), POLLIN, 0};
            ::poll(&p, 1, wait);
        } else if (wait > 0) {
            ::usleep(static_cast<useconds_t>(std::min(wait, 10)) * 1000);
        }
    }
}

namespace {

int ThreadQueue::NextTimeout() const {
    {
        std::lock_guard guard(PostLock);
        if (!PostedMessages.empty()) return 0;
    }
    // These events have already been read from the socket, so they no longer make the descriptor
    // readable. Without this test a host would sleep although they are waiting.
    if (XDisplay != nullptr && XEventsQueued(XDisplay, QueuedAlready) > 0) return 0;
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.Lock);
        for (const auto& [handle, record] : r.Windows)
            if (record->Owner == this && record->PaintPending) return 0;
    }
    if (Timers.empty()) return -1;
    const auto now = Clock::now();
    auto next = Timers.front().Due;
    for (const Timer& t : Timers) next = std::min(next, t.Due);
    if (next <= now) return 0;
    // Rounded up as well: 2.3 ms become 3, so the host does not wake just before the timer is due
    // and find nothing to do.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void ThreadQueue::HandleEvent(XEvent& event) {
    // Late events of a forgotten window find no record and are dropped.
    auto record = Find(event.xany.window);
    if (!record || record->Owner != this) return;
    const WindowHandle window = record->Handle;
    // While captured, pointer events belong to the capturing window, in its coordinates.
    auto retarget = [&](int rootX, int rootY, int& x, int& y) {
        if (Capture == 0 || Capture == window) return window;
        Window child = 0;
        // Root coordinates are the common ground of the two windows: with the capturing window at
        // (100, 50) on the screen, a pointer at (130, 70) becomes (30, 20).
        XTranslateCoordinates(XDisplay, DefaultRootWindow(XDisplay), static_cast<Window>(Capture), rootX, rootY, &x, &y,
                              &child);
        return Capture;
    };
    switch (event.type) {
        case Expose:
            record->PaintPending = true;
            break;
        case VisibilityNotify:
            record->FullyObscured = event.xvisibility.state == VisibilityFullyObscured;
            // A window that comes out from under another one gets painted anew, even if no Expose
            // arrives for it.
            if (!record->FullyObscured) record->PaintPending = true;
            break;
        case DestroyNotify:
            // Reached when the window was destroyed by somebody else, such as a host that closed
            // its parent. After our own DestroyWindow the record is gone before this event is
            // handled.
            if (event.xdestroywindow.window == event.xany.window && !record->Destroying) {
                record->Destroying = true;
                Call(record, messages::Destroy, 0, 0);
                Forget(*this, record);
            }
            break;
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent& b = event.xbutton;
            int x = b.x, y = b.y;
            const WindowHandle target = retarget(b.x_root, b.y_root, x, y);
            const bool press = event.type == ButtonPress;
            std::uintptr_t state = KeyState(b.state);
            // X reports the wheel as buttons 4 and 5 with a press and a release per notch;
            // counting the press alone gives one message per notch.
            if (b.button == Button4 || b.button == Button5) {
                if (!press) break;
                const int delta = b.button == Button4 ? 120 : -120;
                // The distance sits in the high 16 bits above the key state: -120 is 0xFF88 there
                // and gives 0xFF880000 without keys. Unlike the other pointer messages, the wheel
                // carries screen coordinates.
                const std::uintptr_t w = state | (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(delta)) << 16);
                WindowLayer::SendMessage(target, messages::MouseWheel, w, MakePointParam(b.x_root, b.y_root));
                break;
            }
            std::uint32_t message = 0;
            std::uintptr_t button = 0;
            switch (b.button) {
                case Button1:
                    message = press ? messages::LButtonDown : messages::LButtonUp;
                    button = keys::LeftButton;
                    break;
                case Button2:
                    message = press ? messages::MButtonDown : messages::MButtonUp;
                    button = keys::MiddleButton;
                    break;
                case Button3:
                    message = press ? messages::RButtonDown : messages::RButtonUp;
                    button = keys::RightButton;
                    break;
                default:
                    break;
            }
            // Buttons beyond the first three and the two wheel directions have no message and are
            // ignored.
            if (message == 0) break;
            // The state is the one before the event: add a pressed button, drop a released one.
            state = press ? (state | button) : (state & ~button);
            WindowLayer::SendMessage(target, message, state, MakePointParam(x, y));
            break;
        }
        case MotionNotify: {
            const XMotionEvent& m = event.xmotion;
            int x = m.x, y = m.y;
            const WindowHandle target = retarget(m.x_root, m.y_root, x, y);
            WindowLayer::SendMessage(target, messages::MouseMove, KeyState(m.state), MakePointParam(x, y));
            break;
        }
        case LeaveNotify:
            // NotifyInferior means that the pointer went into a child and is still inside this
            // window. Leaves caused by the start of a grab are skipped, as the pointer did not
            // move; those at its end count, because it may be outside by then.
            if (record->TrackLeave && event.xcrossing.detail != NotifyInferior &&
                (event.xcrossing.mode == NotifyNormal || event.xcrossing.mode == NotifyUngrab)) {
                // Cleared first, so the procedure can request tracking again while it handles the
                // message.
                record->TrackLeave = false;
                WindowLayer::SendMessage(window, messages::MouseLeave, 0, 0);
            }
            break;
        case KeyPress: {
            // Index 0 is the key without modifiers, so the A key gives the symbol of the small
            // letter with Shift held too.
            const KeySym key = XLookupKeysym(&event.xkey, 0);
            // The keyboard's request for a context menu. The position (-1, -1) tells the procedure
            // that no pointer position belongs to it.
            if (key == XK_Menu || (key == XK_F10 && (event.xkey.state & ShiftMask)))
                WindowLayer::SendMessage(window, messages::ContextMenu, window, MakePointParam(-1, -1));
            else
                WindowLayer::SendMessage(window, messages::KeyDown, static_cast<std::uintptr_t>(key), 0);
            break;
        }
        case FocusIn:
            Focus = window;
            break;
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) == DeleteWindow)
                WindowLayer::SendMessage(window, messages::Close, 0, 0);
            break;
        default:
            break;
    }
}

void ThreadQueue::RunTimers() {
    const auto now = Clock::now();
    std::vector<std::pair<WindowHandle, std::uintptr_t>> due;
    for (const Timer& t : Timers)
        if (t.Due <= now) due.emplace_back(t.Window, t.Id);
    for (const auto& [window, id] : due) {
        const auto it = std::find_if(Timers.begin(), Timers.end(),
                                     [&](const Timer& t) { return t.Window == window && t.Id == id; });
        if (it == Timers.end() || it->Due > now) continue;  // killed or restarted meanwhile
        // Counted from now and not from the missed moment: a 10 ms timer that is 35 ms late fires
        // once and does not catch up. Done before the callback, which may stop or restart the
        // timer.
        it->Due = now + std::chrono::milliseconds(it->Interval);
        // A copy, because the callback may remove its own timer and with it the function being
        // run.
        const TimerCallback callback = it->Callback;
        if (callback)
            callback(window, id);
        else
            WindowLayer::SendMessage(window, messages::Timer, id, 0);
    }
}

void ThreadQueue::RunPaints() {
    std::vector<std::shared_ptr<WindowRecord>> dirty;
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.Lock);
        // The windows are gathered under the lock and painted after it is released. A window that
        // its own Paint invalidates waits for the next Dispatch, which keeps constant repainting
        // from blocking the loop.
        for (const auto& [handle, record] : r.Windows)
            if (record->Owner == this && record->PaintPending) dirty.push_back(record);
    }
    for (const auto& record : dirty) {
        // An earlier Paint in this round may have updated or destroyed this window.
        if (!record->PaintPending || !WindowLayer::IsWindow(record->Handle)) continue;
        record->PaintPending = false;
        Call(record, messages::Paint, 0, 0);
    }
}

void ThreadQueue::Dispatch() {
    if (Wake.Get() >= 0) {
        std::uint64_t count = 0;
        // Emptied before the messages are taken: one posted later writes again and leaves the
        // descriptor readable. In the reverse order its wake-up could be lost.
        [[maybe_unused]] auto n = ::read(Wake.Get(), &count, sizeof count);
    }
    if (XDisplay != nullptr) {
        // XPending also sends the buffered requests and reads the socket, so events caused by the
        // handlers are dealt with in the same loop.
        while (XPending(XDisplay) > 0) {
            XEvent event;
            XNextEvent(XDisplay, &event);
            HandleEvent(event);
        }
    }
    std::deque<Posted> posted;
    {
        std::lock_guard guard(PostLock);
        // Takes the whole queue at once. Messages posted by the handlers wait for the next
        // Dispatch, and the lock is free while procedures run, as PostMessage needs it.
        posted.swap(PostedMessages);
    }
    // Each window is looked up afresh, since an earlier message may have destroyed it.
    for (const Posted& p : posted)
        if (auto record = Find(p.Window); record && record->Owner == this) Call(record, p.Message, p.WParam, p.LParam);
    RunTimers();
    // Last, so that everything invalidated by the events, messages and timers above is covered by
    // one Paint per window.
    RunPaints();
    if (XDisplay != nullptr) XFlush(XDisplay);
}

}  // namespace

}  // namespace tessaly::platform
