#pragma once
// Forwards everything to an inner stream. The non-disposing form guards a caller's stream:
// closing the wrapper never closes the inner stream.
#include <memory>

#include "rar/streams/Stream.h"

namespace tessaly::rar {

class PassThroughStream final : public Stream {
public:
    // A wrapper that leaves `inner` open when it is closed.
    static std::unique_ptr<PassThroughStream> CreateNonDisposing(Stream& inner);
    PassThroughStream(Stream& inner, bool leaveOpen) : inner_(&inner), leaveOpen_(leaveOpen) {}
    ~PassThroughStream() override;

    bool CanRead() const override { return true; }
    bool CanSeek() const override { return inner_->CanSeek(); }
    bool CanWrite() const override { return inner_->CanWrite(); }
    std::int64_t Length() override { return inner_->Length(); }
    std::int64_t Position() override { return inner_->Position(); }
    void SetPosition(std::int64_t value) override { inner_->SetPosition(value); }
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override;
    int ReadByte() override { return inner_->ReadByte(); }
    void Write(const std::uint8_t* buffer, std::int32_t count) override { inner_->Write(buffer, count); }
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override { return inner_->Seek(offset, origin); }
    void SetLength(std::int64_t value) override { inner_->SetLength(value); }
    void Flush() override { inner_->Flush(); }
    // Fails with ArchiveOperationException while ThrowOnDispose is set.
    void Close() override;

    bool ThrowOnDispose = false;
    bool IsDisposed() const { return disposed_; }
    Stream& Inner() { return *inner_; }

private:
    Stream* inner_;
    bool leaveOpen_;
    bool disposed_ = false;
};

}  // namespace tessaly::rar
