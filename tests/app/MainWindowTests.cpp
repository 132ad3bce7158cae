/*
 * Drives a MainWindow through its public calls, Qt events and button clicks, and checks the page
 * shown, the title, the document and the recent files. The ways to open a file meet in
 * Mesh3DAppState, which keeps the document and runs the loader, so tests wait until IsLoading is
 * false, or until the view has a mesh, before they look at results. That state, the settings, the
 * history and the file chooser belong to the process and outlive a window, so what one test leaves
 * there reaches the next unless it is put back. The fixture does this for the document, the
 * loader, the chooser and the stored position, and tests that change other settings reset them on
 * their own.
 */
#include <QAction>
#include <QWheelEvent>
#include <QAbstractSpinBox>
#include <QSlider>
#include <QScrollBar>
#include <QScrollArea>
#include <QComboBox>
#include <QApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "tests/TestSupport.h"
#include "app/App.h"
#include "app/MainWindow.h"
#include "app/Pages/DocumentPage.h"
#include "app/Pages/HomePage.h"
#include "app/Pages/Mesh3DAppHost.h"
#include "app/Pages/Mesh3DAppState.h"
#include "app/Pages/SettingsPage.h"
#include <QCheckBox>
#include "app/Controls/ScenePictureView.h"
#include "app/Utilities/ExceptionGuard.h"
#include "app/Utilities/ThemeExtensions.h"
#include "app/Utilities/WindowUtilities.h"
#include "common/History.h"
#include "product/Settings.h"

