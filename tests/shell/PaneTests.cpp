// The 3D pane in a host window of its own on the X server: frames read back from the server,
// pointer input sent as X events, the zoom toast and the device-loss recovery.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "platform/gl/GlContext.h"
#include "platform/pictures/PictureEncoder.h"
#include "platform/window/WindowLayer.h"
#include "shell/Handlers/Extensions.h"
#include "shell/Handlers/Mesh3DPane.h"
#include "tests/TestSupport.h"
#include "tests/render/RendererTestSupport.h"
#include "tests/shell/XDisplay.h"

namespace tessaly::shell {
namespace {

using platform::WindowHandle;
using platform::WindowLayer;
using scene::Vector3;
using scene::Vector4;

// The pane fills the host window at this size, so the tests derive their pointer positions and
// sample pixels from these two values.
constexpr int Width = 320, Height = 240;
constexpr Vector4 Background{0.92f, 0.93f, 0.95f, 1};
// The X server's Shift modifier bit.
constexpr unsigned ShiftMaskForTests = 1;

// Puts a real pane into a host window. Input takes two routes: host_->Button goes through the X
// server and arrives later, so tests pump until its effect shows, while WindowLayer::SendMessage
// has taken effect when it returns, so tests check right after it.
class PaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Without a display the test is skipped, not failed; pane_ and host_ then stay null and
        // TearDown has nothing to release.
        if (!testing::EnsureXDisplay(&why)) GTEST_SKIP() << "no X display: " << why;
        host_ = std::make_unique<testing::HostWindow>(Width, Height);
        ASSERT_NE(host_->Handle(), 0u);
        pane_ = std::make_unique<Mesh3DPane>([](int, int) { return 4; }, nullptr, nullptr);
        ASSERT_TRUE(pane_->Create(host_->Handle())) << WindowLayer::LastError();
        pane_->Background = Background;
        // Records each zoom notification, which lets a test count the wheel turns that have been
        // handled.
        pane_->ZoomChanged = [this](float zoom) { zooms_.push_back(zoom); };
        pane_->Host()->CubeLabel = [](Vector3 d) { return d.Y > 0.5f ? "Top" : d.Z > 0.5f ? "Front" : "Side"; };
        pane_->MoveTo(0, 0, Width, Height);
        pane_->Show(true);
    }
    void TearDown() override {
        // The pane's window was created inside the host's window, so the pane goes first.
        pane_.reset();
        host_.reset();
    }

    // Waits for the first frame of a fresh pane: PaintedAfter(0) is met by any presented frame, so
    // tests call this before they pump for anything else.
    void ShowCube() {
        pane_->Host()->SetScene(render::testing::MakeScene({{{0, 0, 0}, 1.0f}}));
        pane_->Invalidate();
        ASSERT_TRUE(PaintedAfter(0));
    }
    // Pumps until the host has presented more than count frames.
    bool PaintedAfter(int count, int timeoutMs = 60000) {
        // Take the count before the action that should cause a repaint, or a frame that was
        // already presented may be missed. The long limit only matters on failure, as the wait
        // ends as soon as the condition holds.
        return WindowLayer::PumpUntil([&] { return pane_->Host()->FramesPresented() > count; }, timeoutMs);
    }
    void Pump(int ms) {
        // The condition never holds, so messages are handled for the whole time. This serves tests
        // that expect nothing to happen.
        WindowLayer::PumpUntil([] { return false; }, ms);
    }
    render::testing::Picture ReadBack() {
        // The server may still be taking the last frame in.
        host_->Sync();
        const platform::WindowPixels pixels = WindowLayer::ReadPixels(pane_->Window());
        return {pixels.Width, pixels.Height, pixels.Rgba};
    }
    static void Save(const render::testing::Picture& picture, const std::string& name) {
        const auto dir = testing::TestOutputDir() / "shell";
        std::filesystem::create_directories(dir);
        // The stride is in bytes, four to a pixel: a row of 320 pixels takes 1280.
        platform::PixelView view{picture.Rgba.data(), picture.Width, picture.Height,
                                 static_cast<std::ptrdiff_t>(picture.Width) * 4, platform::PixelOrder::Rgba};
        platform::PictureEncoder::ForExtension(".png")->EncodeToFile(view, {}, dir / (name + ".png"));
    }
    // The default tolerance is three steps of an 8-bit channel, enough for rounding on the way to
    // the server and back. Alpha is not compared.
    static bool Near(Vector4 a, Vector4 b, float tolerance = 3 / 255.0f) {
        return std::abs(a.X - b.X) <= tolerance && std::abs(a.Y - b.Y) <= tolerance && std::abs(a.Z - b.Z) <= tolerance;
    }

