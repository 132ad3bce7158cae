#pragma once
// The application's texts in its nine languages.
#include <span>
#include <string_view>

#include "common/StringTables.h"

namespace tessaly::app {

struct AppStringTable {
    std::string_view Culture;
    std::span<const common::StringEntry> Entries;
};

class AppStrings {
public:
    // One table per offered language, en-US first.
    static std::span<const AppStringTable> Tables();
    // Registers every table with the string tables; safe to call again.
    static void Register();
};

}  // namespace tessaly::app
