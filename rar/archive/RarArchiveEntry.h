#pragma once
// One file of an archive: its parts across volumes, in volume order. An entry belongs to its
// archive and must not outlive it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rar/archive/ReaderOptions.h"

namespace tessaly::rar {

class FileHeader;
class RarArchive;
class RarFilePart;
class Stream;

class RarArchiveEntry {
public:
    RarArchiveEntry(RarArchive& archive, std::vector<std::shared_ptr<RarFilePart>> parts, ReaderOptions options,
                    std::size_t index);

    const std::vector<std::shared_ptr<RarFilePart>>& Parts() const { return parts_; }
    // The first part's header, which carries the entry's name, size and kind.
    const FileHeader& Header() const;
    // Position of the entry in the archive's entry list.
    std::size_t Index() const { return index_; }

    bool IsComplete() const;
    bool IsSolid() const;
    bool IsDirectory() const;
    // Whether the entry goes to the RAR4 decoder (methods of RAR 1.5 to 4.x).
    bool IsRar4() const;
    // IncompleteArchiveException for an incomplete entry (unless DisableCheckIncomplete).
    std::int64_t Size() const;
    std::int64_t CompressedSize() const;
    std::uint32_t Crc() const;

    // The entry's decoded bytes, checked against the stored checksum when the end is read.
    std::unique_ptr<Stream> OpenEntryStream();

    // "Entry Path: ... Compressed Size: ... Uncompressed Size: ... CRC: ..."
    std::string ToString() const;

private:
    void CheckIncomplete() const;
    std::unique_ptr<Stream> OpenEntryStreamAlone();

    RarArchive* archive_;
    std::vector<std::shared_ptr<RarFilePart>> parts_;
    ReaderOptions options_;
    std::size_t index_;
};

}  // namespace tessaly::rar
