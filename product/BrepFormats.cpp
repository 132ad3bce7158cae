#include "product/BrepFormats.h"

#include "export/MeshIgesWriter.h"
#include "export/MeshStepWriter.h"
#include "export/MeshWriterRegistration.h"

namespace tessaly::product {

const std::vector<std::shared_ptr<const scene::IMeshFormat>>& BrepFormats::Formats() {
    static const std::vector<std::shared_ptr<const scene::IMeshFormat>> formats;
    return formats;
}

const scene::MeshFormatRegistry& BrepFormats::Registry() {
    static const scene::MeshFormatRegistry registry = [] {
        scene::MeshFormatRegistry r;
        for (const auto& format : Formats()) r.Register(format);
        r.Register(std::make_shared<exporting::MeshStepWriter>());
        r.Register(std::make_shared<exporting::MeshIgesWriter>());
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

}  // namespace tessaly::product
