/*
 * Turns the bytes of a model source into a mesh scene or a boundary model. Load and ReadBrep both
 * go through Read, which tests the form first, then parses the sections under the load deadline
 * and hands the file to IgesModel. A null from Read is passed on as null.
 */
#include "iges/IgesFormat.h"

#include "common/Format.h"
#include "platform/Exceptions.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/MeshFormatRegistry.h"

namespace tessaly::iges {

std::unique_ptr<IgesModel> IgesFormat::Read(platform::SharedBytes bytes, const std::string& name) {
    // Bytes in another form are reported as a load problem and give null, not an exception; a null
    // source, by contrast, throws in the overload below.
    if (!IgesFile::IsIges(bytes)) {
        scene::LoadReport::Add(scene::LoadProblemCode::NotRecognized,
                               common::Format("'{0}' is not an IGES file in the fixed 80 column form", name));
        return nullptr;
    }
    scene::LoadProgress::Report(scene::LoadStage::Parsing, 0, 0);
    // Nothing can be built from part of the sections: a load past its deadline (or cancelled) ends here.
    auto file =
        IgesFile::Load(std::move(bytes), [&name] { scene::Mesh3DLimits::StopAtDeadline("reading '" + name + "'"); });
    scene::LoadProgress::Report(scene::LoadStage::Building, 0, 0);
    return IgesModel::Load(std::move(file));
}

std::unique_ptr<IgesModel> IgesFormat::Read(const scene::IModelSource* source) {
    if (!source) throw ArgumentNullError("source");
    return Read(source->ReadAllBytes(), source->Name());
}

std::shared_ptr<brep::BrepModel> IgesFormat::ReadBrep(const scene::IModelSource& source) const {
    auto model = Read(&source);
    return model ? model->Model() : nullptr;
}

std::shared_ptr<scene::MeshScene> IgesFormat::Load(const scene::IModelSource& source) const {
    auto model = Read(&source);
    if (!model) return nullptr;
    auto scene = model->ToScene();
    // A scene without nodes counts as nothing loaded, so the caller gets null.
    if (scene->Nodes().empty()) return nullptr;
    scene->SourcePath = source.Path();
    return scene;
}

void RegisterIgesFormat(scene::MeshFormatRegistry& registry) {
    registry.Register(std::make_shared<IgesFormat>());
}

}  // namespace tessaly::iges
