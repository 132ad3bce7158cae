/*
 * Parses an encryption record into its fields, reading strictly in stored order because each read
 * moves the reader on. The vector is read only when the caller says the record holds one, and the
 * password check only when its flag is set.
 */
#include "rar/crypto/Rar5CryptoInfo.h"

#include <openssl/sha.h>

#include <algorithm>
#include <string>

#include "rar/archive/RarExceptions.h"
#include "rar/headers/MarkingBinaryReader.h"

namespace tessaly::rar {

Rar5CryptoInfo Rar5CryptoInfo::Create(MarkingBinaryReader& reader, bool readInitV) {
    Rar5CryptoInfo info;
    const std::uint32_t version = reader.ReadRarVIntUInt32(5);
    if (version != 0) throw CryptographicException("Unsupported crypto version of " + std::to_string(version));
    const std::uint32_t flags = reader.ReadRarVIntUInt32(5);
    info.UseMac = (flags & 0x0002) != 0;
    info.Lg2Count = reader.ReadRarVIntByte(1);
    if (info.Lg2Count > MaxLg2Count) {
        throw CryptographicException("Unsupported LG2 count of " + std::to_string(info.Lg2Count) + ".");
    }
    info.Salt = reader.ReadBytes(16);
    if (readInitV) info.InitV = reader.ReadBytes(16);
    if ((flags & 0x0001) != 0) {
        info.PswCheck = reader.ReadBytes(8);
        const auto checkSum = reader.ReadBytes(4);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(info.PswCheck.data(), info.PswCheck.size(), digest);
        // The check value counts only if its stored checksum equals the first four bytes of its
        // SHA-256; otherwise the password goes untested instead of the record being refused.
        info.UsePasswordCheck = std::equal(checkSum.begin(), checkSum.end(), digest);
    }
    return info;
}

}  // namespace tessaly::rar
