#pragma once
// The product's format registry: the STEP and IGES readers, the STEP and IGES writers (exact
// geometry read again from the source, faceted when that fails), then the mesh exchange writers.
// Built once per process on first use, read-only afterwards.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brep/BrepModel.h"
#include "scene/loading/IMeshFormat.h"
#include "scene/loading/MeshFormatRegistry.h"

namespace tessaly::product {

class BrepFormats {
public:
    // The readers, STEP first, then IGES.
    static const std::vector<std::shared_ptr<const scene::IMeshFormat>>& Formats();
    // The process's one registry.
    static const scene::MeshFormatRegistry& Registry();
    // The first reader that claims the name (its ending, ignoring case), or null.
    static std::shared_ptr<const scene::IMeshFormat> ReaderFor(std::string_view name);

    // The exact model of the scene's source file, read again whole: for a container, the models of
    // the entries in the scene's own format (at most MaximumArchiveModels), the placements of the
    // later ones appended to the first. Null when the scene has no source file, the file is gone
    // or changed since the scene was loaded, or no reader gives a model; whyNot then says which.
    // Read failures pass to the caller; read problems go to the thread's load report.
    static std::shared_ptr<brep::BrepModel> LoadModel(const scene::MeshScene& scene, std::string* whyNot = nullptr);
};

}  // namespace tessaly::product
