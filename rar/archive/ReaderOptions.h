#pragma once
// The settings an archive is opened with. Value semantics: copies are independent; equality
// compares the encoding by identity.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rar/archive/ArchiveEncoding.h"

namespace tessaly::rar {

class ReaderOptions {
public:
    static constexpr std::int32_t DefaultBufferSize = 81920;

    // True: the reader never closes the caller's streams.
    bool LeaveStreamOpen = false;
    std::shared_ptr<ArchiveEncoding> Encoding = std::make_shared<ArchiveEncoding>();
    // Scan for the signature (self-extracting archives) instead of expecting it at the start.
    bool LookForHeader = false;
    std::optional<std::string> Password;
    bool DisableCheckIncomplete = false;
    std::int32_t BufferSize = DefaultBufferSize;
    std::optional<std::string> ExtensionHint;
    std::optional<std::int32_t> RewindableBufferSize;
    // Bytes a decoder may take for its window and PPM model; 0 for no limit.
    std::int64_t MaximumDecoderMemory = 0;
    // Asked during key derivations, which stop with TimeoutError once it answers true (the
    // load's deadline has passed); none: derivations run to their end.
    std::shared_ptr<const std::function<bool()>> DeadlinePassed;

    friend bool operator==(const ReaderOptions&, const ReaderOptions&) = default;
    // "ReaderOptions { LeaveStreamOpen = False, ... }"; a set password shows as "***".
    std::string ToString() const;
};

}  // namespace tessaly::rar
