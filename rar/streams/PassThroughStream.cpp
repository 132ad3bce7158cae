/*
 * Forwards stream calls to an inner stream it does not own, and decides on closing whether the
 * inner stream is closed too.
 */
#include "rar/streams/PassThroughStream.h"

#include "rar/archive/RarExceptions.h"

namespace tessaly::rar {

std::unique_ptr<PassThroughStream> PassThroughStream::CreateNonDisposing(Stream& inner) {
    return std::make_unique<PassThroughStream>(inner, true);
}

// Closes the inner stream directly instead of through Close, because ThrowOnDispose must not raise
// an exception during destruction.
PassThroughStream::~PassThroughStream() {
    if (!disposed_ && !leaveOpen_) {
        try {
            inner_->Close();
        } catch (...) {
        }
    }
}

std::int32_t PassThroughStream::Read(std::uint8_t* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    return inner_->Read(buffer, count);
}

void PassThroughStream::Close() {
    if (disposed_) return;
    // Checked before disposed_ is set, so a refused Close leaves the wrapper open and can be
    // repeated once the flag is cleared.
    if (ThrowOnDispose) {
        throw ArchiveOperationException("Attempt to dispose of a PassThroughStream when ThrowOnDispose is true");
    }
    disposed_ = true;
    if (!leaveOpen_) inner_->Close();
}

}  // namespace tessaly::rar