namespace tessaly::app {
namespace {

// Every test starts with no document and no stored position.
class MainWindowTest : public ::testing::Test {
protected:
    // With the empty loader a file is really read, which the tests that open the sample depend on.
    // Tests that only need the path or a simple scene set a loader of their own after this.
    void SetUp() override {
        Mesh3DAppState::Current().SetLoader({});
        Mesh3DAppState::Current().SetDocumentParsingName(std::nullopt);
        // The placement test stores a position in the shared settings. Without this reset it would
        // also decide where the windows of later tests open.
        product::Settings::Current().SetMainPosition(common::WindowPosition{});
        MainWindow::SetFileChooser({});
    }
    // Runs after a failed ASSERT too, which leaves the test body early. Choosers and loaders hold
    // references to locals of the test, so they must be gone before the next test can call them.
    void TearDown() override {
        MainWindow::SetFileChooser({});
        Mesh3DAppState::Current().SetLoader({});
        Mesh3DAppState::Current().SetDocumentParsingName(std::nullopt);
    }
};

TEST_F(MainWindowTest, OpensOnTheHomePageWithItsNavigation) {
    MainWindow window;
    // An empty activation carries no file and no settings request, so the window stays on the home
    // page.
    window.Activate({});
    ASSERT_TRUE(testing::WaitUntil([&] { return window.isVisible(); }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(MainWindow::Instance(), &window);
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Home);
    // Five entries, of which Settings is the last at index 4. A new page changes both numbers.
    ASSERT_EQ(window.Navigation()->count(), 5);
    EXPECT_EQ(window.Navigation()->item(4)->text().toStdString(), "Settings");
    // The minimum size is applied.
    EXPECT_GE(window.minimumWidth(), std::min(700, window.screen()->availableGeometry().width()));
    // The minimum is capped by the work area, so a small screen does not fail the check: with 480
    // available rows the expected minimum is 480, not 500.
    EXPECT_GE(window.minimumHeight(), std::min(500, window.screen()->availableGeometry().height()));
    window.close();
}

// Lightness runs from 0 to 255. Below 80 counts as dark and above 200 as light, so a page left in
// a middle grey fails in both rounds.
TEST_F(MainWindowTest, ScreenshotsInLightAndDarkTheme) {
    MainWindow window;
    window.resize(900, 640);
    window.Activate({});
    for (ElementTheme theme : {ElementTheme::Light, ElementTheme::Dark}) {
        ThemeExtensions::ApplyTheme(&window, theme);
        // Lets the events that the theme change has queued be handled before the window is
        // grabbed.
        QApplication::processEvents();
        const QImage picture = window.grab().toImage();
        const bool dark = theme == ElementTheme::Dark;
        testing::SavePicture(picture, dark ? "main-window-dark" : "main-window-light");
        // A probe in the page area, away from any text.
        const QColor probe = picture.pixelColor(picture.width() - 20, picture.height() - 20);
        if (dark)
            EXPECT_LT(probe.lightness(), 80);
        else
            EXPECT_GT(probe.lightness(), 200);
    }
    ThemeExtensions::ApplyTheme(&window, ElementTheme::Light);
    window.close();
}

// The same formats appear in two forms. OpenFileTypes gives a label and its patterns split by a
// bar, with semicolons between patterns; the chooser gets Qt filters, where the patterns stand in
// brackets with spaces between them.
TEST_F(MainWindowTest, OpenDialogOffersTheFormatsAndAllFiles) {
    const auto types = MainWindow::OpenFileTypes();
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[0],
              "All model files (*.step;*.stp;*.p21;*.igs;*.iges;*.3dzip;*.3drar;*.zip;*.rar)|"
              "*.step;*.stp;*.p21;*.igs;*.iges;*.3dzip;*.3drar;*.zip;*.rar");
    EXPECT_EQ(types[1], "STEP (*.step;*.stp;*.p21)|*.step;*.stp;*.p21");
    EXPECT_EQ(types[2], "IGES (*.igs;*.iges)|*.igs;*.iges");
    // "*.*" would hide files without an extension.
    EXPECT_EQ(types[3], "All files (*)|*");

    MainWindow window;
    window.Activate({});
    QStringList seen;
    QString suffix;
    // Takes the place of the dialog, which would block the test. It notes what it was offered, and
    // the empty optional it returns means that the user cancelled.
    MainWindow::SetFileChooser([&](QWidget*, const QStringList& filters, const QString& defaultSuffix) {
        seen = filters;
        suffix = defaultSuffix;
        return std::optional<std::string>();
    });
    // Qt delivers shortcuts to the active window, so without this the key press might open
    // nothing.
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    // A filled list shows that the chooser was called. The checks below would otherwise read empty
    // values, and front and back need at least one entry.
    ASSERT_TRUE(testing::WaitUntil([&] { return !seen.isEmpty(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(seen.back(), "All files (*)");
    EXPECT_EQ(seen.front().toStdString(),
              "All model files (*.step *.stp *.p21 *.igs *.iges *.3dzip *.3drar *.zip *.rar)");
    // The suffix is given without its dot.
    EXPECT_EQ(suffix, "step");
    // Cancelled: nothing opens.
    EXPECT_FALSE(Mesh3DAppState::Current().DocumentParsingName());
    window.close();
}

TEST_F(MainWindowTest, DropAcceptsCopyAndLinkAndOpensTheFirstFile) {
    // The first argument holds the actions the source allows, the second the one it proposes. A
    // move alone is refused, since a source may remove its file after an accepted move.
    EXPECT_EQ(MainWindow::AcceptedDropAction(Qt::MoveAction, Qt::MoveAction), std::nullopt);
    // A proposed move is replaced by an action that is allowed and keeps the file: copy here, link
    // in the next case.
    EXPECT_EQ(MainWindow::AcceptedDropAction(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction), Qt::CopyAction);
    EXPECT_EQ(MainWindow::AcceptedDropAction(Qt::MoveAction | Qt::LinkAction, Qt::MoveAction), Qt::LinkAction);
    // A proposed link is kept although copy is allowed too, so copy is not simply preferred.
    EXPECT_EQ(MainWindow::AcceptedDropAction(Qt::CopyAction | Qt::LinkAction, Qt::LinkAction), Qt::LinkAction);

    std::vector<std::string> loaded;
    // Records each path it is asked for and returns an empty result, so the files under /drops
    // need not exist.
    Mesh3DAppState::Current().SetLoader([&](const std::string& path) {
        loaded.push_back(path);
        return scene::LoadResult{};
    });
    MainWindow window;
    window.Activate({});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/drops/first.step"), QUrl::fromLocalFile("/drops/second.step")});
    // The event goes straight to HandleDrop, without the drag that comes before it on a desktop.
    // Only the allowed actions differ between the two drops, so they alone decide which one is
    // taken.
    QDropEvent move(QPointF(50, 50), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    window.HandleDrop(&move);
    EXPECT_FALSE(move.isAccepted());
    QDropEvent copy(QPointF(50, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    window.HandleDrop(&copy);
    EXPECT_TRUE(copy.isAccepted());
    EXPECT_EQ(copy.dropAction(), Qt::CopyAction);
    // The document's name is set as soon as the drop is handled, before the load has ended.
    EXPECT_EQ(Mesh3DAppState::Current().DocumentParsingName(), "/drops/first.step");
    // The loader writes to the local list, so the list is read, and the test left, only after the
    // load has ended.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !Mesh3DAppState::Current().IsLoading(); }, std::chrono::milliseconds(30000)));
    // Exactly one entry: the refused drop loaded nothing, and the second file of the accepted one
    // is left out.
    EXPECT_EQ(loaded, std::vector<std::string>{"/drops/first.step"});
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Document);
    window.close();
}

TEST_F(MainWindowTest, OpensTheSampleAndShowsTheModel) {
    MainWindow window;
    window.resize(900, 700);
    window.Activate({});
    window.OpenModelFile(std::string(TESSALY_SAMPLE_STEP), true);
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !Mesh3DAppState::Current().IsLoading(); }, std::chrono::milliseconds(30000)));
    // A failed load prints its own error text here, which tells more than the bare check.
    ASSERT_TRUE(Mesh3DAppState::Current().HasDocument()) << Mesh3DAppState::Current().DocumentError().value_or("");
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Document);
    EXPECT_EQ(window.windowTitle().toStdString(), "sample.step - Tessaly");
    auto* page = static_cast<DocumentPage*>(window.PageWidget(MainWindow::Page::Document));
    // The end of the load does not mean that a frame is on screen, and Picture is only worth
    // reading once one has been shown.
    ASSERT_TRUE(testing::WaitUntil([&] { return page->View()->FramesShown() > 0; }, std::chrono::milliseconds(60000)));
    const QImage shot = window.grab().toImage();
    testing::SavePicture(shot, "main-window-sample");
    // Something other than the background is drawn in the middle of the view.
    const QImage& picture = page->View()->Picture();
    const common::Color bg = Mesh3DAppHost::Required().EffectiveViewBackground();
    // Samples the middle half of the picture at every eighth pixel. In a picture of 800 by 600
    // that is x from 200 to 599 and y from 150 to 449, or 50 by 38 points.
    int differing = 0;
    for (int y = picture.height() / 4; y < picture.height() * 3 / 4; y += 8) {
        for (int x = picture.width() / 4; x < picture.width() * 3 / 4; x += 8) {
            const QColor c = picture.pixelColor(x, y);
            // The comparison is made before the addition, so each sample adds 0 or 1. Differences
            // of 10, 10 and 10 sum to 30 and do not count; 11, 10 and 10 do.
            differing += std::abs(c.red() - bg.R) + std::abs(c.green() - bg.G) + std::abs(c.blue() - bg.B) > 30;
        }
    }
    EXPECT_GT(differing, 10);
    window.close();
}

// The error shows, and the file leaves the recent files, where a file that loads stays.
TEST_F(MainWindowTest, FailedLoadShowsTheErrorTextAndLeavesTheRecentFiles) {
    // Reads the entries anew at each call, so it shows the history as it is at that moment. Paths
    // must match exactly.
    auto recent = [](const std::string& path) {
        const auto entries = common::History::Current().Entries();
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.ParsingName == path; });
    };
    MainWindow window;
    window.Activate({});
    // A good file goes first, so that the end of the test can tell removing the failed entry from
    // clearing the whole list.
    window.OpenModelFile(TESSALY_SAMPLE_STEP, true);
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !Mesh3DAppState::Current().IsLoading(); }, std::chrono::milliseconds(30000)));
    ASSERT_TRUE(Mesh3DAppState::Current().HasDocument());
    EXPECT_TRUE(recent(TESSALY_SAMPLE_STEP));

    const auto bad = testing::AppTestHome() / "broken.step";
    // The first line is that of a STEP file and the rest is plain text, so the load fails on the
    // content and not on a missing file.
    tessaly::testing::WriteFile(bad, "ISO-10303-21;\nthis is not a model\n");
    window.OpenModelFile(bad.string(), true);
    EXPECT_TRUE(recent(bad.string()));  // recorded when opened
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !Mesh3DAppState::Current().IsLoading(); }, std::chrono::milliseconds(30000)));
    EXPECT_FALSE(Mesh3DAppState::Current().HasDocument());
    // An ASSERT, because the error is dereferenced below.
    ASSERT_TRUE(Mesh3DAppState::Current().DocumentError());
    auto* page = static_cast<DocumentPage*>(window.PageWidget(MainWindow::Page::Document));
    EXPECT_EQ(page->MessageText().toStdString(), *Mesh3DAppState::Current().DocumentError());
    EXPECT_FALSE(recent(bad.string()));
    EXPECT_TRUE(recent(TESSALY_SAMPLE_STEP));
    window.close();
}

