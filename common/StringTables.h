#pragma once
// The string tables of the libraries: each library registers its texts per culture at start,
// and the lookup falls back from the culture to its neutral language and then to en-US.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Localization.h"

namespace tessaly::common {

struct StringEntry {
    std::string_view Key;
    std::string_view Text;  // UTF-8
};

class StringTables {
public:
    // Adds texts for one culture name ("en-US", "de", "pt-BR", "zh-Hans", ...); a later table
    // replaces earlier texts of the same key. The entries are copied. Thread-safe.
    static void Register(std::string_view culture, std::span<const StringEntry> entries);

    // The text of a key (exact, case-sensitive) for a culture: the culture's own table, then its
    // neutral language's, then en-US. None when no table holds it.
    static std::optional<std::string> Lookup(std::string_view key, std::string_view culture);

    // A provider for Localization that looks up in the current culture.
    static Localization::ProviderFunction MakeProvider();

    // Removes every table (tests).
    static void Clear();
};

}  // namespace tessaly::common
