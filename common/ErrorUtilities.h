#pragma once
// Writing an error report to the user's desktop for support.
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/PropertyValue.h"

namespace tessaly::common {

class ErrorUtilities {
public:
    using Fact = std::pair<std::string, Json>;

    // Writes "<ProductId>_ErrorReport_<yyyyMMdd_HHmmss>.txt" (local time) on the desktop; a second
    // report in the same second gets "_2", then "_3", ... before ".txt". Returns the path, or none
    // when writing failed (traced). A null error: argument-null error "error".
    static std::optional<std::filesystem::path> WriteErrorReport(std::exception_ptr error,
                                                                 std::span<const Fact> values = {});

    // The error's full text: its description followed by every nested error's.
    static std::string FullText(std::exception_ptr error);
};

}  // namespace tessaly::common
