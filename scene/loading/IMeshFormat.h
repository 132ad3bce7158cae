#pragma once
// A model reader plugged into the format registry.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/sources/IModelSource.h"

namespace tessaly::scene {

class MeshScene;

class IMeshFormat {
public:
    virtual ~IMeshFormat() = default;
    // The reader's name ("STEP", "IGES"), also the reader name in load problems.
    virtual std::string Name() const = 0;
    // File-name endings the reader claims, each with its leading dot.
    virtual std::vector<std::string> Extensions() const = 0;
    // True when the name ends with one of the extensions, ignoring ASCII case.
    virtual bool CanLoad(std::string_view name) const;
    // Reads the source; files its own problems in the current load report, sets the scene's
    // SourcePath (the source's Path) and FormatName (Name), and returns null when it finds no
    // model or the scene has no nodes.
    virtual std::shared_ptr<MeshScene> Load(const IModelSource& source) const = 0;
};

}  // namespace tessaly::scene
