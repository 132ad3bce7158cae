#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QLabel>
#include <QSlider>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

#include "AppTestSupport.h"
#include "app/Controls/PropertySheetDialog.h"
#include "app/MainWindow.h"
#include "app/Pages/DocumentPage.h"
#include "app/Pages/Mesh3DAppState.h"
#include "common/Cultures.h"
#include "product/Settings.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/ModelShellLoader.h"
#include "tests/TestSupport.h"
#include "tests/render/RendererTestSupport.h"
#include "testsupport/step/StepAssemblyWriter.h"

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;
using testing::PointTo;
using testing::SavePicture;
using testing::WaitUntil;

class DocumentPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureApplication();
        State().SetLoader({});
        State().SetDocumentParsingName(std::nullopt);
    }
    void TearDown() override {
        State().SetLoader({});
        State().SetDocumentParsingName(std::nullopt);
        WaitUntil([] { return !State().IsLoading(); }, 60s);
    }
    static Mesh3DAppState& State() { return Mesh3DAppState::Current(); }
    // Opens a model of cubes side by side, one part each; the caller waits for the page to show it.
    static void OpenCubes(int count) {
        State().SetLoader([count](const std::string&) {
            scene::LoadResult r;
            r.Scene = testing::MakeCubes(count);
            return r;
        });
        State().SetDocumentParsingName("/cubes.step");
    }
    static bool Visible(const QWidget* w) { return w->isVisibleTo(w->window()); }
};

TEST_F(DocumentPageTest, NewerLoadCancelsTheOlderAndOnlyItsResultShows) {
    std::atomic<bool> firstStarted{false}, firstCancelled{false};
    auto first = testing::MakeCubes(1);
    auto second = testing::MakeCubes(2);
    State().SetLoader([&](const std::string& path) {
        scene::LoadResult result;
        if (path == "/a.step") {
            firstStarted = true;
            // Stands for a reader that checks the deadline as it goes.
            for (int i = 0; i < 2000 && !scene::Mesh3DLimits::IsPastDeadline(); ++i) std::this_thread::sleep_for(5ms);
            firstCancelled = scene::Mesh3DLimits::IsPastDeadline();
            result.Scene = first;
        } else {
            result.Scene = second;
        }
        return result;
    });
    State().SetDocumentParsingName("/a.step");
    ASSERT_TRUE(WaitUntil([&] { return firstStarted.load(); }));
    State().SetDocumentParsingName("/b.step");
    ASSERT_TRUE(WaitUntil([&] { return !State().IsLoading() && State().Document(); }));
    ASSERT_TRUE(WaitUntil([&] { return firstCancelled.load(); }));
    testing::Pump(100ms);
    EXPECT_EQ(State().Document(), second);
    EXPECT_FALSE(State().IsLoading());
    EXPECT_EQ(State().DocumentParsingName(), "/b.step");
}

TEST_F(DocumentPageTest, ThrownLoadShowsALocalizedTextWithTheMessageAsDetail) {
    State().SetLoader([](const std::string&) -> scene::LoadResult { throw InvalidDataError("bad header record"); });
    State().SetDocumentParsingName("/broken.step");
    ASSERT_TRUE(WaitUntil([] { return !State().IsLoading(); }));
    ASSERT_TRUE(State().DocumentError());
    EXPECT_NE(State().DocumentError()->find("The model could not be loaded."), std::string::npos)
        << *State().DocumentError();
    EXPECT_NE(State().DocumentError()->find("bad header record"), std::string::npos) << *State().DocumentError();
}

TEST_F(DocumentPageTest, ModelWhoseFacesAreAllLostSaysItHasNothingToDraw) {
    // Only the model's own edge lines are left when every face was lost.
    auto scene = std::make_shared<scene::MeshScene>();
    auto lines = std::make_shared<scene::MeshGeometry>();
    lines->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    lines->Positions = {{0, 0, 0}, {1, 0, 0}};
    scene->Add(scene::MeshNode("part", lines, 1, true));
    State().SetLoader([&](const std::string&) { return scene::LoadResult(scene, {}); });
    State().SetDocumentParsingName("/flat.step");
    ASSERT_TRUE(WaitUntil([] { return !State().IsLoading(); }));
    EXPECT_EQ(State().DocumentError().value_or(""),
              "The model was read, but none of its faces could be drawn, so there is nothing to show.");
}

