/*
 * Drives the settings page through its own controls and checks what arrives in the settings file,
 * in the running process and on the preview refresh signal. Settings::Current() is shared by the
 * whole process, so the fixture puts it back to defaults around each test. A typical test shows a
 * page, acts on a control as a user would, then polls the file until the key holds the expected
 * value, because saves are delayed. The two large tables of controls go through one common runner.
 * The dialog presenter and the current culture are shared too, and tests that replace them put
 * them back.
 */
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <span>

#include "AppTestSupport.h"
#include "SettingsTestSupport.h"
#include "app/Controls/ColorChooser.h"
#include "app/Controls/NumberBox.h"
#include "app/Controls/PropertySheetDialog.h"
#include "app/Controls/ResetSettingsCard.h"
#include "app/Controls/SettingsCard.h"
#include "app/Controls/Toast.h"
#include "app/MainWindow.h"
#include "app/Pages/Mesh3DAppState.h"
#include "app/Pages/SettingsPage.h"
#include "app/Pages/UncoloredFacesCard.h"
#include "app/Utilities/AppSysInfo.h"
#include "app/Utilities/ExceptionGuard.h"
#include "brep/BrepTessellator.h"
#include "common/Cultures.h"
#include "common/Localization.h"
#include "common/PreviewRefreshSignal.h"
#include "product/Settings.h"
#include "scene/loading/Mesh3DLimits.h"

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;
using product::Settings;
using Clock = std::chrono::steady_clock;

// Every test starts from the defaults, written to the file, with no save or pulse pending.
class SettingsPageTest : public ::testing::Test {
protected:
    // Theme and language survive a reset made from the page, so they are removed by name here.
    // Without that, a Dark theme left by one test could change the colours another test expects.
    void SetUp() override {
        Settings::Current().Reset();
        Settings::Current().RemoveProperty("Theme");
        Settings::Current().RemoveProperty("LanguageOverride");
        // The limits in force live outside the settings object, so resetting the settings alone
        // would leave the values that an earlier test applied.
        Settings::Current().ApplyLimits();
        testing::FlushSettings();
        // 900 ms outlasts the delay of about 700 ms between a change and its pulse.
        testing::Pump(900ms);  // a pulse armed by an earlier test goes by
    }
    // Leaves defaults in the file and in the process for whatever test runs next, including tests
    // that do not use this fixture.
    void TearDown() override {
        Settings::Current().Reset();
        Settings::Current().ApplyLimits();
        testing::FlushSettings();
    }

    // A page shown in a window of its own.
    static std::unique_ptr<SettingsPage> ShowPage() {
        // The caller owns the page and it closes with the pointer. The check is an EXPECT because
        // a fatal assertion returns without a value, which a function that returns a page does not
        // allow.
        auto page = std::make_unique<SettingsPage>();
        page->resize(900, 1400);
        page->show();
        EXPECT_TRUE(testing::WaitUntil([&] { return page->isVisible(); }));
        return page;
    }

public:
    // Public because the free function TypeInto calls it from outside the fixture. The old text is
    // selected and deleted as a step of its own, so that an empty text really leaves the box empty
    // when Return is pressed; typing alone would then change nothing.
    static void Type(NumberBox* box, const QString& text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }
};