    std::unique_ptr<testing::HostWindow> host_;
    std::unique_ptr<Mesh3DPane> pane_;
    std::vector<float> zooms_;
};

TEST_F(PaneTest, DrawsTheModelInsideTheHostWindow) {
    ShowCube();
    EXPECT_FALSE(pane_->Host()->DeviceKind().empty());
    const auto picture = ReadBack();
    ASSERT_EQ(picture.Width, Width);
    ASSERT_EQ(picture.Height, Height);
    Save(picture, "pane-cube");
    EXPECT_FALSE(Near(picture.At(Width / 2, Height / 2), Background)) << "the model covers the centre";
    // Each sample lies two pixels in from its corner, (2, 2) to (317, 237), where neither the
    // model nor the orientation cube may reach.
    for (const auto& [x, y] : {std::pair{2, 2}, {Width - 3, 2}, {2, Height - 3}, {Width - 3, Height - 3}})
        EXPECT_TRUE(Near(picture.At(x, y), Background)) << "corner " << x << "," << y;
    // The orientation cube sits in the top-right corner.
    EXPECT_GT(picture.CountNot(Background), 1000);
}

TEST_F(PaneTest, WheelTurnsZoomWithinTheLimits) {
    ShowCube();
    const WindowHandle w = pane_->Window();
    // Button 4 is a turn away from the user (zoom in), button 5 toward (zoom out).
    struct Case {
        unsigned Button;
        int Turns;
        float Expected;
    };
    // One turn in divides by 0.9, giving about 1.11. At that rate sixty turns would reach about
    // 556 and 120 turns out would fall far below 0.1, so the last two cases must end exactly on
    // the limits.
    for (const Case c : {Case{4, 1, 1 / 0.9f}, Case{4, 60, 100.0f}, Case{5, 120, 0.1f}}) {
        pane_->Host()->ResetView();
        zooms_.clear();
        // The X server reports a wheel turn as a button press, so no release is needed for a turn
        // to count.
        for (int i = 0; i < c.Turns; ++i) host_->Button(w, c.Button, true, Width / 2, Height / 2);
        // Expects one notification per turn, including the turns that arrive when the zoom is
        // already at its limit.
        ASSERT_TRUE(WindowLayer::PumpUntil([&] { return static_cast<int>(zooms_.size()) == c.Turns; }, 60000));
        // The tolerance is relative, a thousandth of the expected value, because the cases range
        // from 0.1 to 100.
        EXPECT_NEAR(zooms_.back(), c.Expected, c.Expected * 1e-3f) << "button " << c.Button << " x" << c.Turns;
        EXPECT_NEAR(pane_->Host()->ZoomLevel(), c.Expected, c.Expected * 1e-3f);
    }
    // A wheel message that reports no turn changes nothing.
    const float before = pane_->Host()->ZoomLevel();
    zooms_.clear();
    // The wheel message carries screen coordinates, unlike the mouse move messages in the other
    // tests, which carry positions within the pane.
    const auto screen = WindowLayer::ClientToScreen(w, {Width / 2, Height / 2});
    WindowLayer::SendMessage(w, platform::messages::MouseWheel, 0, platform::MakePointParam(screen.X, screen.Y));
    EXPECT_EQ(pane_->Host()->ZoomLevel(), before);
    EXPECT_TRUE(zooms_.empty());
}