TEST_F(DocumentPageTest, ToolbarWithoutADocumentAndZoomPresets) {
    DocumentPage page;
    page.resize(900, 600);
    page.show();
    EXPECT_FALSE(page.ZoomBox()->isEnabled());
    EXPECT_FALSE(page.ShowMenuButton()->isEnabled());
    EXPECT_TRUE(page.UpItem("Automatic")->isChecked());
    EXPECT_FALSE(page.ShowItem("ShowAnnotations")->isVisible());
    EXPECT_EQ(page.Title(), "Document");
    EXPECT_TRUE(Visible(page.EmptyState()));
    EXPECT_EQ(DocumentPage::Percent(0.25f), "25 %");

    auto scene = testing::MakeCubes(2);
    State().SetLoader([&](const std::string&) {
        scene::LoadResult r;
        r.Scene = scene;
        return r;
    });
    State().SetDocumentParsingName("/cubes.step");
    ASSERT_TRUE(WaitUntil([&] { return page.View()->HasMesh(); }));
    EXPECT_TRUE(page.ZoomBox()->isEnabled());
    page.View()->SetZoom(1.1f);
    EXPECT_EQ(page.ZoomBox()->currentIndex(), -1);
    EXPECT_EQ(page.ZoomBox()->currentText().toStdString(), "110 %");
    page.OnZoomSelected(7);
    EXPECT_NEAR(page.View()->Zoom(), 4, 1e-4);

    // Outline disables wireframe and points without changing their marks; W then does nothing.
    page.OnWireframe(true);
    page.OnOutlineStyle("Outline");
    EXPECT_FALSE(page.ShowItem("Wireframe")->isEnabled());
    EXPECT_TRUE(page.ShowItem("Wireframe")->isChecked());
    page.OnShowKey('W');
    EXPECT_EQ(page.View()->RenderMode(), render::MeshRenderMode::Wireframe);
    page.OnOutlineStyle("Shaded");
    page.OnShowKey('W');
    EXPECT_EQ(page.View()->RenderMode(), render::MeshRenderMode::Shaded);
    page.OnOutlineStyle("NoSuchStyle");
    EXPECT_TRUE(page.StyleItem("Shaded")->isChecked());

    // The home key resets unless a text field has focus.
    page.OnFitMode(scene::MeshFitMode::Width);
    EXPECT_TRUE(page.FitItem(scene::MeshFitMode::Width)->isChecked());
    page.ZoomBox()->setFocus();
    page.OnHomeKey();
    EXPECT_TRUE(page.FitItem(scene::MeshFitMode::Width)->isChecked());
    page.View()->setFocus();
    page.OnHomeKey();
    EXPECT_TRUE(page.FitItem(scene::MeshFitMode::Both)->isChecked());

    // Up direction: the document is turned and the menu follows.
    page.OnUpDirection("PositiveY");
    EXPECT_EQ(State().Document()->Up, scene::UpDirection::PositiveY);
    EXPECT_TRUE(page.UpItem("PositiveY")->isChecked());
}