// Binary mode keeps line endings as they are, so two results can be compared byte for byte. A file
// that cannot be opened gives an empty string, which callers must rule out.
std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(SettingsPageTest, OpeningThePageWritesNothingAndSignalsNothing) {
    // Values that differ from what a blank control shows, so that filling changes every control.
    auto& settings = Settings::Current();
    // These setters arm a delayed save of their own. The flush below has to come before the
    // snapshot, or that save could land later and look like a write made by the page.
    settings.SetAntiAliasing(false);
    settings.SetExplorerGroundShadow(false);
    settings.SetExplorerPartColors(scene::MeshPartColors::Parts);
    settings.SetThumbnailsBackgroundColor(std::string("#FF204060"));
    settings.SetMaximumSceneDepth(7);
    settings.SetTheme(std::string("Dark"));
    testing::FlushSettings();
    const std::string before = FileBytes(Settings::DefaultFilePath());
    // Two unreadable files would compare equal at the end, so an empty snapshot has to stop the
    // test here.
    ASSERT_FALSE(before.empty());

    // Made after the flush, since the listener first waits for older pulses to end and only then
    // starts counting.
    testing::PulseListener pulses;
    {
        auto page = ShowPage();
        EXPECT_FALSE(page->Switch("AntiAliasing")->isChecked());
        EXPECT_EQ(page->Box("Transparency")->Value(), 62);  // 0.6200000047683716 shown as a percentage
        EXPECT_EQ(page->Selector("ExplorerPartColors")->currentIndex(), 2);
        EXPECT_EQ(page->Selector("ThumbnailsBackground")->currentIndex(), 1);
        EXPECT_EQ(page->Box("MaximumSceneDepth")->Value(), 7);
        EXPECT_EQ(page->Box("MaximumTriangles")->text(), "4,000,000");  // grouped in the texts culture
        EXPECT_EQ(page->Box("ExplodeReach")->text(), "1.5");
        EXPECT_EQ(page->ThemeCombo()->currentIndex(), 2);
        // The slider works in hundredths: 100 stands for a speed of 1, and 250 is stored as 2.5.
        EXPECT_EQ(page->OrbitSpeedSlider()->value(), 100);
        page->hide();
        page->show();  // shown again: filled again
        // Long enough for a save after about 300 ms and a pulse about 700 ms after a change, so a
        // write caused by filling the controls would show up in the checks below.
        testing::Pump(1200ms);
    }
    EXPECT_EQ(FileBytes(Settings::DefaultFilePath()), before);
    EXPECT_EQ(pulses.Count(), 0u);
    EXPECT_FALSE(settings.HasChanged());
}

// Name only labels a failure. Key is the name in the file, which starts with a small letter,
// unlike the names used to look up the controls. Expected is the JSON value after any clamping or
// rounding.
struct ControlCase {
    const char* Name;
    std::function<void(SettingsPage&)> Act;
    const char* Key;
    common::Json Expected;
};

// Each case acts on one control, then the file holds its key about 300 ms later, not at once.
void ExpectEachWrittenAfterTheDebounce(SettingsPage& page, std::span<const ControlCase> cases) {
    // The cases run in order on one page, so each starts from what the one before it left. A case
    // has to change its key: if the file already held the expected value, the early check would
    // take it for a write that came too soon. A fatal assertion ends only this function, and the
    // calling test goes on.
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Taken before the action, so the time measured covers the whole delay however long the
        // handler itself runs.
        const auto start = Clock::now();
        c.Act(page);
        testing::Pump(100ms);
        // Looked at only while well inside the debounce: a loaded machine may stall the loop.
        if (Clock::now() - start < 200ms) {
            auto early = testing::ReadSettingsFile();
            ASSERT_TRUE(early);
            EXPECT_FALSE(early->contains(c.Key) && (*early)[c.Key] == c.Expected) << "written without the debounce";
        }
        ASSERT_TRUE(testing::WaitForSetting(c.Key, c.Expected));
        // Only a lower bound is checked, since polling and a busy machine can add any amount of
        // time. 250 ms leaves some room below the nominal 300 ms for an early timer.
        EXPECT_GE(Clock::now() - start, 250ms);
    }
}

// The lambda keeps the two pointers, not copies of the text, so the arguments must outlive it. The
// string literals in the tables do.
std::function<void(SettingsPage&)> TypeInto(const char* box, const char* text) {
    return [box, text](SettingsPage& p) { SettingsPageTest::Type(p.Box(box), text); };
}

// A click toggles, so the expected value in a table is the opposite of the default: antiAliasing
// starts as true and becomes false, explorerWireframe starts as false and becomes true.
std::function<void(SettingsPage&)> Click(const char* name) {
    return [name](SettingsPage& p) { p.Switch(name)->click(); };
}

