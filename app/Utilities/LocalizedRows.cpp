/*
 * Turns rows of texts into one registration per language: pass c gathers Texts[c] of every row, so
 * c = 1 registers the "de" column.
 */
#include "app/Utilities/LocalizedRows.h"

#include <vector>

#include "common/StringTables.h"

namespace tessaly::app {

void RegisterLocalizedRows(std::span<const LocalizedRow> rows) {
    for (std::size_t c = 0; c < LocalizedCultures.size(); ++c) {
        std::vector<common::StringEntry> entries;
        entries.reserve(rows.size());
        for (const LocalizedRow& row : rows) entries.push_back({row.Key, row.Texts[c]});
        common::StringTables::Register(LocalizedCultures[c], entries);
    }
}

}  // namespace tessaly::app
