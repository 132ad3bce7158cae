#include "common/Localization.h"
#include "common/ProductInfo.h"
#include "platform/ChildProcess.h"
#include "product/Settings.h"
#include "shell/Hosting/ComHosting.h"
#include "shell/Refresh/PreviewRefreshSignal.h"
#include "shell/Strings/ShellStrings.h"
#include "tests/common/TraceCapture.h"
#include "tests/shell/ShellTestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using tessaly::common::Localization;
using tessaly::product::Settings;
using tessaly::shell::ComHosting;
using tessaly::shell::PreviewRefreshSignal;
using tessaly::shell::ShellStrings;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ShellStringsTest : public ::testing::Test {
protected:
    void SetUp() override { ComHosting::Initialize(); }

    static void Language(const std::string& name) {
        Settings::Current().SetLanguageOverride(name);
        ShellStrings::ApplyLanguage();
    }

    tessaly::testing::ShellTestFolders folders_;
    tessaly::testing::ScopedEnv all_{"LC_ALL", std::nullopt};
    tessaly::testing::ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
    tessaly::testing::ScopedEnv lang_{"LANG", "it_IT.UTF-8"};
};

TEST_F(ShellStringsTest, LanguageFromTheSettingsWithFallback) {
    struct Case {
        std::string override;
        std::string text;
    };
    const std::vector<Case> cases{
        {"de", "Diese Auswahl für alle Vorschauen verwenden"},
        {"fr-FR", "Utiliser ces choix pour tous les aperçus"},
        {"pt-BR", "Usar estas opções em todas as visualizações"},
        {"zh-Hans", "将这些选择用于所有预览"},
        {"en-US", "Use these choices for all previews"},
        {"", "Usa queste scelte per tutte le anteprime"},             // the system's language
        {"no-such-culture", "Usa queste scelte per tutte le anteprime"},
    };
    for (const auto& c : cases) {
        Language(c.override);
        EXPECT_EQ(Localization::GetString("SaveAsPreviewDefaults"), c.text) << c.override;
    }
    tessaly::testing::ScopedEnv system("LANG", "C");
    Language("");
    EXPECT_EQ(Localization::GetString("OpenAppFormat", "Tessaly"), "Open Tessaly...");
}

TEST_F(ShellStringsTest, LibraryTablesComeBeforeTheOwnTable) {
    static constexpr tessaly::common::StringEntry Neutral[] = {{"Zoom", "Zoom in the 3D view..."}, {"OnlyHere", "Only here"}};
    static constexpr tessaly::shell::ShellCultureTable Cultures[] = {{"", Neutral}};
    static constexpr tessaly::shell::ShellStringTable Table{Cultures};
    ShellStrings::AddLibrary(&Table);
    ShellStrings::AddLibrary(&Table);
    EXPECT_THROW(ShellStrings::AddLibrary(nullptr), tessaly::ArgumentNullError);
    Language("en-US");
    EXPECT_EQ(ShellStrings::Find("Zoom"), "Zoom in the 3D view...");
    EXPECT_EQ(ShellStrings::Find("OnlyHere"), "Only here");
    EXPECT_EQ(ShellStrings::Find("Unset"), "(Unset)");
    tessaly::testing::TraceCapture trace;
    EXPECT_EQ(ShellStrings::Find("NoSuchKey"), std::string(Localization::WarningSign) + "NoSuchKey");
}

TEST_F(ShellStringsTest, LanguageChangesWhileOtherThreadsRead) {
    Language("en");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            auto text = ShellStrings::Find("ColorWhite");
            ASSERT_TRUE(text == "White" || text == "Weiß") << text;
        }
    });
    for (int i = 0; i < 200; ++i) Language(i % 2 ? "de" : "en");
    stop = true;
    reader.join();
}

// A pulse of the refresh event from another process, as the application sends after saving.
class RefreshTest : public ShellStringsTest {
protected:
    void Pulse(std::chrono::milliseconds length) {
        auto name = tessaly::common::ProductInfo::Current()->PreviewRefreshEventName();
        auto code = tessaly::platform::ChildProcess::Start(
                        TESSALY_EVENT_HELPER, {"event-pulse", name, folders_.Runtime().string(), std::to_string(length.count())})
                        .Wait(60s);
        ASSERT_EQ(code, 0);
    }
    // Waits until `count` refreshes were seen, then a while longer for any further one.
    int Settle(int count) {
        for (auto end = std::chrono::steady_clock::now() + 20s; calls_ < count && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(700ms);
        return calls_;
    }

    std::atomic<int> calls_{0};
};

TEST_F(RefreshTest, PulseFromAnotherProcessReloadsTheSettings) {
    tessaly::testing::ScopedEnv system("LANG", "C");
    PreviewRefreshSignal::Listen([this] { ++calls_; });
    // The listener opens the event before the first pulse is sent.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !fs::exists(folders_.Runtime()) || fs::is_empty(folders_.Runtime());) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Localization::GetString("SaveAsPreviewDefaults"), "Use these choices for all previews");

    fs::create_directories(Settings::DefaultFilePath().parent_path());
    tessaly::testing::WriteFile(Settings::DefaultFilePath(), R"({"languageOverride": "de"})");
    Pulse(100ms);
    EXPECT_EQ(Settle(1), 1);
    EXPECT_EQ(Settings::Current().LanguageOverride(), "de");
    EXPECT_EQ(Localization::GetString("SaveAsPreviewDefaults"), "Diese Auswahl für alle Vorschauen verwenden");

    // A pulse held long gives one refresh at its start and one after it ends.
    Pulse(1500ms);
    EXPECT_EQ(Settle(3), 3);

    // A missing file keeps the values; the callbacks still run.
    fs::remove(Settings::DefaultFilePath());
    Pulse(100ms);
    EXPECT_EQ(Settle(4), 4);
    EXPECT_EQ(Settings::Current().LanguageOverride(), "de");
}

}  // namespace
