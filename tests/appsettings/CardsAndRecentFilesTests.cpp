/*
 * Tests the recent files page, the diagnostics card and the shell integration card by clicking
 * their buttons and reading what they show. The tests also work on state outside the widgets: the
 * current history, the log, and static hooks that take the place of opening or showing a file and
 * of running an installer. These hooks capture local variables, so they are reset before those
 * variables go. Saved files and installer results arrive with a delay, so the tests wait until
 * they can be seen.
 */
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "AppTestSupport.h"
#include "SettingsTestSupport.h"
#include "app/Controls/DiagnosticsCard.h"
#include "app/Controls/RecentFileButton.h"
#include "app/Controls/ShellIntegrationCard.h"
#include "app/Pages/RecentFilesPage.h"
#include "app/Utilities/FileManager.h"
#include "common/Diagnostics.h"
#include "common/DiagnosticsLog.h"
#include "common/History.h"
#include "common/Localization.h"
#include "product/Settings.h"

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path HistoryFile() {
    return fs::path(product::Settings::ConfigurationDirectoryPath()) / "history.json";
}

// Reads the full path from each button's "parsingName" property, since the visible name leaves out
// the folder.
std::vector<std::string> Paths(const std::vector<RecentFileButton*>& buttons) {
    std::vector<std::string> paths;
    for (RecentFileButton* button : buttons) paths.push_back(button->property("parsingName").toString().toStdString());
    return paths;
}

TEST(RecentFilesPage, ListsNewestFirstOpensPrunesMissingFilesAndClears) {
    // The settings are shared, so the test turns the list on itself instead of relying on what ran
    // before.
    product::Settings::Current().SetDisableRecentFiles(false);
    auto& history = common::History::Current();
    history.Clear();
    const fs::path folder = testing::AppTestHome() / "recent";
    fs::create_directories(folder);
    const std::string a = (folder / "a.step").string(), b = (folder / "b.igs").string(),
                      gone = (folder / "gone.stp").string(), c = (folder / "C.step").string();
    // The file "gone.stp" is deliberately not created: it gets a history entry but no file, which
    // makes it the one entry for the remove button to drop.
    for (const std::string& path : {a, b, c}) std::ofstream(path) << "x";
    // All entry times derive from this one value, so a and c, both at -30 minutes, are exactly
    // equal.
    const common::DateTime base = common::DateTime::Now();
    auto at = [&](int minutes) { return base.AddSeconds(minutes * 60.0); };
    history.AddEntry(common::HistoryEntry(a, at(-30)));
    history.AddEntry(common::HistoryEntry(gone, at(-20)));
    history.AddEntry(common::HistoryEntry(b, at(-10)));
    history.AddEntry(common::HistoryEntry(c, at(-30)));  // the same time as a: by path, descending

    RecentFilesPage page;
    page.show();
    // The times give -10, -20 and then the tie at -30. In descending order "a.step" comes before
    // "C.step" because lower-case letters have the higher codes; a comparison that ignored case
    // would put C first.
    EXPECT_EQ(Paths(page.EntryButtons()), (std::vector<std::string>{b, gone, a, c}));
    EXPECT_FALSE(page.EmptyHint()->isVisible());
    // An entry shows the file's name, then its folder and when it was opened, and lights up under
    // the pointer.
    RecentFileButton* newest = page.EntryButtons().front();
    EXPECT_EQ(newest->Name().toStdString(), "b.igs");
    EXPECT_EQ(newest->Detail().toStdString(),
              common::Localization::GetString("RecentFilesDetailFormat", folder.string(), at(-10)));
    // The check above follows the current format text, whatever it says. This one pins the wording
    // and so needs English texts.
    EXPECT_NE(newest->Detail().toStdString().find(folder.string() + " · opened "), std::string::npos);
    // Taken before the pointer moves, so that the later picture can be compared with the resting
    // look.
    const QImage resting = newest->grab().toImage();
    QTest::mouseMove(newest, newest->rect().center());
    ASSERT_TRUE(testing::WaitUntil([&] { return newest->underMouse(); }, 2s));
    EXPECT_NE(newest->grab().toImage(), resting);

    std::vector<std::string> opened;
    RecentFilesPage::SetOpenFile([&](const std::string& path) { opened.push_back(path); });
    page.EntryButtons()[1]->click();
    EXPECT_EQ(opened, std::vector<std::string>{gone});  // passed on unchanged, even though it is gone

    page.RemoveMissingButton()->click();
    EXPECT_EQ(Paths(page.EntryButtons()), (std::vector<std::string>{b, a, c}));
    // The history is saved some time after the click, so the file is polled. Requiring "b.igs" as
    // well keeps an emptied history from passing as a pruned one.
    ASSERT_TRUE(testing::WaitUntil([&] {
        auto json = testing::ReadJsonFile(HistoryFile());
        return json && json->dump().find("gone.stp") == std::string::npos &&
               json->dump().find("b.igs") != std::string::npos;
    }));
    // Nothing missing: nothing changes and nothing is written.
    const auto written = fs::last_write_time(HistoryFile());
    page.RemoveMissingButton()->click();
    // Leaves time for a delayed save. Without the pause the comparison could pass while a write
    // was still to come.
    testing::Pump(600ms);
    EXPECT_EQ(fs::last_write_time(HistoryFile()), written);

    page.ClearButton()->click();
    EXPECT_TRUE(page.EntryButtons().empty());
    EXPECT_TRUE(page.EmptyHint()->isVisible());
    EXPECT_TRUE(history.Entries().empty());
    ASSERT_TRUE(testing::WaitUntil([&] {
        auto json = testing::ReadJsonFile(HistoryFile());
        return json && json->dump().find("a.step") == std::string::npos;
    }));
    RecentFilesPage::SetOpenFile({});
}

