#pragma once
// Reads one volume's header chain: the signature, then each header in turn up to the
// end-of-archive header. Works on seekable streams: data areas are recorded and seeked past,
// never read. Every step moves forward and no data area may reach past the end of the volume.
#include <cstdint>
#include <memory>
#include <optional>

#include "rar/archive/ReaderOptions.h"
#include "rar/crypto/Rar5CryptoInfo.h"
#include "rar/headers/RarHeader.h"

namespace tessaly::rar {

class Stream;
class FileHeader;
class RarCrcBinaryReader;
class CryptKey3;
class CryptKey5;

class RarHeaderFactory {
public:
    // The one read mode the reader uses: data areas are skipped by seeking.
    static constexpr int SeekableMode = 1;

    explicit RarHeaderFactory(ReaderOptions options, int mode = SeekableMode);
    ~RarHeaderFactory();
    RarHeaderFactory(RarHeaderFactory&&) noexcept;
    RarHeaderFactory& operator=(RarHeaderFactory&&) noexcept;

    bool IsRar5 = false;
    bool IsEncrypted = false;
    std::optional<Rar5CryptoInfo> CryptInfo;

    // The next element of the volume's header sequence (the signature first); null once the
    // sequence has ended. Failures end the sequence and reach the caller.
    std::shared_ptr<IRarHeader> ReadNextHeader(Stream& stream);

    // One header at the stream's position; null at the end of the chain.
    std::shared_ptr<RarHeader> TryReadNextHeader(Stream& stream);

private:
    enum class State { BeforeSignature, InChain, Ended };
    // A checksumming reader, or a decrypting one once the headers are encrypted.
    std::unique_ptr<RarCrcBinaryReader> MakeReader(Stream& stream);
    void SkipData(FileHeader& header, Stream& stream);
    void CheckDataArea(std::int64_t start, std::int64_t size, Stream& stream) const;

    ReaderOptions options_;
    State state_ = State::BeforeSignature;
    // Where the next header starts. Entry streams share the volume stream, so the walk goes
    // back to its own place before each step.
    std::optional<std::int64_t> nextHeaderPosition_;
    // Where the data of a comment service header ends; its reader reads the data first.
    std::optional<std::int64_t> commentEnd_;
    // Kept across headers: they share one salt, so the key is derived once.
    std::unique_ptr<CryptKey3> key3_;
    std::unique_ptr<CryptKey5> key5_;
};

}  // namespace tessaly::rar
