#pragma once
// The bytes of a whole regular file, read once into private memory. (A shared mapping of the
// file would raise SIGBUS when another process truncates the file while it is read.)
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace tessaly::platform {

class MappedFile {
public:
    // Reads the file; an empty file gives no bytes, a file that shrinks meanwhile gives what it
    // still holds. Fails with IoError when the file cannot be opened or read, is not a regular
    // file, or holds more than maximumBytes.
    static std::shared_ptr<const MappedFile> Open(const std::filesystem::path& path,
                                                  std::size_t maximumBytes = SIZE_MAX);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> Bytes() const noexcept { return {data_, size_}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size, std::size_t reserved) noexcept
        : data_(data), size_(size), reserved_(reserved) {}

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t reserved_;
};

}  // namespace tessaly::platform
