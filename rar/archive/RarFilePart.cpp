#include "rar/archive/RarFilePart.h"

#include "rar/archive/RarExceptions.h"
#include "rar/streams/PassThroughStream.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

RarFilePart::RarFilePart(MarkHeader mark, std::shared_ptr<FileHeader> header, int volumeIndex, Stream& volumeStream,
                         std::optional<std::string> password)
    : mark_(mark), header_(std::move(header)), volumeIndex_(volumeIndex), volumeStream_(&volumeStream),
      password_(std::move(password)) {}

std::unique_ptr<Stream> RarFilePart::GetCompressedStream() {
    volumeStream_->SetPosition(header_->DataStartPosition);
    if (header_->Rar4Salt || header_->CryptoInfo) {
        throw CryptographicException("encrypted rar entries cannot be read: decryption is not available");
    }
    return PassThroughStream::CreateNonDisposing(*volumeStream_);
}

}  // namespace tessaly::rar
