#pragma once
// Texts of the document page, the 3D view, the property sheet and the toasts in the application's
// nine languages.
#include <span>

#include "app/Utilities/StringRows.h"

namespace tessaly::app {

class DocumentStrings {
public:
    // Registers the table with the string tables once.
    static void Register();
    static std::span<const StringRow> Rows();
};

}  // namespace tessaly::app