TEST(DiagnosticsCard, SwitchesTheLogOnSavesAReportToTheDesktopAndClears) {
    // This is not a private log, so the test switches it off and empties it again further down.
    auto log = common::Diagnostics::Log();
    ASSERT_TRUE(log);
    std::vector<std::string> shown;
    // Records the path, which is how the test learns where the report was saved and whether a
    // second one followed.
    FileManager::SetShower([&](const std::string& path) {
        shown.push_back(path);
        return true;
    });
    DiagnosticsCard card(nullptr, log);
    card.show();
    EXPECT_TRUE(card.isEnabled());
    card.LevelCombo()->setCurrentIndex(2);
    EXPECT_EQ(log->Level(), common::DiagnosticsLevel::Detailed);
    EXPECT_TRUE(card.UntilRow()->isVisible());
    EXPECT_FALSE(card.UntilText()->text().isEmpty());
    ASSERT_TRUE(log->Switch().Until());
    // The division drops the started hour: 23 h 59 min left gives 23, and exactly 24 h gives 24.
    // Both are accepted because a little time has passed since the switch.
    const auto hours =
        (log->Switch().Until()->UtcTicks() - common::DateTime::UtcNow().UtcTicks()) / common::DateTime::TicksPerHour;
    EXPECT_TRUE(hours >= 23 && hours <= 24) << hours;

    TESSALY_TRACE_WARNING("a trace for the report");
    // A trace may reach the log after the macro returns, and saving an empty log writes no report,
    // so the test waits for it to arrive.
    ASSERT_TRUE(testing::WaitUntil([&] { return log->Length() > 0; }));
    card.SaveButton()->click();
    ASSERT_EQ(shown.size(), 1u);
    const fs::path report(shown[0]);
    EXPECT_EQ(report.parent_path(), testing::AppTestHome() / "Desktop");
    EXPECT_EQ(report.extension(), ".zip");
    EXPECT_TRUE(fs::is_regular_file(report));

    card.LevelCombo()->setCurrentIndex(0);
    EXPECT_EQ(log->Level(), common::DiagnosticsLevel::Off);
    EXPECT_FALSE(card.UntilRow()->isVisible());
    // The log is off before it is cleared, so new traces do not fill it again before the length is
    // checked.
    card.ClearButton()->click();
    EXPECT_EQ(log->Length(), 0u);
    // Nothing to save now: the card says so and writes nothing.
    card.SaveButton()->click();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(card.Flyout()->isVisible());
    // isHidden reads the message's own state, while isVisible would also depend on the widgets
    // around it.
    EXPECT_FALSE(card.NoDataMessage()->isHidden());
    EXPECT_TRUE(card.FailureMessage()->isHidden());
    card.Flyout()->hide();
    FileManager::SetShower({});
    // Reports are named by the second: one left here would take the name of the next run's.
    fs::remove(report);
}

// An installer that answers as the test says and finishes when the test lets it.
struct FakeInstaller {
    // Both flags are read whenever the card asks, so a test can change them while an operation is
    // running.
    bool installed = false;
    bool update = false;
    bool outcome = true;
    // Belongs to the latest operation and is null until the first one starts. Setting its value
    // ends that operation.
    std::shared_ptr<std::promise<bool>> pending;