TEST_F(PaneTest, ClickOnTheOrientationCubeTurnsTheViewWithoutDragging) {
    ShowCube();
    const auto viewport = pane_->Host()->ViewportAt(Width / 2, Height / 2);
    ASSERT_TRUE(viewport);
    // The place of the cube is worked out from the viewport and the pane's scale instead of fixed
    // pixels, so the click still hits it at another scale.
    const scene::ScreenRect cube = scene::OrientationCube{}.Bounds(*viewport, pane_->Host()->PaneScale());
    const int x = static_cast<int>((cube.Left + cube.Right) / 2), y = static_cast<int>((cube.Top + cube.Bottom) / 2);
    const auto direction = pane_->Host()->CubeAt(x, y);
    ASSERT_TRUE(direction) << "the cube's centre picks a direction";
    // Both angles are kept because a turn to a cube direction may change only one of them.
    const float yaw = pane_->Host()->Camera()->Yaw, pitch = pane_->Host()->Camera()->Pitch;
    const int frames = pane_->Host()->FramesPresented();
    host_->Button(pane_->Window(), 1, true, x, y);
    host_->Button(pane_->Window(), 1, false, x, y);
    ASSERT_TRUE(PaintedAfter(frames));
    EXPECT_FALSE(pane_->Dragging());
    EXPECT_TRUE(yaw != pane_->Host()->Camera()->Yaw || pitch != pane_->Host()->Camera()->Pitch);
    // The pointer is still over the cube after the click, so the hover must hold the same
    // direction that CubeAt picked before the view turned.
    ASSERT_TRUE(pane_->Host()->CubeHover);
    EXPECT_EQ(pane_->Host()->CubeHover->X, direction->X);
    EXPECT_EQ(pane_->Host()->CubeHover->Y, direction->Y);
    EXPECT_EQ(pane_->Host()->CubeHover->Z, direction->Z);

    // A press on the model starts a drag that turns the camera, and the release ends it.
    const float turnedYaw = pane_->Host()->Camera()->Yaw;
    host_->Button(pane_->Window(), 1, true, Width / 2, Height / 2);
    // The press travels through the server, so the move below may only be sent once the drag has
    // begun; otherwise it would count as a plain pointer move.
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return pane_->Dragging(); }, 60000));
    EXPECT_FALSE(pane_->Panning());
    // Forty pixels to the right with the left button held; the camera must have turned by the time
    // the call returns.
    WindowLayer::SendMessage(pane_->Window(), platform::messages::MouseMove, platform::keys::LeftButton,
                             platform::MakePointParam(Width / 2 + 40, Height / 2));
    EXPECT_NE(pane_->Host()->Camera()->Yaw, turnedYaw);
    host_->Button(pane_->Window(), 1, false, Width / 2 + 40, Height / 2);
    EXPECT_TRUE(WindowLayer::PumpUntil([&] { return !pane_->Dragging(); }, 60000));
}

TEST_F(PaneTest, MiddleButtonOrShiftDragPansAndPlainDragTurns) {
    ShowCube();
    struct Case {
        unsigned Button;
        unsigned State;
        bool Pans;
    };
    // Button 2 pans by itself, button 1 pans only with Shift held, and button 1 alone turns the
    // camera.
    for (const Case c : {Case{2, 0, true}, Case{1, ShiftMaskForTests, true}, Case{1, 0, false}}) {
        // Each case starts from the same camera, so what an earlier drag did cannot count for this
        // one.
        pane_->Host()->ResetView();
        const Vector3 target = pane_->Host()->Camera()->Target;
        const float yaw = pane_->Host()->Camera()->Yaw;
        host_->Button(pane_->Window(), c.Button, true, Width / 2, Height / 2, c.State);
        ASSERT_TRUE(WindowLayer::PumpUntil([&] { return pane_->Dragging(); }, 60000));
        EXPECT_EQ(pane_->Panning(), c.Pans);
        WindowLayer::SendMessage(pane_->Window(), platform::messages::MouseMove, 0,
                                 platform::MakePointParam(Width / 2 + 30, Height / 2 + 10));
        const Vector3 moved = pane_->Host()->Camera()->Target;
        // A pan moves the target and leaves the yaw alone, and a turn does the opposite. Together
        // with the next check this proves that exactly one of the two happened.
        EXPECT_EQ(moved.X != target.X || moved.Y != target.Y || moved.Z != target.Z, c.Pans);
        EXPECT_EQ(pane_->Host()->Camera()->Yaw != yaw, !c.Pans);
        host_->Button(pane_->Window(), c.Button, false, Width / 2 + 30, Height / 2 + 10, c.State);
        // The next case waits for Dragging() to become true, which a drag still open from this one
        // would satisfy too early.
        ASSERT_TRUE(WindowLayer::PumpUntil([&] { return !pane_->Dragging(); }, 60000));
    }
}

