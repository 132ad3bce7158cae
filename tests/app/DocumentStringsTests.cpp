/*
 * Checks the table of document strings cell by cell: a row is a key, a column is a culture, and
 * column 0, taken as English, sets the placeholders that the other columns must repeat.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/Utilities/DocumentStrings.h"

namespace tessaly::app {
namespace {

std::set<std::string> Placeholders(std::string_view text) {
    // The argument numbers of "{N}" and "{N:format}".
    std::set<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') continue;
        std::size_t j = i + 1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        // A brace with no digit after it is skipped. The set drops order and repeats, so "{1} of
        // {0:N2} {0}" gives 0 and 1 and a translation may reorder its arguments.
        if (j > i + 1) found.insert(std::string(text.substr(i + 1, j - i - 1)));
    }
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
