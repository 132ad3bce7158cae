#pragma once
// One file header within one volume: the piece of an entry that this volume holds.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rar/headers/FileHeader.h"
#include "rar/headers/MarkHeader.h"

namespace tessaly::rar {

class Stream;

class RarFilePart {
public:
    RarFilePart(MarkHeader mark, std::shared_ptr<FileHeader> header, int volumeIndex, Stream& volumeStream,
                std::optional<std::string> password,
                std::shared_ptr<const std::function<bool()>> deadlinePassed = nullptr);

    const MarkHeader& Mark() const { return mark_; }
    const std::shared_ptr<FileHeader>& Header() const { return header_; }
    const FileHeader& FileHeaderRef() const { return *header_; }
    int VolumeIndex() const { return volumeIndex_; }

    // The part's packed bytes: the volume stream positioned at the part's data. The stream is
    // a view; the volume keeps owning its stream, so one part of a volume is read at a time.
    // Encrypted parts are decrypted on the way; CryptographicException without a password or,
    // for RAR5, when the password check fails.
    std::unique_ptr<Stream> GetCompressedStream();
    // After GetCompressedStream of a RAR5 part whose stored checksum is keyed: the key.
    const std::vector<std::uint8_t>& HashKey() const { return hashKey_; }

private:
    MarkHeader mark_;
    std::shared_ptr<FileHeader> header_;
    int volumeIndex_;
    Stream* volumeStream_;
    std::optional<std::string> password_;
    std::shared_ptr<const std::function<bool()>> deadlinePassed_;
    std::vector<std::uint8_t> hashKey_;
};

}  // namespace tessaly::rar
