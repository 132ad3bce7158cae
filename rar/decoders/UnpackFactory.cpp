#include "rar/decoders/UnpackFactory.h"

#include "rar/decoders/StoredUnpack.h"

namespace tessaly::rar {

// Until the compressed formats are in, both kinds copy stored entries only.
std::unique_ptr<IRarUnpack> CreateRar5Unpack() { return std::make_unique<StoredUnpack>(); }
std::unique_ptr<IRarUnpack> CreateRarV1Unpack() { return std::make_unique<StoredUnpack>(); }

}  // namespace tessaly::rar
