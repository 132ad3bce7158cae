// The single-letter view keys of the document page, pressed as a person presses them after each
// way of opening a model.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>

#include "AppTestSupport.h"
#include "app/App.h"
#include "app/MainWindow.h"
#include "app/Pages/DocumentPage.h"
#include "app/Pages/HomePage.h"
#include "app/Pages/Mesh3DAppState.h"
#include "app/Controls/RecentFileButton.h"
#include "app/Pages/RecentFilesPage.h"
#include "app/Utilities/Activation.h"
#include "common/History.h"
#include "common/Localization.h"
#include "product/Settings.h"
#include "scene/model/MeshGeometry.h"
#include "scene/model/MeshNode.h"
#include "tests/TestSupport.h"

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;

// Cubes with one annotation line, so that every show item is offered.
std::shared_ptr<scene::MeshScene> AnnotatedCubes() {
    // Two cubes give the part colours more than one part to tell apart, and the line below goes in
    // as an annotation node, not as a part.
    auto scene = testing::MakeCubes(2);
    auto line = std::make_shared<scene::MeshGeometry>();
    line->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    line->Positions = {{0, 0, 0}, {3, 0, 0}};
    scene->AnnotationNodes().emplace_back("note", line, 0, false);
    return scene;
}

// The loader, the document path and the file chooser are shared by the whole process, not owned by
// a window. They are therefore set before each test and cleared after it, even when an ASSERT ends
// the test early.
class DocumentKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is ignored and a new scene is built on each load, so the files the test writes
        // only have to exist; their text is never parsed.
        Mesh3DAppState::Current().SetLoader([](const std::string&) {
            scene::LoadResult result;
            result.Scene = AnnotatedCubes();
            return result;
        });
        Mesh3DAppState::Current().SetDocumentParsingName(std::nullopt);
        MainWindow::SetFileChooser({});
    }
    void TearDown() override {
        MainWindow::SetFileChooser({});
        Mesh3DAppState::Current().SetLoader({});
        Mesh3DAppState::Current().SetDocumentParsingName(std::nullopt);
    }
};

// Open only starts the opening. The test itself waits for the model, so an entry must not count on
// it being shown when it returns.
struct WayToOpen {
    const char* Name;
    std::function<void(MainWindow&, const std::string& path)> Open;
};

void ChooseOnce(const std::string& path) {
    MainWindow::SetFileChooser([path](QWidget*, const QStringList&, const QString&) {
        MainWindow::SetFileChooser({});
        return std::optional<std::string>(path);
    });
}

// Hidden buttons with the same text are passed over. The result is null when nothing matches, so
// callers check it before clicking.
QPushButton* ButtonWithText(QWidget* root, const QString& text) {
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == text && button->isVisibleTo(root)) return button;
    return nullptr;
}

// A key pressed where the focus is, as the keyboard delivers it.
void Press(MainWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // No widget has the focus when none of the application's windows is active; the window itself
    // then gets the key.
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &window, key, modifiers);
}

// The entries run in this order on one window, each starting on the document page where the one
// before it ended. Those that need another page select it first; the open key and the drop work
// from wherever they are.
const WayToOpen Ways[] = {
    {"home page open button",
     [](MainWindow& window, const std::string& path) {
         window.SelectPage(MainWindow::Page::Home);
         // The chooser has to be in place before the click, because the click is what asks for a
         // file.
         ChooseOnce(path);
         static_cast<HomePage*>(window.PageWidget(MainWindow::Page::Home))->OpenButton()->click();
     }},
    {"open key",
     [](MainWindow& window, const std::string& path) {
         ChooseOnce(path);
         Press(window, Qt::Key_O, Qt::ControlModifier);
     }},
    {"empty document page",
     [](MainWindow& window, const std::string& path) {
         window.SelectPage(MainWindow::Page::Document);
         ChooseOnce(path);
         QWidget* page = window.PageWidget(MainWindow::Page::Document);
         QPushButton* open =
             ButtonWithText(page, QString::fromStdString(common::Localization::GetString("DocumentOpen")));
         // A failed ASSERT leaves only this lambda. The test then stops at its own wait, as the
         // path never becomes the document.
         ASSERT_NE(open, nullptr);
         open->click();
     }},
    {"recent files page",
     [](MainWindow& window, const std::string& path) {
         common::History::Current().AddEntry(common::HistoryEntry(path));
         window.SelectPage(MainWindow::Page::RecentFiles);
         auto* recent = static_cast<RecentFilesPage*>(window.PageWidget(MainWindow::Page::RecentFiles));
         recent->Reload();
         const auto buttons = recent->EntryButtons();
         ASSERT_FALSE(buttons.empty());
         // The click goes to the first button, so the first entry must be this file and not one
         // the history already held.
         ASSERT_EQ(recent->Entries().front().ParsingName, path);
         buttons.front()->click();
     }},
    {"drop",
     [](MainWindow& window, const std::string& path) {
         QMimeData data;
         data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
         // The event only points to the data and does not own it, so the data has to live until
         // HandleDrop returns.
         QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         window.HandleDrop(&drop);
     }},
    {"activation",
     [](MainWindow& window, const std::string& path) {
         // Starting from another page makes the later check of the current page show that
         // activation moved to the document.
         window.SelectPage(MainWindow::Page::Settings);
         ActivationArguments args;
         args.Arguments = {path};
         const AppActivationMode mode = Activation::GetMode(&args);
         window.Activate(mode);
     }},
};

