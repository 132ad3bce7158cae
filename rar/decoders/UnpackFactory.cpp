/*
 * Builds the concrete decoders behind the IRarUnpack interface, so callers need neither decoder's
 * header and own the result.
 */
#include "rar/decoders/UnpackFactory.h"

#include "rar/decoders/Rar4/Unpack.h"
#include "rar/decoders/Rar5/Unpack.h"

namespace tessaly::rar {

std::unique_ptr<IRarUnpack> CreateRar5Unpack() {
    return std::make_unique<Rar5::Unpack>();
}
std::unique_ptr<IRarUnpack> CreateRar4Unpack() {
    return std::make_unique<Rar4::Unpack>();
}

}  // namespace tessaly::rar
