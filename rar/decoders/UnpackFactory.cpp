#include "rar/decoders/UnpackFactory.h"

#include "rar/decoders/StoredUnpack.h"
#include "rar/decoders/UnpackV2017/Unpack.h"

namespace tessaly::rar {

std::unique_ptr<IRarUnpack> CreateRar5Unpack() { return std::make_unique<UnpackV2017::Unpack>(); }
// Until the RAR 1.5-2.9 formats are in, that kind copies stored entries only.
std::unique_ptr<IRarUnpack> CreateRarV1Unpack() { return std::make_unique<StoredUnpack>(); }

}  // namespace tessaly::rar