// Close needs something open, the view commands a model shown; a fit toggle is checked only
// while the view keeps the zoom of that fit.
TEST_F(DocumentPageTest, CommandsNeedAModelAndFitFollowsTheZoom) {
    DocumentPage page;
    page.resize(900, 600);
    page.show();
    auto enabled = [&] {
        std::string flags;
        for (QAction* a :
             {page.CloseItem(), page.PropertiesItem(), page.ResetViewItem(), page.FitItem(scene::MeshFitMode::Both),
              page.FitItem(scene::MeshFitMode::Width), page.FitItem(scene::MeshFitMode::Height), page.FourViewsItem()})
            flags += a->isEnabled() ? '1' : '0';
        return flags;
    };
    const auto checkedFits = [&] {
        int n = 0;
        for (auto mode : {scene::MeshFitMode::Both, scene::MeshFitMode::Width, scene::MeshFitMode::Height})
            n += page.FitItem(mode)->isChecked();
        return n;
    };
    EXPECT_EQ(enabled(), "0000000");
    EXPECT_EQ(checkedFits(), 0) << "a disabled fit shows checked";

    State().SetLoader([](const std::string& path) {
        if (path == "/broken.step") throw InvalidDataError("bad header record");
        scene::LoadResult r;
        r.Scene = testing::MakeCubes(2);
        return r;
    });
    State().SetDocumentParsingName("/broken.step");
    ASSERT_TRUE(WaitUntil([] { return !State().IsLoading(); }));
    EXPECT_EQ(enabled(), "1000000");  // the error can be closed
    State().SetDocumentParsingName("/cubes.step");
    ASSERT_TRUE(WaitUntil([&] { return page.View()->HasMesh(); }));
    EXPECT_EQ(enabled(), "1111111");
    EXPECT_TRUE(page.FitItem(scene::MeshFitMode::Both)->isChecked());

    page.ZoomBy(1.1f);
    EXPECT_EQ(checkedFits(), 0);
    page.FitItem(scene::MeshFitMode::Height)->trigger();
    EXPECT_TRUE(page.FitItem(scene::MeshFitMode::Height)->isChecked());
    // The wheel, the zoom box and the keys all leave the fit.
    QWheelEvent wheel(QPointF(100, 100), page.View()->mapToGlobal(QPointF(100, 100)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(page.View(), &wheel);
    EXPECT_EQ(checkedFits(), 0);
    page.FitItem(scene::MeshFitMode::Both)->trigger();
    EXPECT_EQ(checkedFits(), 1);
    page.OnZoomSelected(5);
    EXPECT_EQ(checkedFits(), 0);
    // Orbiting keeps the distance: the fit still holds.
    page.OnResetView();
    QTest::mousePress(page.View(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(page.View(), QPoint(160, 120));
    QTest::mouseRelease(page.View(), Qt::LeftButton, Qt::NoModifier, QPoint(160, 120));
    EXPECT_TRUE(page.FitItem(scene::MeshFitMode::Both)->isChecked());

    // Whatever moves the model off its framing clears the fit.
    ASSERT_TRUE(WaitUntil([&] { return page.View()->Pieces() != nullptr; }));
    QSlider* explode = page.View()->findChildren<QSlider*>().front();
    const std::pair<const char*, std::function<void()>> unframing[] = {
        {"exploding", [&] { explode->setValue(600); }},
        {"un-exploding after a fit of the exploded model",
         [&] {
             explode->setValue(1000);
             page.OnFitMode(scene::MeshFitMode::Both);
             ASSERT_EQ(checkedFits(), 1);
             explode->setValue(0);
         }},
        {"panning",
         [&] {
             QTest::mousePress(page.View(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 100));
             QTest::mouseMove(page.View(), QPoint(160, 120));
             QTest::mouseRelease(page.View(), Qt::MiddleButton, Qt::NoModifier, QPoint(160, 120));
         }},
        {"zooming a straight view of the four",
         [&] {
             page.FourViewsItem()->setChecked(true);
             ASSERT_EQ(checkedFits(), 1);
             const QPointF front(page.View()->width() * 0.75, page.View()->height() * 0.25);
             QWheelEvent wheel(front, page.View()->mapToGlobal(front), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
             QApplication::sendEvent(page.View(), &wheel);
         }},
    };
    for (const auto& [what, run] : unframing) {
        SCOPED_TRACE(what);
        page.OnResetView();
        ASSERT_EQ(checkedFits(), 1);
        run();
        EXPECT_EQ(checkedFits(), 0);
        page.OnFitMode(scene::MeshFitMode::Both);
        EXPECT_TRUE(page.FitItem(scene::MeshFitMode::Both)->isChecked());
        explode->setValue(0);
        page.FourViewsItem()->setChecked(false);
    }

    State().SetDocumentParsingName(std::nullopt);
    EXPECT_EQ(enabled(), "0000000");
    EXPECT_EQ(checkedFits(), 0);
}

// A new model is drawn at the size the view keeps: the end of loading does not resize the view,
// which would draw a large model a second time.
TEST_F(DocumentPageTest, NewModelIsDrawnAtTheSizeTheViewKeeps) {
    DocumentPage page;
    page.resize(900, 600);
    page.show();
    std::optional<QSize> drawnAt;
    const int token = page.View()->AddViewChanged([&] {
        if (page.View()->HasMesh() && !drawnAt) drawnAt = page.View()->size();
    });
    OpenCubes(2);
    ASSERT_TRUE(WaitUntil([&] { return !State().IsLoading() && page.View()->HasMesh(); }));
    testing::Pump(200ms);
    page.View()->RemoveViewChanged(token);
    ASSERT_TRUE(drawnAt);
    EXPECT_EQ(*drawnAt, page.View()->size());
    EXPECT_EQ(page.View()->Picture().size(), page.View()->size() * page.View()->devicePixelRatio());
}

// Typed zooms, as plain numbers or percentages in the culture's form, zoom the view within its
// range, and the box then shows the zoom the view took.
TEST_F(DocumentPageTest, TypedZoomAppliesWithinTheRangeAndShowsTheAppliedValue) {
    const common::CultureInfo& before = common::Cultures::Current();
    DocumentPage page;
    page.resize(900, 600);
    page.show();
    OpenCubes(2);
    ASSERT_TRUE(WaitUntil([&] { return page.View()->HasMesh(); }));
    struct Case {
        const char* language;
        const char* typed;
        float zoom;  // 0: the zoom before
    } cases[] = {
        {"en-US", "250", 2.5f}, {"en-US", "250%", 2.5f},  {"en-US", "250 %", 2.5f}, {"en-US", "1.5 %", 0.1f},
        {"en-US", "5", 0.1f},   {"en-US", "40000", 100},  {"en-US", "75 %", 0.75f}, {"en-US", "abc", 0},
        {"en-US", "-50", 0},    {"de", "62,5 %", 0.625f}, {"de", "1.250", 12.5f},   {"fr", "150 %", 1.5f},
    };
    QLineEdit* edit = page.ZoomBox()->lineEdit();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " \"" + c.typed + "\"");
        common::Cultures::SetCurrent(*common::Cultures::Find(c.language));
        page.View()->SetZoom(1.3f);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromUtf8(c.typed));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_NEAR(page.View()->Zoom(), c.zoom > 0 ? c.zoom : 1.3f, 1e-3f);
        EXPECT_EQ(page.ZoomBox()->currentText().toStdString(), DocumentPage::Percent(page.View()->Zoom()));
    }
    common::Cultures::SetCurrent(before);
    EXPECT_EQ(DocumentPage::ParseZoom("250 %"), 2.5f);
    EXPECT_FALSE(DocumentPage::ParseZoom("%"));
}

// In four views the showcase keeps the three straight views on the whole model as drawn, exploded
// or not, whatever part it features; stopping it brings the perspective view back to the fit.
TEST_F(DocumentPageTest, ShowcaseInFourViewsKeepsEveryViewFitted) {
    DocumentPage page;
    page.resize(1000, 700);
    page.show();
    OpenCubes(4);
    MeshView3D* view = page.View();
    ASSERT_TRUE(WaitUntil([&] { return view->HasMesh() && view->Pieces(); }));
    page.FourViewsItem()->setChecked(true);
    // The model's box, as drawn, inside each straight view and taking a good part of it.
    const auto straightViewsFramed = [&] {
        const scene::Bounds3 box = view->ShownBounds(view->Explode());
        for (const scene::MeshViewport& v : view->Viewports()) {
            if (v.Kind == scene::MeshViewKind::Perspective) continue;
            SCOPED_TRACE(static_cast<int>(v.Kind));
            const scene::Mesh3DCamera& c = *v.Camera;
            const float halfHeight = std::tan(c.FieldOfView / 2) * c.Distance;
            const float halfWidth = halfHeight * v.Width / v.Height;
            const scene::Vector3 right{std::cos(c.Yaw), 0, -std::sin(c.Yaw)};
            float x = 0, y = 0;
            for (int corner = 0; corner < 8; ++corner) {
                const scene::Vector3 p{corner & 1 ? box.Max.X : box.Min.X, corner & 2 ? box.Max.Y : box.Min.Y,
                                       corner & 4 ? box.Max.Z : box.Min.Z};
                x = std::max(x, std::abs(scene::Vector3::Dot(p - c.Target, right)) / halfWidth);
                y = std::max(y, std::abs(p.Y - c.Target.Y) / halfHeight);
            }
            EXPECT_LE(std::max(x, y), 1) << "cut off";
            EXPECT_GE(std::max(x, y), 0.5f) << "shown small";
        }
    };
    view->SetIsShowcasing(true);
    ASSERT_TRUE(view->IsShowcasing());
    EXPECT_FALSE(page.FitItem(scene::MeshFitMode::Both)->isChecked()) << "the showcase moves off the fit";
    view->Scene()->EnsureParts();
    const auto& parts = view->Scene()->Parts();
    for (const float explode : {0.0f, 0.5f, 1.0f}) {
        for (std::size_t part = 0; part < parts.size(); ++part) {
            SCOPED_TRACE("explode " + std::to_string(explode) + ", part " + std::to_string(part));
            scene::MeshShowcasePose pose;
            pose.Yaw = 0.4f + static_cast<float>(part);
            pose.Pitch = -0.3f;
            pose.Zoom = 1.49f;
            pose.Explode = explode;
            pose.Part = static_cast<int>(part);
            pose.Target = parts[part].Bounds.Center();
            view->ShowPose(pose);
            straightViewsFramed();
        }
    }
    // Stopped while featuring a part, exploded.
    view->SetIsShowcasing(false);
    EXPECT_TRUE(view->IsFitted(scene::MeshFitMode::Both));
    EXPECT_NEAR(view->Zoom(), 1, 1e-4);
    straightViewsFramed();
    EXPECT_TRUE(page.FitItem(scene::MeshFitMode::Both)->isChecked());
    EXPECT_FALSE(page.ShowcaseItem()->isChecked());
}

TEST_F(DocumentPageTest, ShowcaseItemIsBoundBothWays) {
    DocumentPage page;
    page.resize(800, 600);
    page.show();
    State().SetLoader([](const std::string&) {
        scene::LoadResult r;
        r.Scene = testing::MakeCubes(3);
        return r;
    });
    State().SetDocumentParsingName("/cubes.step");
    ASSERT_TRUE(WaitUntil([&] { return page.View()->HasMesh(); }));
    page.ShowcaseItem()->setChecked(true);
    EXPECT_TRUE(page.View()->IsShowcasing());
    QTest::mouseClick(page.View(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_FALSE(page.View()->IsShowcasing());
    EXPECT_FALSE(page.ShowcaseItem()->isChecked());
    // On a scene shown as a picture the view refuses and the item unchecks.
    State().SetDocumentParsingName(std::nullopt);
    page.ShowcaseItem()->setChecked(true);
    EXPECT_FALSE(page.ShowcaseItem()->isChecked());
}

// The toggles are settings (saved by the settings object): a page made later shows them.
TEST_F(DocumentPageTest, TogglesAreSettingsThatANewPageShows) {
    auto& settings = product::Settings::Current();
    const bool shadow = settings.GroundShadow();
    const auto colours = settings.PartColors();
    {
        DocumentPage page;
        page.show();
        page.ShowItem("GroundShadow")->trigger();
        page.OnPartColors(2, true);
    }
    EXPECT_EQ(settings.GroundShadow(), !shadow);
    EXPECT_EQ(settings.PartColors(), scene::MeshPartColors::Parts);
    DocumentPage later;
    later.show();
    EXPECT_EQ(later.ShowItem("GroundShadow")->isChecked(), !shadow);
    EXPECT_TRUE(later.ShowItem("PartColors")->isChecked());
    EXPECT_FALSE(later.ShowItem("SurfaceColors")->isChecked());
    settings.SetGroundShadow(shadow);
    settings.SetPartColors(colours);
    settings.ApplyLimits();
}

TEST_F(DocumentPageTest, BrokenFileShowsTheErrorAndGroupedProblems) {
    State().SetLoader([](const std::string&) {
        return scene::LoadReport::Run([]() -> std::shared_ptr<scene::MeshScene> {
            scene::LoadReport::Add(scene::LoadProblemCode::NotReadable, "the data section has no end");
            scene::LoadReport::Add(scene::LoadProblemCode::Warning, "an unknown entity was skipped");
            scene::LoadReport::Add(scene::LoadProblemCode::NotReadable, "no shape");
            return nullptr;
        });
    });
    DocumentPage page;
    page.resize(800, 600);
    page.show();
    State().SetDocumentParsingName("/broken.step");
    ASSERT_TRUE(WaitUntil([] { return !State().IsLoading(); }));
    EXPECT_TRUE(Visible(page.DocumentArea()));
    EXPECT_TRUE(Visible(page.ErrorText()));
    EXPECT_EQ(page.ErrorText()->text().toStdString(), State().DocumentError().value_or(""));
    EXPECT_TRUE(Visible(page.ProblemsLink()));
    EXPECT_FALSE(Visible(page.PartialProblemsBar()));
    const auto rows = DocumentPage::ProblemRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Name, "Tessaly");  // no reader: the product's name
    const auto groups = PropertyListView::Group(rows);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].Items.size(), 2u);
    SavePicture(page.grab().toImage(), "page-broken-file");
    PropertySheetDialog dialog(&page, "Problems while loading", rows);
    dialog.show();
    SavePicture(dialog.grab().toImage(), "dialog-problems");
}

// The properties say the declared unit and axis in words, count the colours the faces carry, and
// name the keys the readers write.
TEST_F(DocumentPageTest, PropertiesSayUnitsAxesAndColoursInWords) {
    State().SetLoader([](const std::string&) {
        auto scene = std::make_shared<scene::MeshScene>();
        const scene::Vector4 colours[] = {{1, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 0, 1}};
        for (int i = 0; i < 3; ++i) {
            auto cube = std::make_shared<scene::MeshGeometry>(*render::testing::MakeCube({i * 3.0f, 0, 0}, 1));
            cube->Colors.assign(cube->Positions.size(), colours[i]);
            scene->Add(scene::MeshNode("cube", cube, i + 1, false));
        }
        scene->Unit = scene::SceneUnit::Inch;
        scene->UpAxis = scene::UpAxis::ZUp;
        scene->Metadata.Set("Generator", "a CAD system");
        scene->Metadata.Set("Checksum", "1234");
        scene->UpdateStatistics();
        scene::LoadResult result;
        result.Scene = scene;
        return result;
    });
    State().SetDocumentParsingName("/coloured.step");
    ASSERT_TRUE(WaitUntil([] { return !State().IsLoading() && State().HasDocument(); }));
    std::map<std::string, std::string> values;
    for (const auto& row : DocumentPage::PropertyRows()) values[row.Name] = row.Value;
    EXPECT_EQ(values["Declared unit"], "Inches (in)");
    EXPECT_EQ(values["Declared up axis"], "Z up");
    EXPECT_EQ(values["Colours"], "2");
    EXPECT_EQ(values.count("Materials"), 0u);
    EXPECT_EQ(values["Created with"], "a CAD system");
    EXPECT_EQ(values["Checksum"], "1234");
}

TEST_F(DocumentPageTest, StepFixtureLoadsWithStagesAndListsItsProperties) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    const auto path = fixtures / "step" / "as1-tu-203.stp";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture absent";
    std::atomic<bool> release{false};
    State().SetLoader([&](const std::string& file) {
        scene::LoadProgress::Report(scene::LoadStage::Parsing, 512, 1024);
        for (int i = 0; i < 12000 && !release; ++i) std::this_thread::sleep_for(5ms);
        return scene::LoadReport::Run([&] { return scene::ModelShellLoader::Load(file, nullptr); });
    });
    MainWindow window;
    window.resize(1000, 720);
    window.Activate({});
    window.OpenModelFile(path.string(), true);
    auto* page = static_cast<DocumentPage*>(window.PageWidget(MainWindow::Page::Document));
    ASSERT_TRUE(WaitUntil([&] { return page->LoadingText()->text().contains("Parsing"); }));
    EXPECT_TRUE(Visible(page->LoadingPanel()));
    SavePicture(window.grab().toImage(), "page-loading");
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return !State().IsLoading() && page->View()->HasMesh(); }, 30s));
    EXPECT_FALSE(Visible(page->LoadingPanel()));
    EXPECT_TRUE(page->ZoomBox()->isEnabled());
    SavePicture(window.grab().toImage(), "page-model");

    PointTo(page->View(), page->View()->rect().center());
    WaitUntil([&] { return page->View()->HoveredPart() >= 0; }, 60s);
    page->View()->SetExplode(0.6f);
    WaitUntil([&] { return page->View()->AppliedShadowExplode() == 0.6f; }, 60s);
    SavePicture(window.grab().toImage(), "page-exploded-hover");
    page->View()->SetExplode(0);

    const auto rows = DocumentPage::PropertyRows();
    auto find = [&](const std::string& name) -> std::string {
        for (const auto& r : rows)
            if (r.Name == name) return r.Value;
        return "<none>";
    };
    EXPECT_EQ(find("Format"), "STEP");
    EXPECT_NE(find("Triangles"), "<none>");
    EXPECT_NE(find("Nodes"), "<none>");
    EXPECT_NE(find("Size").find(" mm"), std::string::npos);
    EXPECT_EQ(find("Declared unit"), "Millimetres (mm)");
    EXPECT_EQ(find("Declared up axis"), "Z up");
    EXPECT_EQ(rows.front().Category, "Geometry");
    PropertySheetDialog dialog(page, "Model properties", rows);
    dialog.show();
    SavePicture(dialog.grab().toImage(), "dialog-properties");
    window.close();
}

