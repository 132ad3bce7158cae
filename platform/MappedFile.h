#pragma once
// The bytes of a whole regular file, read once into private memory that is not zero-filled
// first. (A shared mapping of the file would raise SIGBUS when another process truncates the
// file while it is read.)
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/SharedBytes.h"

namespace tessaly::platform {

class MappedFile {
public:
    // Reads the file; an empty file gives no bytes, a file that shrinks meanwhile gives what it
    // still holds. Fails with IoError when the file cannot be opened or read, is not a regular
    // file, or holds more than maximumBytes.
    static std::shared_ptr<const MappedFile> Open(const std::filesystem::path& path,
                                                  std::size_t maximumBytes = SIZE_MAX);

    std::span<const std::uint8_t> Bytes() const noexcept { return bytes_; }

private:
    explicit MappedFile(SharedBytes bytes) noexcept : bytes_(std::move(bytes)) {}

    SharedBytes bytes_;
};

}  // namespace tessaly::platform
