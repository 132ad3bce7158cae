/*
 * Fills CryptInfo from the header body through Rar5CryptoInfo::Create, passing false where the
 * file header passes true.
 */
#include "rar/headers/ArchiveCryptHeader.h"

#include "rar/headers/MarkingBinaryReader.h"

namespace tessaly::rar {

void ArchiveCryptHeader::ReadFinish(RarCrcBinaryReader& reader) {
    CryptInfo = Rar5CryptoInfo::Create(reader, false);
}

}  // namespace tessaly::rar