    // The callbacks capture this, so the fake has to outlive the cards that use it. Both
    // operations behave alike and leave it to the test to finish them.
    ShellIntegrationCard::Installer Make() {
        return {[this] { return installed; }, [this] { return update; },
                [this] {
                    // A promise takes a value only once, so each operation needs a new one.
                    pending = std::make_shared<std::promise<bool>>();
                    return pending->get_future();
                },
                [this] {
                    pending = std::make_shared<std::promise<bool>>();
                    return pending->get_future();
                }};
    }
};

TEST(ShellIntegrationCard, ShowsTheStateRunsTheInstallerAndReportsTheOutcome) {
    FakeInstaller fake;
    ShellIntegrationCard::SetInstaller([&] { return fake.Make(); });
    auto text = [](const char* key) { return QString::fromStdString(common::Localization::GetString(key)); };
    struct State {
        bool installed, update;
        const char *status, *install;
        bool uninstall;
    };
    // Uninstalling is offered only where something is installed, while the install button stays in
    // use under a different text for each state.
    const State states[] = {{false, false, "ShellStatusNotInstalled", "ShellInstall", false},
                            {true, true, "ShellStatusUpdateAvailable", "ShellUpdate", true},
                            {true, false, "ShellStatusInstalled", "ShellReinstall", true}};
    for (const State& s : states) {
        fake.installed = s.installed;
        fake.update = s.update;
        // Built after the flags are set, so the card shows this state from the start.
        ShellIntegrationCard card;
        EXPECT_EQ(card.Status()->text(), text(s.status));
        EXPECT_EQ(card.InstallButton()->text(), text(s.install));
        EXPECT_EQ(card.UninstallButton()->isEnabled(), s.uninstall);
    }
    EXPECT_NE(ShellIntegrationCard().Description().toStdString().find("Tessaly"), std::string::npos);

    for (bool succeeds : {true, false}) {
        fake.installed = false;
        ShellIntegrationCard card;
        card.show();
        card.InstallButton()->click();
        EXPECT_TRUE(card.IsBusy());
        EXPECT_FALSE(card.InstallButton()->isEnabled());
        EXPECT_FALSE(card.UninstallButton()->isEnabled());
        EXPECT_EQ(card.Status()->text(), text("ShellBusy"));
        EXPECT_FALSE(card.Progress()->isHidden());
        // While the outcome is shown the new state is already there.
        QString statusWhileShown;
        bool busyWhileShown = false;
        // Takes the place of the message and returns at once. What it captures shows the order the
        // card keeps: first the new state, then the message, and only then the end of being busy.
        ContentDialog::SetPresenter([&](const ContentDialog::Request& request) {
            statusWhileShown = card.Status()->text();
            busyWhileShown = card.IsBusy();
            EXPECT_EQ(request.Content,
                      common::Localization::GetString(succeeds ? "ShellInstalledMessage" : "ShellFailedMessage"));
            return ContentDialog::Result::None;
        });
        // Set before the promise is fulfilled, because the card reads the state again when the
        // outcome arrives. In the failing round it stays false.
        fake.installed = succeeds;
        ASSERT_TRUE(fake.pending);
        fake.pending->set_value(succeeds);
        // The card is still busy while the message shows, so waiting for this covers the whole
        // sequence and the captured values are there to check.
        ASSERT_TRUE(testing::WaitUntil([&] { return !card.IsBusy(); }, 60s));
        ContentDialog::SetPresenter({});
        EXPECT_EQ(statusWhileShown, text(succeeds ? "ShellStatusInstalled" : "ShellStatusNotInstalled"));
        EXPECT_TRUE(busyWhileShown);
        EXPECT_TRUE(card.InstallButton()->isEnabled());
        EXPECT_EQ(card.UninstallButton()->isEnabled(), succeeds);
        EXPECT_TRUE(card.Progress()->isHidden());
    }
    // A card that goes while the installer runs is not called back.
    {
        // Held by pointer so that it can be destroyed while its operation is still pending.
        auto card = std::make_unique<ShellIntegrationCard>();
        card->InstallButton()->click();
        card.reset();
        // The promise belongs to the fake and not to the card, so it can still be fulfilled after
        // the card is gone.
        fake.pending->set_value(true);
        // Gives a late callback 200 ms to run; it would reach into the destroyed card.
        testing::Pump(200ms);
    }
    ShellIntegrationCard::SetInstaller({});
}

}  // namespace
}  // namespace tessaly::app
