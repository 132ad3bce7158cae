// The window layer on the X server: messages posted from other threads, timers, properties,
// and windows that go with a host window destroyed under them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/window/WindowLayer.h"
#include "tests/shell/XDisplay.h"

namespace tessaly::platform {
namespace {

class WindowLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!testing::EnsureXDisplay(&why)) GTEST_SKIP() << "no X display: " << why;
        static std::atomic<int> counter{0};
        className_ = "Tessaly.Test.Window" + std::to_string(counter++);
        ASSERT_TRUE(
            WindowLayer::RegisterClass({className_,
                                        [this](WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
                                            received_.push_back({w, m, wp});
                                            return WindowLayer::DefWindowProc(w, m, wp, lp);
                                        },
                                        0x336699}));
    }

    struct Received {
        WindowHandle Window;
        std::uint32_t Message;
        std::uintptr_t WParam;
    };
    int Count(std::uint32_t message) const {
        int n = 0;
        for (const auto& r : received_) n += r.Message == message;
        return n;
    }

    std::string className_;
    std::vector<Received> received_;
};

TEST_F(WindowLayerTest, ClassesAndCreationFailKnownWays) {
    EXPECT_FALSE(WindowLayer::RegisterClass(
        {className_, [](WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; },
         std::nullopt}));
    EXPECT_EQ(WindowLayer::LastError(), windowerrors::ClassAlreadyExists);
    EXPECT_EQ(WindowLayer::CreateWindow("Tessaly.Test.NoSuchClass", "x", styles::Child, 0, 0, 10, 10, 0), 0u);
    EXPECT_EQ(WindowLayer::LastError(), windowerrors::CannotFindWindowClass);
    // A parent the server does not know is refused, not fatal.
    EXPECT_EQ(WindowLayer::CreateWindow(className_, "x", styles::Child, 0, 0, 10, 10, 0x3FFFFFF), 0u);
    EXPECT_EQ(WindowLayer::LastError(), windowerrors::ServerError);
}

TEST_F(WindowLayerTest, PostedMessagesTimersAndPropertiesRunOnTheWindowsThread) {
    testing::HostWindow host(200, 100);
    const WindowHandle w =
        WindowLayer::CreateWindow(className_, "child", styles::Child | styles::Visible, 0, 0, 50, 40, host.Handle(), 7);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(Count(messages::NcCreate), 1);
    EXPECT_EQ(WindowLayer::GetClientSize(w), (WindowSize{50, 40}));
    EXPECT_EQ(WindowLayer::GetClientSize(host.Handle()), (WindowSize{200, 100}));

    int a = 0;
    EXPECT_TRUE(WindowLayer::SetProp(w, "Tessaly.Test", reinterpret_cast<std::intptr_t>(&a)));
    EXPECT_EQ(WindowLayer::GetProp(w, "Tessaly.Test"), reinterpret_cast<std::intptr_t>(&a));
    EXPECT_EQ(WindowLayer::RemoveProp(w, "Tessaly.Test"), reinterpret_cast<std::intptr_t>(&a));
    EXPECT_EQ(WindowLayer::GetProp(w, "Tessaly.Test"), 0);

    // Another thread posts; the message arrives here, through the event source's descriptor.
    std::thread poster([w] {
        EXPECT_TRUE(WindowLayer::IsWindow(w));
        EXPECT_TRUE(WindowLayer::PostMessage(w, messages::App, 42));
    });
    poster.join();
    EXPECT_EQ(WindowLayer::EventSource().NextTimeout(), 0);
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return Count(messages::App) == 1; }, 60000));
    for (const auto& r : received_) {
        if (r.Message == messages::App) {
            EXPECT_EQ(r.WParam, 42u);
        }
    }

    // A repeating timer, then a callback timer that stops itself.
    WindowLayer::SetTimer(w, 5, 10);
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return Count(messages::Timer) >= 3; }, 60000));
    EXPECT_TRUE(WindowLayer::KillTimer(w, 5));
    int calls = 0;
    WindowLayer::SetTimer(w, 6, 5, [&calls](WindowHandle window, std::uintptr_t id) {
        ++calls;
        WindowLayer::KillTimer(window, id);
    });
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return calls > 0; }, 60000));
    // A later timer comes after the stopped one would have come again.
    bool later = false;
    WindowLayer::SetTimer(w, 7, 20, [&later](WindowHandle window, std::uintptr_t id) {
        later = true;
        WindowLayer::KillTimer(window, id);
    });
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return later; }, 60000));
    EXPECT_EQ(calls, 1);

    // A paint comes once for any number of invalidations. One round of the loop: an exposure the
    // server reports later would paint again, and is no fault.
    const int paints = Count(messages::Paint);
    WindowLayer::InvalidateWindow(w);
    WindowLayer::InvalidateWindow(w);
    WindowLayer::EventSource().Dispatch();
    EXPECT_EQ(Count(messages::Paint), paints + 1);

    EXPECT_TRUE(WindowLayer::DestroyWindow(w));
    EXPECT_FALSE(WindowLayer::IsWindow(w));
    EXPECT_EQ(Count(messages::Destroy), 1);
    EXPECT_EQ(Count(messages::NcDestroy), 1);
    EXPECT_FALSE(WindowLayer::PostMessage(w, messages::App));
}

TEST_F(WindowLayerTest, WindowsGoWithTheHostWindowDestroyedUnderThem) {
    WindowHandle child = 0, grandchild = 0;
    {
        testing::HostWindow host(120, 80);
        child = WindowLayer::CreateWindow(className_, "child", styles::Child | styles::Visible, 0, 0, 60, 40,
                                          host.Handle());
        grandchild =
            WindowLayer::CreateWindow(className_, "grandchild", styles::Child | styles::Visible, 0, 0, 20, 20, child);
        ASSERT_NE(grandchild, 0u);
        WindowLayer::PumpUntil([] { return false; }, 50);
    }
    // Requests about windows the server has already destroyed are refused quietly.
    EXPECT_TRUE(WindowLayer::MoveWindow(child, 1, 1, 30, 30));
    WindowLayer::ShowWindow(grandchild, false);
    ASSERT_TRUE(WindowLayer::PumpUntil(
        [&] { return !WindowLayer::IsWindow(child) && !WindowLayer::IsWindow(grandchild); }, 30000));
    EXPECT_EQ(Count(messages::NcDestroy), 2);
}

}  // namespace
}  // namespace tessaly::platform