TEST_F(MainWindowTest, ActivationsBeforeTheWindowExistAreKept) {
    std::vector<std::string> loaded;
    Mesh3DAppState::Current().SetLoader([&](const std::string& path) {
        loaded.push_back(path);
        return scene::LoadResult{};
    });
    // With a window left over from another test the activation would have somewhere to go, and the
    // queue would not be tested.
    ASSERT_EQ(MainWindow::Instance(), nullptr);
    ActivationArguments early;
    early.Arguments = {"/early/model.step"};
    // The arguments arrive in their wire form, as text from another instance would. There is no
    // window yet, so the activation is queued.
    App::OnMainInstanceActivated(early.ToWire());
    EXPECT_EQ(App::PendingActivations(), 1u);
    MainWindow window;
    // Hands the queued activation to the window that now exists. The count drops from 1 to 0, and
    // the document's name is set without any wait.
    App::FlushPendingActivations();
    EXPECT_EQ(App::PendingActivations(), 0u);
    EXPECT_EQ(Mesh3DAppState::Current().DocumentParsingName(), "/early/model.step");
    // Redirected activations bring the window forward even when headless.
    EXPECT_TRUE(window.isVisible());
    // The loader still refers to the local list, so the test must not end while a load is running.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !Mesh3DAppState::Current().IsLoading(); }, std::chrono::milliseconds(30000)));
    window.close();
}

