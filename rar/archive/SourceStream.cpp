/*
 * Presents a growing list of part streams as one stream, asking the part function for the next
 * part only when a read or seek runs past those loaded. Three members carry the position: parts_
 * holds the loaded parts, current_ selects one, and offset_ is the total length of the parts
 * before it. Position is offset_ plus the current part's own position, so current_ and offset_
 * have to move together. With PartsAreVolumes set, reads and seeks stay within the current part
 * and do not cross into the next.
 */
#include "rar/archive/SourceStream.h"

#include <algorithm>
#include <string>

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/streams/FileStream.h"

namespace tessaly::rar {

SourceStream::SourceStream(Stream& first, StreamPartFunction getStreamPart, ReaderOptions options)
    : getStreamPart_(std::move(getStreamPart)), options_(std::move(options)) {
    parts_.push_back(&first);
    // Only file streams have a path, so files_ can be shorter than parts_ and their indexes need
    // not match.
    if (auto* file = dynamic_cast<FileStream*>(&first)) files_.push_back(file->Path());
}

SourceStream::SourceStream(const std::filesystem::path& first, FilePartFunction getFilePart, ReaderOptions options)
    : getFilePart_(std::move(getFilePart)), options_(std::move(options)), opensFiles_(true) {
    // owned_ keeps the file alive, while parts_ holds a plain pointer to the same object.
    owned_.push_back(std::make_unique<FileStream>(first));
    parts_.push_back(owned_.back().get());
    files_.push_back(first);
}

SourceStream::~SourceStream() {
    try {
        Close();
    } catch (...) {
    }
}

Stream& SourceStream::Current() {
    // Close can empty the list, after which use of the stream ends here.
    if (parts_.empty()) throw ObjectDisposedError("SourceStream");
    return *parts_[static_cast<std::size_t>(current_)];
}

// Makes sure the part at this index is loaded, without selecting it. Parts are requested strictly
// in order: with one loaded, index 3 asks for 1, 2 and 3. When the function has no more, current_
// falls back to the last loaded part and the result is false.
bool SourceStream::LoadStream(int index) {
    while (index >= static_cast<int>(parts_.size())) {
        const int next = static_cast<int>(parts_.size());
        if (opensFiles_) {
            if (!getFilePart_) throw ArgumentNullError("GetFilePart is null");
            auto path = getFilePart_(next);
            if (!path) {
                current_ = static_cast<int>(parts_.size()) - 1;
                return false;
            }
            files_.push_back(*path);
            owned_.push_back(std::make_unique<FileStream>(*path));
            parts_.push_back(owned_.back().get());
        } else {
            if (!getStreamPart_) throw ArgumentNullError("GetStreamPart is null");
            Stream* stream = getStreamPart_(next);
            if (stream == nullptr) {
                current_ = static_cast<int>(parts_.size()) - 1;
                return false;
            }
            parts_.push_back(stream);
            if (auto* file = dynamic_cast<FileStream*>(stream)) files_.push_back(file->Path());
        }
    }
    return true;
}

void SourceStream::LoadAllParts() {
    // Ends only when the part function reports no further part.
    for (int i = 1;; ++i) {
        if (!LoadStream(i)) break;
        current_ = i;
    }
    LoadStream(0);
    current_ = 0;
}

// Counts loaded parts only, so the result grows as more are loaded; call LoadAllParts first for
// the full length.
std::int64_t SourceStream::Length() {
    if (PartsAreVolumes) return Current().Length();
    std::int64_t total = 0;
    for (auto* part : parts_) total += part->Length();
    return total;
}

std::int64_t SourceStream::Position() {
    return offset_ + Current().Position();
}

// Fills the buffer across part borders. With parts of 100 and 50 bytes, reading 120 from position
// 90 takes 10, moves offset_ to 100, takes 50, finds no third part and returns 60.
std::int32_t SourceStream::Read(std::uint8_t* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    std::int32_t total = 0;
    std::int32_t lastRead = 1;
    while (count > 0 && lastRead != 0) {
        Stream& part = Current();
        const std::int64_t left = part.Length() - part.Position();
        const auto want = static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(count, left)));
        lastRead = want > 0 ? part.Read(buffer, want) : 0;
        if (lastRead < 0) lastRead = 0;
        buffer += lastRead;
        count -= lastRead;
        total += lastRead;
        if (!PartsAreVolumes && count > 0 && part.Position() >= part.Length()) {
            const std::int64_t length = part.Length();
            if (!LoadStream(current_ + 1)) break;
            offset_ += length;
            ++current_;
            Current().Seek(0, SeekOrigin::Begin);
            // The part just left may have yielded nothing; without this reset the loop would stop
            // before reading the new one.
            lastRead = 1;
        }
    }
    return total;
}

std::int64_t SourceStream::Seek(std::int64_t offset, SeekOrigin origin) {
    // The target is worked out before offset_ is cleared below, since Position depends on it.
    std::int64_t target = Position();
    switch (origin) {
        case SeekOrigin::Begin:
            target = offset;
            break;
        case SeekOrigin::Current:
            target = Position() + offset;
            break;
        case SeekOrigin::End:
            target = Length() + offset;
            break;
    }
    offset_ = 0;
    if (!PartsAreVolumes) {
        LoadStream(0);
        current_ = 0;
        // The comparison is strict, so a target on a border stays at the end of the earlier part.
        // With parts of 100 and 50 bytes, 100 stays in part 0, while 120 lands at 20 in part 1.
        while (offset_ + Current().Length() < target) {
            const std::int64_t passedLength = Current().Length();
            offset_ += passedLength;
            if (!LoadStream(current_ + 1)) {
                throw ArchiveOperationException("Cannot seek to position " + std::to_string(target) +
                                                ". End of stream reached at position " + std::to_string(offset_) + ".");
            }
            ++current_;
            // A single empty part is passed over, but two in a row stop the search; a function
            // that kept supplying empty parts would otherwise hold it here forever.
            if (passedLength <= 0 && Current().Length() <= 0) {
                throw ArchiveOperationException("Cannot seek to position " + std::to_string(target) +
                                                ". Encountered zero-length streams at position " +
                                                std::to_string(offset_) + ".");
            }
        }
    }
    // A part keeps the position its last use left, so it has to be moved even when the part itself
    // did not change.
    if (target != offset_ + Current().Position()) Current().Seek(target - offset_, SeekOrigin::Begin);
    return target;
}

void SourceStream::SetLength(std::int64_t) {
    throw NotSupportedError("The method or operation is not implemented.");
}

void SourceStream::Write(const std::uint8_t*, std::int32_t) {
    throw NotSupportedError("The method or operation is not implemented.");
}

void SourceStream::Flush() {
    Current().Flush();
}

void SourceStream::Close() {
    // Without LeaveStreamOpen the caller's streams are closed too. With it they stay in the list,
    // and this object remains usable.
    if (!options_.LeaveStreamOpen) {
        for (auto* part : parts_) part->Close();
        parts_.clear();
        files_.clear();
    }
    // Files this stream opened are its own and close with it in any case.
    if (parts_.empty() || opensFiles_) {
        owned_.clear();
        parts_.clear();
    }
}

}  // namespace tessaly::rar
