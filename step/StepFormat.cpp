#include "step/StepFormat.h"

#include "platform/Exceptions.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"

namespace tessaly::step {

std::shared_ptr<scene::MeshScene> StepFormat::Load(const scene::IModelSource& source) const {
    auto model = Read(source);
    if (!model) return nullptr;
    // The scene needs only the model: the file's bytes and index go before tessellating.
    model->ReleaseFile();
    auto scene = model->ToScene();
    if (!scene || (scene->Nodes().empty() && scene->AnnotationNodes().empty())) return nullptr;
    scene->SourcePath = source.Path();
    return scene;
}

std::shared_ptr<StepModel> StepFormat::Read(const scene::IModelSource* source) const {
    if (!source) throw ArgumentNullError("source");
    return Read(*source);
}

std::shared_ptr<StepModel> StepFormat::Read(const scene::IModelSource& source) const {
    // The bytes are read once and handed to the index, which keeps them without a copy.
    const platform::SharedBytes bytes = source.ReadAllBytes();
    if (!StepFile::IsStep(bytes)) {
        std::string detail = "'";
        detail += source.Name();
        detail += "' does not begin with ISO-10303-21, so it is not a STEP exchange structure";
        scene::LoadReport::Add(scene::LoadProblemCode::NotRecognized, detail);
        return nullptr;
    }
    scene::LoadProgress::Report(scene::LoadStage::Parsing, 0, 0);
    auto file = StepFile::Load(bytes.Span(), bytes.Owner(), [&source](std::int64_t done, std::int64_t total) {
        // Nothing can be built from part of an index: a load past its deadline (or cancelled)
        // ends here instead of indexing on.
        scene::Mesh3DLimits::StopAtDeadline("reading '" + source.Name() + "'");
        scene::LoadProgress::Report(scene::LoadStage::Parsing, done, total);
    });
    scene::LoadProgress::Report(scene::LoadStage::Building, 0, 0);
    return StepModel::Load(std::move(file));
}

std::shared_ptr<brep::BrepModel> StepFormat::ReadBrep(const scene::IModelSource& source) const {
    auto model = Read(source);
    return model ? model->Model : nullptr;
}

void RegisterStepFormat(scene::MeshFormatRegistry& registry) {
    registry.Register(std::make_shared<StepFormat>());
}

}  // namespace tessaly::step
