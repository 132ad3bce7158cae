#pragma once
// Texts of the settings page, its cards, the recent-files page, the title bar and the enumeration
// names in the application's nine languages.
#include <span>

#include "app/Utilities/StringRows.h"

namespace tessaly::app {

class SettingsStrings {
public:
    // Registers the table with the string tables once.
    static void Register();
    static std::span<const StringRow> Rows();
};

}  // namespace tessaly::app
