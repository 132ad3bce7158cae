#pragma once
// The one entry point that turns a shell item, a path with or without a stream, or a path with a
// chosen reader into a scene. Failures never reach the caller: they are traced and left as
// problems in the current load report, and the result is null.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Stream.h"
#include "scene/sources/IShellItem.h"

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

    // A handler's load: runs load on this thread within the host's handler time limit (at least
    // 1 s) and decimates the scene to max(1, budget) triangles.
    static std::shared_ptr<MeshScene> LoadForHandler(const std::function<std::shared_ptr<MeshScene>()>& load,
                                                     std::int64_t budget);
    // The same time limit without decimation: the whole model, however large.
    static std::shared_ptr<MeshScene> LoadWithinTimeLimit(const std::function<std::shared_ptr<MeshScene>()>& load);
    // The host's handler time limit in 100 ns ticks.
    static std::int64_t HandlerLoadLimitTicks();
};

}  // namespace tessaly::scene
