#pragma once
// Chooses the source kind for a path and tells container names apart.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "scene/sources/IModelSource.h"

namespace tessaly::scene {

class ModelSources {
public:
    // The product's own container extensions.
    static constexpr std::array<std::string_view, 2> ProductContainerExtensions{".3dzip", ".3drar"};
    // Every container extension; the open dialog offers them after the readers' extensions.
    static constexpr std::array<std::string_view, 4> ContainerExtensions{".3dzip", ".3drar", ".zip", ".rar"};

    // An archive source for a container path, else a file source. A blank path is an argument
    // error naming "filePath".
    static std::shared_ptr<IModelSource> ForPath(const std::string& filePath);
    // .zip, .3dzip, .rar or .3drar, ignoring ASCII case.
    static bool IsContainer(std::string_view path);
    // .rar or .3drar, ignoring ASCII case.
    static bool IsRarContainer(std::string_view path);
};

}  // namespace tessaly::scene