TEST_F(PaneTest, StraightViewsZoomOnTheirOwnWithinTheLimits) {
    ShowCube();
    pane_->Host()->Views.Layout = scene::MeshViewLayout::Quad;
    pane_->Invalidate();
    // The quad layout has to be painted once before the quarters are used for zooming.
    ASSERT_TRUE(PaintedAfter(pane_->Host()->FramesPresented()));
    // Kept to show that zooming over the front view leaves the perspective camera where it is.
    const float distance = pane_->Host()->Camera()->Distance;
    // The top-right quarter is the front view.
    const platform::WindowPoint front{Width * 3 / 4, Height / 4};
    for (int i = 0; i < 60; ++i) pane_->ZoomBy(120, front);
    EXPECT_FLOAT_EQ(pane_->Host()->Views.Zoom(scene::MeshViewKind::Front), 100.0f);
    // The way down starts at 100, not at 1, so it spans a factor of 1000 and needs more turns than
    // the way up. At 0.9 a turn that takes 66, and 80 leaves some to spare at the limit.
    for (int i = 0; i < 80; ++i) pane_->ZoomBy(-120, front);
    EXPECT_FLOAT_EQ(pane_->Host()->Views.Zoom(scene::MeshViewKind::Front), 0.1f);
    EXPECT_EQ(pane_->Host()->Camera()->Distance, distance) << "the perspective view keeps its zoom";
    // The side view was never under the pointer, so it must still have its initial zoom.
    EXPECT_EQ(pane_->Host()->Views.Zoom(scene::MeshViewKind::Side), 1.0f);
    ASSERT_TRUE(PaintedAfter(pane_->Host()->FramesPresented()));
    Save(ReadBack(), "pane-four-views");
}

TEST_F(PaneTest, ShowcaseRunsOnItsTimerAndAWheelTurnStopsIt) {
    ShowCube();
    pane_->SetShowcasing(true);
    ASSERT_TRUE(pane_->Showcasing());
    const int frames = pane_->Host()->FramesPresented();
    // No input is sent and nothing is invalidated here, so more than five further frames can only
    // come from the showcase itself.
    ASSERT_TRUE(PaintedAfter(frames + 5)) << "the showcase repaints on its own";
    host_->Button(pane_->Window(), 4, true, Width / 2, Height / 2);
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return !pane_->Showcasing(); }, 60000));
    // The turn that stops the showcase is not swallowed: it still zooms once.
    EXPECT_EQ(zooms_.size(), 1u);
    const int stopped = pane_->Host()->FramesPresented();
    Pump(300);
    // One more frame is allowed, since the repaint for the wheel turn may still be pending when
    // the count is taken.
    EXPECT_LE(pane_->Host()->FramesPresented(), stopped + 1) << "no frames once stopped";
}

TEST_F(PaneTest, OrbitAroundThePointerTurnsAboutTheHitPoint) {
    // The orbit options are handed over in the constructor, so the pane from SetUp is replaced by
    // one that has them. The old one is destroyed first, and the new one needs its own Create,
    // MoveTo and Show.
    pane_.reset();
    pane_ = std::make_unique<Mesh3DPane>([](int, int) { return 1; }, nullptr,
                                         [] {
                                             return scene::MeshOrbitOptions{false, true, 1.0f};
                                         });
    ASSERT_TRUE(pane_->Create(host_->Handle()));
    pane_->Background = Background;
    pane_->MoveTo(0, 0, Width, Height);
    pane_->Show(true);
    ShowCube();
    struct Case {
        platform::WindowPoint Press;
        bool TargetMoves;
    };
    // Empty background turns about the target; a point on the model off the centre about itself.
    for (const Case c : {Case{{6, Height - 6}, false}, Case{{Width / 2 + 30, Height / 2 + 20}, true}}) {
        pane_->Host()->ResetView();
        const Vector3 target = pane_->Host()->Camera()->Target;
        host_->Button(pane_->Window(), 1, true, c.Press.X, c.Press.Y);
        ASSERT_TRUE(WindowLayer::PumpUntil([&] { return pane_->Dragging(); }, 60000));
        WindowLayer::SendMessage(pane_->Window(), platform::messages::MouseMove, platform::keys::LeftButton,
                                 platform::MakePointParam(c.Press.X + 40, c.Press.Y));
        const Vector3 moved = pane_->Host()->Camera()->Target;
        // Turning about a point other than the target carries the target around that point, so a
        // moved target shows which pivot was used. The differences of the three axes are added up,
        // and 1e-3 separates a real move from rounding.
        const float shift = std::abs(moved.X - target.X) + std::abs(moved.Y - target.Y) + std::abs(moved.Z - target.Z);
        EXPECT_EQ(shift > 1e-3f, c.TargetMoves) << c.Press.X << "," << c.Press.Y << " shift " << shift;
        host_->Button(pane_->Window(), 1, false, c.Press.X + 40, c.Press.Y);
        ASSERT_TRUE(WindowLayer::PumpUntil([&] { return !pane_->Dragging(); }, 60000));
    }
}