TEST_F(SettingsPageTest, EachViewControlWritesItsKeyAboutThreeHundredMillisecondsLater) {
    auto page = ShowPage();
    // Typed values are brought into range rather than refused. Transparency is typed as a
    // percentage and stored as a fraction, so 40 gives 0.4, 150 gives 1.0 and -5 gives 0.0.
    // Explode reach stops at 20, so 1e9 gives 20.0. The model colour is stored without alpha: red
    // with alpha 128 becomes #FF0000.
    const ControlCase cases[] = {
        {"anti-aliasing", Click("AntiAliasing"), "antiAliasing", false},
        {"transparency", TypeInto("Transparency", "40"), "transparency", 0.4},
        {"transparency over 100", TypeInto("Transparency", "150"), "transparency", 1.0},
        {"transparency below 0", TypeInto("Transparency", "-5"), "transparency", 0.0},
        {"explode reach", TypeInto("ExplodeReach", "3.5"), "explodeReach", 3.5},
        {"explode reach too far", TypeInto("ExplodeReach", "1e9"), "explodeReach", 20.0},
        {"explode reach negative", TypeInto("ExplodeReach", "-4"), "explodeReach", 0.0},
        {"recent files", Click("RecentFiles"), "disableRecentFiles", true},
        {"orbit turns camera", Click("OrbitTurnsCamera"), "orbitTurnsCamera", true},
        {"orbit around pointer", Click("OrbitAroundPointer"), "orbitAroundPointer", true},
        {"orbit speed", [](SettingsPage& p) { p.OrbitSpeedSlider()->setValue(250); }, "orbitSpeed", 2.5},
        {"model colour without alpha", [](SettingsPage& p) { p.Chooser("ModelColor")->Pick(QColor(255, 0, 0, 128)); },
         "modelColor", "#FF0000"},
        {"one-colour wireframe", Click("WireframeOneColor"), "wireframeOneColor", true},
        {"wireframe colour", [](SettingsPage& p) { p.Chooser("WireframeColor")->Pick(QColor(0x12, 0x34, 0x56)); },
         "wireframeColor", "#123456"},
        {"theme", [](SettingsPage& p) { p.ThemeCombo()->setCurrentIndex(2); }, "theme", "Dark"},
    };
    ExpectEachWrittenAfterTheDebounce(*page, cases);
}