// A large generated model, loaded as the application loads it: the text and the bar move often
// while the faces are read, then tessellated, and the parts' edges sampled, and the bar is
// filled by the share done wherever the stage's total is known.
TEST_F(DocumentPageTest, LoadProgressMovesWithAFilledBarWhileALargeModelLoads) {
    bench::StepAssemblyOptions options;
    options.TargetBytes = 16u << 20;
    options.Parts = 120;
    const auto file = testing::AppTestHome() / "progress-assembly.step";
    tessaly::testing::WriteFile(file, bench::WriteStepAssembly(options));
    DocumentPage page;
    page.resize(900, 600);
    page.show();
    struct Event {
        double Seconds;
        std::string Text;
        std::optional<double> Share;
        int Maximum = 0, Value = 0;
    };
    std::vector<Event> events;
    QElapsedTimer clock;
    clock.start();
    const auto token = State().AddPropertyChanged([&](common::NotifyPropertyChanged&, const std::string& name) {
        if (!State().IsLoading()) return;
        // The text comes first, then the share with the bar that shows it.
        if (name == "LoadingText")
            events.push_back(
                {static_cast<double>(clock.nsecsElapsed()) / 1e9, State().LoadingText().value_or(""), std::nullopt});
        if (name == "LoadingShare" && !events.empty()) {
            events.back().Share = State().LoadingShare();
            events.back().Maximum = page.LoadingBar()->maximum();
            events.back().Value = page.LoadingBar()->value();
        }
    });
    State().SetDocumentParsingName(file.string());
    ASSERT_TRUE(WaitUntil([] { return !State().IsLoading(); }, 300s));
    State().RemovePropertyChanged(token);
    ASSERT_TRUE(State().HasDocument()) << State().DocumentError().value_or("");
    EXPECT_EQ(page.LoadingBar()->maximum(), 0);  // busy again for the next load

    auto stage = [](const Event& e) { return e.Text.substr(0, e.Text.find(':')); };
    std::string timeline;
    for (const Event& e : events) timeline += std::to_string(e.Seconds) + " " + e.Text + "\n";
    SCOPED_TRACE(timeline);
    std::vector<Event> read, faces, edges;
    for (const Event& e : events) {
        if (stage(e) == "Building" && e.Share) read.push_back(e);
        if (stage(e) == "Tessellating" && e.Share) faces.push_back(e);
        if (stage(e) == "Finishing" && e.Share) edges.push_back(e);
        // Known totals fill the bar, unknown ones keep it busy.
        if (e.Share) {
            EXPECT_GT(e.Maximum, 0) << e.Text;
            EXPECT_NEAR(e.Value, *e.Share * e.Maximum, 1) << e.Text;
        } else {
            EXPECT_EQ(e.Maximum, 0) << e.Text;
        }
    }
    // The faces read while the model is built count up to all of them.
    ASSERT_FALSE(read.empty());
    for (std::size_t i = 1; i < read.size(); ++i) EXPECT_GE(*read[i].Share, *read[i - 1].Share) << read[i].Text;
    EXPECT_DOUBLE_EQ(*read.back().Share, 1.0) << read.back().Text;
    ASSERT_GE(faces.size(), 2u);
    EXPECT_NE(faces.back().Text.find(" faces"), std::string::npos) << faces.back().Text;
    for (std::size_t i = 1; i < faces.size(); ++i) EXPECT_GE(*faces[i].Share, *faces[i - 1].Share) << faces[i].Text;
    // The faces and then the edges of the parts run to their end.
    EXPECT_DOUBLE_EQ(*faces.back().Share, 1.0) << faces.back().Text;
    ASSERT_FALSE(edges.empty());
    EXPECT_DOUBLE_EQ(*edges.back().Share, 1.0) << edges.back().Text;
    // What follows the reader, the view taking the model, has a name and a share of its own.
    const auto showing =
        std::find_if(events.rbegin(), events.rend(), [&](const Event& e) { return stage(e) == "Preparing the view"; });
    ASSERT_NE(showing, events.rend());
    EXPECT_TRUE(showing->Share);
    EXPECT_GE(showing->Seconds, edges.back().Seconds);
    // Counts go out 100 ms apart at most: tessellating that lasts longer shows counts between its
    // first and its last (an optimised build on a fast machine may finish sooner).
    const double tessellating = edges.front().Seconds - faces.front().Seconds;
    if (tessellating > 0.25) {
        EXPECT_GE(faces.size(), 3u) << tessellating << " s of tessellating";
    }
    // While the counted work runs the text changes at least every half second on the whole:
    // a report goes out whenever a face or part is done 100 ms after the last one.
    const double counted = edges.back().Seconds - read.front().Seconds;
    const auto changes = static_cast<double>(read.size() + faces.size() + edges.size() - 1);
    EXPECT_GE(changes, std::floor(counted / 0.5)) << counted << " s of counted work";
}

