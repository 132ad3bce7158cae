/*
 * Holds the language order and registers a table one column at a time, giving each language all
 * keys with its own texts.
 */
#include "app/Utilities/StringRows.h"

#include <vector>

#include "common/StringTables.h"

namespace tessaly::app {

namespace {

constexpr std::array<std::string_view, 9> CultureNames = {"en-US", "de",    "fr", "es",     "it",
                                                          "nl",    "pt-BR", "ja", "zh-Hans"};

}  // namespace

std::span<const std::string_view> StringRows::Cultures() {
    return CultureNames;
}

void StringRows::Register(std::span<const StringRow> rows) {
    for (std::size_t c = 0; c < CultureNames.size(); ++c) {
        std::vector<common::StringEntry> entries;
        entries.reserve(rows.size());
        // Column and name share the index c: Texts[2] goes to "fr", so both orders must change
        // together.
        for (const StringRow& row : rows) entries.push_back({row.Key, row.Texts[c]});
        common::StringTables::Register(CultureNames[c], entries);
    }
}

}  // namespace tessaly::app
