/*
 * Compares the string tables of the offered languages with the first one, key by key, and then
 * checks that a lookup follows the current culture. Placeholders are compared as well, because a
 * translation that drops or renumbers one would format the wrong values.
 */
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

#include "app/Program.h"
#include "app/Utilities/AppStrings.h"
#include "common/Localization.h"
#include "common/Cultures.h"

namespace tessaly::app {
namespace {

// The argument numbers of the composite-format items ("{0}", "{1:N0}", ...).
std::multiset<std::string> Placeholders(std::string_view text) {
    // A multiset ignores order, which translations may change, but still notices a placeholder
    // used twice in one text and once in another.
    std::multiset<std::string> found;
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        std::size_t end = open + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // "{1:N0}" yields "1"; "{}" and "{name}" yield nothing, since at least one digit must
        // follow the brace.
        if (end > open + 1 && end < text.size() && (text[end] == '}' || text[end] == ':' || text[end] == ',')) {
            found.insert(std::string(text.substr(open + 1, end - open - 1)));
        }
    }
    return found;
}

TEST(AppStrings, EveryKeyInEveryOfferedLanguageWithTheSamePlaceholders) {
    auto tables = AppStrings::Tables();
    // Fatal on purpose: the loop below indexes both lists with the same number.
    ASSERT_EQ(tables.size(), Program::Languages().size());
    for (std::size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(tables[i].Culture, Program::Languages()[i]);

    std::map<std::string_view, std::string_view> english;
    for (const auto& entry : tables[0].Entries) {
        EXPECT_TRUE(english.emplace(entry.Key, entry.Text).second) << "repeated key " << entry.Key;
    }
    for (const AppStringTable& table : tables) {
        std::map<std::string_view, std::string_view> texts;
        for (const auto& entry : table.Entries) texts.emplace(entry.Key, entry.Text);
        // Equal sizes together with the lookups below also rule out extra keys that English lacks.
        EXPECT_EQ(texts.size(), english.size()) << table.Culture;
        for (const auto& [key, text] : english) {
            auto found = texts.find(key);
            ASSERT_NE(found, texts.end()) << table.Culture << " lacks " << key;
            EXPECT_FALSE(found->second.empty()) << table.Culture << " " << key;
            EXPECT_EQ(Placeholders(found->second), Placeholders(text)) << table.Culture << " " << key;
        }
    }
}

TEST(AppStrings, LookupFollowsTheCurrentCulture) {
    const common::CultureInfo& before = common::Cultures::Current();
    common::Cultures::SetCurrent(*common::Cultures::Find("de"));
    EXPECT_EQ(common::Localization::GetString("NavSettings"), "Einstellungen");
    common::Cultures::SetCurrent(*common::Cultures::Find("ja"));
    EXPECT_EQ(common::Localization::GetString("NavSettings"), "設定");
    // The culture is process-wide, so it is put back for later tests; the last check expects the
    // starting culture to be English.
    common::Cultures::SetCurrent(before);
    EXPECT_EQ(common::Localization::GetString("NavSettings"), "Settings");
}

}  // namespace
}  // namespace tessaly::app
