/*
 * Gives exports the exact geometry behind a loaded scene, and builds the registry in which the
 * formats are found. Registry takes its readers from Formats and wraps the STEP and IGES mesh
 * writers in BrepSceneWriter, whose default loader comes back to LoadModel. LoadModel checks the
 * source file first, then picks a reader by name through ReaderFor and lets ReadExact do the
 * reading. A refusal travels back as a null model with its reason in whyNot.
 */
#include "product/BrepFormats.h"

#include <filesystem>

#include "brep/IBrepFormat.h"
#include "export/MeshIgesWriter.h"
#include "export/MeshStepWriter.h"
#include "export/MeshWriterRegistration.h"
#include "iges/IgesBrepWriter.h"
#include "iges/IgesFormat.h"
#include "platform/AsciiText.h"
#include "product/BrepSceneWriter.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/ModelSources.h"
#include "step/StepBrepWriter.h"
#include "step/StepFormat.h"

namespace tessaly::product {

namespace {

// Lets a caller give up in one return statement. The reason is dropped when whyNot is null.
std::shared_ptr<brep::BrepModel> NoModel(std::string* whyNot, std::string reason) {
    if (whyNot) *whyNot = std::move(reason);
    return nullptr;
}

// "'name'", built so that the optimiser sees no overlapping copy.
std::string Quoted(const std::string& name) {
    std::string text(1, '\'');
    text += name;
    text += '\'';
    return text;
}

// The exact model of one plain source through the reader that claims its name.
std::shared_ptr<brep::BrepModel> ReadExact(const scene::IMeshFormat& reader, const scene::IModelSource& source,
                                           std::string* whyNot) {
    // The scope is a named object so that it lasts through ReadBrep; an unnamed temporary would
    // end at the semicolon.
    scene::ReaderNameScope scope(reader.Name());
    const auto* exact = dynamic_cast<const brep::IBrepFormat*>(&reader);
    if (exact == nullptr) return NoModel(whyNot, "the " + reader.Name() + " reader cannot give the exact model");
    auto model = exact->ReadBrep(source);
    // A model without a placed part would give an empty file: the faceted scene is better.
    if (!model || (model->Placements.empty() && model->Annotations.empty())) {
        return NoModel(whyNot, Quoted(source.Name()) + " could not be read again");
    }
    return model;
}

}  // namespace

const std::vector<std::shared_ptr<const scene::IMeshFormat>>& BrepFormats::Formats() {
    // The order is the priority, since ReaderFor returns the first match. Registry shares these
    // same reader objects.
    static const std::vector<std::shared_ptr<const scene::IMeshFormat>> formats{
        std::make_shared<step::StepFormat>(),
        std::make_shared<iges::IgesFormat>(),
    };
    return formats;
}

const scene::MeshFormatRegistry& BrepFormats::Registry() {
    static const scene::MeshFormatRegistry registry = [] {
        scene::MeshFormatRegistry r;
        for (const auto& format : Formats()) r.Register(format);
        // No loader is passed, so the writer falls back to LoadModel, which uses Formats and not
        // this registry.
        r.Register(std::make_shared<BrepSceneWriter>(std::make_shared<exporting::MeshStepWriter>(),
                                                     &step::StepBrepWriter::Write));
        r.Register(std::make_shared<BrepSceneWriter>(std::make_shared<exporting::MeshIgesWriter>(),
                                                     &iges::IgesBrepWriter::Write));
        exporting::RegisterMeshWriters(r);
        return r;
    }();
    return registry;
}

std::shared_ptr<const scene::IMeshFormat> BrepFormats::ReaderFor(std::string_view name) {
    for (const auto& format : Formats()) {
        if (format->CanLoad(name)) return format;
    }
    return nullptr;
}

std::shared_ptr<brep::BrepModel> BrepFormats::LoadModel(const scene::MeshScene& scene, std::string* whyNot) {
    const std::string& path = scene.SourcePath;
    if (path.empty()) return NoModel(whyNot, "the model was not loaded from a file");
    // With the error code, a status query that fails gives false instead of throwing, so an
    // unreachable file is also reported as gone.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return NoModel(whyNot, Quoted(path) + " no longer exists");
    // A scene without a stamp skips this comparison, and the file is read as it is now.
    if (scene.SourceStamp && scene::SourceFileStamp::Of(path) != scene.SourceStamp) {
        return NoModel(whyNot, Quoted(path) + " changed since the model was loaded");
    }

    auto source = scene::ModelSources::ForPath(path);
    if (!scene::ModelSources::IsContainer(source->Name())) {
        auto reader = ReaderFor(source->Name());
        if (!reader) return NoModel(whyNot, "no reader reads " + Quoted(source->Name()));
        return ReadExact(*reader, *source, whyNot);
    }

    // A container: only entries of the scene's own format, as the load merged them.
    std::shared_ptr<brep::BrepModel> result;
    const std::int64_t maximumModels = scene::Mesh3DLimits::MaximumArchiveModels();
    std::int64_t count = 0;
    for (const auto& entry : source->Siblings()) {
        // Only models that were read count. With a limit of 2 and four matching entries of which
        // the second gives no model, count goes 1, 1, 2 and the fourth entry is not read.
        if (count >= maximumModels) break;
        auto reader = ReaderFor(entry->Name());
        if (!reader || !platform::ascii::EqualsIgnoreCase(reader->Name(), scene.FormatName)) continue;
        // An entry without a model is skipped and its reason dropped, but an exception from the
        // reader ends the whole load.
        auto model = ReadExact(*reader, *entry, nullptr);
        if (!model) continue;
        ++count;
        if (!result) {
            result = std::move(model);
        } else {
            result->Placements.insert(result->Placements.end(), model->Placements.begin(), model->Placements.end());
        }
    }
    if (!result)
        return NoModel(whyNot,
                       "no " + scene.FormatName + " model in " + Quoted(source->Name()) + " could be read again");
    return result;
}

}  // namespace tessaly::product
