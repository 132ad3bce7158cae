#pragma once
// The result of one STEP load: the indexed file and what the interpretation found, and the
// scene metadata and load problems that a STEP file contributes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "step/StepFile.h"
#include "step/StepHeader.h"

namespace tessaly::scene {
class SceneMetadata;
}

namespace tessaly::step {

class StepModel {
public:
    explicit StepModel(std::shared_ptr<StepFile> file);

    // The file with its index and header; the model keeps its bytes alive.
    const std::shared_ptr<StepFile>& File() const noexcept { return file_; }
    // Distinct product names in the order first named.
    std::vector<std::string> ProductNames;
    std::int32_t AnnotationCount = 0;

    // The protocol named by the file's schemas, or none.
    std::optional<std::string> Protocol() const { return ProtocolOf(file_->Header()); }
    // Fills the scene metadata from the header and the model.
    void Describe(scene::SceneMetadata& metadata) const;
    // Files the warning for records of the file that could not be read.
    void Report() const;

    // "AP203", "AP214" or "AP242" for a FILE_SCHEMA identifier, or none.
    static std::optional<std::string> ProtocolName(std::string_view schema);
    // The first protocol named by the header's schemas, in file order, or none.
    static std::optional<std::string> ProtocolOf(const StepHeader& header);

private:
    std::shared_ptr<StepFile> file_;
};

}  // namespace tessaly::step