TEST_F(PaneTest, ZoomToastShowsInTheFrameAndClosesAfterItsFade) {
    ShowCube();
    // The frame without the toast is the reference for both later comparisons.
    const auto before = ReadBack();
    // Taken before the toast is made, so the measured time cannot come out shorter than the
    // toast's life.
    const auto start = std::chrono::steady_clock::now();
    pane_->ShowToast("150 %", {});
    ASSERT_NE(pane_->Toast(), nullptr);
    const int frames = pane_->Host()->FramesPresented();
    ASSERT_TRUE(PaintedAfter(frames));
    const auto shown = ReadBack();
    Save(shown, "pane-toast");
    const platform::CanvasRect r = pane_->Toast()->Bounds(Width, Height, WindowLayer::GetDpiForWindow(pane_->Window()));
    // Bounds uses a margin of 20 pixels at 96 dpi and more at a higher dpi, hence an upper bound
    // and not an exact place.
    EXPECT_TRUE(r.Right <= Width - 20 && r.Bottom <= Height - 20);
    // Counts pixels inside the toast's rectangle that differ clearly from the first frame. The
    // tolerance of 0.2 is 51 steps of 255, so slight differences do not count.
    auto changed = [&](const render::testing::Picture& picture) {
        int count = 0;
        for (int y = static_cast<int>(r.Top); y < static_cast<int>(r.Bottom); ++y)
            for (int x = static_cast<int>(r.Left); x < static_cast<int>(r.Right); ++x)
                if (!Near(picture.At(x, y), before.At(x, y), 0.2f)) ++count;
        return count;
    };
    EXPECT_GT(changed(shown), 20) << "the text shows over the frame";

    // About 0.9 s; timers run late on a busy machine, so only the lower bound is checked.
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return pane_->Toast() == nullptr; }, 60000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The bound lies a little under the 0.9 s, which allows for timer rounding.
    EXPECT_GT(seconds, 0.85);
    // The repaint after the fade can come late on a busy machine.
    EXPECT_TRUE(WindowLayer::PumpUntil([&] { return changed(ReadBack()) == 0; }, 60000))
        << "the frame is as it was before the toast";
}

TEST_F(PaneTest, LostDeviceIsMadeAgainOnceThenTheTextShows) {
    int devices = 0;
    // Set before the first paint, because the device is only made then. The counter shows how
    // often the host asks for a new one.
    pane_->Host()->SetDeviceFactory([&devices](WindowHandle window, bool software) {
        ++devices;
        if (software) return platform::GlContext::CreateOffscreen(platform::GlDeviceKind::Software);
        return platform::GlContext::CreateForWindow(WindowLayer::NativeDisplay(), window);
    });
    int failures = 0;
    // Each presentation uses up one failure and throws; at zero it passes. The number set below is
    // therefore the number of presentations in a row that will fail.
    pane_->Host()->SetPresentCheck([&failures] {
        if (failures > 0) {
            --failures;
            throw platform::GraphicsError("the device was removed");
        }
    });
    ShowCube();
    ASSERT_EQ(devices, 1);

    // One failure: the next paint makes a new device and draws again.
    failures = 1;
    pane_->Invalidate();
    // Paints at once instead of waiting for the message loop, so the failure count can be seen at
    // 1 before the recovery paint sets it back.
    WindowLayer::UpdateWindow(pane_->Window());
    EXPECT_EQ(pane_->PaintFailures(), 1);
    // A frame that gets through clears the count, so a later failure is treated as a first one
    // again.
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return pane_->PaintFailures() == 0; }, 60000));
    EXPECT_EQ(devices, 2);
    EXPECT_FALSE(pane_->Host()->ShowsDeviceLost());
    EXPECT_FALSE(Near(ReadBack().At(Width / 2, Height / 2), Background));

    // Failing again right after the new device: the text replaces the frames.
    failures = 100;
    pane_->Invalidate();
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return pane_->Host()->ShowsDeviceLost(); }, 60000));
    // Gives the pane time for further attempts, so that the count below would show them.
    Pump(400);
    // Three in all: the first device, the one made after the single failure, and one more in this
    // round. After that the pane settles on the text and makes no other.
    EXPECT_EQ(devices, 3);
    EXPECT_EQ(pane_->PaintFailures(), 0);
    const auto picture = ReadBack();
    Save(picture, "pane-device-lost");
    EXPECT_TRUE(Near(picture.At(2, 2), Background));
    EXPECT_GT(picture.CountNot(Background), 50) << "the text is drawn";
}

