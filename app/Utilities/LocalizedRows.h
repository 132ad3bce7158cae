#pragma once
// Text tables written one key per row, with the text in each of the application's nine
// languages, en-US first.
#include <array>
#include <span>
#include <string_view>

namespace tessaly::app {

inline constexpr std::array<std::string_view, 9> LocalizedCultures = {"en-US", "de", "fr", "es", "it",
                                                                      "nl",    "pt-BR", "ja", "zh-Hans"};

struct LocalizedRow {
    std::string_view Key;
    std::array<std::string_view, 9> Texts;
};

// Registers each language's column with the string tables.
void RegisterLocalizedRows(std::span<const LocalizedRow> rows);

}  // namespace tessaly::app
