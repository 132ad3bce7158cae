/*
 * Exposes a limited window of another stream by counting down the bytes left as they are read. It
 * reads through the inner stream's own position, so other use of that stream in between shifts
 * what the window returns.
 */
#include "rar/streams/ReadOnlySubStream.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace tessaly::rar {

ReadOnlySubStream::ReadOnlySubStream(Stream* inner, std::optional<std::int64_t> origin, std::int64_t bytes,
                                     bool leaveOpen)
    : inner_(inner), bytesLeft_(bytes < 0 ? 0 : bytes), leaveOpen_(leaveOpen) {
    if (inner_ == nullptr) throw ArgumentNullError("stream");
    // The move is skipped when the inner stream already stands at the origin, so it need not
    // support seeking in that case.
    if (origin && *origin != inner_->Position()) inner_->SetPosition(*origin);
}

ReadOnlySubStream::~ReadOnlySubStream() {
    try {
        Close();
    } catch (...) {
    }
}

std::int32_t ReadOnlySubStream::Read(std::uint8_t* buffer, std::int32_t count) {
    // With 10 bytes left, a request for 4096 becomes 10; a negative count becomes 0.
    const auto wanted = static_cast<std::int32_t>(std::min<std::int64_t>(std::max(count, 0), bytesLeft_));
    if (wanted == 0) return 0;
    const std::int32_t n = inner_->Read(buffer, wanted);
    if (n > 0) {
        // Counts what actually arrived, because the inner stream may return fewer bytes than
        // asked.
        bytesLeft_ -= n;
        position_ += n;
    }
    return n;
}

int ReadOnlySubStream::ReadByte() {
    if (bytesLeft_ <= 0) return -1;
    const int value = inner_->ReadByte();
    if (value != -1) {
        --bytesLeft_;
        ++position_;
    }
    return value;
}

void ReadOnlySubStream::Close() {
    if (closed_) return;
    closed_ = true;
    if (!leaveOpen_) inner_->Close();
}

}  // namespace tessaly::rar
