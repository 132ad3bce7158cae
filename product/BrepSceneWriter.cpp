/*
 * Exports a scene with exact geometry where it can, and through the inner mesh writer otherwise.
 * Write asks the loader for a model: on null the inner writer does the work, while a model goes
 * through exactWrite_ into an atomic file stream. Faceted output and left-out faces are reported
 * as warnings in the trace.
 */
#include "product/BrepSceneWriter.h"

#include <filesystem>

#include "common/Utf8.h"
#include "export/base/MeshWriteOptions.h"
#include "platform/AtomicFileStream.h"
#include "platform/Exceptions.h"
#include "product/BrepFormats.h"
#include "scene/loading/Mesh3DTrace.h"

namespace tessaly::product {

BrepSceneWriter::BrepSceneWriter(std::shared_ptr<const scene::IMeshWriter> inner, ExactWrite exactWrite,
                                 ModelLoader loader)
    : inner_(std::move(inner)), exactWrite_(std::move(exactWrite)), loader_(std::move(loader)) {
    // Name and Extensions use inner_ without a check, so null is refused here.
    if (!inner_) throw ArgumentNullError("inner");
    if (!loader_)
        loader_ = [](const scene::MeshScene& scene, std::string* whyNot) {
            return BrepFormats::LoadModel(scene, whyNot);
        };
}

void BrepSceneWriter::Write(const scene::MeshScene& scene, const std::string& filePath,
                            exporting::MeshWriteOptions& options) const {
    if (common::utf8::TrimWhiteSpace(filePath).empty()) throw ArgumentError("The file path is blank.", "filePath");
    const std::filesystem::path path(filePath);
    const std::string fileName = path.filename().string();

    std::string whyNot;
    std::shared_ptr<brep::BrepModel> model;
    if (!exactWrite_) {
        whyNot = "this build has no exact " + Name() + " writer";
    } else {
        // Only a null model leads to faceted output; an exception from the loader passes to the
        // caller before any file is opened.
        model = loader_(scene, &whyNot);
    }
    if (!model) {
        scene::Mesh3DTrace::Warning(
            std::string(1, '\'').append(fileName).append("' was written with faceted geometry: ").append(whyNot),
            "Write");
        inner_->Write(scene, filePath, options);
        return;
    }

    platform::AtomicFileStream file(path);
    std::int32_t notWritten = exactWrite_(*model, file.Stream(), path.stem().string(), options.Metadata);
    // An exception from exactWrite_ skips this step, so the target keeps its old content.
    file.Commit();
    if (notWritten > 0) {
        scene::Mesh3DTrace::Warning(std::to_string(notWritten) + (notWritten == 1 ? " face" : " faces") +
                                        " could not be written to '" + fileName + "'",
                                    "Write");
    }
}

}  // namespace tessaly::product
