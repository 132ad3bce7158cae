/*
 * Serves plaintext header fields from an encrypted stream. Create binds a transformer to the
 * reader, and ReadByte and ReadBytes both go through ReadAndDecryptBytes. That method decrypts
 * whole blocks, queues the surplus in decryptedBytes_ for later calls, and advances RunningCrc and
 * ConsumedCount by the bytes it returns.
 */
#include "rar/headers/RarCryptoBinaryReader.h"

#include <vector>

#include "platform/Exceptions.h"
#include "rar/streams/RarCRC.h"

namespace tessaly::rar {

std::unique_ptr<RarCryptoBinaryReader> RarCryptoBinaryReader::Create(
    Stream& stream, ICryptKey& key, std::optional<std::span<const std::uint8_t>> salt) {
    std::unique_ptr<RarCryptoBinaryReader> reader(new RarCryptoBinaryReader(stream));
    if (salt) {
        reader->transformer_ = key.Transformer(*salt);
    } else {
        // The qualified call bypasses the override, which would use transformer_ before it is set;
        // the salt itself is stored in plain form.
        const auto read = reader->RarCrcBinaryReader::ReadBytes(8);
        reader->transformer_ = key.Transformer(read);
    }
    return reader;
}

std::vector<std::uint8_t> RarCryptoBinaryReader::ReadAndDecryptBytes(std::int64_t count) {
    if (count < 0) throw ArgumentOutOfRangeError("count", "Non-negative number required.");
    const std::int64_t wanted = count - static_cast<std::int64_t>(decryptedBytes_.size());
    // With 5 bytes queued and a count of 20, 15 are wanted, so one 16-byte block is decrypted and
    // 1 byte stays queued.
    if (wanted > 0) {
        const std::int64_t blocks = (wanted + BlockTransformer::BlockSize - 1) / BlockTransformer::BlockSize;
        // Raw bytes are not this reader's consumed bytes.
        const std::int64_t consumed = ConsumedCount;
        auto raw = ReadRawBytes(blocks * BlockTransformer::BlockSize);
        ConsumedCount = consumed;
        transformer_->ProcessBlocks(raw.data(), raw.data(), raw.size());
        decryptedBytes_.insert(decryptedBytes_.end(), raw.begin(), raw.end());
    }
    std::vector<std::uint8_t> bytes(decryptedBytes_.begin(), decryptedBytes_.begin() + count);
    decryptedBytes_.erase(decryptedBytes_.begin(), decryptedBytes_.begin() + count);
    // Queued bytes enter the checksum only when handed out, so block padding never disturbs it.
    RunningCrc = RarCRC::CheckCrc(RunningCrc, std::span<const std::uint8_t>(bytes));
    ConsumedCount += count;
    return bytes;
}

std::uint8_t RarCryptoBinaryReader::ReadByte() {
    return ReadAndDecryptBytes(1)[0];
}

std::vector<std::uint8_t> RarCryptoBinaryReader::ReadBytes(std::int64_t count) {
    return ReadAndDecryptBytes(count);
}

}  // namespace tessaly::rar
