#include "step/StepModel.h"

#include "platform/Exceptions.h"
#include "scene/Mesh3DTrace.h"
#include "scene/SceneMetadata.h"

namespace tessaly::step {

namespace {
std::string Joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& item : texts) {
        if (!text.empty()) text += "; ";
        text += item;
    }
    return text;
}
}  // namespace

StepModel::StepModel(std::shared_ptr<StepFile> file) : file_(std::move(file)) {
    if (!file_) throw ArgumentNullError("file");
}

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

void StepModel::Describe(scene::SceneMetadata& metadata) const {
    const StepHeader& header = file_->Header();
    auto text = [](const std::optional<std::string>& value) { return value ? std::string_view(*value) : ""; };
    metadata.Set("Title", !ProductNames.empty() ? std::string_view(ProductNames.front()) : text(header.Name));
    // The preprocessor only stands in when no originating system is given at all.
    metadata.Set("Generator", header.OriginatingSystem ? text(header.OriginatingSystem)
                                                       : text(header.PreprocessorVersion));
    metadata.Set("Author", Joined(header.Authors));
    metadata.Set("Organization", Joined(header.Organizations));
    metadata.Set("Created", text(header.TimeStamp));
    metadata.Set("Comment", Joined(header.Descriptions));
    metadata.Set("Authorization", text(header.Authorization));
    const auto protocol = Protocol();
    metadata.Set("Schema", protocol ? *protocol : Joined(header.Schemas));
    metadata.Set("Preprocessor", text(header.PreprocessorVersion));
    if (ProductNames.size() > 1) metadata.Set("Products", std::to_string(ProductNames.size()));
    if (AnnotationCount > 0) metadata.Set("Annotations", std::to_string(AnnotationCount));
}

void StepModel::Report() const {
    if (file_->ErrorCount() > 0) {
        const std::string first = file_->Errors().empty() ? std::string() : file_->Errors().front();
        scene::Mesh3DTrace::Warning(std::to_string(file_->ErrorCount()) +
                                        " records of the file could not be read, the first: " + first,
                                    "Report");
    }
}

}  // namespace tessaly::step
