#pragma once
// A seekable read-only stream over bytes in memory, either owned (a vector moved in) or
// viewed (a span the caller keeps alive).
#include <cstdint>
#include <span>
#include <vector>

#include "rar/streams/Stream.h"

namespace tessaly::rar {

class MemoryStream final : public Stream {
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes);
    explicit MemoryStream(std::span<const std::uint8_t> view);

    bool CanRead() const override { return !closed_; }
    bool CanSeek() const override { return !closed_; }
    std::int64_t Length() override;
    std::int64_t Position() override;
    void SetPosition(std::int64_t value) override;
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override;
    int ReadByte() override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    void Close() override { closed_ = true; }
    bool IsClosed() const { return closed_; }

private:
    void ThrowIfClosed() const;

    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> data_;
    std::int64_t position_ = 0;
    bool closed_ = false;
};

}  // namespace tessaly::rar
