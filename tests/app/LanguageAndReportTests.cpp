/*
 * Runs the language choice, the crash reports and the system facts inside the test process,
 * without starting the application. A choice in the language card goes into the settings and takes
 * effect on the localized texts at once, while a restart depends on the answer to a question.
 * Settings, current culture and the card's and restarter's hooks are shared by the whole process,
 * so tests that change them restore them before they end; later tests expect English texts.
 */
#include <QComboBox>
#include <QListWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "AppTestSupport.h"
#include "app/Controls/LanguageCard.h"
#include "app/MainWindow.h"
#include "app/Utilities/AppLanguage.h"
#include "app/Utilities/AppSysInfo.h"
#include "common/Cultures.h"
#include "common/Localization.h"
#include "common/ProductInfo.h"
#include "platform/Exceptions.h"
#include "product/Settings.h"
#include "tests/TestSupport.h"

namespace tessaly::app {
namespace {

TEST(AppLanguage, ChoosingALanguageStoresItAppliesItAndRestartsWhenAsked) {
    auto& settings = product::Settings::Current();
    const auto before = settings.LanguageOverride();
    settings.SetLanguageOverride(std::nullopt);
    // Storing an override does not by itself change the texts; applying it does. This makes the
    // test begin in the system's language.
    AppLanguage::Apply();

    int restarts = 0;
    // Counts restarts instead of performing them; the count is raised before the comparison, so
    // the hook reports success each time.
    AppLanguage::SetRestarter([&] { return ++restarts > 0; });
    bool answer = false;
    // Stands in for the dialog, which would otherwise wait for a person. The answer is captured by
    // reference, so changing the variable later changes the reply.
    LanguageCard::SetRestartQuestion([&](QWidget*) { return answer; });
    {
        LanguageCard card;
        QComboBox* combo = card.Combo();
        ASSERT_EQ(combo->count(), 10);
        EXPECT_EQ(combo->currentIndex(), 0);  // the system's language
        const int german = combo->findData("de");
        // findData gives -1 for a missing entry and 0 is the system's language, so a real German
        // entry has to be above 0.
        ASSERT_GT(german, 0);
        EXPECT_EQ(combo->itemText(german).toStdString(), "Deutsch");
        combo->setCurrentIndex(german);
        EXPECT_EQ(settings.LanguageOverride(), "de");
        // The answer was no: the language is stored and the texts already change, but nothing
        // restarts.
        EXPECT_EQ(restarts, 0);
        EXPECT_EQ(common::Localization::GetString("NavSettings"), "Einstellungen");
    }
    {
        // A new window comes up in German; choosing French and "restart now" restarts.
        MainWindow window;
        EXPECT_EQ(window.Navigation()->item(4)->text().toStdString(), "Einstellungen");
        LanguageCard card;
        // A new card selects what the settings hold, so the choice outlives the card that made it.
        EXPECT_EQ(card.Combo()->currentData().toString().toStdString(), "de");
        answer = true;
        card.Combo()->setCurrentIndex(card.Combo()->findData("fr"));
        EXPECT_EQ(restarts, 1);
        EXPECT_EQ(settings.LanguageOverride(), "fr");
    }
    // Both hooks refer to local variables of this test and must be gone before it returns.
    LanguageCard::SetRestartQuestion({});
    AppLanguage::SetRestarter({});
    settings.SetLanguageOverride(before);
    AppLanguage::Apply();
    EXPECT_EQ(common::Localization::GetString("NavSettings"), "Settings");
}

TEST(AppLanguage, BlankOrUnknownOverridesMeanTheSystemLanguage) {
    auto& settings = product::Settings::Current();
    const auto before = settings.LanguageOverride();
    // Blank text and an unknown culture name are both stored as they are; it is applying them that
    // falls back to the system's language.
    for (const char* value : {"   ", "xx-Nowhere"}) {
        settings.SetLanguageOverride(std::string(value));
        AppLanguage::Apply();
        EXPECT_EQ(common::Localization::GetString("NavSettings"), "Settings") << value;
    }
    settings.SetLanguageOverride(before);
    AppLanguage::Apply();
}

TEST(CrashReporter, ReportsWithAShortMessageAndTheMachineFacts) {
    EXPECT_EQ(CrashReporter::Message(std::make_exception_ptr(std::runtime_error("short"))), "short");
    // Words a user reads: no parameter name.
    EXPECT_EQ(CrashReporter::Message(std::make_exception_ptr(ArgumentNullError("scene"))), "Value cannot be null.");
    const std::string longText = "first line\r\nsecond line that goes on and on and on and on past the limit";
    const std::string message = CrashReporter::Message(std::make_exception_ptr(std::runtime_error(longText)));
    EXPECT_EQ(message.substr(0, 12), "first line. ");
    // 64 characters of text plus the three dots make 67. The line break has already become ". ",
    // so "first line" fills the first 12 characters.
    EXPECT_EQ(message.size(), 67u);
    EXPECT_TRUE(message.ends_with("..."));
    // A nested error's own message stands for the chain.
    try {
        try {
            throw std::runtime_error("inner cause");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        EXPECT_EQ(CrashReporter::Message(std::current_exception()), "inner cause");
    }

    // Without a window the report keeps its Monitor entry with a null value, whereas the system
    // facts drop the row.
    const auto facts = CrashReporter::BuildReport(nullptr);
    ASSERT_FALSE(facts.empty());
    EXPECT_EQ(facts.front().first, "AppVersion");
    bool monitorIsNull = false;
    for (const auto& [key, value] : facts) monitorIsNull = monitorIsNull || (key == "Monitor" && value.is_null());
    EXPECT_TRUE(monitorIsNull);

    auto path = CrashReporter::Report(std::make_exception_ptr(std::runtime_error("boom")), nullptr);
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), testing::AppTestHome() / "Desktop");
    EXPECT_NE(tessaly::testing::ReadFile(*path).find("boom"), std::string::npos);
    // Having no exception to report is an error of the caller and throws.
    EXPECT_THROW(CrashReporter::Report(nullptr, nullptr), std::exception);
}

TEST(AppSysInfo, RowsAndCopyText) {
    const auto items = AppSysInfo::GetItems();
    ASSERT_FALSE(items.empty());
    // Without a window the monitor row is left out.
    for (const SysInfoItem& item : items) EXPECT_NE(item.Name, "Window Monitor");
    EXPECT_EQ(items.front().Category, "Software");
    EXPECT_EQ(items.front().Name, "Qt Version");
    // Facts of another platform are not listed; those that mean something here are worded for it.
    std::set<std::string> names;
    for (const SysInfoItem& item : items) names.insert(item.Name);
    for (const char* foreign :
         {"Interop Version", "Is Pen Extensions Installed", "Has Non Warp Adapter", "Is Tablet PC",
          "Is Remotely Controlled", "Token Elevation Type", "Text Scale Factor", "Window Dpi Awareness"})
        EXPECT_EQ(names.count(foreign), 0u) << foreign;
    for (const char* worded : {"Has Hardware Graphics", "Has Stylus", "Runs As Root"})
        EXPECT_EQ(names.count(worded), 1u) << worded;
    EXPECT_EQ(AppSysInfo::ProcessorArchitecture("x86_64"), "x86-64");
    // An architecture without a name of its own gives the word "None", not an error or the raw
    // text.
    EXPECT_EQ(AppSysInfo::ProcessorArchitecture("aarch64"), "None");
    // The copied text writes labels without spaces: the row "Runs As Root" appears as "RunsAsRoot:
    // ".
    const std::string text = AppSysInfo(nullptr, " | ").ToString();
    EXPECT_NE(text.find("Bitness: 64-bit\r\n"), std::string::npos);
    EXPECT_EQ(text.find("TokenElevationType: "), std::string::npos);
    EXPECT_NE(text.find("RunsAsRoot: "), std::string::npos);
    // The settings follow after one empty line.
    EXPECT_NE(text.find("\r\n\r\n"), std::string::npos);
    // A missing "Adapters: " would give npos, the largest position, so this checks its presence as
    // well as the order.
    EXPECT_LT(text.find("Adapters: "), text.find("Bitness: "));
    EXPECT_THROW(AppSysInfo::SetSettingsProvider({}), std::exception);
}

// In another language every row label, category and yes or no is in that language, and the
// application's own facts are not the system's.
TEST(AppSysInfo, RowsSpeakTheUsersLanguage) {
    const common::CultureInfo& before = common::Cultures::Current();
    common::Cultures::SetCurrent(*common::Cultures::Find("de"));
    const auto items = AppSysInfo::GetItems();
    // Put back before the English rows are read, since they are built in whatever culture is
    // current.
    common::Cultures::SetCurrent(before);
    std::map<std::string, SysInfoItem> byName;
    for (const SysInfoItem& item : items) byName[item.Name] = item;
    const auto english = AppSysInfo::GetItems();
    // The loop pairs rows by position, so both lists need the same length before either is
    // indexed.
    ASSERT_EQ(items.size(), english.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_NE(items[i].Name, english[i].Name) << english[i].Name << " is not in German";
        EXPECT_NE(items[i].Value, "True") << items[i].Name;
        EXPECT_NE(items[i].Value, "False") << items[i].Name;
    }
    ASSERT_TRUE(byName.contains("Läuft als root"));
    EXPECT_TRUE(byName["Läuft als root"].Value == "Ja" || byName["Läuft als root"].Value == "Nein");
    for (const char* application : {"Dateiversion", "Build-Version", "Produkt", "Urheberrecht"}) {
        ASSERT_TRUE(byName.contains(application)) << application;
        EXPECT_EQ(byName[application].Category, "Anwendung") << application;
    }
    EXPECT_EQ(byName["Art der virtuellen Maschine"].Category, "System");
    // Dates in the culture's general form: "18.12.2026 14:40:05", not "2026-12-18T14:40:05".
    ASSERT_TRUE(byName.contains("Jetzt"));
    const std::string now = byName["Jetzt"].Value;
    EXPECT_EQ(now.find('T'), std::string::npos) << now;
    // The day has two digits, so in "18.12.2026" the first dot is at index 2; an ISO date would
    // have a digit of the year there.
    EXPECT_EQ(now[2], '.') << now;
}

}  // namespace
}  // namespace tessaly::app
