#pragma once
// Exactly N bytes of another stream from its current position (or a given origin). Never
// reads past its window.
#include <cstdint>
#include <optional>

#include "rar/streams/Stream.h"

namespace tessaly::rar {

class ReadOnlySubStream final : public Stream {
public:
    ReadOnlySubStream(Stream* inner, std::optional<std::int64_t> origin, std::int64_t bytes, bool leaveOpen);
    ReadOnlySubStream(Stream* inner, std::int64_t bytes, bool leaveOpen)
        : ReadOnlySubStream(inner, std::nullopt, bytes, leaveOpen) {}
    ~ReadOnlySubStream() override;

    bool CanRead() const override { return true; }
    bool CanSeek() const override { return false; }
    std::int64_t Position() override { return position_; }
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override;
    int ReadByte() override;
    void Close() override;
    std::int64_t BytesLeft() const { return bytesLeft_; }

private:
    Stream* inner_;
    std::int64_t bytesLeft_;
    std::int64_t position_ = 0;
    bool leaveOpen_;
    bool closed_ = false;
};

}  // namespace tessaly::rar
