#pragma once
// The library's answer to every text request: a primary table, the library tables in the order
// added, then its own table, each with culture fallback (pt-BR, pt, neutral), in the language the
// settings choose.
#include "common/StringTables.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::shell {

// One culture's texts of a table ("" is the neutral, English, culture).
struct ShellCultureTable {
    std::string_view Culture;
    std::span<const common::StringEntry> Entries;
};

// A culture-aware string table.
struct ShellStringTable {
    std::span<const ShellCultureTable> Cultures;
};

class ShellStrings {
public:
    // Stores the primary table (or none), makes Find the provider of Localization and applies the
    // language.
    static void Install(const ShellStringTable* primary);
    // Appends a library table once (null: ArgumentNullError "resources").
    static void AddLibrary(const ShellStringTable* table);
    // The first non-empty text of the tables; the warning-sign form when none has one.
    static std::string Find(std::string_view key);
    // A table's text for the key in the current language with fallback; none when empty or absent.
    static std::optional<std::string> Lookup(const ShellStringTable* table, std::string_view key);
    // Takes the language from the settings' LanguageOverride; blank or unknown: the system's.
    static void ApplyLanguage();
    // The language texts are looked up in now ("" for the neutral texts).
    static std::string CurrentLanguage();
    // The library's own texts.
    static const ShellStringTable& OwnTable();
};

}  // namespace tessaly::shell