// What the language restart hands the new process brings the document back with its view: the
// camera, explode, four views, render mode and drawing style, and the toolbar that shows them.
TEST_F(MainWindowTest, RestartArgumentsBringTheDocumentAndItsViewBack) {
    // Gives three cubes for any path, so both windows get the same scene whatever the file holds.
    Mesh3DAppState::Current().SetLoader([](const std::string&) {
        scene::LoadResult result;
        result.Scene = testing::MakeCubes(3);
        return result;
    });
    const auto file = testing::AppTestHome() / "restarted.step";
    tessaly::testing::WriteFile(file, "ISO-10303-21;\n");
    std::vector<std::string> arguments;
    MeshViewState shown;
    {
        // True makes the window ignore a stored position, as the placement test shows. The block
        // ends the first window's life before the second is built, as a restart would.
        MainWindow window(true);
        window.Activate({});
        EXPECT_TRUE(window.RestartArguments().empty());  // nothing open
        window.OpenModelFile(file.string(), true);
        auto* page = static_cast<DocumentPage*>(window.PageWidget(MainWindow::Page::Document));
        // A new scene is framed again at zoom 1, so the view is changed only after the mesh is
        // there.
        ASSERT_TRUE(testing::WaitUntil([&] { return page->View()->HasMesh(); }));
        page->View()->SetZoom(2.5f);
        // A left drag orbits. It goes 60 pixels across and 30 down, so that neither angle is left
        // where it started.
        QTest::mousePress(page->View(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QTest::mouseMove(page->View(), QPoint(160, 130));
        QTest::mouseRelease(page->View(), Qt::LeftButton, Qt::NoModifier, QPoint(160, 130));
        page->View()->SetExplode(0.4f);
        // Triggering the toolbar items runs the same path as a click, including their check marks.
        page->FourViewsItem()->trigger();
        page->ShowItem("Wireframe")->trigger();
        page->OnOutlineStyle("OutlineOverSurfaces");
        // Both are taken after the last change and before the window closes, so the arguments
        // describe the same view that the checks at the end compare with.
        shown = page->View()->State();
        arguments = window.RestartArguments();
        window.close();
    }
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0], file.string());
    // rfind from position 0 can only match at the very start, so this tests for the prefix.
    EXPECT_EQ(arguments[1].rfind("/view:", 0), 0u) << arguments[1];
    // The document is kept outside the window. If it stayed set, the second window could show it
    // without help from the arguments.
    Mesh3DAppState::Current().SetDocumentParsingName(std::nullopt);

    // The new process reads its own arguments.
    MainWindow window(true);
    const ActivationArguments started = Activation::FromProcess(arguments, "/");
    window.Activate(Activation::GetMode(&started));
    auto* page = static_cast<DocumentPage*>(window.PageWidget(MainWindow::Page::Document));
    ASSERT_TRUE(testing::WaitUntil([&] { return page->View()->HasMesh(); }));
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Document);
    const MeshViewState restored = page->View()->State();
    // Angles and target are compared with the captured state, since the drag decides them. Zoom
    // and explode have known values, 2.5 and 0.4, and are compared with those.
    EXPECT_NEAR(restored.Yaw, shown.Yaw, 1e-5);
    EXPECT_NEAR(restored.Pitch, shown.Pitch, 1e-5);
    EXPECT_NEAR(restored.Zoom, 2.5f, 1e-4);
    EXPECT_NEAR(restored.Target.X, shown.Target.X, 1e-4);
    EXPECT_FLOAT_EQ(restored.Explode, 0.4f);
    EXPECT_EQ(restored.Layout, scene::MeshViewLayout::Quad);
    EXPECT_EQ(restored.RenderMode, render::MeshRenderMode::Wireframe);
    EXPECT_EQ(restored.DrawingStyle, render::MeshDrawingStyle::OutlineOverSurfaces);
    EXPECT_TRUE(page->FourViewsItem()->isChecked());
    EXPECT_TRUE(page->ShowItem("Wireframe")->isChecked());
    EXPECT_TRUE(page->StyleItem("OutlineOverSurfaces")->isChecked());
    // At zoom 2.5 the view is not at its fit, so the fit item must not look chosen after the
    // restart.
    EXPECT_FALSE(page->FitItem(scene::MeshFitMode::Both)->isChecked());
    window.close();
}

