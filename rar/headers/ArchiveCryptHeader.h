#pragma once
// The RAR5 archive encryption header: every header after it is encrypted.
#include "rar/crypto/Rar5CryptoInfo.h"
#include "rar/headers/RarHeader.h"

namespace tessaly::rar {

class ArchiveCryptHeader final : public RarHeader {
public:
    Rar5CryptoInfo CryptInfo;

protected:
    void ReadFinish(RarCrcBinaryReader& reader) override;
};

}  // namespace tessaly::rar
