#pragma once
// The STEP or IGES writer of the registry: writes the exact model read again from the scene's
// source file, and falls back to the faceted writer of the same format (with a warning that says
// why) when that model cannot be had, so an export always gives a file.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "brep/BrepModel.h"
#include "export/base/MeshExportMetadata.h"
#include "scene/loading/IMeshWriter.h"

namespace tessaly::product {

class BrepSceneWriter final : public scene::IMeshWriter {
public:
    // Writes the model to the stream; the name is the file name without its extension. Returns
    // the number of faces it could not write.
    using ExactWrite =
        std::function<std::int32_t(const brep::BrepModel& model, std::ostream& stream, const std::string& name,
                                   const std::optional<exporting::MeshExportMetadata>& metadata)>;
    // The exact model of a scene's source, or null with the reason.
    using ModelLoader =
        std::function<std::shared_ptr<brep::BrepModel>(const scene::MeshScene& scene, std::string* whyNot)>;

    // An empty exactWrite (no exact writer for the format) always writes faceted; an empty
    // loader reads through BrepFormats::LoadModel.
    BrepSceneWriter(std::shared_ptr<const scene::IMeshWriter> inner, ExactWrite exactWrite, ModelLoader loader = {});

    std::string Name() const override { return inner_->Name(); }
    std::vector<std::string> Extensions() const override { return inner_->Extensions(); }

    // The file appears only when complete; a failed exact write leaves an existing file as it was
    // and passes the failure on. Warnings (faceted output and why, faces left out) go to the
    // trace and the thread's load report.
    void Write(const scene::MeshScene& scene, const std::string& filePath,
               exporting::MeshWriteOptions& options) const override;

    bool HasExactWriter() const { return static_cast<bool>(exactWrite_); }

private:
    std::shared_ptr<const scene::IMeshWriter> inner_;
    ExactWrite exactWrite_;
    ModelLoader loader_;
};

}  // namespace tessaly::product