// A file's creation stamp shows as the culture writes a date, with the time when the file gives
// one; a text that is no date stays as it is.
TEST(DocumentProperties, CreatedOnIsADateInTheCulturesForm) {
    const common::CultureInfo& before = common::Cultures::Current();
    struct Case {
        const char* language;
        const char* stamp;
        const char* shown;
    } cases[] = {
        {"en-US", "2008-09-04T", "9/4/2008"},
        {"en-US", "2008-09-04 07:05", "9/4/2008 7:05 AM"},
        {"de", "2008-09-04T", "04.09.2008"},
        {"de", "2008-09-04T13:20:05", "04.09.2008 13:20"},
        {"de", "20080904.132005", "04.09.2008 13:20"},
        {"de", "980904.132005", "04.09.1998 13:20"},  // the short form holds years of the 1900s
        {"en-US", "last Tuesday", "last Tuesday"},
        {"en-US", "2008-13-40", "2008-13-40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.stamp);
        common::Cultures::SetCurrent(*common::Cultures::Find(c.language));
        EXPECT_EQ(DocumentPage::CreatedText(c.stamp), c.shown);
    }
    common::Cultures::SetCurrent(before);
}

// The loading line names the stage and how far it got: faces, a share, or an archive's entries.
TEST(LoadingText, NamesTheStageAndHowFarItGot) {
    const common::CultureInfo& before = common::Cultures::Current();
    struct Case {
        const char* language;
        scene::LoadStage stage;
        std::int64_t done, total;
        const char* text;
    } cases[] = {
        {"en-US", scene::LoadStage::Reading, 0, 0, "Reading"},
        {"en-US", scene::LoadStage::Reading, 3, 16, "Reading: entry 3 of 16"},
        {"en-US", scene::LoadStage::Parsing, 1, 4, "Parsing: 25%"},
        {"en-US", scene::LoadStage::Tessellating, 5, 1000, "Tessellating: 5 of 1,000 faces"},
        {"de", scene::LoadStage::Reading, 3, 16, "Lesen: Eintrag 3 von 16"},
    };
    for (const Case& c : cases) {
        common::Cultures::SetCurrent(*common::Cultures::Find(c.language));
        EXPECT_EQ(Mesh3DAppState::Describe(c.stage, c.done, c.total), c.text);
    }
    common::Cultures::SetCurrent(before);
}

// Every command of the toolbar shows whole inside the page at the first-start size, at the
// smallest window and in the longer German texts: the bar wraps instead of hiding commands.
TEST_F(DocumentPageTest, EveryToolbarCommandIsReachableAtAnyWidth) {
    const common::CultureInfo& before = common::Cultures::Current();
    for (const char* language : {"en-US", "de"}) {
        common::Cultures::SetCurrent(*common::Cultures::Find(language));
        for (const int width : {900, 700, 1600}) {
            SCOPED_TRACE(std::string(language) + " at " + std::to_string(width));
            MainWindow window(true);
            window.resize(width, 800);
            window.show();
            window.SelectPage(MainWindow::Page::Document);
            testing::Pump(50ms);
            // A bar that cannot wrap widens the window past the size asked for, and every
            // command would then fit.
            ASSERT_EQ(window.width(), width) << "the window did not get the width asked for";
            auto* page = static_cast<DocumentPage*>(window.PageWidget(MainWindow::Page::Document));
            const QRect pageArea(page->mapTo(&window, QPoint(0, 0)), page->size());
            std::vector<QRect> taken;
            int commands = 0;
            for (QWidget* control : page->Toolbar()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!qobject_cast<QToolButton*>(control) && !qobject_cast<QComboBox*>(control)) continue;
                ++commands;
                const QString name = qobject_cast<QToolButton*>(control) ? qobject_cast<QToolButton*>(control)->text()
                                                                         : QString("zoom box");
                SCOPED_TRACE(name.toStdString());
                EXPECT_TRUE(control->isVisibleTo(&window));
                const QRect box(control->mapTo(&window, QPoint(0, 0)), control->size());
                EXPECT_TRUE(pageArea.contains(box))
                    << "outside the page " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height()
                    << " page " << pageArea.x() << "," << pageArea.y() << " " << pageArea.width() << "x"
                    << pageArea.height();
                EXPECT_GE(control->width(), control->sizeHint().width()) << "cut short";
                for (const QRect& other : taken) EXPECT_FALSE(other.intersects(box)) << "overlaps another command";
                taken.push_back(box);
            }
            EXPECT_EQ(commands, 13);
            // The view keeps most of the page.
            EXPECT_GT(page->Toolbar()->height(), 0);
            EXPECT_LT(page->Toolbar()->height(), page->height() / 4);
            if (width == 700) SavePicture(window.grab().toImage(), std::string("toolbar-narrow-") + language);
            window.close();
        }
    }
    common::Cultures::SetCurrent(before);
}

}  // namespace
}  // namespace tessaly::app
