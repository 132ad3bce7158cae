#pragma once
// Texts of the export page in the application's nine languages.
#include <span>

#include "app/Utilities/LocalizedRows.h"

namespace tessaly::app {

class ExportStrings {
public:
    // Registers every language's table with the string tables once.
    static void Register();
    // The table itself, for the test that checks every language against en-US.
    static std::span<const LocalizedRow> Rows();
};

}  // namespace tessaly::app
