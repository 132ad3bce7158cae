#pragma once
// The product's format registry: the STEP and IGES readers, the STEP and IGES writers, and the
// mesh exchange writers. Built once per process on first use, read-only afterwards.
#include <memory>
#include <string_view>
#include <vector>

#include "scene/IMeshFormat.h"
#include "scene/MeshFormatRegistry.h"

namespace tessaly::product {

class BrepFormats {
public:
    // The readers, STEP first, then IGES.
    static const std::vector<std::shared_ptr<const scene::IMeshFormat>>& Formats();
    // The process's one registry.
    static const scene::MeshFormatRegistry& Registry();
    // The first reader that claims the name (its ending, ignoring case), or null.
    static std::shared_ptr<const scene::IMeshFormat> ReaderFor(std::string_view name);
};

}  // namespace tessaly::product
