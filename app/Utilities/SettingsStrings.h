#pragma once
// Texts of the settings page, its cards, the recent-files page and the enumeration names in the
// application's nine languages.
#include <cstddef>
#include <span>
#include <string_view>

namespace tessaly::app {

class SettingsStrings {
public:
    // Registers every language's table with the string tables once.
    static void Register();

    // The table itself, for the test that checks every language against en-US.
    static std::span<const std::string_view> Cultures();
    static std::size_t KeyCount();
    static std::string_view Key(std::size_t row);
    static std::string_view Text(std::size_t row, std::size_t culture);
};

}  // namespace tessaly::app
