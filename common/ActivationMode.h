#pragma once
// How the application was started, as its activation parsing found it.
#include <optional>
#include <string>

namespace tessaly::common {

struct ActivationMode {
    // The file to open.
    std::optional<std::string> ParsingName;
    bool IsHeadless = false;
    std::optional<std::string> BatchPath;

    // "ParsingName: '<name>', IsHeadless: <True|False>, BatchPath: '<path>'".
    std::string ToString() const {
        return "ParsingName: '" + ParsingName.value_or("") + "', IsHeadless: " + (IsHeadless ? "True" : "False") +
               ", BatchPath: '" + BatchPath.value_or("") + "'";
    }
    friend bool operator==(const ActivationMode&, const ActivationMode&) = default;
};

}  // namespace tessaly::common
