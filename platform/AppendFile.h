#pragma once
// A file opened for appending whole lines: each Write is one write call, so lines of several
// writers never interleave. Other processes may read and delete the file while it is open.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tessaly::platform {

class AppendFile {
public:
    AppendFile() = default;
    // Opens (creating) the file; throws IoError.
    explicit AppendFile(const std::filesystem::path& path);
    ~AppendFile();
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool IsOpen() const noexcept { return fd_ >= 0; }
    // The file's length in bytes; throws IoError.
    std::uint64_t Length() const;
    // Appends the bytes; throws IoError.
    void Write(std::string_view bytes);
    void Close() noexcept;

private:
    int fd_ = -1;
};

}  // namespace tessaly::platform
