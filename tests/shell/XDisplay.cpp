/*
 * Gives tests a reachable X server and a plain Xlib window to act against. The first call to
 * EnsureXDisplay tries the display in the environment, then falls back to a child server, and
 * keeps the outcome in function-local statics under a mutex. Destroying those statics at program
 * exit stops the child. HostWindow connects through $DISPLAY, so EnsureXDisplay has to come first
 * wherever that variable may still need setting.
 */
#include "tests/shell/XDisplay.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace tessaly::testing {

namespace {

bool Answers() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XCloseDisplay(d);
    return true;
}

struct VirtualServer {
    pid_t Pid = -1;
    ~VirtualServer() {
        // Pid stays -1 unless a fork succeeded. The check matters because kill with -1 would
        // signal every process the user may signal.
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            int status = 0;
            ::waitpid(Pid, &status, 0);
        }
    }
    // Starts Xvfb, which writes its display number to the pipe once it accepts connections.
    bool Start(std::string& why) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            why = "no pipe";
            return false;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            why = "fork failed";
            return false;
        }
        if (pid == 0) {
            ::dup2(fds[1], 3);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Stored before the wait below, so the destructor also ends a server that never reports
        // its number.
        Pid = pid;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Ten seconds is the limit for each byte, not for the whole number. The parent has closed
        // its write end, so a child that exits gives end of file here at once. The bytes "99" and
        // a newline become DISPLAY ":99".
        while (::poll(&p, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            why = "Xvfb did not start";
            return false;
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
};

}  // namespace

bool EnsureXDisplay(std::string* why) {
    static std::mutex lock;
    static VirtualServer server;
    static bool ready = false;
    static std::string failure;
    std::lock_guard guard(lock);
    // A recorded failure is final: later calls return the same reason without starting another
    // server.
    if (!ready && failure.empty()) {
        // The second Answers sees the $DISPLAY that Start has just set.
        if (Answers() || (server.Start(failure) && Answers()))
            ready = true;
        else if (failure.empty())
            failure = "the virtual X server does not answer";
    }
    if (!ready && why != nullptr) *why = failure;
    return ready;
}

HostWindow::HostWindow(int width, int height) {
    Display* d = XOpenDisplay(nullptr);
    display_ = d;
    if (d == nullptr) return;
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, 0, 0x202020);
    XMapWindow(d, window_);
    // Once this returns the server has handled the map request, so other connections can use the
    // window.
    XSync(d, False);
}

HostWindow::~HostWindow() {
    auto* d = static_cast<Display*>(display_);
    if (d == nullptr) return;
    if (window_ != 0) XDestroyWindow(d, window_);
    XCloseDisplay(d);
}

void HostWindow::Sync() {
    if (display_ != nullptr) XSync(static_cast<Display*>(display_), False);
}

void HostWindow::Button(std::uintptr_t target, unsigned button, bool press, int x, int y, unsigned state) {
    auto* d = static_cast<Display*>(display_);
    XEvent e{};
    e.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.display = d;
    e.xbutton.window = target;
    e.xbutton.root = DefaultRootWindow(d);
    e.xbutton.x = x;
    e.xbutton.y = y;
    int rx = x, ry = y;
    Window child = 0;
    // Receivers may read root coordinates too, so they are derived from the target's position.
    XTranslateCoordinates(d, target, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    e.xbutton.x_root = rx;
    e.xbutton.y_root = ry;
    e.xbutton.button = button;
    e.xbutton.state = state;
    e.xbutton.same_screen = True;
    XSendEvent(d, target, False, press ? ButtonPressMask : ButtonReleaseMask, &e);
    // This only sends the request; call Sync to wait until the server has handled it.
    XFlush(d);
}

}  // namespace tessaly::testing
