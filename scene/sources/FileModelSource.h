#pragma once
// A model in a file on disk.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "scene/sources/IModelSource.h"
#include "scene/sources/LinkedFileIndex.h"

namespace tessaly::scene {

class FileModelSource final : public IModelSource {
public:
    // A blank path is an argument error naming "filePath". The path is made absolute.
    explicit FileModelSource(const std::string& filePath);

    std::string Name() const override { return fileName_; }
    std::string Path() const override { return fullPath_; }
    std::unique_ptr<platform::Stream> Open() const override;
    // Every other file directly in the folder.
    std::vector<std::shared_ptr<IModelSource>> Siblings() const override;

    // The files under the folder (recursive, hidden entries and links skipped, at most
    // Mesh3DLimits::MaximumLinkedSearchFiles); built once on first use, never throws.
    const LinkedFileIndex& LinkedFiles() const;

private:
    std::string folder_;
    std::string fileName_;
    std::string fullPath_;
    mutable std::once_flag indexOnce_;
    mutable std::optional<LinkedFileIndex> index_;
};

}  // namespace tessaly::scene
