/*
 * Checks three text tables as plain data: a key may appear once across all of them, no language
 * may lack a text, and a translation must use the same argument numbers as the first text. The
 * numbers are compared as sets, so a translation may reorder or repeat them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/Utilities/DocumentStrings.h"
#include "app/Utilities/ExportStrings.h"
#include "app/Utilities/SettingsStrings.h"

namespace tessaly::app {
namespace {

std::set<std::string> Placeholders(std::string_view text) {
    // The argument numbers of "{N}" and "{N:format}".
    std::set<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') continue;
        // "{12:N0}" gives "12". In "{}" or "{name}" no digit follows the brace, so j stays at i +
        // 1 and nothing is added.
        std::size_t j = i + 1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        if (j > i + 1) found.insert(std::string(text.substr(i + 1, j - i - 1)));
    }
    return found;
}

TEST(StringRows, EveryTableHasEveryKeyInEveryLanguageWithTheSamePlaceholders) {
    const auto cultures = StringRows::Cultures();
    ASSERT_EQ(cultures.size(), 9u);
    const std::pair<const char*, std::span<const StringRow>> tables[] = {{"document", DocumentStrings::Rows()},
                                                                         {"settings", SettingsStrings::Rows()},
                                                                         {"export", ExportStrings::Rows()}};
    // Shared by all tables, so a key repeated in another table also counts as a duplicate.
    std::set<std::string_view> keys;
    for (const auto& [table, rows] : tables) {
        for (const StringRow& row : rows) {
            EXPECT_TRUE(keys.insert(row.Key).second) << row.Key << " twice (" << table << ")";
            const auto english = Placeholders(row.Texts[0]);
            for (std::size_t c = 0; c < cultures.size(); ++c) {
                EXPECT_FALSE(row.Texts[c].empty()) << row.Key << " " << cultures[c];
                EXPECT_EQ(Placeholders(row.Texts[c]), english) << row.Key << " " << cultures[c];
            }
        }
    }
}

}  // namespace
}  // namespace tessaly::app