TEST_F(SettingsPageTest, EachFileManagerAndLimitControlWritesItsKeyAboutThreeHundredMillisecondsLater) {
    auto page = ShowPage();
    // Whole-number boxes drop the fraction, so 3.9 gives 3, and 5000000000 stops at 2147483647,
    // the largest int. Too small a count is raised to the page's minimum, so 0 and -3 are never
    // stored. Background colours carry alpha first: 10, 20, 30 becomes #FF0A141E.
    const ControlCase cases[] = {
        {"explorer annotations", Click("ExplorerAnnotations"), "explorerAnnotations", true},
        {"explorer ground shadow", Click("ExplorerGroundShadow"), "explorerGroundShadow", false},
        {"explorer matte", Click("ExplorerMatteSurfaces"), "explorerMatteSurfaces", true},
        {"explorer wireframe", Click("ExplorerWireframe"), "explorerWireframe", true},
        {"explorer transparent", Click("ExplorerTransparent"), "explorerTransparent", true},
        {"explorer part colours", [](SettingsPage& p) { p.Selector("ExplorerPartColors")->setCurrentIndex(1); },
         "explorerPartColors", 1},
        {"preview background", [](SettingsPage& p) { p.Chooser("PreviewBackground")->Pick(QColor(10, 20, 30)); },
         "backgroundColor", "#FF0A141E"},
        {"thumbnail background mode", [](SettingsPage& p) { p.Selector("ThumbnailsBackground")->setCurrentIndex(1); },
         "thumbnailsBackground", "Color"},
        {"thumbnail colour",
         [](SettingsPage& p) { p.Chooser("ThumbnailsBackgroundColor")->Pick(QColor(0x20, 0x20, 0x20)); },
         "thumbnailsBackgroundColor", "#FF202020"},
        {"thumbnail budget", TypeInto("MaximumThumbnailTriangles", "120000"), "maximumThumbnailTriangles", 120000},
        {"thumbnail budget of nothing", TypeInto("MaximumThumbnailTriangles", "0"), "maximumThumbnailTriangles",
         SettingsPage::MinimumBudgetTriangles},
        {"load seconds", TypeInto("MaximumHandlerLoadSeconds", "9999"), "maximumHandlerLoadSeconds", 300},
        {"limit truncated", TypeInto("MaximumSceneDepth", "3.9"), "maximumSceneDepth", 3},
        {"limit beyond int", TypeInto("MaximumLinkedSearchFiles", "5000000000"), "maximumLinkedSearchFiles",
         2147483647},
        {"limit of no triangles", TypeInto("MaximumTriangles", "-3"), "maximumTriangles",
         SettingsPage::MinimumLoadTriangles},
    };
    // The thumbnail background case leaves its selector at index 1, which the row check below
    // depends on.
    ExpectEachWrittenAfterTheDebounce(*page, cases);
    // The thumbnail colour row shows only in colour mode.
    EXPECT_TRUE(page->ThumbnailColorRow()->isVisible());
    // The row is checked with no wait, so it has to hide while the selector's change is handled,
    // not after the delayed save.
    page->Selector("ThumbnailsBackground")->setCurrentIndex(0);
    EXPECT_FALSE(page->ThumbnailColorRow()->isVisible());
}

TEST_F(SettingsPageTest, ABurstOfChangesGivesOnePulseAboutSevenHundredMillisecondsAfterTheLast) {
    auto page = ShowPage();
    // Changes less than the delay apart make a burst; a machine too busy for that tries again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A new listener for each attempt, so pulses from a failed attempt are not counted in the
        // next.
        testing::PulseListener pulses;
        // Both hold the time just before a click. A pulse delayed from the click itself can then
        // never seem to come too soon.
        Clock::time_point first{}, last{};
        bool burst = true;
        for (int i = 0; i < 3; ++i) {
            const auto before = Clock::now();
            page->Switch("ExplorerWireframe")->click();
            // Looked at after the click has been handled, so a slow handler counts as well. Once a
            // gap reaches the delay, two pulses would be correct and the attempt proves nothing.
            if (i > 0 && Clock::now() - last >= common::PreviewRefreshSignal::SaveDelay) burst = false;
            if (i == 0) first = before;
            last = before;
            testing::Pump(100ms);
        }
        // The long timeout only matters on a stalled machine. The pump after it gives a wrong
        // second pulse time to arrive before the count is taken.
        ASSERT_TRUE(testing::WaitUntil([&] { return pulses.Count() >= 1; }, 60s));
        testing::Pump(1200ms);
        if (!burst) continue;
        const auto seen = pulses.Pulses();
        std::string times;
        // Milliseconds from the last click, shown on failure. A negative number means that the
        // pulse came before the burst was over.
        for (const auto& pulse : seen) times += std::to_string((pulse - last) / 1ms) + " ms ";
        ASSERT_EQ(seen.size(), 1u) << times;
        // The delay runs from the last change, not the first.
        EXPECT_GE(seen[0] - last, common::PreviewRefreshSignal::SaveDelay) << times;
        EXPECT_GT(last - first, 0ms);
        return;
    }
    // Five attempts without a real burst say nothing about the signal, so the test is skipped, not
    // failed.
    GTEST_SKIP() << "the machine was too busy to make three changes in a burst";
}

