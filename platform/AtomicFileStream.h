#pragma once
// An output stream for a new file that appears under its name only when complete: it writes a
// hidden temporary file beside the target and renames it over the target on Commit. Destroyed
// without Commit (a failed or abandoned write), it removes the temporary file, so no cut-short
// file ever looks complete and an existing target keeps its content.
#include <filesystem>
#include <memory>
#include <ostream>

namespace tessaly::platform {

class AtomicFileStream {
public:
    // Creates the temporary file; IoError when the folder cannot take it.
    explicit AtomicFileStream(std::filesystem::path path);
    ~AtomicFileStream();
    AtomicFileStream(const AtomicFileStream&) = delete;
    AtomicFileStream& operator=(const AtomicFileStream&) = delete;

    // Write failures throw IoError (the stream's badbit exceptions are on).
    std::ostream& Stream() noexcept { return stream_; }
    // Flushes to the disk and renames over the target. Throws IoError; then nothing is replaced.
    void Commit();
    // The part of Commit that can fail for the content (flush, sync, close), without the rename:
    // files that belong together are all prepared before the first is committed.
    void Prepare();

    const std::filesystem::path& Path() const noexcept { return path_; }
    const std::filesystem::path& TempPath() const noexcept { return tempPath_; }

private:
    class Buffer;

    std::filesystem::path path_;
    std::filesystem::path tempPath_;
    std::unique_ptr<Buffer> buffer_;
    std::ostream stream_;
    bool prepared_ = false;
    bool committed_ = false;
};

}  // namespace tessaly::platform