TEST_F(MainWindowTest, PreviewDefaultsOnFirstStartShowTheSettingsPage) {
    auto& settings = product::Settings::Current();
    // Off beforehand, so that only the argument can turn it on.
    settings.SetExplorerWireframe(false);
    ActivationArguments args;
    args.Arguments = {"/previewdefaults", "/previewwireframe:True"};
    MainWindow window;
    window.Activate(Activation::GetMode(&args));
    ASSERT_TRUE(testing::WaitUntil([&] { return window.isVisible(); }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Settings);
    EXPECT_TRUE(settings.ExplorerWireframe());
    // The settings outlive the window, so the value is put back for the tests that follow.
    settings.SetExplorerWireframe(false);
    window.close();
}

TEST_F(MainWindowTest, PreviewDefaultsWhileTheSettingsPageShowsRebuildItWithTheLatestValues) {
    auto& settings = product::Settings::Current();
    settings.SetExplorerWireframe(false);
    MainWindow window;
    window.Activate({});
    window.SelectPage(MainWindow::Page::Settings);
    QWidget* first = window.PageWidget(MainWindow::Page::Settings);
    // Starting from off, True and then False change the value in each round, so the second round
    // fails if the page keeps showing what it was first built with. The last round also leaves the
    // setting off.
    for (const char* value : {"True", "False"}) {
        ActivationArguments args;
        args.Arguments = {"/previewdefaults", std::string("/previewwireframe:") + value};
        QWidget* before = window.PageWidget(MainWindow::Page::Settings);
        window.Activate(Activation::GetMode(&args));
        auto* page = static_cast<SettingsPage*>(window.PageWidget(MainWindow::Page::Settings));
        // A different widget shows that the page was built again. Its switches are read from the
        // new page, never from the one before.
        EXPECT_NE(page, before);
        EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Settings);
        EXPECT_EQ(page->Switch("ExplorerWireframe")->isChecked(), std::string(value) == "True");
    }
    EXPECT_NE(window.PageWidget(MainWindow::Page::Settings), first);
    // A plain activation leaves the page as it is.
    QWidget* page = window.PageWidget(MainWindow::Page::Settings);
    // Only an activation that carries preview defaults may rebuild the page; otherwise a second
    // start would throw away what the user sees.
    window.Activate({});
    EXPECT_EQ(window.PageWidget(MainWindow::Page::Settings), page);
    window.close();
}

