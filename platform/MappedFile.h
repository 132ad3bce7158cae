#pragma once
// A read-only memory mapping of a whole regular file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace tessaly::platform {

class MappedFile {
public:
    // Maps the file read-only; an empty file gives no bytes. Fails with IoError when the file
    // cannot be opened, is not a regular file, or cannot be mapped.
    static std::shared_ptr<const MappedFile> Open(const std::filesystem::path& path);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> Bytes() const noexcept { return {data_, size_}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace tessaly::platform
