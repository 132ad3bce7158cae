#pragma once
// The result of one STEP load: the indexed file, the exact model built from it and what the
// interpretation counted, with the scene metadata and load problems that a STEP file contributes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brep/BrepModel.h"
#include "brep/MissingRecords.h"
#include "step/StepFile.h"
#include "step/StepHeader.h"

namespace tessaly::scene {
class MeshScene;
class SceneMetadata;
}  // namespace tessaly::scene

namespace tessaly::brep {
class BrepTessellator;
struct TessellationTolerance;
}  // namespace tessaly::brep

namespace tessaly::step {

class StepModel {
public:
    explicit StepModel(std::shared_ptr<StepFile> file);

    // Interprets an indexed file; a null file is an argument error naming "file".
    static std::shared_ptr<StepModel> Load(std::shared_ptr<StepFile> file);

    // The file with its index and header; the model keeps its bytes alive until ReleaseFile.
    const std::shared_ptr<StepFile>& File() const noexcept { return file_; }
    // Drops the file's bytes, index and parsed records once nothing more is read from it (before
    // tessellating); the header and the error count stay for Describe and Report.
    void ReleaseFile() noexcept { file_.reset(); }
    // The exact model; never null.
    std::shared_ptr<brep::BrepModel> Model = std::make_shared<brep::BrepModel>();
    // Distinct product names in the order first named.
    std::vector<std::string> ProductNames;
    // Unsupported geometry: key text and count, in first-seen order.
    std::vector<std::pair<std::string, std::int64_t>> UnsupportedGeometry;
    std::int64_t FacesWithoutSurface = 0;
    std::int64_t EdgesWithoutCurve = 0;
    // Parts whose geometry refers to records the file does not hold, with what each lost.
    std::vector<brep::MissingRecordsPart> MissingRecords;
    std::int32_t AnnotationCount = 0;
    // The load deadline stopped the product structure.
    bool DeadlineStopped = false;
    // The assembly walk reached the bound the triangle limit sets, and how many components
    // (occurrences with everything below them) the deadline or that bound left out.
    bool PlacementLimitReached = false;
    std::int64_t ComponentsLeftOut = 0;

    // The tessellated scene with its metadata, reporting the load; no tolerance means the
    // tessellator's default fitted to the triangle limit.
    std::shared_ptr<scene::MeshScene> ToScene(
        std::optional<brep::TessellationTolerance> tolerance = std::nullopt) const;

    // The protocol named by the file's schemas, or none.
    std::optional<std::string> Protocol() const { return ProtocolOf(header_); }
    // Fills the scene metadata from the header and the model.
    void Describe(scene::SceneMetadata& metadata) const;
    // Files the load's warnings and problems; the tessellator, when given, tells whether the
    // deadline cut its run short.
    void Report(const brep::BrepTessellator* tessellator = nullptr) const;

    // "AP203", "AP214" or "AP242" for a FILE_SCHEMA identifier, or none.
    static std::optional<std::string> ProtocolName(std::string_view schema);
    // The first protocol named by the header's schemas, in file order, or none.
    static std::optional<std::string> ProtocolOf(const StepHeader& header);

private:
    std::shared_ptr<StepFile> file_;
    StepHeader header_;
    std::int64_t errorCount_ = 0;
    std::string firstError_;
    std::int64_t headerErrorCount_ = 0;
    std::string firstHeaderError_;
    bool cutShort_ = false;
};

}  // namespace tessaly::step
