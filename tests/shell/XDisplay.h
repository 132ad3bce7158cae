#pragma once
// A display for the window tests: the one $DISPLAY names when it answers, else a virtual X
// server of the test's own, started once and stopped when the program ends.
#include <cstdint>
#include <string>

namespace tessaly::testing {

// Sets $DISPLAY to a working display; false (with why) when none can be had.
bool EnsureXDisplay(std::string* why = nullptr);

// A mapped top-level window made on a connection of its own, as another toolkit would make it.
class HostWindow {
public:
    HostWindow(int width, int height);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    std::uintptr_t Handle() const { return window_; }
    // A button event sent to a window as the server would deliver it (button 4 and 5: wheel).
    void Button(std::uintptr_t target, unsigned button, bool press, int x, int y, unsigned state = 0);
    // Waits until the server has handled everything this connection asked for.
    void Sync();

private:
    void* display_ = nullptr;
    std::uintptr_t window_ = 0;
};

}  // namespace tessaly::testing