TEST_F(SettingsPageTest, AClearedLimitBoxGetsItsValueBackAndAClearedBudgetBoxStoresItsDefault) {
    auto page = ShowPage();
    // 20 differs from the default of 16, so the checks after clearing can tell a value that was
    // kept from one that was reset.
    Type(page->Box("MaximumArchiveModels"), "20");
    ASSERT_TRUE(testing::WaitForSetting("maximumArchiveModels", 20));
    Type(page->Box("MaximumArchiveModels"), "");
    // No wait is needed: the box gets its old value back while Return is handled, and the setting
    // never leaves 20.
    EXPECT_EQ(page->Box("MaximumArchiveModels")->Value(), 20);
    EXPECT_EQ(Settings::Current().MaximumArchiveModels(), 20);
    EXPECT_EQ(scene::Mesh3DLimits::MaximumArchiveModels(), 20);  // applied to the running process

    // The time limit is a budget box, where empty means the default. 25 is stored first so that
    // the 10 found afterwards must come from clearing the box.
    Type(page->Box("MaximumHandlerLoadSeconds"), "25");
    ASSERT_TRUE(testing::WaitForSetting("maximumHandlerLoadSeconds", 25));
    Type(page->Box("MaximumHandlerLoadSeconds"), "");
    ASSERT_TRUE(testing::WaitForSetting("maximumHandlerLoadSeconds", 10));
}

TEST_F(SettingsPageTest, ResetLimitsRestoresTheDefaultsInTheFileAndInTheProcess) {
    auto& settings = Settings::Current();
    settings.SetMaximumTriangles(5000);
    settings.SetMaximumSceneDepth(3);
    settings.SetMaximumArchiveEntryMegabytes(9);
    settings.ApplyLimits();
    testing::FlushSettings();
    // Makes sure the changed limit is really in force; otherwise the comparison with the default
    // limits below could pass without the reset doing anything.
    ASSERT_EQ(scene::Mesh3DLimits::MaximumSceneDepth(), 3);
    auto page = ShowPage();
    page->Button("ResetLimits")->click();
    // All six limits are looked for in the file, although only three were changed above, so the
    // reset has to leave each key with its default.
    const std::pair<const char*, int> defaults[] = {
        {"maximumTriangles", 4000000}, {"maximumToolpathMoves", 400000},      {"maximumSceneDepth", 32},
        {"maximumArchiveModels", 16},  {"maximumArchiveEntryMegabytes", 512}, {"maximumLinkedSearchFiles", 20000}};
    for (const auto& [key, value] : defaults) EXPECT_TRUE(testing::WaitForSetting(key, value)) << key;
    // Compares the whole set in force with a default-constructed one, so the defaults in the
    // settings and those in the scene code have to agree.
    EXPECT_EQ(scene::Mesh3DLimits::Current(), scene::Mesh3DLimitValues{});
    EXPECT_EQ(page->Box("MaximumSceneDepth")->Value(), 32);

    settings.SetMaximumThumbnailTriangles(77777);
    page->Button("ResetBudget")->click();
    EXPECT_TRUE(testing::WaitForSetting("maximumThumbnailTriangles", 250000));
    EXPECT_EQ(page->Box("MaximumThumbnailTriangles")->Value(), 250000);
}

