/*
 * Copies a stored entry from the input to the output stream in pieces of up to 64 KiB, and throws
 * for a compressed one. The first call keeps the header and streams by pointer, so they must
 * outlive any resumed call. RemainingOutput carries the progress between calls.
 */
#include "rar/decoders/StoredUnpack.h"

#include <algorithm>
#include <string>

#include "rar/archive/RarExceptions.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

void StoredUnpack::DoUnpack(const FileHeader& header, Stream& readStream, Stream& writeStream) {
    header_ = &header;
    readStream_ = &readStream;
    writeStream_ = &writeStream;
    RemainingOutput = header.UncompressedSize;
    Suspended = false;
    DoUnpack();
}

void StoredUnpack::DoUnpack() {
    if (header_ == nullptr) return;
    if (header_->IsStored()) {
        UnstoreFile();
        return;
    }
    throw InvalidFormatException("unknown compression method " + std::to_string(header_->CompressionAlgorithm));
}

void StoredUnpack::UnstoreFile() {
    constexpr std::int64_t BufferSize = 65536;
    const auto size = static_cast<std::size_t>(std::min(RemainingOutput, BufferSize));
    if (size == 0) return;
    if (buffer_.size() < size) buffer_.resize(size);
    while (true) {
        const std::int32_t n = readStream_->Read(buffer_.data(), static_cast<std::int32_t>(size));
        if (n <= 0) break;
        // A read may return more than the entry still needs: with 70,000 bytes to copy, the second
        // piece is cut to 4,464.
        const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(n, RemainingOutput));
        writeStream_->Write(buffer_.data(), count);
        RemainingOutput -= count;
        if (RemainingOutput <= 0 || Suspended) break;
    }
}

}  // namespace tessaly::rar
