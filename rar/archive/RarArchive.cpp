/*
 * Opens RAR archives and produces their volumes and entries on demand. The OpenArchive overloads
 * wrap a stream or path in a SourceStream, and the constructor ties two lazy lists to NextVolume
 * and NextEntry. Asking for an entry runs NextEntry, which collects file parts from NextFilePart,
 * which in turn pulls volumes from the volume list only when the earlier ones have run out. The
 * cursors and the pending group live in the archive, so all walks share one forward pass over the
 * source.
 */
#include "rar/archive/RarArchive.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "rar/archive/RarExceptions.h"
#include "rar/archive/RarFilePart.h"
#include "rar/headers/FileHeader.h"
#include "rar/headers/MarkHeader.h"
#include "rar/streams/IRarUnpack.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

namespace {

// Options given by the caller are taken unchanged, so a caller that passes its own decides
// LeaveStreamOpen itself.
ReaderOptions OptionsOrDefault(std::optional<ReaderOptions> options) {
    if (options) return std::move(*options);
    ReaderOptions defaults;
    defaults.LeaveStreamOpen = true;
    return defaults;
}

bool EndsWithIgnoreCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i]))) {
            return false;
        }
    }
    return true;
}

// The error_code overload makes a failed file lookup count as "no such volume" instead of
// throwing.
std::optional<std::filesystem::path> Existing(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    auto path = folder / name;
    if (std::filesystem::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

}  // namespace

// Index 0 or below returns the first path without checking that it exists; later indexes give a
// path only for a regular file on disk. The index counts from the given file, not from the start
// of the set.
std::optional<std::filesystem::path> RarArchive::VolumePath(const std::filesystem::path& first, int index) {
    if (index <= 0) return first;
    const std::string name = first.filename().string();
    const auto folder = first.parent_path();

    // name.partN.rar: the number keeps its width.
    if (EndsWithIgnoreCase(name, ".rar")) {
        const std::string stem = name.substr(0, name.size() - 4);
        std::size_t digitsStart = stem.size();
        while (digitsStart > 0 && std::isdigit(static_cast<unsigned char>(stem[digitsStart - 1]))) --digitsStart;
        // At least five characters must precede the digits for ".part" to fit. A name such as
        // "disc2.rar" fails this test and falls through to the .r00 scheme.
        if (digitsStart < stem.size() && digitsStart >= 5 && EndsWithIgnoreCase(stem.substr(0, digitsStart), ".part")) {
            const std::string digits = stem.substr(digitsStart);
            // Nine digits at most keep std::stol within range even where long has 32 bits.
            if (digits.size() > 9) return std::nullopt;
            const long number = std::stol(digits) + index;
            std::string numberText = std::to_string(number);
            // Pads but never cuts: "part09" with index 1 becomes "part10", "part001" becomes
            // "part002", and "part9" grows to "part10".
            if (numberText.size() < digits.size()) numberText.insert(0, digits.size() - numberText.size(), '0');
            return Existing(folder, stem.substr(0, digitsStart) + numberText + name.substr(name.size() - 4));
        }
        // name.rar, name.r00, name.r01 ...
        if (index > 1000) return std::nullopt;
        char suffix[16];
        // Index 1 is .r00, since the .rar file itself is index 0. The two digits are a minimum
        // width, so index 101 gives .r100.
        std::snprintf(suffix, sizeof suffix, ".r%02d", index - 1);
        return Existing(folder, stem + suffix);
    }
    // name_aa, name_ab ...: pieces of one cut file.
    if (name.size() > 3 && name[name.size() - 3] == '_' &&
        std::islower(static_cast<unsigned char>(name[name.size() - 2])) &&
        std::islower(static_cast<unsigned char>(name[name.size() - 1]))) {
        // Treats the two letters as a base-26 number. "_az" is 25, so index 1 gives 26, which is
        // written back as "_ba"; past "_zz" (675) there is no further name.
        const int start = (name[name.size() - 2] - 'a') * 26 + (name[name.size() - 1] - 'a');
        const int value = start + index;
        if (value >= 26 * 26) return std::nullopt;
        std::string next = name;
        next[next.size() - 2] = static_cast<char>('a' + value / 26);
        next[next.size() - 1] = static_cast<char>('a' + value % 26);
        return Existing(folder, next);
    }
    return std::nullopt;
}

std::unique_ptr<RarArchive> RarArchive::OpenArchive(Stream& stream, std::optional<ReaderOptions> options) {
    return OpenArchive(
        stream, [](int) -> Stream* { return nullptr; }, std::move(options));
}

std::unique_ptr<RarArchive> RarArchive::OpenArchive(Stream& first, SourceStream::StreamPartFunction getPart,
                                                    std::optional<ReaderOptions> options) {
    RequireReadable(&first);
    RequireSeekable(&first);
    auto source = std::make_unique<SourceStream>(first, std::move(getPart), OptionsOrDefault(std::move(options)));
    return std::make_unique<RarArchive>(std::move(source));
}

std::unique_ptr<RarArchive> RarArchive::OpenArchive(const std::filesystem::path& path,
                                                    std::optional<ReaderOptions> options) {
    auto source = std::make_unique<SourceStream>(
        path, [path](int index) { return VolumePath(path, index); }, OptionsOrDefault(std::move(options)));
    return std::make_unique<RarArchive>(std::move(source));
}

// Any exception while reading the signature, including an I/O failure, counts as "not a RAR file".
bool RarArchive::IsRarFile(Stream& stream, const ReaderOptions* options) {
    try {
        MarkHeader::Read(stream, true, options != nullptr && options->LookForHeader);
        return true;
    } catch (...) {
        return false;
    }
}

RarArchive::RarArchive(std::unique_ptr<SourceStream> source)
    : source_(std::move(source)), options_(source_->Options()) {
    // Both generators capture this, so the lists depend on the archive staying at one address.
    // Nothing is read here; the generators run when a list is first walked.
    volumes_ = std::make_unique<VolumeList>([this] { return NextVolume(); });
    entries_ = std::make_unique<EntryList>([this] { return NextEntry(); });
}

RarArchive::~RarArchive() {
    try {
        Dispose();
    } catch (...) {
    }
}

// The first call decides once how the parts are to be read. Separate volumes then give one
// RarVolume per part, while a single file or a cut file gives exactly one RarVolume over the
// joined source.
std::optional<std::shared_ptr<RarVolume>> RarArchive::NextVolume() {
    if (disposed_) throw ObjectDisposedError("RarArchive");
    if (!volumesPrepared_) {
        volumesPrepared_ = true;
        source_->LoadAllParts();
        const auto& parts = source_->Streams();
        // Separate volumes each start with a signature; the pieces of a cut file do not.
        if (parts.size() > 1 && IsRarFile(*parts[0], &options_) && IsRarFile(*parts[1], &options_)) {
            source_->PartsAreVolumes = true;
            // The signature checks moved both streams, so they are rewound before any volume reads
            // its headers.
            parts[0]->SetPosition(0);
            parts[1]->SetPosition(0);
            source_->Seek(0, SeekOrigin::Begin);
        } else {
            source_->SetPosition(0);
        }
    }
    if (source_->PartsAreVolumes) {
        const auto& parts = source_->Streams();
        if (nextVolume_ >= parts.size()) return std::nullopt;
        const int index = static_cast<int>(nextVolume_++);
        return std::make_shared<RarVolume>(*parts[static_cast<std::size_t>(index)], options_, index);
    }
    if (nextVolume_ > 0) return std::nullopt;
    ++nextVolume_;
    return std::make_shared<RarVolume>(*source_, options_, 0);
}

std::shared_ptr<RarFilePart> RarArchive::NextFilePart() {
    // partVolume_ stays on a volume until it yields no more parts, so the next volume is made only
    // once this one is exhausted.
    while (volumes_->TryLoad(partVolume_)) {
        auto part = volumes_->At(partVolume_)->NextFilePart();
        if (part) return part;
        ++partVolume_;
    }
    return nullptr;
}

// Gathers consecutive parts until one is not continued in a later volume. A file split over three
// volumes yields three parts and one entry.
std::optional<std::shared_ptr<RarArchiveEntry>> RarArchive::NextEntry() {
    if (disposed_) throw ObjectDisposedError("RarArchive");
    while (true) {
        auto part = NextFilePart();
        if (!part) {
            // Parts left over when the volumes run out still form an entry; the call after that
            // finds the group empty and ends the list.
            if (group_.empty()) return std::nullopt;
            break;
        }
        const bool closes = !part->FileHeaderRef().IsSplitAfter();
        group_.push_back(std::move(part));
        if (closes) break;
    }
    auto parts = std::move(group_);
    // A moved-from vector has an unspecified state, so it is cleared before the next entry is
    // collected.
    group_.clear();
    return std::make_shared<RarArchiveEntry>(*this, std::move(parts), options_, entryCount_++);
}

IRarUnpack& RarArchive::Rar5Unpack() {
    // The lock covers creation and disposal only; the returned reference is used outside it and
    // stays valid until Dispose.
    std::lock_guard lock(decoderLock_);
    if (!rar5Unpack_) {
        rar5Unpack_ = CreateRar5Decoder();
        rar5Unpack_->MemoryLimit = options_.MaximumDecoderMemory;
    }
    return *rar5Unpack_;
}

IRarUnpack& RarArchive::Rar4Unpack() {
    std::lock_guard lock(decoderLock_);
    if (!rar4Unpack_) {
        rar4Unpack_ = CreateRar4Decoder();
        rar4Unpack_->MemoryLimit = options_.MaximumDecoderMemory;
    }
    return *rar4Unpack_;
}

void RarArchive::Dispose() {
    if (disposed_) return;
    {
        // Decoders are dropped first, then the volumes are closed, and the source last, because
        // the volumes refer to streams that the source manages.
        std::lock_guard lock(decoderLock_);
        rar4Unpack_.reset();
        rar5Unpack_.reset();
    }
    // Volumes made so far close their streams; volumes never made hold nothing to close.
    for (const auto& volume : volumes_->Loaded()) volume->Close();
    disposed_ = true;
    source_->Close();
}

}  // namespace tessaly::rar
