#pragma once
// What a scene writer is given besides the scene and the target path.
#include <optional>
#include <string>
#include <vector>

#include "export/base/MeshExportMetadata.h"

namespace tessaly::exporting {

class MeshWriteOptions {
public:
    std::optional<MeshExportMetadata> Metadata;
    // The writer appends the name (without folder) of every further file it creates beside the
    // main one, in order of creation.
    std::vector<std::string> Companions;
    // Writers with a binary and a text form write the binary one when set.
    bool Binary = true;
};

}  // namespace tessaly::exporting
