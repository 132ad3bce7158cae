#pragma once
// The archive formats behind ArchiveModelSource. Each reader lists its entries in archive order
// and opens an entry by its ordinal (its position in that order), so an entry is always
// extracted as the one that was indexed, whatever names the archive repeats.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace tessaly::scene {

// An entry whose stored data is damaged: it does not decode, or does not give its size or its
// checksum. The message says how, in the reader's words.
class DamagedEntryError : public InvalidDataError {
public:
    using InvalidDataError::InvalidDataError;
};

struct ArchiveEntryInfo {
    std::string Name;       // the stored path; empty when the archive gives none
    std::int64_t Size = 0;  // declared uncompressed size; -1 when unknown
    bool IsDirectory = false;
};

class IArchiveReader {
public:
    virtual ~IArchiveReader() = default;
    // Visits the entries in archive order until visit returns false. Throws on a damaged
    // directory after visiting what came before.
    virtual void ForEachEntry(const std::function<bool(std::int64_t ordinal, const ArchiveEntryInfo&)>& visit) = 0;
    // A stream of the entry's bytes, checked against its stored checksum where the format has
    // one. The declared size is not trusted: callers bound what they read. Opening or reading
    // throws DamagedEntryError where the reader finds the entry's data damaged.
    virtual std::unique_ptr<platform::Stream> OpenEntry(std::int64_t ordinal) = 0;
};

// Zip archives through libzip, over a seekable stream that the reader owns.
std::unique_ptr<IArchiveReader> OpenZipArchive(std::unique_ptr<platform::Stream> archive);
// RAR4 and RAR5 archives through the RAR reader, over a seekable stream that the reader owns.
std::unique_ptr<IArchiveReader> OpenRarArchive(std::unique_ptr<platform::Stream> archive);
// A RAR archive file; its further volumes are opened by name when they exist.
std::unique_ptr<IArchiveReader> OpenRarArchive(const std::filesystem::path& path);

}  // namespace tessaly::scene
