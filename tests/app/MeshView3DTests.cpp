/*
 * Tests MeshView3D on a GL device by setting scenes, playing mouse and wheel events, and checking
 * the camera, the hover, the showcase and the pixels of the frames. SetScene frames the model at
 * once, but the hovered part, the pieces of the exploded view and its shadow come later, so tests
 * wait for them or run the event loop for a while. The heading and the text form of MeshViewState
 * need no view and are tested without the fixture. The appearance is shared by the whole process,
 * so a test that changes it saves it first and sets it back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QSlider>
#include <QWheelEvent>

#include <cmath>

#include "AppTestSupport.h"
#include "app/Controls/MeshView3D.h"
#include "product/StepSeams.h"
#include "scene/loading/LoadReport.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "scene/presentation/MeshShowcase.h"
#include "scene/loading/ModelShellLoader.h"
#include "scene/render/Mesh3DFlatRenderer.h"
#include "tests/render/RendererTestSupport.h"
#include "tests/TestSupport.h"

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;
using testing::CountNotBackground;
using testing::MakeCubes;
using testing::SavePicture;
using testing::WaitUntil;

// Gives each test its own shown view of 480 by 360. The coordinates in the tests are worked out
// for this size: (240, 180) is the middle, and a change of size moves the targets of clicks and
// drags.
class MeshView3DTest : public ::testing::Test {
protected:
    // The application must exist before the first widget is made. A skip here also skips the test
    // body, so a machine without a GL device reports skipped tests and not failed ones.
    void SetUp() override {
        testing::EnsureApplication();
        view_ = std::make_unique<MeshView3D>();
        view_->resize(480, 360);
        view_->show();
        QCoreApplication::processEvents();
        if (!view_->EnsureDevice()) GTEST_SKIP() << "no GL device";
    }
    void TearDown() override { view_.reset(); }

    // A delta of 120 is one wheel step, and a positive one zooms in. The event is sent directly,
    // so its effect is in place when this returns.
    void Wheel(int delta, QPointF at = {240, 180}) {
        QWheelEvent event(at, view_->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view_.get(), &event);
    }
    void Drag(QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mousePress(view_.get(), button, modifiers, from);
        // Two moves, the first half way, so the view gets a drag in steps as from a real mouse.
        QTest::mouseMove(view_.get(), (from + to) / 2);
        QTest::mouseMove(view_.get(), to);
        QTest::mouseRelease(view_.get(), button, modifiers, to);
    }

    std::unique_ptr<MeshView3D> view_;
};

TEST_F(MeshView3DTest, SceneIsFramedAndDrawnWithTheCube) {
    view_->SetScene(MakeCubes(3));
    ASSERT_TRUE(view_->HasMesh());
    // Zoom is relative to the distance at which the model fits, so a freshly framed scene is at 1.
    EXPECT_FLOAT_EQ(view_->Zoom(), 1);
    EXPECT_GT(view_->HomeDistance(), 0);
    const QImage frame = view_->Frame();
    SavePicture(frame, "view-framed");
    // About 1 percent of the 172,800 pixels of a 480 by 360 frame: enough to tell a drawn model
    // from stray pixels.
    EXPECT_GT(CountNotBackground(frame), 2000);
    // The default background is drawn while the colour's alpha is 0.
    const QColor corner = view_->Frame(false).pixelColor(2, frame.height() - 2);
    EXPECT_NEAR(corner.red(), 20, 2);
    EXPECT_NEAR(corner.blue(), 26, 2);
    EXPECT_FALSE(view_->OrientationText().isEmpty());
    ASSERT_NE(view_->Snapshot(), nullptr);
    EXPECT_NE(*view_->Snapshot(), *view_->Snapshot());  // each holds its own camera copy
}

TEST_F(MeshView3DTest, ZoomStaysWithinLimitsAndIgnoresNonPositiveValues) {
    view_->SetScene(MakeCubes(2));
    // The request is cut to 100. The camera's distance is the home distance divided by the zoom,
    // which the second check confirms.
    view_->SetZoom(1000);
    EXPECT_NEAR(view_->Zoom(), 100, 0.01);
    EXPECT_NEAR(view_->Camera().Distance, view_->HomeDistance() / 100, 1e-4);
    // Zero and negative values are ignored, not cut to the lower limit, so the zoom stays at 100.
    // The positive 0.01 below is cut to 0.1.
    view_->SetZoom(0);
    view_->SetZoom(-2);
    EXPECT_NEAR(view_->Zoom(), 100, 0.01);
    view_->SetZoom(0.01f);
    EXPECT_NEAR(view_->Zoom(), 0.1, 1e-4);
    view_->Fit(scene::MeshFitMode::Width);
    const float home = view_->HomeDistance();
    view_->Fit(scene::MeshFitMode::Both);
    // A fit sets the home distance anew, and the zoom counts from there, so it is 1 again.
    EXPECT_FLOAT_EQ(view_->Zoom(), 1);
    (void)home;
}

TEST_F(MeshView3DTest, DragOrbitsShiftAndMiddleDragPanWheelZooms) {
    view_->SetScene(MakeCubes(2));
    int changes = 0;
    view_->AddViewChanged([&] { ++changes; });
    const float yaw = view_->Camera().Yaw;
    Drag({200, 200}, {260, 200});
    EXPECT_NE(view_->Camera().Yaw, yaw);
    EXPECT_GT(changes, 0);

    const auto target = view_->Camera().Target;
    // With Shift, or with the middle button, the drag moves the point the camera looks at, in
    // place of turning the camera around it.
    Drag({200, 200}, {260, 230}, Qt::LeftButton, Qt::ShiftModifier);
    const auto panned = view_->Camera().Target;
    EXPECT_GT(std::abs(panned.X - target.X) + std::abs(panned.Y - target.Y) + std::abs(panned.Z - target.Z), 1e-3);
    Drag({200, 200}, {150, 170}, Qt::MiddleButton);
    const auto again = view_->Camera().Target;
    EXPECT_GT(std::abs(again.X - panned.X) + std::abs(again.Y - panned.Y) + std::abs(again.Z - panned.Z), 1e-3);
    SavePicture(view_->Frame(), "view-orbited-panned");

    const float distance = view_->Camera().Distance;
    Wheel(120);
    // One step in multiplies the distance by 0.9 and one step out undoes it, so the pair ends
    // where it began. The tolerance scales with the distance.
    EXPECT_NEAR(view_->Camera().Distance, distance * 0.9f, distance * 1e-4);
    Wheel(-120);
    EXPECT_NEAR(view_->Camera().Distance, distance, distance * 1e-4);
    // A touchpad's zero delta zooms neither way.
    Wheel(0);
    EXPECT_FLOAT_EQ(view_->Camera().Distance, view_->Camera().Distance);
    EXPECT_NEAR(view_->Camera().Distance, distance, distance * 1e-4);
    // From zoom 1 the limit of 100 is reached after 44 steps, since 0.9 to the power of 44 is just
    // under 0.01. The other steps must leave it there.
    for (int i = 0; i < 200; ++i) Wheel(120);
    EXPECT_NEAR(view_->Zoom(), 100, 0.01);
}

TEST_F(MeshView3DTest, HoverNamesThePartUnderThePointer) {
    view_->SetScene(MakeCubes(1));
    testing::PointTo(view_.get(), QPoint(240, 180));
    // The part is not known when the pointer event returns, so the test waits for it. Parts count
    // from 0 and -1 means none, while the names in the scene count from 1.
    ASSERT_TRUE(WaitUntil([&] { return view_->HoveredPart() >= 0; }, 60s));
    EXPECT_EQ(view_->HoveredPart(), 0);
    EXPECT_TRUE(view_->IsHoverLabelVisible());
    EXPECT_TRUE(view_->HoverText().contains("cube 1")) << view_->HoverText().toStdString();
    EXPECT_TRUE(view_->HoverText().endsWith("2 × 2 × 2 mm")) << view_->HoverText().toStdString();
    SavePicture(view_->Frame(), "view-hover");
    // Leaving the view clears the hover.
    QEvent leave(QEvent::Leave);
    // The pointer does not really leave, so the event is sent by hand. The hover has to be gone
    // when the call returns, as nothing waits here.
    QApplication::sendEvent(view_.get(), &leave);
    EXPECT_EQ(view_->HoveredPart(), -1);
    EXPECT_FALSE(view_->IsHoverLabelVisible());
    // So does the pointer going from the model onto the sliders over the view.
    testing::PointTo(view_.get(), QPoint(240, 180));
    ASSERT_TRUE(WaitUntil([&] { return view_->IsHoverLabelVisible(); }, 60s));
    QWidget* sliders = view_->findChildren<QSlider*>().back()->parentWidget();
    ASSERT_TRUE(sliders->isVisible());
    // The panel's geometry is given in its parent's coordinates, so its centre can serve as a
    // point in the view.
    testing::PointTo(view_.get(), sliders->geometry().center());
    EXPECT_EQ(view_->HoveredPart(), -1);
    EXPECT_FALSE(view_->IsHoverLabelVisible());
}

TEST_F(MeshView3DTest, HoverHighlightOffShowsNoLabel) {
    const auto saved = scene::Mesh3DAppearance::Current();
    auto values = saved;
    values.HoverHighlight = false;
    scene::Mesh3DAppearance::Set(values);
    view_->SetScene(MakeCubes(1));
    testing::PointTo(view_.get(), QPoint(240, 180));
    // A hover would need time to show, so the test gives it some and then asks for an update
    // directly. Without both, a missing label could simply be late.
    testing::Pump(150ms);
    view_->UpdateHover();
    EXPECT_EQ(view_->HoveredPart(), -1);
    EXPECT_FALSE(view_->IsHoverLabelVisible());
    // Later tests need the highlight, so the saved values go back.
    scene::Mesh3DAppearance::Set(saved);
}

TEST_F(MeshView3DTest, FourViewsAndDrawingStyles) {
    view_->SetScene(MakeCubes(3));
    view_->SetLayout(scene::MeshViewLayout::Quad);
    SavePicture(view_->Frame(true), "view-four-views");
    // The overlay line sits below the first view's caption, not over it.
    const auto* line = view_->findChild<QLabel*>("ViewOrientation");
    ASSERT_NE(line, nullptr);
    // Rebuilds the first of the four views by hand, a quarter of 480 by 360, so that the caption
    // and the cube can be asked where they lie in it.
    scene::MeshViewport first;
    first.Width = 240;
    first.Height = 180;
    first.Camera = std::make_shared<scene::Mesh3DCamera>();
    EXPECT_GE(line->y(), render::Mesh3DFlatRenderer::CaptionBounds(first).Bottom);
    // and ends before the cube, wrapped.
    EXPECT_LE(line->geometry().right(), scene::OrientationCube().Bounds(first, 1).Left);
    // More than two text lines high, which shows that the line did wrap at the cube.
    EXPECT_GT(line->height(), 2 * line->fontMetrics().height());
    // A straight view only pans and the wheel there changes its own zoom, not the camera; the
    // change is announced, as the views are no longer at their fit.
    int changes = 0;
    view_->AddViewChanged([&] { ++changes; });
    const float distance = view_->Camera().Distance;
    // The point is the middle of the upper right view: 240 + 120 across and 90 down.
    Wheel(120, {360, 90});
    EXPECT_FLOAT_EQ(view_->Camera().Distance, distance);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(view_->IsFitted(scene::MeshFitMode::Both));
    view_->SetLayout(scene::MeshViewLayout::Single);

    struct Case {
        const char* Name;
        render::MeshRenderMode Mode;
        std::optional<render::MeshDrawingStyle> Style;
    };
    for (const Case& c : {Case{"view-wireframe", render::MeshRenderMode::Wireframe, std::nullopt},
                          Case{"view-points", render::MeshRenderMode::Points, std::nullopt},
                          Case{"view-outline", render::MeshRenderMode::Shaded, render::MeshDrawingStyle::Outline}}) {
        view_->SetRenderMode(c.Mode);
        view_->SetDrawingStyle(c.Style);
        const QImage frame = view_->Frame();
        SavePicture(frame, c.Name);
        // Lines and points cover fewer pixels than surfaces, hence the lower bound of 500.
        EXPECT_GT(CountNotBackground(frame), 500) << c.Name;
    }
    // Points: transparency does not apply, the slider is disabled and the snapshot reports 0.
    view_->SetDrawingStyle(std::nullopt);
    view_->SetRenderMode(render::MeshRenderMode::Points);
    view_->SetTransparency(0.5f);
    EXPECT_FALSE(view_->IsTransparencyEnabled());
    // The value of 0.5 was set, but the snapshot is what gets drawn, and it must not carry a
    // transparency that does not apply.
    EXPECT_EQ(view_->Snapshot()->Transparency, 0);
}

TEST_F(MeshView3DTest, ExplodeBuildsPiecesAndOneShadowAfterTheLastChange) {
    view_->SetScene(MakeCubes(4));
    // The pieces are built after SetScene has returned, and the explode slider's group is checked
    // once they are there.
    ASSERT_TRUE(WaitUntil([&] { return view_->Pieces() != nullptr; }));
    EXPECT_TRUE(view_->IsExplodeGroupVisible());
    const int before = view_->ShadowsCast();
    // Ten changes, from 0.08 up to 0.8, with no event loop in between, as from a quick pull on the
    // slider.
    for (int i = 1; i <= 10; ++i) view_->SetExplode(0.08f * static_cast<float>(i));
    // The applied value can be NaN while no shadow belongs to the scene. NaN equals nothing, so
    // the wait cannot end early on it.
    ASSERT_TRUE(WaitUntil([&] { return view_->AppliedShadowExplode() == view_->Explode(); }));
    // The count covers the life of the view, so only the difference matters: ten changes cost one
    // shadow.
    EXPECT_EQ(view_->ShadowsCast() - before, 1);
    SavePicture(view_->Frame(), "view-exploded");
}

TEST_F(MeshView3DTest, ShadowFinishedAfterASceneChangeIsDropped) {
    view_->SetScene(MakeCubes(4));
    ASSERT_TRUE(WaitUntil([&] { return view_->Pieces() != nullptr; }));
    view_->SetExplode(0.7f);
    testing::Pump(200ms);  // the shadow is on its way
    view_->SetScene(MakeCubes(2));
    testing::Pump(300ms);
    // NaN means that no shadow was applied to the new scene. It is tested with isnan because
    // comparing NaN with itself gives false.
    EXPECT_TRUE(std::isnan(view_->AppliedShadowExplode()));
}

TEST_F(MeshView3DTest, ShowcaseAnimatesAndAClickStopsIt) {
    view_->SetScene(MakeCubes(3));
    int toggles = 0;
    view_->AddShowcasingChanged([&] { ++toggles; });
    view_->SetIsShowcasing(true);
    ASSERT_TRUE(view_->IsShowcasing());
    const float yaw = view_->Camera().Yaw;
    // The camera turns by itself from here on, so a yaw that differs at all shows that the
    // animation runs.
    ASSERT_TRUE(WaitUntil([&] { return view_->Camera().Yaw != yaw; }, 60s));
    SavePicture(view_->Frame(), "view-showcase");
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 300));
    EXPECT_FALSE(view_->IsShowcasing());
    // One call for the start and one for the stop by the click.
    EXPECT_EQ(toggles, 2);
    // The zoom setter ignores 0 without stopping a running showcase.
    view_->SetIsShowcasing(true);
    view_->SetZoom(0);
    EXPECT_TRUE(view_->IsShowcasing());
    // Unlike the ignored zoom of 0, a wheel step is an act of the user and ends the showcase.
    Wheel(120);
    EXPECT_FALSE(view_->IsShowcasing());
}

// Rounding comes before wrapping: 359.7 becomes 360 and then 0, and 466 becomes 466 - 360 = 106.
// Wrapping first would show 360 for 359.7.
TEST(MeshView3DHeading, YawIsShownInWholeDegreesFrom0To359) {
    const std::pair<double, double> cases[] = {{0, 0},     {40.1, 40}, {466, 106}, {-30, 330},
                                               {359.7, 0}, {720, 0},   {-0.2, 0},  {-719.6, 0}};
    for (const auto& [yaw, shown] : cases) {
        EXPECT_EQ(MeshView3D::Heading(yaw), shown) << yaw;
        // Negative zero compares equal to 0, so the check above lets it pass, but it would be
        // shown with a minus sign. An input of -0.2 could give it.
        EXPECT_FALSE(std::signbit(MeshView3D::Heading(yaw))) << yaw;
    }
}

TEST(MeshViewStateTest, TextFormCarriesTheViewAndRefusesWhatItCannotTake) {
    MeshViewState state;
    state.Yaw = 7.25f;
    state.Pitch = -1.5707964f;
    state.Zoom = 3.3f;
    state.Target = {-1.5e6f, 0.1f, 42};
    state.Explode = 0.35f;
    state.Transparency = 0.6f;
    state.Layout = scene::MeshViewLayout::Quad;
    state.RenderMode = render::MeshRenderMode::Points;
    state.DrawingStyle = render::MeshDrawingStyle::Outline;
    state.Guides = true;
    // Compares exactly, so the text must hold enough digits to give back the same float, for 0.1
    // as well as for -1.5e6.
    EXPECT_EQ(MeshViewState::FromText(state.ToText()), state) << state.ToText();
    EXPECT_EQ(MeshViewState::FromText(MeshViewState{}.ToText()), MeshViewState{});

    // A field that cannot be read keeps its default and does not spoil the others. Refused are
    // NaN, infinity, 1e40, which is too large for a float, a target with two numbers, a zoom of 0
    // or less, unknown names, wrong case and blanks inside a number.
    const struct {
        const char* Text;
        MeshViewState Expected;
    } cases[] = {
        {"", {}},
        {"nonsense", {}},
        {"yaw=nan;zoom=inf;pitch=1e40;target=1,2;explode=x", {}},
        {"zoom=0", {}},
        {"zoom=-3", {}},
        {"zoom=5000;explode=7;transparency=-1;pitch=9",
         [] {
             // Readable values outside their range are cut to the nearest limit: zoom 5000 to 100,
             // explode 7 to 1, transparency -1 to 0, and pitch 9 to a quarter turn.
             MeshViewState s;
             s.Zoom = 100;
             s.Explode = 1;
             s.Transparency = 0;
             s.Pitch = 1.5707964f;
             return s;
         }()},
        {"layout=Triple;mode=wireframe;style=7;grid=yes;colour=red", {}},
        {"yaw=1 ;zoom= 2", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(MeshViewState::FromText(c.Text), c.Expected) << c.Text;
    // A text this long is refused as a whole, although the field at its end is valid.
    EXPECT_EQ(MeshViewState::FromText(std::string(5000, ';') + "zoom=2"), MeshViewState{});
}

// Model pixels in the outer ring of a frame: the model runs out of the view there.
int AtTheBorder(const QImage& frame, QColor background) {
    int count = 0;
    // Adds up the differences of the three channels, so a slight change of shade, up to 24 in all,
    // still counts as background.
    auto differs = [&](int x, int y) {
        const QColor c = frame.pixelColor(x, y);
        return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                   std::abs(c.blue() - background.blue()) >
               24;
    };
    // The ring lies one pixel inside the edge. Its corners are counted by both loops, so the
    // result is good for asking whether it is 0, not for an exact number of pixels.
    for (int x = 0; x < frame.width(); ++x) count += differs(x, 1) + differs(x, frame.height() - 2);
    for (int y = 0; y < frame.height(); ++y) count += differs(1, y) + differs(frame.width() - 2, y);
    return count;
}

// Nine cubes on a square grid: parts that fly far apart when exploded.
std::shared_ptr<scene::MeshScene> CubeGrid() {
    auto s = std::make_shared<scene::MeshScene>();
    int k = 0;
    // k runs on through both loops, so names and numbers go from 1 to 9: i = 1 and j = 2 give k =
    // 5 and "cube 6".
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j, ++k)
            s->Add(scene::MeshNode("cube " + std::to_string(k + 1),
                                   render::testing::MakeCube({i * 3.0f, 0.5f * j, j * 3.0f}, 1), k + 1, false));
    // Comes after the last Add, since the statistics describe the whole scene.
    s->UpdateStatistics();
    return s;
}

TEST_F(MeshView3DTest, ExplodedModelComesBackWholeWithFitResetAndTheShowcase) {
    const auto saved = scene::Mesh3DAppearance::Current();
    auto values = saved;
    values.GroundShadow = false;  // the floor shadow may reach the border on its own
    scene::Mesh3DAppearance::Set(values);
    view_->SetShowOrientationCube(false);
    const auto scene = CubeGrid();
    view_->SetScene(scene);
    ASSERT_TRUE(view_->HasMesh());
    const QColor background(20, 20, 26);
    EXPECT_EQ(AtTheBorder(view_->Frame(false), background), 0);

    // Exploding leaves the camera where it is, so the parts fly out of the frame until a fit is
    // asked for.
    view_->SetExplode(1);
    EXPECT_GT(AtTheBorder(view_->Frame(false), background), 0);  // runs out of the frame
    // The fit has to measure the model as it is now, exploded, and not in its closed form.
    view_->Fit(scene::MeshFitMode::Both);
    QImage frame = view_->Frame(false);
    SavePicture(frame, "view-exploded-fitted");
    EXPECT_EQ(AtTheBorder(frame, background), 0);
    // Guards against a fit that keeps the border free by making the model tiny or losing it.
    EXPECT_GT(CountNotBackground(frame), 3000);
    // The zoom counts from the new home distance, so a fitted exploded model is at 1 too.
    EXPECT_FLOAT_EQ(view_->Zoom(), 1);
    // Once the pieces are the renderer's, the fit still holds them all.
    ASSERT_TRUE(WaitUntil([&] { return view_->Pieces() != nullptr; }, 60s));
    // Fitted again because the model's extent may now come from the pieces, and both ways must
    // hold every part.
    view_->Fit(scene::MeshFitMode::Both);
    EXPECT_EQ(AtTheBorder(view_->Frame(false), background), 0);

    // Panned off and zoomed in, reset view brings the whole exploded model back.
    Drag({200, 200}, {280, 240}, Qt::MiddleButton);
    // Four steps bring the camera to 0.9 to the power of 4, about 0.66 of its distance, or zoom
    // 1.5.
    for (int i = 0; i < 4; ++i) Wheel(120);
    EXPECT_GT(AtTheBorder(view_->Frame(false), background), 0);
    view_->ResetView();
    EXPECT_EQ(AtTheBorder(view_->Frame(false), background), 0);
    Drag({200, 200}, {380, 300}, Qt::MiddleButton);
    EXPECT_GT(AtTheBorder(view_->Frame(false), background), 0);
    view_->Fit(scene::MeshFitMode::Both);
    EXPECT_EQ(AtTheBorder(view_->Frame(false), background), 0);

    // The showcase's poses of the whole model hold it whole, exploded or not.
    view_->SetExplode(0);
    // The showcase asks for the centre of a part at a given explode. The function ignores that
    // value and returns the centre of the closed model, in line with the explode of 0 set above.
    auto showcase = scene::MeshShowcase::FromView(
        scene, [&](std::int32_t part, float) { return scene->Parts()[static_cast<std::size_t>(part)].Bounds.Center(); },
        view_->Pieces().get(), view_->Camera(), view_->HomeDistance(), 0);
    int exploded = 0;
    for (const auto& pose : showcase->Poses()) {
        if (pose.Part >= 0 || pose.Zoom > 1) continue;  // close-ups of a part
        SCOPED_TRACE(pose.ToString());
        view_->ShowPose(pose);
        frame = view_->Frame(false);
        EXPECT_EQ(AtTheBorder(frame, background), 0);
        // The count goes up for every exploded pose, but only the first one is saved as a picture.
        if (pose.Explode > 0 && exploded++ == 0) SavePicture(frame, "view-showcase-exploded");
    }
    // Without an exploded pose among those checked, the loop would have shown nothing about them.
    EXPECT_GT(exploded, 0);
    scene::Mesh3DAppearance::Set(saved);
}

TEST_F(MeshView3DTest, WithoutNodesTheViewIsAPictureAndTheShowcaseRefuses) {
    auto empty = std::make_shared<scene::MeshScene>();
    view_->SetScene(empty);
    EXPECT_FALSE(view_->HasMesh());
    // There is no snapshot without a mesh, so a caller must check for null.
    EXPECT_EQ(view_->Snapshot(), nullptr);
    view_->SetIsShowcasing(true);
    EXPECT_FALSE(view_->IsShowcasing());
    view_->SetZoom(1000);
    // The zoom limits hold without a model as well.
    EXPECT_FLOAT_EQ(view_->Zoom(), 100);
}

TEST_F(MeshView3DTest, CubeClickTurnsTheCamera) {
    view_->SetScene(MakeCubes(1));
    const scene::Mesh3DCamera before = view_->Camera();
    // A unit vector from the target to the eye. It leaves out the distance, so two directions can
    // be compared directly.
    auto looking = [&] {
        const scene::Vector3 d = view_->Camera().Eye() - view_->Camera().Target;
        return d * (1 / d.Length());
    };
    const scene::Vector3 from = looking();
    // The cube sits in the top-right corner: 14 px margin, 96 px size. Its middle shows the face,
    // edge or corner nearest the viewer, which is not where the camera looks from at the start.
    const QPoint centre(480 - 14 - 48, 14 + 48);
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, centre);
    // The click leaves the pointer over the cube, so the hovered direction is the one that was
    // clicked.
    const auto clicked = view_->HoveredCubeDirection();
    ASSERT_TRUE(clicked.has_value());
    SavePicture(view_->Frame(), "view-cube-click");
    // The camera now looks from the clicked direction, at the same target from the same distance.
    const scene::Vector3 wanted = *clicked * (1 / clicked->Length());
    const scene::Vector3 now = looking();
    EXPECT_NEAR(now.X, wanted.X, 1e-4f);
    EXPECT_NEAR(now.Y, wanted.Y, 1e-4f);
    EXPECT_NEAR(now.Z, wanted.Z, 1e-4f);
    // Had the camera already looked from there, the three checks above would pass without any
    // turn.
    EXPECT_GT((now - from).Length(), 0.05f) << "the camera did not turn";
    // Turning changes the angles only. The target is compared exactly, because nothing should have
    // computed it anew.
    EXPECT_EQ(view_->Camera().Target, before.Target);
    EXPECT_FLOAT_EQ(view_->Camera().Distance, before.Distance);
}

TEST_F(MeshView3DTest, StepFixtureShows) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    const auto path = fixtures / "step" / "as1-tu-203.stp";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture absent";
    // Installed before the load, which then goes through the same loader and report as a whole.
    product::StepSeams::InstallShared();
    const auto result = scene::LoadReport::Run([&] { return scene::ModelShellLoader::Load(path.string(), nullptr); });
    ASSERT_NE(result.Scene, nullptr);
    view_->resize(640, 480);
    view_->SetScene(result.Scene);
    ASSERT_TRUE(view_->HasMesh());
    testing::PointTo(view_.get(), QPoint(320, 240));
    // The result is not checked, since the middle of this model may show a gap. When a part is
    // found, the picture includes its hover.
    WaitUntil([&] { return view_->HoveredPart() >= 0; }, 60s);
    const QImage frame = view_->Frame();
    SavePicture(frame, "view-step-fixture");
    // Roughly 1.6 percent of a frame of 640 by 480.
    EXPECT_GT(CountNotBackground(frame), 5000);
}

}  // namespace
}  // namespace tessaly::app