TEST_F(SettingsPageTest, ColourResetsRemoveTheirKeysAndTheHostButtonLeavesTheSwatchTransparent) {
    auto& settings = Settings::Current();
    settings.SetModelColor(std::string("#102030"));
    settings.SetWireframeOneColor(true);
    settings.SetWireframeColor(std::string("#405060"));
    settings.SetBackgroundColor(std::string("#FF112233"));
    // The automatic wireframe colour depends on the background, and that on the theme, so the
    // theme is fixed for the swatch checks below.
    settings.SetTheme(std::string("Dark"));
    testing::FlushSettings();
    auto page = ShowPage();
    EXPECT_EQ(page->Chooser("ModelColor")->SwatchColor(), QColor(0x10, 0x20, 0x30));
    EXPECT_TRUE(page->Chooser("WireframeColor")->isEnabled());

    page->Button("ResetModelColor")->click();
    page->Button("AutomaticWireframeColor")->click();
    page->Button("PreviewBackgroundHost")->click();
    // All three keys are tested on one reading of the file. Looking up a missing key yields null
    // here, so a removed key and one stored as null both pass. The model colour must instead be
    // written as its default, #C7C7CC, which is 199, 199, 204.
    ASSERT_TRUE(testing::WaitUntil([] {
        auto json = testing::ReadSettingsFile();
        return json && (*json)["modelColor"] == "#C7C7CC" && (*json)["wireframeColor"].is_null() &&
               (*json)["backgroundColor"].is_null();
    }));
    EXPECT_EQ(page->Chooser("ModelColor")->SwatchColor(), QColor(199, 199, 204));
    // On the dark theme's background the automatic wireframe colour is the light blue.
    EXPECT_EQ(page->Chooser("WireframeColor")->SwatchColor(), QColor(0x4F, 0xC3, 0xF7));
    // With no background of its own the swatch is fully transparent, yet the picker still starts
    // from an opaque dark colour.
    EXPECT_EQ(page->Chooser("PreviewBackground")->SwatchColor().alpha(), 0);
    EXPECT_EQ(page->Chooser("PreviewBackground")->PickerColor(), QColor(20, 20, 26));

    // One-colour wireframe was switched on above, so this click turns it off, and its colour can
    // then no longer be chosen.
    page->Switch("WireframeOneColor")->click();
    EXPECT_FALSE(page->Chooser("WireframeColor")->isEnabled());
}

TEST_F(SettingsPageTest, ResetKeepsPositionThemeAndLanguageAndRebuildsThePage) {
    auto& settings = Settings::Current();
    // The position, theme and language set here must survive the reset, while explode reach and
    // the wireframe switch must return to their defaults. All five differ from the defaults, so
    // either outcome can be seen.
    common::WindowPosition position;
    position.DipsOffsetX = 40;
    position.DipsOffsetY = 30;
    position.DipsWidth = 800;
    position.DipsHeight = 600;
    settings.SetMainPosition(position);
    settings.SetTheme(std::string("Light"));
    settings.SetLanguageOverride(std::string("de"));
    settings.SetExplodeReach(7.0);
    settings.SetExplorerWireframe(true);
    testing::FlushSettings();

    MainWindow window;
    window.Activate({});
    window.SelectPage(MainWindow::Page::Settings);
    auto* page = static_cast<SettingsPage*>(window.PageWidget(MainWindow::Page::Settings));
    {
        // The scope matters: this object clears the dialog presenter when it ends, so it has to be
        // gone before the next answer is installed, or it would remove that one.
        testing::DialogAnswer cancel(ContentDialog::Result::None);
        page->ResetCard()->Button()->click();
        EXPECT_EQ(cancel.Asked().size(), 1u);
    }
    // The same pointer shows that a cancelled reset does not rebuild the page.
    EXPECT_EQ(window.PageWidget(MainWindow::Page::Settings), page);
    EXPECT_EQ(settings.ExplodeReach(), 7.0);

    // Secondary is the answer that confirms the reset; None, used above, leaves everything as it
    // was.
    testing::DialogAnswer yes(ContentDialog::Result::Secondary);
    page->ResetCard()->Button()->click();
    ASSERT_EQ(yes.Asked().size(), 1u);
    EXPECT_EQ(yes.Asked()[0].Content, common::Localization::GetString("ResetSettingsConfirm"));
    // Once explodeReach is back at 1.5 the reset has been saved, so a single further reading
    // serves for the other keys.
    ASSERT_TRUE(testing::WaitForSetting("explodeReach", 1.5));
    auto json = testing::ReadSettingsFile();
    EXPECT_EQ((*json)["explorerWireframe"], false);
    EXPECT_EQ((*json)["theme"], "Light");
    EXPECT_EQ((*json)["languageOverride"], "de");
    EXPECT_EQ((*json)["mainPosition"], position.ToJson());
    // A new page shows the defaults.
    auto* fresh = static_cast<SettingsPage*>(window.PageWidget(MainWindow::Page::Settings));
    // The old pointer belongs to the page from before the reset, so it is only compared here and
    // not used to reach the page.
    EXPECT_NE(fresh, page);
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Settings);
    EXPECT_FALSE(fresh->Switch("ExplorerWireframe")->isChecked());
    // The rebuilt page left no entry of its own: back goes to the page before settings.
    window.OnTitleBarBackRequested();
    EXPECT_EQ(window.CurrentPage(), MainWindow::Page::Home);
    EXPECT_FALSE(window.CanGoBack());
    window.hide();
    // Language and position outlive a reset, so the fixture's reset in TearDown cannot be relied
    // on to clear them for later tests.
    settings.RemoveProperty("LanguageOverride");
    settings.SetMainPosition({});
}