// The wheel over the settings page scrolls it: the combo boxes, number boxes and sliders that pass
// under the pointer keep their values (and do not take the focus); one that has the focus takes
// the wheel.
TEST_F(MainWindowTest, WheelScrollsTheSettingsPageAndChangesOnlyAFocusedControl) {
    MainWindow window(true);
    window.resize(900, 500);
    window.show();
    window.SelectPage(MainWindow::Page::Settings);
    // A widget has the focus only in the active window, and the last part of the test needs a
    // focused combo box.
    QApplication::setActiveWindow(&window);
    // Gives the layout time to settle; before that the scroll bar's range may still be 0.
    testing::Pump(std::chrono::milliseconds(50));
    QWidget* page = window.PageWidget(MainWindow::Page::Settings);
    auto* scroll = page->findChild<QScrollArea*>("SettingsScroll");
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page is not long enough to scroll";
    const auto valueOf = [](QWidget* control) -> int {
        if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex();
        if (auto* slider = qobject_cast<QAbstractSlider*>(control)) return slider->value();
        return static_cast<int>(qobject_cast<QAbstractSpinBox*>(control)->text().size());
    };
    // Sends one wheel step, 120 units, to the middle of the control; a negative delta scrolls
    // down. Qt passes a wheel event that the control ignores on to its parents, and that is how it
    // reaches the scroll area.
    const auto wheel = [](QWidget* control, int delta) {
        const QPointF at(control->width() / 2.0, control->height() / 2.0);
        QWheelEvent event(at, control->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(control, &event);
    };
    std::vector<QWidget*> controls;
    for (QWidget* w : page->findChildren<QWidget*>())
        if ((qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QSlider*>(w)) &&
            w->isVisibleTo(page))
            controls.push_back(w);
    // Without a lower bound the loop would pass on a page where no controls were found.
    ASSERT_GE(controls.size(), 4u);
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->metaObject()->className() + (" " + control->objectName()).toStdString());
        // WheelFocus is made of several bits and shares some with StrongFocus. Comparing the
        // masked value with the whole of WheelFocus lets StrongFocus pass and catches only a
        // policy that takes the focus from the wheel.
        EXPECT_NE(control->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus) << "the wheel would give it the focus";
        // Comes before the position is read, or this scrolling would be taken for the wheel's.
        scroll->ensureWidgetVisible(control);
        const int value = valueOf(control);
        const int position = bar->value();
        // Down where the page can still go down, else up.
        wheel(control, position < bar->maximum() ? -120 : 120);
        EXPECT_EQ(valueOf(control), value) << "changed by the wheel without the focus";
        EXPECT_NE(bar->value(), position) << "the page did not scroll";
        EXPECT_FALSE(control->hasFocus());
    }
    // With the focus the control takes the wheel, and the page stays.
    QComboBox* combo = nullptr;
    // Takes the first combo box with more than one entry, since one with a single entry could not
    // change.
    for (QWidget* control : controls)
        if (auto* c = qobject_cast<QComboBox*>(control); c && !combo && c->count() > 1) combo = c;
    ASSERT_NE(combo, nullptr);
    const int index = combo->currentIndex();
    scroll->ensureWidgetVisible(combo);
    combo->setFocus();
    ASSERT_TRUE(combo->hasFocus());
    const int position = bar->value();
    // Moves to the next entry, or back from the last one: with three entries and index 2, 2 + 1 is
    // not below 3, so the wheel goes up to index 1.
    wheel(combo, index + 1 < combo->count() ? -120 : 120);
    EXPECT_NE(combo->currentIndex(), index);
    EXPECT_EQ(bar->value(), position);
    // The settings outlive this window, so the entry is put back as it was.
    combo->setCurrentIndex(index);
    window.close();
}

