#pragma once
// A RAR4 or RAR5 archive over a readable, seekable stream. Opening reads nothing; walking
// Entries reads headers one at a time; opening an entry stream starts decoding. Entries of
// one archive are read one after another on one thread. Every failure is an exception.
//
//   auto archive = RarArchive::OpenArchive(stream);          // the caller keeps `stream`
//   for (const auto& entry : archive->Entries()) {
//       if (entry->IsDirectory() || entry->Size() <= 0) continue;
//       auto bytes = entry->OpenEntryStream();                // read to the end, then drop
//   }
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "rar/archive/LazyReadOnlyCollection.h"
#include "rar/archive/RarArchiveEntry.h"
#include "rar/archive/RarVolume.h"
#include "rar/archive/ReaderOptions.h"
#include "rar/archive/SourceStream.h"
#include "rar/decoders/UnpackFactory.h"

namespace tessaly::rar {

class IRarUnpack;
class Stream;

class RarArchive {
public:
    using VolumeList = LazyReadOnlyCollection<std::shared_ptr<RarVolume>>;
    using EntryList = LazyReadOnlyCollection<std::shared_ptr<RarArchiveEntry>>;

    // Without options the defaults apply with LeaveStreamOpen set: `stream` stays the caller's.
    static std::unique_ptr<RarArchive> OpenArchive(Stream& stream, std::optional<ReaderOptions> options = std::nullopt);
    // An archive whose further parts (volumes, or pieces of a cut file) come from `getPart`.
    static std::unique_ptr<RarArchive> OpenArchive(Stream& first, SourceStream::StreamPartFunction getPart,
                                                   std::optional<ReaderOptions> options = std::nullopt);
    // An archive file; its further volumes (name.part2.rar, name.r00, name_ab ...) are opened
    // by name when they exist.
    static std::unique_ptr<RarArchive> OpenArchive(const std::filesystem::path& path,
                                                   std::optional<ReaderOptions> options = std::nullopt);
    // The path of part `index` (0 is `first`) by the usual volume naming, or none.
    static std::optional<std::filesystem::path> VolumePath(const std::filesystem::path& first, int index);

    // True when a RAR signature can be read at the stream's position (which then moves).
    static bool IsRarFile(Stream& stream, const ReaderOptions* options = nullptr);

    explicit RarArchive(std::unique_ptr<SourceStream> source);
    ~RarArchive();
    RarArchive(const RarArchive&) = delete;
    RarArchive& operator=(const RarArchive&) = delete;

    VolumeList& Volumes() { return *volumes_; }
    EntryList& Entries() { return *entries_; }
    const ReaderOptions& Options() const { return options_; }

    // Decoding a solid entry first decodes the entries before it in its solid run that were
    // not just read; it gives up past this many bytes.
    std::int64_t MaximumSolidSkipBytes = std::int64_t{1} << 30;

    // How the archive makes its two decoders (replaceable for tests).
    std::function<std::unique_ptr<IRarUnpack>()> CreateRar5Decoder = CreateRar5Unpack;
    std::function<std::unique_ptr<IRarUnpack>()> CreateRar4Decoder = CreateRar4Unpack;

    // The shared decoders, created on first use.
    IRarUnpack& Rar5Unpack();
    IRarUnpack& Rar4Unpack();
    // Which entry each decoder kind last started on (solid continuation), or none.
    std::optional<std::size_t> LastEntryOf(bool rar4) const { return rar4 ? lastRar4Entry_ : lastRar5Entry_; }
    void SetLastEntry(bool rar4, std::size_t index) { (rar4 ? lastRar4Entry_ : lastRar5Entry_) = index; }

    void Dispose();

private:
    std::optional<std::shared_ptr<RarVolume>> NextVolume();
    std::optional<std::shared_ptr<RarArchiveEntry>> NextEntry();
    std::shared_ptr<RarFilePart> NextFilePart();

    std::unique_ptr<SourceStream> source_;
    ReaderOptions options_;
    std::unique_ptr<VolumeList> volumes_;
    std::unique_ptr<EntryList> entries_;

    // Volume generation state.
    bool volumesPrepared_ = false;
    std::size_t nextVolume_ = 0;
    // Entry generation state.
    std::size_t partVolume_ = 0;
    std::vector<std::shared_ptr<RarFilePart>> group_;
    std::size_t entryCount_ = 0;

    std::mutex decoderLock_;
    std::unique_ptr<IRarUnpack> rar5Unpack_;
    std::unique_ptr<IRarUnpack> rar4Unpack_;
    std::optional<std::size_t> lastRar5Entry_;
    std::optional<std::size_t> lastRar4Entry_;
    bool disposed_ = false;
};

}  // namespace tessaly::rar
