/*
 * Checks the texts of the shell's 3D handlers in several languages, both through their typed
 * accessors and through the raw table behind them. The texts depend on process-wide state: the
 * fixture stores a language in the current settings and then applies it to the shell strings, and
 * the accessors and the culture used for formatting follow from that. The table test needs no
 * language, because it walks the cultures directly and compares each with the first one.
 */
#include "common/Format.h"
#include "product/Settings.h"
#include "shell/Handlers/Mesh3DShellRes.h"
#include "shell/Hosting/ComHosting.h"
#include "tests/shell/ShellTestFolders.h"

#include <gtest/gtest.h>

#include <set>

using tessaly::common::FormatIn;
using tessaly::product::Settings;
using tessaly::shell::ComHosting;
using tessaly::shell::Mesh3DShellRes;
using tessaly::shell::ShellStrings;

namespace {

class Mesh3DShellResTest : public ::testing::Test {
protected:
    void SetUp() override { ComHosting::Initialize(); }
    // The override sits in Settings::Current(), which outlives the fixture, so it is replaced here
    // rather than carried into the next test.
    void TearDown() override { Language(""); }

    // The override has to be set first, because ApplyLanguage takes up the language the settings
    // hold at that moment.
    static void Language(const std::string& name) {
        Settings::Current().SetLanguageOverride(name);
        ShellStrings::ApplyLanguage();
    }

    tessaly::testing::ShellTestFolders folders_;
    // The locale variables are pinned so that the language of the machine running the tests cannot
    // decide a result.
    tessaly::testing::ScopedEnv all_{"LC_ALL", std::nullopt};
    tessaly::testing::ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
    tessaly::testing::ScopedEnv lang_{"LANG", "C"};
};

TEST_F(Mesh3DShellResTest, TextsInTheLanguageOfTheSettingsWithEnglishFallback) {
    struct Case {
        std::string language;
        std::string resetView;
        std::string openApp;
    };
    const Case cases[] = {
        {"de", "Ansicht zurücksetzen", "Mit Tessaly öffnen"},   {"ja-JP", "表示をリセット", "Tessaly で開く"},
        {"pt-BR", "Redefinir vista", "Abrir com o Tessaly"},    {"en-US", "Reset view", "Open with Tessaly"},
        {"no-such-culture", "Reset view", "Open with Tessaly"},
    };
    for (const auto& c : cases) {
        Language(c.language);
        EXPECT_EQ(Mesh3DShellRes::PreviewMenuResetView(), c.resetView) << c.language;
        EXPECT_EQ(FormatIn(Mesh3DShellRes::Culture(), Mesh3DShellRes::PreviewMenuOpenApp(), "Tessaly"), c.openApp);
    }
    // Found through the shell strings too.
    Language("fr");
    EXPECT_EQ(ShellStrings::Find("View_Front"), "Avant");
}

TEST_F(Mesh3DShellResTest, EveryLanguageHasEveryKeyWithTheEnglishPlaceholders) {
    const auto& table = Mesh3DShellRes::ResourceManager();
    ASSERT_EQ(table.Cultures.size(), 9u);
    const auto& english = table.Cultures[0];
    ASSERT_EQ(english.Culture, "");
    EXPECT_EQ(english.Entries.size(), 71u);
    // Collects each placeholder with its braces and anything between them, so a changed format
    // inside the braces counts as a difference. The multiset ignores order but keeps repeats: a
    // translation may swap {0} and {1}, but may not drop one or use it twice.
    auto placeholders = [](std::string_view text) {
        std::multiset<std::string> found;
        for (auto open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
            auto close = text.find('}', open);
            if (close == std::string_view::npos) break;
            found.emplace(text.substr(open, close - open + 1));
        }
        return found;
    };
    for (const auto& culture : table.Cultures) {
        // This must stop the test, since the loop below indexes every culture by the English
        // count.
        ASSERT_EQ(culture.Entries.size(), english.Entries.size()) << culture.Culture;
        for (std::size_t i = 0; i < english.Entries.size(); ++i) {
            EXPECT_EQ(culture.Entries[i].Key, english.Entries[i].Key);
            EXPECT_FALSE(culture.Entries[i].Text.empty());
            EXPECT_EQ(placeholders(culture.Entries[i].Text), placeholders(english.Entries[i].Text))
                << culture.Culture << " " << culture.Entries[i].Key;
        }
    }
}

TEST_F(Mesh3DShellResTest, FormatsFollowTheCulture) {
    Language("en-US");
    EXPECT_EQ(FormatIn(Mesh3DShellRes::Culture(), Mesh3DShellRes::PreviewMenuStepFormat(), 0.25), "25%");
    // 12345 gets a group separator, 20.456 is rounded to two decimals, and 10.0 and 3.0 lose their
    // empty decimals.
    EXPECT_EQ(
        FormatIn(Mesh3DShellRes::Culture(), Mesh3DShellRes::PreviewPartFormat(), "Bracket", 12345, 10.0, 20.456, 3.0),
        "Bracket, 12,345 triangles, 10 x 20.46 x 3 mm");
    Language("de");
    EXPECT_EQ(FormatIn(Mesh3DShellRes::Culture(), Mesh3DShellRes::PreviewMenuStepFormat(), 0.25), "25 %");
    // The same kind of number is grouped with a point in German, and 700 is too short to be
    // grouped.
    EXPECT_EQ(FormatIn(Mesh3DShellRes::Culture(), Mesh3DShellRes::Subject_MeshFormat(), 1234, 700),
              "1.234 Dreiecke, 700 Eckpunkte");
}

}  // namespace