// Counts Qt's complaints about one key bound twice.
int AmbiguousKeys = 0;
// Qt takes a plain function as message handler, which cannot capture, so the count lives outside
// the test. Other messages are dropped while this is installed.
void CountAmbiguous(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.contains("Ambiguous shortcut")) ++AmbiguousKeys;
}

TEST_F(DocumentKeysTest, EveryShowKeyWorksAfterEveryWayOfOpening) {
    AmbiguousKeys = 0;
    const QtMessageHandler previous = qInstallMessageHandler(CountAmbiguous);
    MainWindow window(true);
    window.Activate({});
    ASSERT_TRUE(testing::WaitUntil([&] { return window.isVisible(); }));
    // Without an active window there is no focus widget, and window shortcuts do not match.
    QApplication::setActiveWindow(&window);
    auto* page = static_cast<DocumentPage*>(window.PageWidget(MainWindow::Page::Document));
    // O stands here without a modifier, while the open key above is Ctrl+O; both have to work side
    // by side.
    const struct {
        Qt::Key Key;
        const char* Item;
    } keys[] = {{Qt::Key_W, "Wireframe"},     {Qt::Key_P, "Points"},        {Qt::Key_S, "SurfaceColors"},
                {Qt::Key_A, "PartColors"},    {Qt::Key_G, "Grid"},          {Qt::Key_O, "OrientationCube"},
                {Qt::Key_D, "GroundShadow"},  {Qt::Key_M, "MatteSurfaces"}, {Qt::Key_N, "ShowAnnotations"},
                {Qt::Key_H, "HoverHighlight"}};
    int n = 0;
    for (const WayToOpen& way : Ways) {
        SCOPED_TRACE(way.Name);
        // Numbered names, part1.step for the first way and part2.step for the next, keep the wait
        // below from being met by the model opened before.
        const auto file = testing::AppTestHome() / ("part" + std::to_string(++n) + ".step");
        tessaly::testing::WriteFile(file, "ISO-10303-21;\n");
        const std::string path = file.string();
        // Closes the last model, so that each way starts with nothing open and the empty page can
        // offer its open button.
        Mesh3DAppState::Current().SetDocumentParsingName(std::nullopt);
        way.Open(window, path);
        // The path can match while the model is still being read, so the wait also asks for the
        // end of loading and for a mesh in the view.
        ASSERT_TRUE(testing::WaitUntil([&] {
            return Mesh3DAppState::Current().DocumentParsingName() == path && !Mesh3DAppState::Current().IsLoading() &&
                   page->View()->HasMesh();
        }));
        ASSERT_TRUE(testing::WaitUntil([&] { return window.CurrentPage() == MainWindow::Page::Document; }));
        // With the focus where opening left it, then in the 3D view.
        for (const bool inView : {false, true}) {
            SCOPED_TRACE(inView ? "focus in the view" : "focus as left");
            if (inView) page->View()->setFocus();
            for (const auto& key : keys) {
                SCOPED_TRACE(key.Item);
                QAction* item = page->ShowItem(key.Item);
                ASSERT_NE(item, nullptr);
                // Compared with the state found, not a fixed one, since settings may start either
                // way: a checked item must go to unchecked and back to checked.
                const bool before = item->isChecked();
                Press(window, key.Key);
                EXPECT_NE(item->isChecked(), before) << "the key did nothing";
                // After a key that did nothing there is no change to put back, so the next key is
                // tried.
                if (item->isChecked() == before) continue;
                // The second press puts it back (several of these are settings).
                Press(window, key.Key);
                EXPECT_EQ(item->isChecked(), before);
            }
        }
        // Asks the view and not the menu marks: wireframe and points must both have been taken
        // back in what is drawn.
        EXPECT_EQ(page->View()->RenderMode(), render::MeshRenderMode::Shaded);
    }
    window.close();
    qInstallMessageHandler(previous);
    // When two actions share a key, Qt logs the ambiguity and triggers neither, so this count
    // tells a double binding from a key that is not bound at all.
    EXPECT_EQ(AmbiguousKeys, 0);
}

}  // namespace
}  // namespace tessaly::app