TEST_F(PaneTest, LongNoticeWrapsWithinANarrowPane) {
    // Narrowed before the first paint, so the notice is laid out for 180 pixels from the start.
    pane_->MoveTo(0, 0, 180, Height);
    pane_->Notice =
        "Some parts of this file could not be read, and the model is shown without them. Right click "
        "and choose Copy details for the full list.";
    ShowCube();
    auto picture = ReadBack();
    Save(picture, "pane-notice-narrow");
    ASSERT_EQ(picture.Width, 180);
    // The dark box runs from the bottom margin up as far as its lines need, well past one line.
    int rows = 0;
    // Walks down one column near the left edge and counts dark pixels. All channels of the
    // background are above 0.9, so a limit of 0.5 tells the box from it.
    for (int y = 0; y < picture.Height; ++y) {
        const Vector4 p = picture.At(15, y);
        if (p.X < 0.5f && p.Y < 0.5f && p.Z < 0.5f) ++rows;
    }
    EXPECT_GT(rows, 60);
    EXPECT_TRUE(Near(picture.At(15, Height - 3), Background)) << "the box keeps its bottom margin";
}

TEST_F(PaneTest, HiddenPaneWaitsAndRepaintsOnceShown) {
    ShowCube();
    pane_->Show(false);
    pane_->Invalidate();
    // The hidden state is only noticed while messages are handled, so the frame count is taken
    // after it has been.
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return pane_->Host()->Occluded(); }, 60000));
    const int frames = pane_->Host()->FramesPresented();
    WindowLayer::PumpUntil([] { return false; }, 600);
    EXPECT_EQ(pane_->Host()->FramesPresented(), frames) << "no frames while nothing can be seen";
    pane_->Show(true);
    // Nothing invalidates the pane after Show(true): the repaint asked for while it was hidden
    // must not be lost.
    ASSERT_TRUE(PaintedAfter(frames));
    EXPECT_FALSE(pane_->Host()->Occluded());
}

TEST_F(PaneTest, RestingPointerHighlightsThePartAndLeavingClearsIt) {
    ShowCube();
    // Supplies the text for the part under the pointer, by its index.
    pane_->Host()->HoveredPartText = [](int part) {
        return std::optional<std::string>("part " + std::to_string(part));
    };
    const auto w = pane_->Window();
    const int frames = pane_->Host()->FramesPresented();
    WindowLayer::SendMessage(w, platform::messages::MouseMove, 0, platform::MakePointParam(Width / 2, Height / 2));
    // -1 stands for no part. The move alone must not pick one; that follows once the pointer has
    // stayed in place.
    EXPECT_EQ(pane_->Host()->HoveredPart(), -1) << "nothing before the pointer rests";
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return pane_->Host()->HoveredPart() == 0; }, 60000));
    ASSERT_TRUE(PaintedAfter(frames));
    Save(ReadBack(), "pane-hover");
    // Leaving clears the highlight at once, without the delay that showing it has.
    WindowLayer::SendMessage(w, platform::messages::MouseLeave);
    EXPECT_EQ(pane_->Host()->HoveredPart(), -1);
}

