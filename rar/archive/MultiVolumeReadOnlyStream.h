#pragma once
// The packed bytes of one entry, read part by part across volumes: a read that finishes a
// part which continues in the next volume goes on in the next part.
#include <memory>
#include <vector>

#include "rar/streams/MultiVolumeReadOnlyStreamBase.h"

namespace tessaly::rar {

class RarFilePart;

class MultiVolumeReadOnlyStream final : public MultiVolumeReadOnlyStreamBase {
public:
    // `parts` must not be empty. Positions the first part's volume stream at once.
    explicit MultiVolumeReadOnlyStream(std::vector<std::shared_ptr<RarFilePart>> parts);

    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override;
    const std::optional<std::vector<std::uint8_t>>& CurrentCrc() const override { return currentCrc_; }
    const std::vector<std::uint8_t>& CurrentHashKey() const override { return currentHashKey_; }
    void Close() override;

private:
    void InitializeNextFilePart();

    std::vector<std::shared_ptr<RarFilePart>> parts_;
    std::size_t partIndex_ = 0;
    std::unique_ptr<Stream> currentStream_;
    std::optional<std::vector<std::uint8_t>> currentCrc_;
    std::vector<std::uint8_t> currentHashKey_;
    std::int64_t currentPosition_ = 0;
    std::int64_t maxPosition_ = 0;
};

}  // namespace tessaly::rar
