#pragma once
// The read-only stream of one entry's decoded bytes. It pulls the decoder: a read hands the
// reader's buffer to the decoder, which writes straight into it; what does not fit waits in
// an overflow buffer and the decoder pauses until the next read. Never delivers more than the
// header's UncompressedSize: output beyond it makes the entry fail once the declared bytes
// have been delivered. Owns the packed-data stream; the decoder belongs to the archive.
#include <cstdint>
#include <memory>
#include <vector>

#include "rar/streams/Stream.h"

namespace tessaly::rar {

class FileHeader;
class IRarUnpack;

class RarStream : public Stream {
public:
    static constexpr std::int32_t InitialOverflowSize = 65536;

    RarStream(IRarUnpack& unpack, std::shared_ptr<const FileHeader> header, std::unique_ptr<Stream> readStream);
    ~RarStream() override;

    // Starts the decoder on this entry; later calls do nothing.
    void Initialize();

    bool CanRead() const override { return true; }
    bool CanSeek() const override { return false; }
    std::int64_t Length() override;
    std::int64_t Position() override { return position_; }
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override;
    // For the decoder only, inside a DoUnpack call.
    void Write(const std::uint8_t* buffer, std::int32_t count) override;
    void Close() override;

protected:
    Stream* ReadStream() const { return readStream_.get(); }
    const FileHeader& Header() const { return *header_; }

private:
    [[noreturn]] void ThrowSizeMismatch();

    IRarUnpack* unpack_;
    std::shared_ptr<const FileHeader> header_;
    std::unique_ptr<Stream> readStream_;
    std::vector<std::uint8_t> overflow_;
    std::int32_t overflowStart_ = 0;
    std::int32_t overflowCount_ = 0;
    std::uint8_t* target_ = nullptr;
    std::int32_t targetWanted_ = 0;
    std::int32_t delivered_ = 0;
    std::int64_t position_ = 0;
    std::int64_t excess_ = 0;
    bool writable_ = false;
    bool started_ = false;
    bool disposed_ = false;
};

}  // namespace tessaly::rar
