/*
 * Turns a parsed STEP file into a B-rep model and then, on request, into a drawable scene with
 * metadata and load messages. The constructor takes over the header and the error figures; Load
 * then runs the interpreters, which share one geometry reader, and copies their results and counts
 * into the model object. ToScene tessellates that model, fills in the scene's metadata and reports
 * what was lost on the way. ToScene and Report dereference Model, which the constructor leaves
 * unset, so they need an object that came from Load.
 */
#include "step/StepModel.h"

#include <algorithm>
#include <unordered_set>

#include "brep/BrepTessellator.h"
#include "common/Format.h"
#include "platform/Exceptions.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/Mesh3DTrace.h"
#include "scene/model/MeshScene.h"
#include "scene/model/SceneMetadata.h"
#include "step/StepAnnotations.h"
#include "step/StepGeometry.h"
#include "step/StepStructure.h"
#include "step/StepStyles.h"
#include "step/StepTopology.h"
#include "step/StepUnits.h"

namespace tessaly::step {

namespace {
// Joins header texts into one metadata value; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& item : texts) {
        // The test looks at the text gathered so far, not at the position, so empty items at the
        // front add no separator: "", "A", "B" gives "A; B".
        if (!text.empty()) text += "; ";
        text += item;
    }
    return text;
}
}  // namespace

// Takes the header and the error figures as they stand before Load runs any interpreter; a null
// file throws.
StepModel::StepModel(std::shared_ptr<StepFile> file) : file_(std::move(file)) {
    if (!file_) throw ArgumentNullError("file");
    header_ = file_->Header();
    // Errors in the header are told apart: they cost some of the file's details, not the model.
    headerErrorCount_ = file_->HeaderErrorCount();
    firstHeaderError_ = file_->FirstHeaderError();
    // The file's total includes the header errors, so they are subtracted here and Report does not
    // count a record twice.
    errorCount_ = file_->ErrorCount() - headerErrorCount_;
    const auto& errors = file_->Errors();
    // Relies on header errors standing first in the list: with 2 of them, errors[2] is the first
    // from the rest of the file. The list may hold fewer entries than the count, hence the
    // minimum; with nothing past the header errors, no first error is taken.
    const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(headerErrorCount_, std::ssize(errors)));
    if (errors.size() > kept) firstError_ = errors[kept];
    cutShort_ = file_->CutShort();
}

// The order of the steps matters: Build makes the model that the annotations are then read into,
// using the placements the structure recorded, and the counts are collected only after the readers
// have run.
std::shared_ptr<StepModel> StepModel::Load(std::shared_ptr<StepFile> file) {
    if (!file) throw ArgumentNullError("file");
    auto result = std::make_shared<StepModel>(file);
    // The interpreters live for this one load; the styles read every colour before any body.
    StepUnits units(*file);
    StepGeometry geometry(*file);
    StepStyles styles(*file);
    StepTopology topology(*file, geometry, styles);
    StepStructure structure(*file, units, geometry, topology);
    result->Model = structure.Build();
    StepAnnotations annotations(*file, units, geometry, styles);
    annotations.Read(*result->Model, structure.Placed());
    result->AnnotationCount = annotations.Count();

    const StepHeader& header = file->Header();
    // The originating system comes before the preprocessor in the list handed to both lookups.
    const std::vector<std::optional<std::string>> systems{header.OriginatingSystem, header.PreprocessorVersion};
    result->Model->UpAxis = brep::BrepModel::AuthoringUpAxis(systems);
    result->Model->AuthoringSystem = brep::BrepModel::AuthoringSystemOf(systems);

    std::unordered_set<std::string> seen;
    // The set keeps its own copy of the name, so the string can be moved out afterwards. Repeats
    // are dropped and first-seen order stays: A, B, A gives A, B.
    for (auto& name : structure.ProductNames())
        if (seen.insert(name).second) result->ProductNames.push_back(std::move(name));
    for (const auto& [key, count] : geometry.Unsupported()) result->UnsupportedGeometry.emplace_back(key, count);
    for (const StepMissing& part : structure.Missing()) {
        // Works on a copy because a record may be listed several times and only distinct ones
        // count: 7, 3, 7 sorts to 3, 7, 7 and gives 2. Sorting first is needed, as unique drops
        // only adjacent repeats.
        std::vector<std::int32_t> records = part.Records;
        std::sort(records.begin(), records.end());
        brep::MissingRecordsPart& lost = result->MissingRecords.emplace_back(part.Lost);
        lost.Records = std::unique(records.begin(), records.end()) - records.begin();
    }
    result->FacesWithoutSurface = topology.FacesWithoutSurface();
    result->EdgesWithoutCurve = topology.EdgesWithoutCurve();
    result->DeadlineStopped = structure.DeadlineStopped();
    result->PlacementLimitReached = structure.LimitReached();
    result->ComponentsLeftOut = structure.LeftOut();
    return result;
}

// Report runs after tessellation because it asks the tessellator whether it stopped early.
std::shared_ptr<scene::MeshScene> StepModel::ToScene(std::optional<brep::TessellationTolerance> tolerance) const {
    brep::BrepTessellator tessellator;
    auto scene = tessellator.ToScene(*Model, tolerance);
    scene->FormatName = "STEP";
    Describe(scene->Metadata);
    Report(&tessellator);
    return scene;
}

