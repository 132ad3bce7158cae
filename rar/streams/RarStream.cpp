/*
 * Turns a decoder that pushes output into a stream the caller pulls from. Read first drains the
 * overflow buffer, then lends the caller's buffer to the decoder, which calls back into Write.
 * Write fills that buffer, stores the remainder in overflow and sets Suspended so the decoder
 * returns. The two sides share the target pointer, the delivered count and the excess count, and
 * Write is accepted only while a decoder call is running.
 */
#include "rar/streams/RarStream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/IRarUnpack.h"

namespace tessaly::rar {

RarStream::RarStream(IRarUnpack& unpack, std::shared_ptr<const FileHeader> header, std::unique_ptr<Stream> readStream)
    : unpack_(&unpack), header_(std::move(header)), readStream_(std::move(readStream)), overflow_(InitialOverflowSize) {
    if (!header_) throw ArgumentNullError("fileHeader");
}

// Derived parts are already destroyed here, so this runs RarStream's own Close. Exceptions are
// swallowed because one leaving a destructor would end the program.
RarStream::~RarStream() {
    try {
        Close();
    } catch (...) {
    }
}

std::int64_t RarStream::Length() {
    return header_->UncompressedSize;
}

void RarStream::Initialize() {
    if (started_) return;
    if (disposed_) throw ObjectDisposedError("RarStream");
    writable_ = true;
    try {
        // No target buffer is set yet, so whatever the decoder writes during this first run goes
        // to overflow and suspends it.
        unpack_->DoUnpack(*header_, *readStream_, *this);
    } catch (...) {
        writable_ = false;
        throw;
    }
    writable_ = false;
    started_ = true;
    position_ = 0;
}

void RarStream::ThrowSizeMismatch() {
    throw ArchiveOperationException("unpacked file size does not match header: expected " + std::to_string(Length()) +
                                    " found " + std::to_string(position_ + excess_));
}

std::int32_t RarStream::Read(std::uint8_t* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    if (disposed_) throw ObjectDisposedError("RarStream");
    Initialize();
    // Must be reset before the decoder runs, because position_ already includes the bytes of the
    // previous read and Write adds the two together.
    delivered_ = 0;
    if (overflowCount_ > 0) {
        const std::int32_t n = std::min(overflowCount_, count);
        std::memcpy(buffer, overflow_.data() + overflowStart_, static_cast<std::size_t>(n));
        overflowStart_ += n;
        overflowCount_ -= n;
        buffer += n;
        count -= n;
        delivered_ += n;
    }
    // Once the decoder has overrun the declared size, it is not run again for this entry.
    if (count > 0 && unpack_->RemainingOutput > 0 && excess_ == 0) {
        // The pointer into the caller's buffer is valid only for this call, so both the normal and
        // the throwing path clear it again.
        target_ = buffer;
        targetWanted_ = count;
        writable_ = true;
        try {
            unpack_->DoUnpack();
        } catch (...) {
            writable_ = false;
            target_ = nullptr;
            targetWanted_ = 0;
            position_ += delivered_;
            throw;
        }
        writable_ = false;
        target_ = nullptr;
        targetWanted_ = 0;
    }
    position_ += delivered_;
    // Here count is what is still unfilled. Nothing delivered means the decoder stopped short or
    // overran; if some bytes did arrive, they are returned first and the next read reports the
    // failure.
    if (count > 0 && delivered_ == 0 && (position_ < Length() || excess_ > 0)) ThrowSizeMismatch();
    return delivered_;
}

void RarStream::Write(const std::uint8_t* buffer, std::int32_t count) {
    if (!writable_) throw NotSupportedError("RarStream is written only by its decoder.");
    if (count <= 0) {
        unpack_->Suspended = false;
        return;
    }
    // Never accept more than the header declares.
    const std::int64_t accepted = position_ + delivered_ + overflowCount_;
    // With 100 bytes declared and 90 accepted, a write of 15 leaves room for 10; the other 5 are
    // dropped and counted in excess_, and the error later reports 105 found.
    const std::int64_t room = std::max<std::int64_t>(0, Length() - accepted);
    if (count > room) {
        excess_ += count - room;
        count = static_cast<std::int32_t>(room);
    }
    if (targetWanted_ > 0 && count > 0) {
        const std::int32_t n = std::min(targetWanted_, count);
        std::memcpy(target_, buffer, static_cast<std::size_t>(n));
        target_ += n;
        targetWanted_ -= n;
        buffer += n;
        count -= n;
        delivered_ += n;
    }
    if (count > 0) {
        // Undelivered bytes start at index 0 while the decoder runs (the reader drained them).
        if (overflowCount_ == 0) overflowStart_ = 0;
        if (overflowStart_ > 0) {
            std::memmove(overflow_.data(), overflow_.data() + overflowStart_, static_cast<std::size_t>(overflowCount_));
            overflowStart_ = 0;
        }
        const std::size_t needed = static_cast<std::size_t>(overflowCount_) + static_cast<std::size_t>(count);
        // Doubling keeps repeated small writes from reallocating each time, while a large write
        // gets what it needs: from 65536, a need of 70000 gives 131072 and one of 140000 gives
        // 140000.
        if (overflow_.size() < needed) overflow_.resize(std::max(needed, overflow_.size() * 2));
        std::memcpy(overflow_.data() + overflowCount_, buffer, static_cast<std::size_t>(count));
        overflowCount_ += count;
        unpack_->Suspended = true;
    } else {
        // A write that exactly fills the target does not suspend the decoder; its next non-empty
        // write lands in overflow or excess and does. Any excess stops it at once.
        unpack_->Suspended = excess_ > 0;
    }
}

void RarStream::Close() {
    if (disposed_) return;
    // Set before the inner Close, so if that throws, the destructor does not try again.
    disposed_ = true;
    overflow_.clear();
    overflow_.shrink_to_fit();
    if (readStream_) {
        readStream_->Close();
        readStream_.reset();
    }
}

}  // namespace tessaly::rar
