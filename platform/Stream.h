#pragma once
// A small byte-stream abstraction (the stand-in for the platform's Stream and IStream): model
// sources hand one to a reader, archive entries are read through one, and the shell hosts wrap
// what the file manager gives them in one. Reads are blocking; a stream is used by one thread
// at a time. Seeking is optional: CanSeek says whether Length, Position and Seek work.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/SharedBytes.h"

namespace tessaly::platform {

class Stream {
public:
    virtual ~Stream() = default;

    // Reads up to buffer.size() bytes and returns how many were read; 0 only at the end.
    virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;
    virtual bool CanSeek() const { return false; }
    // NotSupportedError unless CanSeek.
    virtual std::int64_t Length() const;
    virtual std::int64_t Position() const;
    // Moves to an absolute position (0..Length; past the end reads nothing).
    virtual void Seek(std::int64_t position);

    // Reads exactly buffer.size() bytes or throws EndOfStreamError.
    void ReadExactly(std::span<std::uint8_t> buffer);
};

// A read-only regular file (opened with O_CLOEXEC), seekable.
class FileStream final : public Stream {
public:
    // Throws IoError (with the platform code) when the file cannot be opened, and IoError naming
    // its kind when it is a folder, named pipe, socket or device (opening never waits on one).
    static std::unique_ptr<FileStream> OpenRead(const std::filesystem::path& path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::size_t Read(std::span<std::uint8_t> buffer) override;
    bool CanSeek() const override { return true; }
    std::int64_t Length() const override;
    std::int64_t Position() const override { return position_; }
    void Seek(std::int64_t position) override;
    // Reads up to buffer.size() bytes at an offset, leaving the position where it is; 0 only at
    // the end. Several threads may read at once.
    std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) const;

private:
    explicit FileStream(int fd) : fd_(fd) {}
    int fd_;
    std::int64_t position_ = 0;
};

// A read-only stream over bytes in memory, seekable. The bytes are shared, never copied.
class MemoryStream final : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit MemoryStream(SharedBytes bytes) : bytes_(std::move(bytes)) {}

    std::size_t Read(std::span<std::uint8_t> buffer) override;
    bool CanSeek() const override { return true; }
    std::int64_t Length() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t Position() const override { return position_; }
    void Seek(std::int64_t position) override;

    std::span<const std::uint8_t> Data() const { return bytes_; }
    const SharedBytes& Bytes() const { return bytes_; }

private:
    SharedBytes bytes_;
    std::int64_t position_ = 0;
};

// A stream that forwards to one it does not own (a caller's stream handed to a reader).
class BorrowedStream final : public Stream {
public:
    explicit BorrowedStream(Stream& inner) : inner_(inner) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override { return inner_.Read(buffer); }
    bool CanSeek() const override { return inner_.CanSeek(); }
    std::int64_t Length() const override { return inner_.Length(); }
    std::int64_t Position() const override { return inner_.Position(); }
    void Seek(std::int64_t position) override { inner_.Seek(position); }

private:
    Stream& inner_;
};

}  // namespace tessaly::platform
