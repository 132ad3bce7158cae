#pragma once
// The readers and writers of the process. Loading dispatches on the source's file name; a
// container is opened as an archive and its models are loaded and merged. Every load that gives
// no scene leaves a problem in the current load report. Filled at start-up, then only read.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/loading/IMeshFormat.h"
#include "scene/loading/IMeshWriter.h"
#include "scene/sources/ArchiveModelSource.h"
#include "scene/sources/IModelSource.h"

namespace tessaly::scene {

class MeshScene;

class MeshFormatRegistry {
public:
    // Appends; null is an argument error naming "format" or "writer".
    void Register(std::shared_ptr<const IMeshFormat> format);
    void Register(std::shared_ptr<const IMeshWriter> writer);

    const std::vector<std::shared_ptr<const IMeshFormat>>& Readers() const { return readers_; }
    const std::vector<std::shared_ptr<const IMeshWriter>>& Writers() const { return writers_; }
    // The readers' extensions in reader order, without repeats (ignoring ASCII case).
    std::vector<std::string> Extensions() const;
    // The first writer that lists the extension (ignoring ASCII case), or null.
    std::shared_ptr<const IMeshWriter> WriterFor(std::string_view extension) const;

    // The first reader that claims the name and gives a scene; else the container route for a
    // container name. readerName (empty: any) only matters for containers. Reader exceptions
    // reach the caller.
    std::shared_ptr<MeshScene> Load(const IModelSource& source, std::string_view readerName = {}) const;
    // One reader on one source; files NotReadable when the reader gives nothing and files nothing.
    // The Reading stage is reported first unless the caller reports its own (an archive's entry
    // count).
    std::shared_ptr<MeshScene> LoadWith(const IMeshFormat& reader, const IModelSource& source,
                                        bool reportReading = true) const;
    // Up to Mesh3DLimits::MaximumArchiveModels models of the first reader that loads any entry,
    // merged into one scene with each model's parts kept apart.
    std::shared_ptr<MeshScene> LoadFromContainer(const IModelSource& container, std::string_view readerName = {}) const;
    // Runs load on this thread under a load deadline of limitTicks (100 ns each; 0 or less: none),
    // marks a scene that a deadline test saw run out "Truncated", then decimates it to budget
    // (0 or less: not at all). A failing load ends the deadline and passes its failure on. An
    // empty load is an argument error naming "load".
    static std::shared_ptr<MeshScene> LoadBounded(const std::function<std::shared_ptr<MeshScene>()>& load,
                                                  std::int64_t budget, std::int64_t limitTicks);
    // For each reader, the entries of a container that it claims; empty for a non-container.
    std::vector<ContainerFormatChoice> InspectContainer(const IModelSource& source) const;

private:
    std::vector<std::shared_ptr<const IMeshFormat>> readers_;
    std::vector<std::shared_ptr<const IMeshWriter>> writers_;
};

}  // namespace tessaly::scene