TEST_F(SettingsPageTest, ThumbnailCacheResetAsksAndShowsItsToast) {
    auto page = ShowPage();
    // Asks the service again at each call, so every check sees the toasts active at that moment.
    auto toasts = [&] { return page->Toasts().Service().Active(); };
    {
        testing::DialogAnswer cancel(ContentDialog::Result::None);
        page->Button("ResetThumbnails")->click();
        EXPECT_EQ(cancel.Asked().size(), 1u);
        EXPECT_TRUE(toasts().empty());
    }
    // A cached thumbnail of a model file goes; the toast says so.
    testing::DialogAnswer yes(ContentDialog::Result::Secondary);
    // The installed answer comes back at once instead of opening a dialog, so the click returns
    // with the toast already shown and no wait is needed.
    page->Button("ResetThumbnails")->click();
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0]->Message().toStdString(), common::Localization::GetString("CacheWasReset"));
    EXPECT_EQ(toasts()[0]->Title().toStdString(), common::Localization::GetString("Information"));
}

TEST_F(SettingsPageTest, AFailingHandlerIsReportedAndThePageGoesOn) {
    auto page = ShowPage();
    // Both buttons ask for confirmation first, so a presenter that throws makes each click handler
    // fail with an exception.
    ContentDialog::SetPresenter([](const ContentDialog::Request&) -> ContentDialog::Result {
        throw std::runtime_error("the dialog could not be shown");
    });
    // The count covers the whole process and may already be above zero, so only the difference is
    // checked: one for each of the two clicks.
    const int before = ExceptionGuard::Handled();
    page->Button("ResetThumbnails")->click();
    page->ResetCard()->Button()->click();
    ContentDialog::SetPresenter({});
    EXPECT_EQ(ExceptionGuard::Handled(), before + 2);
    // Still working: the next change is stored.
    page->Switch("ExplorerWireframe")->click();
    EXPECT_TRUE(testing::WaitForSetting("explorerWireframe", true));
}

TEST_F(SettingsPageTest, SystemInformationDialogCopiesItsText) {
    Settings::Current().SetExplodeReach(3.0);
    auto page = ShowPage();
    // Emptied first so that text left by something else cannot pass for the dialog's copy.
    QApplication::clipboard()->clear();
    bool found = false;
    // The click further down does not return until the modal dialog closes, so the timer must be
    // started before it. It fires inside the dialog's own event loop, finds the dialog as the
    // active modal widget and closes it.
    QTimer::singleShot(200, [&] {
        if (auto* dialog = dynamic_cast<PropertySheetDialog*>(QApplication::activeModalWidget())) {
            found = true;
            dialog->CopyAndClose();
        }
    });
    page->Button("SysInfoButton")->click();
    ASSERT_TRUE(found);
    const std::string copied = QApplication::clipboard()->text().toStdString();
    // The system information text, ended by the settings block.
    EXPECT_EQ(copied.rfind("Adapters: ", 0), 0u) << copied;
    // The settings block follows an empty line and uses CR LF line ends. The reach set to 3.0
    // above is written as 3, without decimals.
    EXPECT_NE(copied.find("\r\n\r\nExplodeReach: 3\r\n"), std::string::npos) << copied;
    const auto active = page->Toasts().Service().Active();
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]->Message().toStdString(), common::Localization::GetString("SettingsCopiedToClipboard"));
}

