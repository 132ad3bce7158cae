#pragma once
// A decoder that copies stored entries and refuses compressed ones with "unknown compression
// method N". It stands in for a decoder kind whose compressed formats are not available.
#include <cstdint>
#include <vector>

#include "rar/streams/IRarUnpack.h"

namespace tessaly::rar {

class StoredUnpack final : public IRarUnpack {
public:
    void DoUnpack(const FileHeader& header, Stream& readStream, Stream& writeStream) override;
    void DoUnpack() override;

private:
    void UnstoreFile();

    const FileHeader* header_ = nullptr;
    Stream* readStream_ = nullptr;
    Stream* writeStream_ = nullptr;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace tessaly::rar
