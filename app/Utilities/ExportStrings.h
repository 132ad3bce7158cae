#pragma once
// Texts of the export page in the application's nine languages.
#include <span>

#include "app/Utilities/StringRows.h"

namespace tessaly::app {

class ExportStrings {
public:
    // Registers every language's table with the string tables once.
    static void Register();
    static std::span<const StringRow> Rows();
};

}  // namespace tessaly::app
