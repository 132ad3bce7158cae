#pragma once
// Makes the archive's decoders: one of each kind per archive, created on first use.
// Rar5: every entry whose algorithm is not 15, 20, 26, 29 or 36. Rar4: those five.
#include <memory>

#include "rar/streams/IRarUnpack.h"

namespace tessaly::rar {

std::unique_ptr<IRarUnpack> CreateRar5Unpack();
std::unique_ptr<IRarUnpack> CreateRar4Unpack();

}  // namespace tessaly::rar
