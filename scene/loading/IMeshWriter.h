#pragma once
// A scene writer plugged into the format registry.
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::exporting {
class MeshWriteOptions;  // what a writer is given besides the scene (export/base)
}

namespace tessaly::scene {

class MeshScene;

class IMeshWriter {
public:
    virtual ~IMeshWriter() = default;
    // The writer's name ("glTF", "STL").
    virtual std::string Name() const = 0;
    // The endings it writes, each with its leading dot; the first is its usual one.
    virtual std::vector<std::string> Extensions() const = 0;
    // The name of the form written for an extension (the glTF writer answers "GLB" for ".glb").
    virtual std::string DisplayName(std::string_view extension) const { return Name(); }
    // True where the writer offers a binary and a text form.
    virtual bool HasBinaryForm() const { return false; }
    // Writes the scene; failures are exceptions.
    virtual void Write(const MeshScene& scene, const std::string& path, exporting::MeshWriteOptions& options) const = 0;
};

}  // namespace tessaly::scene
