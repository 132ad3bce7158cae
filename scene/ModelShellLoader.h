#pragma once
// The one entry point that turns a shell item, a path with or without a stream, or a path with a
// chosen reader into a scene. Failures never reach the caller: they are traced and left as
// problems in the current load report, and the result is null.
#include <memory>
#include <string>
#include <string_view>

#include "platform/Stream.h"
#include "scene/IShellItem.h"

namespace tessaly::scene {

class MeshScene;
class Mesh3DShellHost;

class ModelShellLoader {
public:
    // The installed host; InvalidOperationError "Mesh3DShellHost.Current was never installed".
    static std::shared_ptr<const Mesh3DShellHost> Host();

    // A null item is an argument error naming "item".
    static std::shared_ptr<MeshScene> Load(const std::shared_ptr<const IShellItem>& item);
    // path may be empty and stream null; the caller keeps its stream.
    static std::shared_ptr<MeshScene> Load(std::string_view path, platform::Stream* stream);
    // A container with a chosen reader (empty: any). A blank path is an argument error naming "path".
    static std::shared_ptr<MeshScene> LoadFile(std::string_view path, std::string_view readerName);
};

}  // namespace tessaly::scene
