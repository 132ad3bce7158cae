#include "common/Localization.h"
#include "common/ProductInfo.h"
#include "platform/ChildProcess.h"
#include "platform/NamedEvent.h"
#include "product/Settings.h"
#include "shell/Hosting/ComHosting.h"
#include "shell/Refresh/PreviewRefreshListener.h"
#include "shell/Strings/ShellStrings.h"
#include "tests/common/TraceCapture.h"
#include "tests/shell/ShellTestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using tessaly::common::Localization;
using tessaly::product::Settings;
using tessaly::shell::ComHosting;
using tessaly::shell::PreviewRefreshListener;
using tessaly::shell::ShellStrings;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ShellStringsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ComHosting::Initialize();
        restore_.Saved = Settings::Current().LanguageOverride();
    }

    static void Language(const std::string& name) {
        Settings::Current().SetLanguageOverride(name);
        ShellStrings::ApplyLanguage();
    }

    // Puts the process's language back once the environment is back (declared before it).
    struct LanguageRestore {
        std::optional<std::optional<std::string>> Saved;
        ~LanguageRestore() {
            if (!Saved) return;
            Settings::Current().SetLanguageOverride(*Saved);
            ShellStrings::ApplyLanguage();
        }
    };

    tessaly::testing::ShellTestFolders folders_;
    LanguageRestore restore_;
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
        {"", "Usa queste scelte per tutte le anteprime"},  // the system's language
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
    static constexpr tessaly::common::StringEntry Neutral[] = {{"Zoom", "Zoom in the 3D view..."},
                                                               {"OnlyHere", "Only here"}};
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

// Pulses of the refresh event from another process, as the application sends after saving. The
// test listens with a listener of its own on its own runtime folder (the process-wide one may have
// been started by an earlier test, on that test's folder), and each pulse is held set until the
// test lets it go, so whether a pulse counts as short or long does not depend on timing.
class RefreshTest : public ShellStringsTest {
protected:
    // What the listener saw; shared with its thread, which outlives the test.
    struct Seen {
        std::mutex Mutex;
        std::condition_variable Changed;
        std::vector<std::string> Refreshes;  // the pulse being held at each refresh
        std::string Pulse;
        std::optional<fs::path> ReleaseOnRefresh;
    };

    void SetUp() override {
        ShellStringsTest::SetUp();
        // The settings are read once per process, from the folder of whichever test came first.
        settingsFile_ = folders_.Config() / "Tessaly" / "settings.json";
        savedFile_ = std::exchange(Settings::Current().FilePath, settingsFile_);
        event_ = tessaly::platform::NamedEvent::CreateOrOpen(EventName(), folders_.Runtime());
        PreviewRefreshListener::StartListening([seen = seen_, event = event_] {
            PreviewRefreshListener::Refresh();
            std::optional<fs::path> release;
            {
                std::lock_guard lock(seen->Mutex);
                seen->Refreshes.push_back(seen->Pulse);
                release = std::exchange(seen->ReleaseOnRefresh, std::nullopt);
            }
            // A short pulse ends while its refresh still runs.
            if (release) {
                tessaly::testing::WriteFile(*release, "");
                for (int i = 0; i < 60'000 && event->IsSet(); ++i) std::this_thread::sleep_for(1ms);
            }
            seen->Changed.notify_all();
        });
    }

    static std::string EventName() { return tessaly::common::ProductInfo::Current()->PreviewRefreshEventName(); }

    // Sets the event from another process and holds it; `shortPulse` lets it go from within the
    // refresh it causes, otherwise once that refresh was seen and a long pulse's time has passed.
    void Pulse(const std::string& name, bool shortPulse) {
        const auto release = folders_.Root() / ("release-" + name);
        std::size_t before;
        {
            std::lock_guard lock(seen_->Mutex);
            before = seen_->Refreshes.size();
            seen_->Pulse = name;
            if (shortPulse) seen_->ReleaseOnRefresh = release;
        }
        auto helper = tessaly::platform::ChildProcess::Start(
            TESSALY_EVENT_HELPER, {"event-hold", EventName(), folders_.Runtime().string(), release.string()}, true);
        EXPECT_EQ(helper.ReadLine(60s), "set") << name;
        WaitForRefreshes(before + 1);
        if (!shortPulse) {
            // Well past the time after which the listener calls a pulse long, with room for a
            // busy machine; a long pulse gives one refresh more once it ends.
            std::this_thread::sleep_for(2s);
            tessaly::testing::WriteFile(release, "");
            WaitForRefreshes(before + 2);
        }
        EXPECT_EQ(helper.Wait(60s), 0) << name;
    }
    void WaitForRefreshes(std::size_t count) {
        std::unique_lock lock(seen_->Mutex);
        EXPECT_TRUE(seen_->Changed.wait_for(lock, 60s, [&] { return seen_->Refreshes.size() >= count; }))
            << "refreshes seen: " << seen_->Refreshes.size() << " of " << count;
    }
    std::vector<std::string> Refreshes() {
        std::lock_guard lock(seen_->Mutex);
        return seen_->Refreshes;
    }

    void TearDown() override { Settings::Current().FilePath = savedFile_; }

    fs::path settingsFile_, savedFile_;
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    std::shared_ptr<tessaly::platform::NamedEvent> event_;
};

TEST_F(RefreshTest, PulseFromAnotherProcessReloadsTheSettings) {
    tessaly::testing::ScopedEnv system("LANG", "C");
    Language("");
    EXPECT_EQ(Localization::GetString("SaveAsPreviewDefaults"), "Use these choices for all previews");

    fs::create_directories(settingsFile_.parent_path());
    tessaly::testing::WriteFile(settingsFile_, R"({"languageOverride": "de"})");
    Pulse("first", true);
    EXPECT_EQ(Settings::Current().LanguageOverride(), "de");
    EXPECT_EQ(Localization::GetString("SaveAsPreviewDefaults"), "Diese Auswahl für alle Vorschauen verwenden");

    // A pulse held long gives one refresh at its start and one after it ends.
    Pulse("long", false);

    // A missing file keeps the values; the refresh still runs.
    fs::remove(settingsFile_);
    Pulse("missing", true);
    EXPECT_EQ(Settings::Current().LanguageOverride(), "de");

    // The listener handles pulses one after another, so a refresh too many for any pulse above
    // comes before the last one's.
    Pulse("last", true);
    EXPECT_EQ(Refreshes(), (std::vector<std::string>{"first", "long", "long", "missing", "last"}));
}

// The callbacks given to Listen run on each refresh, in the order they were added.
TEST_F(ShellStringsTest, ListenAddsCallbacksThatEachRefreshCalls) {
    auto calls = std::make_shared<std::vector<int>>();
    PreviewRefreshListener::Listen([calls] { calls->push_back(1); });
    PreviewRefreshListener::Listen([calls] { calls->push_back(2); });
    PreviewRefreshListener::Listen(nullptr);
    PreviewRefreshListener::Refresh();
    EXPECT_EQ(*calls, (std::vector<int>{1, 2}));
}

}  // namespace
