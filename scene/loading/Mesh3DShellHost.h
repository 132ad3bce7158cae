#pragma once
// The host object that the product seams install once at start-up. The shell loader needs it
// installed and reaches the process's format registry through it (the registry lives with the
// format wiring, above this library).
#include <cstdint>
#include <memory>
#include <optional>

#include "scene/model/Vector.h"

namespace tessaly::scene {

class MeshFormatRegistry;

class Mesh3DShellHost {
public:
    virtual ~Mesh3DShellHost() = default;
    // The process's one format registry.
    virtual const MeshFormatRegistry& Formats() const = 0;
    // The wireframe colour over a background: none keeps the surface colours.
    virtual std::optional<Vector4> WireframeColor(Vector4 background) const { return std::nullopt; }
    // The time limit of the shell handlers' loads, in seconds.
    virtual std::int32_t HandlerLoadSeconds() const { return 10; }

    // The installed host, or null before start-up installed one.
    static std::shared_ptr<const Mesh3DShellHost> Current();
    static void SetCurrent(std::shared_ptr<const Mesh3DShellHost> host);
};

}  // namespace tessaly::scene