TEST_F(MainWindowTest, PlacementIsRestoredAndClampedIntoTheWorkArea) {
    const QRect work(0, 0, 1280, 1000);
    // Half of what is left over on each side: (1280 - 900) / 2 = 190 and (1000 - 800) / 2 = 100.
    EXPECT_EQ(WindowUtilities::CenteredRect(work, 900, 800), QRect(190, 100, 900, 800));
    // Larger than the work area: cut to it, so the title bar stays on screen.
    EXPECT_EQ(WindowUtilities::CenteredRect(work, 3000, 2000), work);

    MonitorArea monitor;
    monitor.Bounds = {0, 0, 1280, 1000};
    monitor.WorkArea = work;
    common::WindowPosition position;
    position.DipsOffsetX = 900;
    position.DipsOffsetY = -50;
    position.DipsWidth = 800;
    position.DipsHeight = 600;
    // The size fits, so only the place changes: 900 + 800 passes 1280, which moves x back to 1280
    // - 800 = 480, and y rises from -50 to 0.
    EXPECT_EQ(WindowUtilities::PlacedRect(position, monitor), QRect(480, 0, 800, 600));
    position.DipsWidth = 5000;
    // The width is cut to 1280, which leaves 0 as the only x that fits. The height of 600 is not
    // touched.
    EXPECT_EQ(WindowUtilities::PlacedRect(position, monitor), QRect(0, 0, 1280, 600));
    position.DipsHeight = 0;
    // A position without height is no placement, so there is no rectangle and a caller must check
    // for that.
    EXPECT_FALSE(WindowUtilities::PlacedRect(position, monitor));

    // The monitor closest in size and place wins.
    MonitorArea big = monitor, small = monitor;
    small.Bounds = {1280, 0, 2304, 768};
    // These bounds have the second monitor's size, 1024 by 768, and lie 20 to the right of it, so
    // a near match is enough.
    position.MonitorBounds = {1300, 0, 2324, 768};
    const MonitorArea areas[] = {big, small};
    EXPECT_EQ(WindowUtilities::FindBestMonitor(position, areas), 1);
    // With no monitors the result is -1, which must not be used as an index.
    EXPECT_EQ(WindowUtilities::FindBestMonitor(position, {}), -1);

    // A stored position is restored at start, unless the start asks to ignore it.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    common::WindowPosition stored;
    stored.DipsOffsetX = 10;
    stored.DipsOffsetY = 20;
    stored.DipsWidth = 720;
    stored.DipsHeight = 520;
    // The stored bounds are those of the primary screen, so the position belongs to a monitor that
    // is present.
    stored.MonitorBounds = WindowUtilities::AreaOf(*QGuiApplication::primaryScreen()).Bounds;
    product::Settings::Current().SetMainPosition(stored);
    {
        MainWindow window;
        // The constructor already places the window, before any activation. The expected value
        // comes from PlacedRect, so the check also holds on a screen too small for 720 by 520.
        EXPECT_EQ(window.geometry(),
                  WindowUtilities::PlacedRect(stored, WindowUtilities::AreaOf(*QGuiApplication::primaryScreen())));
        window.Activate({});
        auto read = WindowUtilities::GetPosition(&window);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->DipsWidth, std::min(720, available.width()));
        window.close();
    }
    {
        // The stored position is still in the settings, and the window is centred at 900 by 800
        // all the same.
        MainWindow window(true);
        EXPECT_EQ(window.geometry(), WindowUtilities::CenteredRect(available, 900, 800));
    }
}

// A handler that fails the way a slot can: by throwing out of its event.
class FailingWidget : public QWidget {
public:
    using QWidget::QWidget;
    // Only the User event throws. All others go to QWidget, so the widget otherwise lives and
    // closes as usual.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("handler failed");
        return QWidget::event(event);
    }
};

TEST_F(MainWindowTest, ExceptionsInHandlersAreReportedAndTheAppGoesOn) {
    MainWindow window;
    window.Activate({});
    // The counter belongs to the process, so the test looks for one more than before and not for a
    // fixed number.
    const int before = ExceptionGuard::Handled();
    auto* failing = new FailingWidget(&window);
    // Posted, not sent: the event is delivered while WaitUntil runs the event loop, so the
    // exception passes through the application's dispatch and not through a direct call from this
    // test. Qt owns and deletes the event.
    QCoreApplication::postEvent(failing, new QEvent(QEvent::User));
    ASSERT_TRUE(
        testing::WaitUntil([&] { return ExceptionGuard::Handled() == before + 1; }, std::chrono::milliseconds(5000)));
    // The report landed on the desktop.
    bool report = false;
    // The iterator throws when the folder is missing, which fails the test as well.
    for (const auto& entry : std::filesystem::directory_iterator(testing::AppTestHome() / "Desktop")) {
        report = report || entry.path().filename().string().find("_ErrorReport_") != std::string::npos;
    }
    EXPECT_TRUE(report);
    EXPECT_TRUE(window.isVisible());
    window.close();
}