TEST_F(PaneTest, EmptySceneShowsTheHeadlineAndTheWheelZoomsThePicture) {
    pane_->Headline = "This file carries no geometry to display.";
    // A scene without any parts puts the pane into its flat mode, where the headline is drawn and
    // the zoom belongs to the picture, not to the camera.
    pane_->Host()->SetScene(std::make_shared<scene::MeshScene>());
    pane_->Invalidate();
    ASSERT_TRUE(PaintedAfter(0));
    const auto picture = ReadBack();
    Save(picture, "pane-headline");
    EXPECT_TRUE(pane_->Host()->IsFlat());
    EXPECT_GT(picture.CountNot(Background), 100) << "the headline is drawn";
    for (const int delta : {120, -120}) {
        // No pointer position is given. The second round starts from 100, and at 0.9 a turn 66 of
        // its 80 turns are needed to get down to 0.1.
        for (int i = 0; i < 80; ++i) pane_->ZoomBy(delta, std::nullopt);
        EXPECT_FLOAT_EQ(pane_->Host()->PictureZoom(), delta > 0 ? 100.0f : 0.1f);
    }
}

// ---- the toast's colours and place ----

TEST(ToastWindowTest, TextColourReadsOnTheBackground) {
    struct Case {
        Vector4 Background;
        Vector4 Expected;
    };
    // The second background has no opacity, so although its colour channels are black the text
    // must be black too. The third is an opaque dark grey and needs white.
    for (const Case c : {Case{{1, 1, 1, 1}, {0, 0, 0, 1}}, Case{{0, 0, 0, 0}, {0, 0, 0, 1}},
                         Case{{64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1}, {1, 1, 1, 1}}}) {
        const Vector4 t = Extensions::GetBestTextColor(c.Background);
        // The expected colours are black and white only, so one channel is enough to tell them
        // apart.
        EXPECT_EQ(t.X, c.Expected.X);
        EXPECT_EQ(t.W, 1);
    }
    // The low word 0x0010 gives X = 16. The high word 0xFFFF must be read as signed, giving Y =
    // -1; coordinates can be negative on a desktop with several screens.
    const auto p = Extensions::ToPOINT(static_cast<std::intptr_t>(0xFFFF0010u));
    EXPECT_EQ(p.X, 16);
    EXPECT_EQ(p.Y, -1);
}

TEST(ToastWindowTest, FadeEndsOnTheBackground) {
    const Vector4 background{0.2f, 0.4f, 0.6f, 1};
    Vector4 colour{1, 1, 1, 1};
    // The step count is a whole-number division: 500 / 20 = 25, and 30 / 20 is cut down to 1.
    const int n = ToastWindow::FadeSteps(500, 20);
    EXPECT_EQ(n, 25);
    EXPECT_EQ(ToastWindow::FadeSteps(30, 20), 1);
    // Each step starts from the colour the last one returned, and the index counts down to 0,
    // where the fade must have arrived. Comparing bytes below leaves room for float rounding.
    for (int i = n; i >= 0; --i) colour = ToastWindow::FadeStep(colour, background, i, n);
    EXPECT_EQ(Extensions::ToByte(colour.X), Extensions::ToByte(background.X));
    EXPECT_EQ(Extensions::ToByte(colour.Y), Extensions::ToByte(background.Y));
    EXPECT_EQ(Extensions::ToByte(colour.Z), Extensions::ToByte(background.Z));
}

TEST_F(PaneTest, ToastSitsInTheBottomRightCornerByTheDpi) {
    // Built directly instead of through ShowToast, so Bounds can be asked about any area and dpi
    // without a frame being drawn.
    ToastWindow toast(pane_->Window(), {}, "150 %", Background, 400, 500, 20);
    const platform::CanvasTextFormat format(ToastWindow::DefaultFace, toast.FontSize());
    const platform::WindowSize text = ToastWindow::GetTextSize(format, "150 %");
    for (const int dpi : {96, 192}) {
        const platform::CanvasRect r = toast.Bounds(400, 300, dpi);
        // At 96 dpi the margin is 20 and the added height 12, so the box ends at (380, 280) in an
        // area of 400 x 300. At 192 dpi they are 40 and 24 and it ends at (360, 260). The text
        // size is measured once and is the same for both.
        const int margin = dpi * 20 / 96;
        EXPECT_EQ(r.Width(), static_cast<float>(text.Width + margin)) << dpi;
        EXPECT_EQ(r.Height(), static_cast<float>(text.Height + dpi * 12 / 96)) << dpi;
        EXPECT_EQ(r.Right, static_cast<float>(400 - margin)) << dpi;
        EXPECT_EQ(r.Bottom, static_cast<float>(300 - margin)) << dpi;
    }
}

}  // namespace
}  // namespace tessaly::shell