TEST_F(SettingsPageTest, UncolouredFacesCardStoresTheModeAndSignals) {
    // A mode name that is not known must not break the card: it falls back to index 1. Flushing
    // here keeps this change's save apart from the one made by the card.
    Settings::Current().SetUncoloredFaces(std::string("NoSuchMode"));
    testing::FlushSettings();
    testing::PulseListener pulses;
    UncoloredFacesCard card;
    EXPECT_EQ(card.Combo()->currentIndex(), 1);
    // Waits longer than the pulse delay, so a signal sent merely by filling the card would be
    // counted.
    testing::Pump(900ms);
    EXPECT_EQ(pulses.Count(), 0u);
    card.Combo()->setCurrentIndex(2);
    ASSERT_TRUE(testing::WaitForSetting("uncoloredFaces", "Hide"));
    // The choice must reach the tessellator in this process as well as the file.
    EXPECT_EQ(brep::BrepTessellator::GetUncoloredFaceMode(), brep::UncoloredFaceMode::Hide);
    EXPECT_TRUE(testing::WaitUntil([&] { return pulses.Count() == 1; }, 60s));
    // Removing the property changes only the settings; applying them again brings the running
    // process back in line.
    Settings::Current().RemoveProperty("UncoloredFaces");
    Settings::Current().ApplyLimits();
}

TEST_F(SettingsPageTest, AboutBlockAndScreenshotsInEnglishAndJapanese) {
    EXPECT_EQ(SettingsPage::AppName(), "Tessaly");
    EXPECT_EQ(SettingsPage::Version(), "Version " TESSALY_APP_VERSION);
    const common::CultureInfo& previous = common::Cultures::Current();
    for (const char* culture : {"en-US", "ja"}) {
        common::Cultures::SetCurrent(*common::Cultures::Find(culture));
        auto page = ShowPage();
        page->resize(900, 1000);
        testing::Pump(100ms);
        EXPECT_EQ(page->VersionText()->text().toStdString(), SettingsPage::Version());
        EXPECT_EQ(page->AboutCard()->Header().toStdString(), "Tessaly");
        EXPECT_EQ(page->AboutCard()->Description().toStdString(), "Copyright (C) Brennix Labs");
        // Takes only what fits in the window. The second picture grabs the widget inside the
        // scroll area, which holds the full length of the page.
        testing::SavePicture(page->grab().toImage(), std::string("settings-") + culture);
        // Every card, below the fold too.
        testing::SavePicture(page->findChild<QScrollArea*>()->widget()->grab().toImage(),
                             std::string("settings-") + culture + "-all");
    }
    common::Cultures::SetCurrent(previous);
}

TEST(SettingsPageRules, LimitAndColourConversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Not-a-number gives the fallback, here 32. Fractions are cut towards zero, so -3.9 gives -3.
    // 2147483648 is one above the largest int, the first value that has to be held back, since
    // converting it directly is undefined in C++.
    const std::tuple<double, int, int> limits[] = {
        {nan, 32, 32}, {3.9, 0, 3}, {-3.9, 0, -3}, {5e9, 0, 2147483647}, {2147483648.0, 0, 2147483647}, {7, 1, 7}};
    for (const auto& [value, fallback, expected] : limits)
        EXPECT_EQ(SettingsPage::Limit(value, fallback), expected) << value;
    // Channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127, 0.999 gives
    // 254.7 and so 254. Alpha 0.2 is ignored and shown as opaque.
    EXPECT_EQ(SettingsPage::Shown({0.5f, 1.0f, 0.999f, 0.2f}), QColor(127, 255, 254, 255));
    // Two hex digits per channel, with a leading zero: 1 gives 01 and 171 gives AB. The alpha of 3
    // is dropped.
    EXPECT_EQ(SettingsPage::Stored(QColor(1, 171, 255, 3)), "#01ABFF");
}

}  // namespace
}  // namespace tessaly::app
