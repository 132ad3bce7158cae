/*
 * Presents a shell item as a model source, taking name and bytes from the item and siblings from a
 * FileModelSource built on first use.
 */
#include "scene/sources/ShellModelSource.h"

#include "platform/Exceptions.h"
#include "scene/detail/Text.h"

namespace tessaly::scene {

ShellModelSource::ShellModelSource(std::shared_ptr<const IShellItem> item) : item_(std::move(item)) {
    if (!item_) throw ArgumentNullError("item");
}

std::string ShellModelSource::Name() const {
    std::string path = item_->FileSystemPath();
    // The view may point into a temporary string, so it is copied before the statement ends.
    return std::string(detail::FileNamePart(path.empty() ? item_->ParsingName() : path));
}

std::unique_ptr<platform::Stream> ShellModelSource::Open() const {
    auto stream = item_->OpenStream();
    if (!stream) throw IoError("'" + Name() + "' could not be opened for reading");
    return stream;
}

const FileModelSource* ShellModelSource::FileSource() const {
    // Concurrent const callers share one file_; a blank path leaves it null, which Siblings turns
    // into an empty list.
    std::call_once(fileOnce_, [this] {
        std::string path = item_->FileSystemPath();
        if (!detail::IsBlank(path)) file_ = std::make_unique<FileModelSource>(path);
    });
    return file_.get();
}

std::vector<std::shared_ptr<IModelSource>> ShellModelSource::Siblings() const {
    const FileModelSource* file = FileSource();
    return file ? file->Siblings() : std::vector<std::shared_ptr<IModelSource>>{};
}

}  // namespace tessaly::scene
