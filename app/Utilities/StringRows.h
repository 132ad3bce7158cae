#pragma once
// A table of texts with one row per key and one column per language of the application, and its
// registration with the string tables.
#include <array>
#include <span>
#include <string_view>

namespace tessaly::app {

struct StringRow {
    std::string_view Key;
    // In the order of StringRows::Cultures(), with the same placeholders in every language.
    std::array<std::string_view, 9> Texts;
};

class StringRows {
public:
    // en-US, de, fr, es, it, nl, pt-BR, ja, zh-Hans.
    static std::span<const std::string_view> Cultures();
    // Registers each language's column with the string tables.
    static void Register(std::span<const StringRow> rows);
};

}  // namespace tessaly::app
