#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "app/Utilities/DocumentStrings.h"

namespace tessaly::app {
namespace {

std::set<std::string> Placeholders(std::string_view text) {
    std::set<std::string> found;
    const std::string s(text);
    const std::regex pattern(R"(\{(\d+)[^}]*\})");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1]);
    return found;
}

TEST(DocumentStrings, EveryLanguageHasEveryKeyWithTheSamePlaceholders) {
    const auto cultures = DocumentStrings::Cultures();
    ASSERT_EQ(cultures.size(), 9u);
    for (std::size_t row = 0; row < DocumentStrings::KeyCount(); ++row) {
        const auto english = Placeholders(DocumentStrings::Text(row, 0));
        for (std::size_t c = 0; c < cultures.size(); ++c) {
            EXPECT_FALSE(DocumentStrings::Text(row, c).empty()) << DocumentStrings::Key(row) << " " << cultures[c];
            EXPECT_EQ(Placeholders(DocumentStrings::Text(row, c)), english)
                << DocumentStrings::Key(row) << " " << cultures[c];
        }
    }
}

}  // namespace
}  // namespace tessaly::app
