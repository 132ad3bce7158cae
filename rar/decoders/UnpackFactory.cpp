#include "rar/decoders/UnpackFactory.h"

#include "rar/decoders/UnpackV1/Unpack.h"
#include "rar/decoders/UnpackV2017/Unpack.h"

namespace tessaly::rar {

std::unique_ptr<IRarUnpack> CreateRar5Unpack() { return std::make_unique<UnpackV2017::Unpack>(); }
std::unique_ptr<IRarUnpack> CreateRarV1Unpack() { return std::make_unique<UnpackV1::Unpack>(); }

}  // namespace tessaly::rar