// Matches by prefix, since a schema string may carry more text after the name: "automotive_design
// { 1 0 10303 }" still gives AP214. An unknown schema gives none.
std::optional<std::string> StepModel::ProtocolName(std::string_view schema) {
    std::string upper(schema);
    for (char& c : upper) {
        // Changes ASCII letters only, whatever the locale: 'a' is 97 and becomes 65, 'A'.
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

// The first schema in header order that is recognised decides; later ones are not looked at.
std::optional<std::string> StepModel::ProtocolOf(const StepHeader& header) {
    for (const std::string& schema : header.Schemas) {
        if (auto name = ProtocolName(schema)) return name;
    }
    return std::nullopt;
}

void StepModel::Describe(scene::SceneMetadata& metadata) const {
    const StepHeader& header = header_;
    // Returns a view into the header's own string, or an empty view when the field is absent, so
    // the argument must outlive its use.
    auto text = [](const std::optional<std::string>& value) { return value ? std::string_view(*value) : ""; };
    metadata.Set("Title", !ProductNames.empty() ? std::string_view(ProductNames.front()) : text(header.Name));
    // The preprocessor only stands in when no originating system is given at all.
    metadata.Set("Generator",
                 header.OriginatingSystem ? text(header.OriginatingSystem) : text(header.PreprocessorVersion));
    metadata.Set("Author", Joined(header.Authors));
    metadata.Set("Organization", Joined(header.Organizations));
    metadata.Set("Created", text(header.TimeStamp));
    metadata.Set("Comment", Joined(header.Descriptions));
    metadata.Set("Authorization", text(header.Authorization));
    const auto protocol = Protocol();
    // Without a recognised protocol, the raw schema names are shown instead.
    metadata.Set("Schema", protocol ? *protocol : Joined(header.Schemas));
    metadata.Set("Preprocessor", text(header.PreprocessorVersion));
    // A single product is already named by the title, so the number appears from two upwards.
    if (ProductNames.size() > 1) metadata.Set("Products", std::to_string(ProductNames.size()));
    if (AnnotationCount > 0) metadata.Set("Annotations", std::to_string(AnnotationCount));
}

// Sends the load's losses to the trace and the load report. The tessellator may be null; then only
// a stop while the structure was built counts as a deadline stop.
void StepModel::Report(const brep::BrepTessellator* tessellator) const {
    if (cutShort_) {
        scene::Mesh3DTrace::Warning(
            "this file was cut short when it was written or copied: it ends before END-ISO-10303-21, so what "
            "followed is not in the file",
            "Report");
    }
    if (headerErrorCount_ > 0) {
        scene::Mesh3DTrace::Warning(
            (headerErrorCount_ == 1 ? std::string("a record in the header of the file could not be read (")
                                    : common::FormatCount(headerErrorCount_, "record", "records") +
                                          " in the header of the file could not be read (the first: ") +
                firstHeaderError_ + "), so some of the file's details may be missing; the model itself was read",
            "Report");
    }
    if (errorCount_ > 0) {
        scene::Mesh3DTrace::Warning(common::FormatCount(errorCount_, "record", "records") +
                                        " of the file could not be read" +
                                        (firstError_.empty() ? std::string() : ", the first: " + firstError_),
                                    "Report");
    }
    // Most frequent first; equal counts keep their first-seen order.
    auto unsupported = UnsupportedGeometry;
    // Sorts a copy, so the member keeps its own order: A 2, B 5, C 2 is reported as B, A, C.
    std::stable_sort(unsupported.begin(), unsupported.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [key, count] : unsupported)
        scene::Mesh3DTrace::Warning(
            common::FormatCount(count, key + " geometry item is", key + " geometry items are") + " not supported",
            "Report");
    brep::MissingRecords::Report(MissingRecords);
    // Passed on even when zero; only the warning below depends on the count.
    scene::LoadReport::AddFacesLost(FacesWithoutSurface);
    if (FacesWithoutSurface > 0)
        scene::Mesh3DTrace::Warning(
            common::FormatCount(FacesWithoutSurface, "face has no readable surface and is not drawn",
                                "faces have no readable surface and are not drawn"),
            "Report");
    if (EdgesWithoutCurve > 0)
        scene::Mesh3DTrace::Warning(
            common::FormatCount(EdgesWithoutCurve, "edge has no readable curve and is drawn straight",
                                "edges have no readable curve and are drawn straight"),
            "Report");
    if (PlacementLimitReached)
        scene::Mesh3DTrace::Warning(
            common::FormatCount(ComponentsLeftOut, "assembly component was", "assembly components were") +
                " left out: the assembly holds more occurrences than the triangle limit can draw",
            "Report");
    // A file of annotations alone still has something to show.
    if (Model->Placements.empty() && Model->Annotations.empty())
        scene::LoadReport::Add(scene::LoadProblemCode::NotReadable, "the file holds no shape a product is defined by");
    // A stopped tessellator is put down to the deadline only when a deadline is set and has
    // passed.
    const auto* deadline = scene::Mesh3DLimits::CurrentDeadline();
    const bool tessellationStopped = tessellator && tessellator->Stopped() && deadline && deadline->Passed();
    if (DeadlineStopped || tessellationStopped) {
        scene::Mesh3DTrace::WriteLine("the load deadline stopped the model before it was complete", "Report");
        // Components are left out while the structure is built, so a stop during tessellation
        // alone does not mention them.
        if (DeadlineStopped && ComponentsLeftOut > 0)
            scene::Mesh3DTrace::WriteLine(
                common::FormatCount(ComponentsLeftOut, "assembly component was", "assembly components were") +
                    " left out at the load deadline",
                "Report");
    }
}

}  // namespace tessaly::step