TEST_F(MainWindowTest, HomePageTextsAndActions) {
    EXPECT_FALSE(HomePage::HomeDetails1Text().empty());
    EXPECT_NE(HomePage::HomeDetails1Text().back(), ' ');
    EXPECT_NE(HomePage::ShellIntegrationPromoText().find("STEP"), std::string::npos);
    MainWindow window;
    window.Activate({});
    auto* home = static_cast<HomePage*>(window.PageWidget(MainWindow::Page::Home));
    home->ShellIntegrationLink()->click();
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Settings);
    bool asked = false;
    MainWindow::SetFileChooser([&](QWidget*, const QStringList&, const QString&) {
        asked = true;
        return std::optional<std::string>();
    });
    // The button works although Settings is showing, since the home page stays alive behind it.
    // The chooser runs within the click, so no wait is needed.
    home->OpenButton()->click();
    EXPECT_TRUE(asked);
    window.close();
}

TEST_F(MainWindowTest, TitleBarGoesBackThroughThePagesAndTogglesThePane) {
    MainWindow window;
    window.Activate({});
    ASSERT_TRUE(testing::WaitUntil([&] { return window.isVisible(); }));
    // isHidden reads the button's own state and does not depend on whether its parents are shown.
    EXPECT_TRUE(window.BackButton()->isHidden());  // nothing to go back to
    EXPECT_EQ(window.TitleText()->text(), window.windowTitle());

    window.SelectPage(MainWindow::Page::RecentFiles);
    window.SelectPage(MainWindow::Page::Settings);
    window.SelectPage(MainWindow::Page::Settings);  // the page already shown: no new entry
    EXPECT_FALSE(window.BackButton()->isHidden());
    // The pages left behind are Home and RecentFiles, so two clicks reach Home. Had the repeated
    // choice of Settings been recorded, the first click would show Settings again.
    window.BackButton()->click();
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::RecentFiles);
    // The list's rows follow the order of the Page values, and going back has to move the
    // selection along with the page.
    EXPECT_EQ(window.Navigation()->currentRow(), static_cast<int>(MainWindow::Page::RecentFiles));
    window.BackButton()->click();
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Home);
    // Going back must not record an entry itself, or the button would still be shown here.
    EXPECT_TRUE(window.BackButton()->isHidden());

    EXPECT_TRUE(window.IsPaneOpen());
    window.PaneToggleButton()->click();
    EXPECT_FALSE(window.IsPaneOpen());
    // Closing the pane hides the navigation list itself.
    EXPECT_TRUE(window.Navigation()->isHidden());
    window.PaneToggleButton()->click();
    EXPECT_TRUE(window.IsPaneOpen());
    window.close();
}

TEST_F(MainWindowTest, HomePageOpenButtonAsksForAFileAndOpensItOnTheDocumentPage) {
    MainWindow window;
    window.Activate({});
    auto* home = static_cast<HomePage*>(window.PageWidget(MainWindow::Page::Home));
    QStringList offered;
    MainWindow::SetFileChooser([&](QWidget*, const QStringList& filters, const QString&) {
        offered = filters;
        // The path is returned as if the user had picked it, and with no loader set the sample is
        // really read.
        return std::optional<std::string>(TESSALY_SAMPLE_STEP);
    });
    home->OpenButton()->click();
    EXPECT_FALSE(offered.isEmpty());
    ASSERT_TRUE(testing::WaitUntil([&] { return window.CurrentPage() == MainWindow::Page::Document; }));
    EXPECT_EQ(Mesh3DAppState::Current().DocumentParsingName(), std::optional<std::string>(TESSALY_SAMPLE_STEP));
    // The page changes when the file is opened, but the document is there only after the load has
    // ended.
    ASSERT_TRUE(
        testing::WaitUntil([] { return !Mesh3DAppState::Current().IsLoading(); }, std::chrono::milliseconds(30000)));
    EXPECT_TRUE(Mesh3DAppState::Current().Document());
    EXPECT_NE(window.windowTitle().toStdString().find("sample.step"), std::string::npos);
    // Going back returns to the home page.
    window.BackButton()->click();
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Home);
    window.close();
}

}  // namespace
}  // namespace tessaly::app
