#pragma once
// A seekable read-only stream over a regular file, opened for reading.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/Stream.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

class FileStream final : public Stream {
public:
    // Opens `path` for reading; IoError when it cannot be opened or is not a regular file (a
    // named pipe is refused, not waited on).
    explicit FileStream(const std::filesystem::path& path);

    bool CanRead() const override { return file_ != nullptr; }
    bool CanSeek() const override { return file_ != nullptr; }
    std::int64_t Length() override;
    std::int64_t Position() override;
    void SetPosition(std::int64_t value) override;
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    void Close() override;
    const std::filesystem::path& Path() const { return path_; }

private:
    void ThrowIfClosed() const;

    std::filesystem::path path_;
    std::unique_ptr<platform::FileStream> file_;
    std::int64_t length_ = 0;
};

}  // namespace tessaly::rar
