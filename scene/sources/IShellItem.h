#pragma once
// What the file manager or the open dialog hands over: a parsing name, an optional file-system
// path and a stream.
#include <memory>
#include <string>

#include "platform/Stream.h"

namespace tessaly::scene {

class IShellItem {
public:
    virtual ~IShellItem() = default;
    // The desktop-absolute parsing name (a path or a URI).
    virtual std::string ParsingName() const = 0;
    // The file-system path, or empty when the item has none.
    virtual std::string FileSystemPath() const = 0;
    // A stream over the item's bytes, or null when it gives none.
    virtual std::unique_ptr<platform::Stream> OpenStream() const = 0;
    virtual std::string ToString() const { return ParsingName(); }
};

// A shell item for an existing file-system entry.
class FileShellItem final : public IShellItem {
public:
    // The item for an existing path, or null (as the shell fails for a name that names nothing).
    static std::shared_ptr<FileShellItem> FromParsingName(const std::string& path);

    std::string ParsingName() const override { return path_; }
    std::string FileSystemPath() const override { return path_; }
    // Null when nothing is at the path; IoError when it cannot be read (naming a folder, named
    // pipe, socket or device as such).
    std::unique_ptr<platform::Stream> OpenStream() const override;

private:
    explicit FileShellItem(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace tessaly::scene
