#pragma once
// One volume of an archive: its stream, its header chain and the file parts it holds.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rar/archive/ReaderOptions.h"
#include "rar/headers/ArchiveHeader.h"
#include "rar/headers/MarkHeader.h"
#include "rar/headers/RarHeaderFactory.h"

namespace tessaly::rar {

class RarFilePart;
class Stream;

class RarVolume {
public:
    // The comment of a volume is kept up to this many bytes; the rest is never read.
    static constexpr std::int64_t MaxCommentBytes = 64 * 1024;

    // With LeaveStreamOpen the volume reads through a non-closing wrapper of `stream`.
    RarVolume(Stream& stream, ReaderOptions options, int index);
    ~RarVolume();
    RarVolume(const RarVolume&) = delete;
    RarVolume& operator=(const RarVolume&) = delete;

    int Index() const { return index_; }
    const ReaderOptions& Options() const { return options_; }
    Stream& VolumeStream() { return *stream_; }
    const std::shared_ptr<rar::ArchiveHeader>& ArchiveHeader() const { return archiveHeader_; }
    const std::optional<std::string>& Comment() const { return comment_; }

    // The next file part in header order, or null once the chain has ended.
    std::shared_ptr<RarFilePart> NextFilePart();
    // Closes the stream the volume reads (the caller's stream survives with LeaveStreamOpen).
    void Close();

private:
    void ReadComment(FileHeader& header);

    ReaderOptions options_;
    int index_;
    std::unique_ptr<Stream> wrapper_;
    Stream* stream_;
    RarHeaderFactory factory_;
    std::optional<MarkHeader> mark_;
    std::shared_ptr<rar::ArchiveHeader> archiveHeader_;
    std::optional<std::string> comment_;
    // File headers read so far.
    std::int64_t filesSeen_ = 0;
    bool closed_ = false;
};

}  // namespace tessaly::rar
