#pragma once
// A read-only, non-seekable packed-data stream that also tells the stored checksum of the
// part it is reading (what the entry's end check compares with).
#include <cstdint>
#include <optional>
#include <vector>

#include "rar/streams/Stream.h"

namespace tessaly::rar {

class MultiVolumeReadOnlyStreamBase : public Stream {
public:
    bool CanRead() const override { return true; }
    bool CanSeek() const override { return false; }
    void Flush() override {}
    // The stored checksum bytes of the part being read; none when the part has none.
    virtual const std::optional<std::vector<std::uint8_t>>& CurrentCrc() const = 0;
    // For an encrypted RAR5 part whose stored checksum is keyed: the key (32 bytes); else empty.
    virtual const std::vector<std::uint8_t>& CurrentHashKey() const {
        static const std::vector<std::uint8_t> none;
        return none;
    }
};

}  // namespace tessaly::rar
