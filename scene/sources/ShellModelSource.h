#pragma once
// A model that the file manager hands over as a shell item, which may not be a file on disk.
#include <memory>
#include <mutex>

#include "scene/sources/FileModelSource.h"
#include "scene/sources/IShellItem.h"

namespace tessaly::scene {

class ShellModelSource final : public IModelSource {
public:
    // A null item is an argument error naming "item".
    explicit ShellModelSource(std::shared_ptr<const IShellItem> item);

    // The file name of the file-system path, else of the parsing name.
    std::string Name() const override;
    std::string Path() const override { return item_->FileSystemPath(); }
    // IoError naming the item when it gives no stream.
    std::unique_ptr<platform::Stream> Open() const override;
    // The other files of the item's folder; none without a file-system path.
    std::vector<std::shared_ptr<IModelSource>> Siblings() const override;
    std::string ToString() const override { return item_->ToString(); }

private:
    const FileModelSource* FileSource() const;

    std::shared_ptr<const IShellItem> item_;
    mutable std::once_flag fileOnce_;
    mutable std::unique_ptr<FileModelSource> file_;
};

}  // namespace tessaly::scene
