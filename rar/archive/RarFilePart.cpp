/*
 * Gives access to the packed bytes of one part by positioning the volume's stream and, for
 * encrypted data, wrapping it in a decrypting stream. The header decides the key: RAR5 crypto
 * information, a RAR4 salt, or the encryption flag alone. The stream is borrowed and shared with
 * the volume's other parts, so it must outlive this object.
 */
#include "rar/archive/RarFilePart.h"

#include "rar/archive/RarExceptions.h"
#include "rar/crypto/CryptKey3.h"
#include "rar/crypto/CryptKey5.h"
#include "rar/crypto/RarCryptoWrapper.h"
#include "rar/streams/PassThroughStream.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

RarFilePart::RarFilePart(MarkHeader mark, std::shared_ptr<FileHeader> header, int volumeIndex, Stream& volumeStream,
                         std::optional<std::string> password,
                         std::shared_ptr<const std::function<bool()>> deadlinePassed)
    : mark_(mark),
      header_(std::move(header)),
      volumeIndex_(volumeIndex),
      volumeStream_(&volumeStream),
      password_(std::move(password)),
      deadlinePassed_(std::move(deadlinePassed)) {}

std::unique_ptr<Stream> RarFilePart::GetCompressedStream() {
    // Must come first: the streams returned below read on from wherever the volume stream stands.
    volumeStream_->SetPosition(header_->DataStartPosition);
    if (!header_->IsEncrypted() && !header_->Rar4Salt && !header_->CryptoInfo)
        return PassThroughStream::CreateNonDisposing(*volumeStream_);
    // Without a password nothing is derived: the empty one would only turn the data into garbage.
    if (!password_) throw CryptographicException("Encrypted Rar archive has no password specified.");
    if (!header_->Rar4Salt && !header_->CryptoInfo) {
        // RAR 2.9 encryption may go without salt; the older methods are not supported.
        if (header_->CompressionAlgorithm < 29) throw CryptographicException("Unsupported rar encryption method.");
        CryptKey3 key(*password_);
        key.DeadlinePassed = deadlinePassed_;
        return std::make_unique<RarCryptoWrapper>(*volumeStream_, std::span<const std::uint8_t>(), key);
    }
    if (header_->Rar4Salt) {
        CryptKey3 key(*password_);
        key.DeadlinePassed = deadlinePassed_;
        return std::make_unique<RarCryptoWrapper>(*volumeStream_, *header_->Rar4Salt, key);
    }
    CryptKey5 key(*password_, *header_->CryptoInfo);
    key.DeadlinePassed = deadlinePassed_;
    auto stream = std::make_unique<RarCryptoWrapper>(*volumeStream_, header_->CryptoInfo->Salt, key);
    // Without UseMac the hash key stays empty.
    if (header_->CryptoInfo->UseMac) hashKey_ = key.HashKey();
    return stream;
}

}  // namespace tessaly::rar
