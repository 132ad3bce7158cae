/*
 * Takes a parsed IGES file through geometry, topology and structure to an exact model, then
 * tessellates that model into a scene on request. Load does the reading once and leaves an object
 * whose readers hold references into one another, which is why it owns them all for its whole
 * life. ToScene can run after that with different tolerances, each time filling the scene's
 * metadata and raising the load warnings again from counts gathered by the readers.
 */
#include "iges/IgesModel.h"

#include "common/Format.h"
#include "platform/Exceptions.h"
#include "iges/IgesEntityType.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DTrace.h"

namespace tessaly::iges {

std::unique_ptr<IgesModel> IgesModel::Load(std::unique_ptr<IgesFile> file) {
    if (!file) throw ArgumentNullError("file");
    std::unique_ptr<IgesModel> model(new IgesModel());
    model->file_ = std::move(file);
    // Each reader takes references to the ones before it, so they are made in this order, and from
    // the file already moved into the model: the parameter is null by now.
    model->geometry_ = std::make_unique<IgesGeometry>(*model->file_);
    model->topology_ = std::make_unique<IgesTopology>(*model->file_, *model->geometry_);
    model->structure_ = std::make_unique<IgesStructure>(*model->file_, *model->geometry_, *model->topology_);
    model->model_ = model->structure_->Build();
    const IgesGlobal& global = model->file_->Global();
    std::vector<std::optional<std::string>> names{global.Text(5), global.Text(6)};
    model->model_->UpAxis = brep::BrepModel::AuthoringUpAxis(names);
    model->model_->AuthoringSystem = brep::BrepModel::AuthoringSystemOf(names);
    // Build reads entity parameters, so the bytes can go no earlier. Describe and Report run later
    // and rely on the global section and the counts outliving this call.
    model->file_->Release();
    return model;
}

std::shared_ptr<scene::MeshScene> IgesModel::ToScene(std::optional<brep::TessellationTolerance> tolerance) {
    brep::BrepTessellator tessellator;
    auto scene = tessellator.ToScene(*model_, tolerance);
    scene->FormatName = "IGES";
    Describe(scene->Metadata);
    Report(tessellator);
    return scene;
}

void IgesModel::Describe(scene::SceneMetadata& metadata) const {
    const IgesGlobal& global = file_->Global();
    // The second parameter stands in when the first is absent; a first one that is present but
    // empty is kept.
    auto either = [&](int a, int b) { return global.Text(a) ? global.Text(a) : global.Text(b); };
    auto set = [&](std::string_view key, const std::optional<std::string>& value) {
        // An absent value is stored as empty text, so the key is set either way.
        metadata.Set(key, value.value_or(""));
    };
    set("Title", either(3, 4));
    set("Generator", either(5, 6));
    set("Author", global.Text(21));
    set("Organization", global.Text(22));
    set("Created", global.Text(18));
    set("Preprocessor", global.Text(6));
    auto version = global.Version();
    metadata.Set("Schema", version ? "IGES " + *version : std::string("IGES"));
}

void IgesModel::Report(const brep::BrepTessellator& tessellator) const {
    constexpr std::string_view member = "Report";
    const IgesFile& file = *file_;
    if (file.DeclaredParameterLines() > file.PresentParameterLines()) {
        std::int64_t declared = file.DeclaredParameterLines(), present = file.PresentParameterLines();
        scene::Mesh3DTrace::Warning(
            common::Format("this file was cut short when it was written, it says it has {0} and carries {1:N0}, "
                           "so what was in the missing {2:N0} is not in the file",
                           common::FormatCount(declared, "parameter line", "parameter lines"), present,
                           declared - present),
            member);
    }
    if (file.ErrorCount() > 0)
        scene::Mesh3DTrace::Warning(common::FormatCount(file.ErrorCount(), "entity", "entities") +
                                        " of the file could not be read, the first: " + file.Errors().front(),
                                    member);
    // The commonest kinds are warned of first; the stable sort leaves kinds with equal counts in
    // the order the geometry gave them.
    auto unsupported = geometry_->Unsupported();
    std::stable_sort(unsupported.begin(), unsupported.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [name, count] : unsupported)
        scene::Mesh3DTrace::Warning(
            common::FormatCount(count, name + " entity is", name + " entities are") + " not supported", member);
    // Named by the file's product, as its part is.
    brep::MissingRecordsPart lost = topology_->Lost();
    lost += structure_->Lost();
    // The geometry answers for dangling pointers on behalf of both other readers, so its one count
    // replaces whatever the sum left in Records.
    lost.Records = static_cast<std::int64_t>(geometry_->DanglingCount());
    if (lost.Any()) {
        const IgesGlobal& global = file.Global();
        auto name = global.Text(3) ? global.Text(3) : global.Text(4);
        lost.Name = name && !name->empty() ? *name : std::string("an unnamed part");
        brep::MissingRecords::Report({lost});
    }
    scene::LoadReport::AddFacesLost(topology_->FailedFaces());
    if (topology_->FailedFaces() > 0)
        scene::Mesh3DTrace::Warning(
            common::FormatCount(topology_->FailedFaces(), "face has no readable surface or boundary and is not drawn",
                                "faces have no readable surface or boundary and are not drawn"),
            member);
    // No placements means that neither loose faces, solids nor subfigure instances gave a part
    // with bodies.
    if (model_->Placements.empty())
        scene::LoadReport::Add(scene::LoadProblemCode::NotReadable,
                               "the file holds no surface or solid this reader can draw");
    if (structure_->DeadlineStopped() || tessellator.Stopped())
        scene::Mesh3DTrace::WriteLine("the load deadline stopped the model before it was complete", member);
}

}  // namespace tessaly::iges
