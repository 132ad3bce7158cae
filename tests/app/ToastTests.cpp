/*
 * Tests the stack of toasts that a service keeps over a host widget, using a shown host of 800 by
 * 600 pixels from which the expected positions are worked out. A toast leaves the active list when
 * it is pushed out, closed, expired or loses its visible host, and its callback reports the end in
 * each of these cases. Tests that compare positions first wait for the entry animations.
 */
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/Controls/Toast.h"
#include "platform/Exceptions.h"

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;

class ToastTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureApplication();
        host_.resize(800, 600);
        host_.show();
    }
    QWidget host_;
};

// The in-animations have ended (they follow the wall clock, which a loaded machine stretches).
bool Settled(const ToastPopupService& service) {
    // At rest a toast has no vertical offset and full opacity. With no active toast the result is
    // true.
    for (const Toast* t : service.Active())
        if (t->TranslateY() != 0 || t->Opacity() != 1) return false;
    return true;
}

TEST_F(ToastTest, SixthToastDropsTheOldestAtOnceNewestSitsAtTheBottom) {
    ToastPopupService service(&host_);
    int done = 0;
    std::vector<Toast*> shown;
    for (int i = 0; i < 6; ++i)
        shown.push_back(
            service.Show("T", "message " + std::to_string(i), ToastSeverity::Information, 60000, [&] { ++done; }));
    // No event loop has been run since the first Show, so the oldest toast must have ended inside
    // the sixth call. Its time of 60000 ms rules out expiry.
    EXPECT_EQ(done, 1);
    const auto active = service.Active();
    ASSERT_EQ(active.size(), 5u);
    EXPECT_EQ(active.front(), shown[1]);
    ASSERT_TRUE(testing::WaitUntil([&] { return Settled(service); }, 60s));
    service.Position();
    const Toast* newest = active.back();
    // With a margin of 24 pixels, the newest toast ends at y = 576 and x = 776.
    EXPECT_EQ(newest->y() + newest->height(), 600 - ToastPopupService::Margin);
    EXPECT_EQ(newest->x() + newest->width(), 800 - ToastPopupService::Margin);
    EXPECT_LT(active[3]->y(), newest->y());
    testing::SavePicture(host_.grab().toImage(), "toasts-stacked");
}

TEST_F(ToastTest, ClosingTheMiddleToastClosesTheGapAndEndsItsShow) {
    ToastPopupService service(&host_);
    bool middleDone = false;
    service.Show("T", "first", ToastSeverity::Success, 60000);
    Toast* middle = service.Show("T", "middle", ToastSeverity::Warning, 60000, [&] { middleDone = true; });
    Toast* last = service.Show("T", "last", ToastSeverity::Error, 60000);
    ASSERT_TRUE(testing::WaitUntil([&] { return Settled(service); }, 60s));
    middle->CloseRequested();
    // A closed toast may end later than the request, so the list is checked only after its
    // callback has come.
    ASSERT_TRUE(testing::WaitUntil([&] { return middleDone; }, 60s));
    ASSERT_EQ(service.Active().size(), 2u);
    const Toast* first = service.Active().front();
    EXPECT_EQ(first->y() + first->height() + ToastPopupService::Gap, last->y());
    // Resizing keeps them 24 pixels from the edges.
    host_.resize(500, 400);
    // There is no wait after the resize: the toasts must move along with it, here to a right edge
    // of 500 - 24 = 476.
    EXPECT_EQ(last->x() + last->width(), 500 - ToastPopupService::Margin);
}

TEST_F(ToastTest, ExpiresAfterItsTimeAndSeverityLooks) {
    ToastPopupService service(&host_);
    bool done = false;
    Toast* toast = service.Show("T", "short", ToastSeverity::Error, 50, [&] { done = true; });
    // The look is read before the wait, as the toast may no longer exist once it has expired.
    EXPECT_EQ(toast->Glyph(), QString::fromUtf8("\u2716"));
    EXPECT_EQ(toast->Border(), QColor(196, 43, 28));
    ASSERT_TRUE(testing::WaitUntil([&] { return done; }, 60s));
    EXPECT_TRUE(service.Active().empty());

    Toast odd(&host_);
    // 7 is no member of the enumeration; such a value gets a usable look instead of an error.
    odd.ApplySeverity(static_cast<ToastSeverity>(7));
    EXPECT_EQ(odd.Glyph(), QString::fromUtf8("\u2139"));
    EXPECT_EQ(odd.Background(), QColor(232, 242, 252));
}

TEST_F(ToastTest, HiddenHostRefusesAndDropsItsToasts) {
    ToastPopupService service(&host_);
    bool done = false;
    service.Show("T", "m", ToastSeverity::Information, 60000, [&] { done = true; });
    host_.hide();
    // Checked without a wait: hiding the host must end the toast before hide returns.
    EXPECT_TRUE(done);
    EXPECT_TRUE(service.Active().empty());
    EXPECT_THROW(service.Show("T", "m", ToastSeverity::Information, 100), InvalidOperationError);
}

}  // namespace
}  // namespace tessaly::app
