#include "step/StepModel.h"

namespace tessaly::step {

std::optional<std::string> StepModel::ProtocolName(std::string_view schema) {
    std::string upper(schema);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    const std::string_view text = upper;
    // AP203 edition 2 files name their schema CONFIGURATION_CONTROL_3D_DESIGN_...
    if (text.starts_with("CONFIG_CONTROL_DESIGN") || text.starts_with("CONFIGURATION_CONTROL_3D_DESIGN") ||
        text.starts_with("AP203")) {
        return "AP203";
    }
    if (text.starts_with("AUTOMOTIVE_DESIGN") || text.starts_with("AP214")) return "AP214";
    if (text.starts_with("AP242")) return "AP242";
    return std::nullopt;
}

std::optional<std::string> StepModel::ProtocolOf(const StepHeader& header) {
    for (const std::string& schema : header.Schemas) {
        if (auto name = ProtocolName(schema)) return name;
    }
    return std::nullopt;
}

}  // namespace tessaly::step
