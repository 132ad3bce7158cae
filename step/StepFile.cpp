/*
 * Indexes an ISO 10303-21 file held in memory and serves its records by number, by ordinal or by
 * type name. Load runs Index, which walks the sections and appends one entry per record to
 * parallel tables in file order; FinishIndex then derives the number lookup and the type lists
 * from them. The ordinal, a record's position in those tables, is the key shared by offsets,
 * cache, type lists and complex records. Big data sections are read ahead in chunks on the thread
 * pool and merged in file order. Entity parses an ordinary record's arguments on demand, and
 * records that cannot be read become counted errors.
 */
#include "step/StepFile.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "brep/ParallelRelease.h"
#include "brep/PoolThreads.h"
#include "common/Diagnostics.h"
#include "common/Utf8.h"
#include "platform/Exceptions.h"
#include "platform/HugePages.h"
#include "platform/MappedFile.h"
#include "scene/loading/Mesh3DLimits.h"
#include "step/StepFormatException.h"
#include "step/detail/StepBlockScan.h"
#include "step/detail/StepChars.h"

namespace tessaly::step {

namespace {

// Stands for "no single type name" in recordNames_, which marks a complex record, and for "not
// translated yet" while the names of a chunk are merged.
constexpr std::uint32_t kNoName = 0xFFFFFFFFu;
// One mebibyte: the least distance in bytes between two progress calls of the index, and between
// two deadline tests in the chunk readers.
constexpr std::size_t kProgressStep = 1u << 20;
// Data sections of this size and more are indexed in chunks on the thread pool.
constexpr std::size_t kChunkedIndexBytes = 8u << 20;

// A view of the same memory, not a copy, so the text has to outlive the span.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The lengths are compared first, so memcmp stays inside both texts and a mere prefix does not
// match: "DATABASE" is not "DATA". Case counts.
bool Is(std::span<const std::uint8_t> keyword, std::string_view text) {
    return keyword.size() == text.size() && std::memcmp(keyword.data(), text.data(), text.size()) == 0;
}

// Next moves pos on, which is why the loop has no step of its own. An empty text is blank.
bool IsBlank(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (!common::utf8::IsWhiteSpace(common::utf8::Next(text, pos))) return false;
    }
    return true;
}

// Gives nothing both for a missing argument and for one that is not a string, so a short header
// record is no error. The text is copied, which frees the result from the argument list it came
// from.
std::optional<std::string> TextOf(const std::vector<StepValue>& arguments, std::size_t position) {
    if (position >= arguments.size()) return std::nullopt;
    auto text = arguments[position].String();
    if (!text) return std::nullopt;
    return std::string(*text);
}

// Appends without clearing, so a header record that occurs twice adds to the list, whereas the
// single fields set from TextOf take the last record's value. Items that are blank or no strings
// are dropped.
void AddStrings(std::vector<std::string>& list, const std::vector<StepValue>& arguments, std::size_t position) {
    if (position >= arguments.size()) return;
    for (const StepValue& item : arguments[position].List()) {
        auto text = item.String();
        if (text && !IsBlank(*text)) list.emplace_back(*text);
    }
}

// A missing ";" is tolerated here: the cursor then just stands at the next thing that is not white
// space.
void SkipSemicolon(StepSyntax& cursor) {
    cursor.SkipSpace();
    if (!cursor.AtEnd() && cursor.Current() == ';') cursor.SetPosition(cursor.Position() + 1);
}

template <typename T>
std::size_t HeapBytes(const std::vector<T>& v) {
    // Capacity rather than size, since that is what the vector has allocated. Memory owned by the
    // elements themselves is not included.
    return v.capacity() * sizeof(T);
}

}  // namespace

// ---- StepTypeRange ----

StepTypeRange::Iterator::Iterator(StepFile* file, std::span<const std::int32_t> ordinals, std::size_t index)
    : file_(file), ordinals_(ordinals), index_(index) {
    // Moves to the first record that can be read, so a fresh iterator is either usable or at the
    // end.
    Settle();
}

// Passes over ordinals for which Entity gives null, such as records that fail to parse. After it
// current_ is null only when index_ has reached the end. Stepping an iterator therefore parses
// records and can add errors to the file.
void StepTypeRange::Iterator::Settle() {
    current_.reset();
    while (index_ < ordinals_.size()) {
        current_ = file_->Entity(ordinals_[index_]);
        if (current_) return;
        ++index_;
    }
}

StepTypeRange::Iterator& StepTypeRange::Iterator::operator++() {
    ++index_;
    Settle();
    return *this;
}

// ---- Loading ----

StepFile::StepFile(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner)
    : owner_(std::move(owner)), data_(bytes.data()), size_(bytes.size()), parser_(bytes, names_) {
    // The bytes live as long as the file, and values read from it must not outlive it.
    parser_.ShareBytes(true);
}

StepFile::~StepFile() {
    // Resetting a slot gives up only the cache's share; a record that a caller still holds is not
    // destroyed here.
    brep::detail::ReleaseInParallel(cache_, [](CacheSlot& slot) { slot.Record.reset(); });
}

// Tests the opening signature only, after leading space. The remaining length is checked before
// memcmp, so input shorter than the 12 signature bytes gives false, as does an empty span.
bool StepFile::IsStep(std::span<const std::uint8_t> bytes) noexcept {
    StepNames names;
    StepSyntax cursor(bytes, names);
    cursor.SkipSpace();
    const std::size_t at = cursor.Position();
    return bytes.size() - at >= 12 && std::memcmp(bytes.data() + at, "ISO-10303-21", 12) == 0;
}

std::shared_ptr<StepFile> StepFile::Load(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner,
                                         const ProgressFunction& progress) {
    // Offsets are kept as signed 32-bit values with -1 as a mark for unreadable records, so the
    // limit may not be raised without widening offsets_ and the chunk tables.
    if (bytes.size() >= MaximumSize) {
        throw NotSupportedError("the file holds " + std::to_string(bytes.size()) +
                                " bytes; files of 2 GiB and over cannot be read");
    }
    std::shared_ptr<StepFile> file(new StepFile(bytes, std::move(owner)));
    // Nobody else has the file yet. If this throws, also from the progress function, the
    // half-built file is destroyed on the way out.
    file->Index(progress);
    return file;
}

std::shared_ptr<StepFile> StepFile::Load(std::vector<std::uint8_t> data, const ProgressFunction& progress) {
    // The vector moves into a shared owner first and the span is taken from there. A span of the
    // parameter itself would dangle once this call returned, while the file keeps the owner alive.
    auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
    return Load(std::span<const std::uint8_t>(*owner), owner, progress);
}

std::shared_ptr<StepFile> StepFile::LoadFile(const std::filesystem::path& path, const ProgressFunction& progress) {
    std::error_code error;
    // A failed size query is no error at this point; opening the file then decides. A file that is
    // too large is refused before it is mapped.
    if (auto size = std::filesystem::file_size(path, error); !error && size >= MaximumSize) {
        throw NotSupportedError("the file holds " + std::to_string(size) +
                                " bytes; files of 2 GiB and over cannot be read");
    }
    auto mapped = platform::MappedFile::Open(path, MaximumSize - 1);
    return Load(mapped->Bytes(), mapped, progress);
}

// Runs once per file. Section keywords steer the loop, and each section reader leaves the cursor
// behind its ENDSEC or at the end of the file. The lookups may be built only after the loop,
// because they need the complete tables.
void StepFile::Index(const ProgressFunction& progress) {
    StepSyntax cursor(Bytes(), names_);
    cursor.ShareBytes(true);
    cursor.SkipSpace();
    const std::size_t at = cursor.Position();
    if (size_ - at < 12 || std::memcmp(data_ + at, "ISO-10303-21", 12) != 0) {
        throw StepFormatException("not an ISO 10303-21 file", static_cast<std::int64_t>(at));
    }
    cursor.ReadKeywordBytes();
    SkipSemicolon(cursor);
    // Records are rarely shorter than 32 bytes; one reservation saves most regrowth.
    const std::size_t estimate = size_ / 48;
    // The three tables grow in step, hence the same reservation. For example, 48,000,000 bytes
    // reserve room for 1,000,000 records; FinishIndex gives a large excess back.
    numbers_.reserve(estimate);
    offsets_.reserve(estimate);
    recordNames_.reserve(estimate);
    // Tables of big files fill huge pages: far fewer page faults while they grow.
    platform::AdviseHugePages(numbers_);
    platform::AdviseHugePages(offsets_);
    platform::AdviseHugePages(recordNames_);
    // Passed by reference through all data sections, so a second DATA section carries on the
    // spacing of the progress calls rather than starting over.
    std::size_t nextProgress = 0;
    for (;;) {
        cursor.SkipSpace();
        // Content that cannot start a keyword ends the walk quietly. cutShort_ is cleared only by
        // the closing keyword below, so it keeps telling that the end was not reached.
        if (cursor.AtEnd() || !StepSyntax::IsKeywordStart(cursor.Current())) break;
        const auto keyword = cursor.ReadKeywordBytes();
        if (Is(keyword, "END-ISO-10303-21")) {
            cutShort_ = false;
            break;
        }
        if (Is(keyword, "HEADER")) {
            SkipSemicolon(cursor);
            ReadHeader(cursor);
        } else if (Is(keyword, "DATA")) {
            // DATA may be followed by a parameter list. It is parsed merely to find where it ends;
            // its values are dropped.
            cursor.SkipSpace();
            if (!cursor.AtEnd() && cursor.Current() == '(') {
                const std::size_t start = cursor.Position();
                std::vector<StepValue> ignored;
                if (!cursor.TryReadArguments(ignored)) {
                    // A broken parameter list costs one error, not the data section.
                    AddErrorAt(cursor.LastError().Message(), static_cast<std::int64_t>(start));
                    cursor.SetPosition(start);
                    cursor.SkipRecordTo(true, start);
                    cursor.ClearRunaway();
                }
            }
            SkipSemicolon(cursor);
            IndexDataInChunks(cursor, progress, nextProgress);
        } else {
            SkipSection(cursor);
        }
    }
    // A string or comment that ran to the end of the file hid the rest of it.
    if (cursor.RunawayOffset() >= 0) {
        AddErrorAt(std::string(cursor.RunawayIsComment() ? "unterminated comment" : "unterminated string") +
                       " at offset " + std::to_string(cursor.RunawayOffset()),
                   cursor.RunawayOffset());
    }
    // Has to run even when the walk broke off early, so that the records found up to there can be
    // looked up.
    FinishIndex();
    // Closes with the full size, whatever the spacing of the earlier calls was.
    if (progress) progress(static_cast<std::int64_t>(size_), static_cast<std::int64_t>(size_));
}

// Counts the cursor's error for the record at `start` and moves past that record.
void StepFile::SkipBadRecord(StepSyntax& cursor, std::size_t start, std::string_view trace) {
    // Taken before the cursor moves on, as the skip below works with the same cursor.
    std::string message = cursor.LastError().Message();
    // The trace follows the list of kept texts: once that is full, further bad records are counted
    // but no longer traced, so a badly damaged file does not flood it.
    if (Keeping()) TESSALY_TRACE_ERROR(std::string(trace) + message);
    AddErrorAt(std::move(message), static_cast<std::int64_t>(start));
    // The failed read may have stopped anywhere inside the record, so the skip begins again at its
    // first byte. The runaway mark is cleared last: this error is counted already, and Index would
    // report a mark left behind a second time.
    cursor.SetPosition(start);
    cursor.SkipRecordTo(true, start);
    cursor.ClearRunaway();
}

// Takes one record per round until ENDSEC or the end of the file. A bad record is skipped and the
// loop goes on, so the other header fields are still filled.
void StepFile::ReadHeader(StepSyntax& cursor) {
    std::vector<StepValue> arguments;
    while (!cursor.AtEnd()) {
        cursor.SkipSpace();
        if (cursor.AtEnd()) break;
        const std::size_t start = cursor.Position();
        std::span<const std::uint8_t> keyword;
        if (cursor.TryReadKeywordBytes(keyword)) {
            const std::string_view name = names_.Get(keyword);
            if (name == "ENDSEC") {
                SkipSemicolon(cursor);
                return;
            }
            if (cursor.TryReadArguments(arguments)) {
                SkipSemicolon(cursor);
                ApplyHeader(name, arguments);
                continue;
            }
        }
        // Reached when either the keyword or its arguments could not be read. Header errors have
        // their own count and first message, besides the general error list that SkipBadRecord
        // adds to.
        if (headerErrorCount_++ == 0) firstHeaderError_ = cursor.LastError().Message();
        SkipBadRecord(cursor, start, "Cannot read a record of the header section: ");
    }
}

// Arguments are taken by position. Records with other names are ignored, and positions beyond the
// end of the list leave their field empty.
void StepFile::ApplyHeader(std::string_view name, const std::vector<StepValue>& arguments) {
    if (name == "FILE_DESCRIPTION") {
        AddStrings(header_.Descriptions, arguments, 0);
        header_.ImplementationLevel = TextOf(arguments, 1);
    } else if (name == "FILE_NAME") {
        header_.Name = TextOf(arguments, 0);
        header_.TimeStamp = TextOf(arguments, 1);
        AddStrings(header_.Authors, arguments, 2);
        AddStrings(header_.Organizations, arguments, 3);
        header_.PreprocessorVersion = TextOf(arguments, 4);
        header_.OriginatingSystem = TextOf(arguments, 5);
        header_.Authorization = TextOf(arguments, 6);
    } else if (name == "FILE_SCHEMA") {
        AddStrings(header_.Schemas, arguments, 0);
    }
}

void StepFile::SkipSection(StepSyntax& cursor) {
    while (!cursor.AtEnd()) {
        cursor.SkipSpace();
        if (cursor.AtEnd()) return;
        const std::size_t start = cursor.Position();
        // ENDSEC counts only where a record could begin, so the same letters inside a string or an
        // argument list do not end the section.
        if (StepSyntax::IsKeywordStart(cursor.Current()) && Is(cursor.ReadKeywordBytes(), "ENDSEC")) {
            SkipSemicolon(cursor);
            return;
        }
        // The keyword test may have consumed part of the record, so the skip starts from its
        // beginning.
        cursor.SetPosition(start);
        cursor.SkipRecord();
    }
}

// Reads records one after another. True means the section is over, by ENDSEC or the end of the
// file; false means a place at or past `until` was reached with the section still open. The limit
// is tested only between records, so the cursor can end up beyond `until` when a record spans it.
// In every case the cursor holds the final position on return.
bool StepFile::IndexData(StepSyntax& cursor, const ProgressFunction& progress, std::size_t& nextProgress,
                         std::size_t until) {
    detail::StepBlockScan scan(data_, size_);
    // The position lives in a local on the usual path; the cursor takes it for everything else.
    std::size_t pos = cursor.Position();
    for (;;) {
        while (pos < size_ && detail::IsSpace(data_[pos])) ++pos;
        if (pos < size_ && data_[pos] == '/') {
            cursor.SetPosition(pos);
            cursor.SkipSpace();
            pos = cursor.Position();
        }
        if (pos >= size_) {
            cursor.SetPosition(pos);
            return true;
        }
        if (pos >= until) {
            cursor.SetPosition(pos);
            return false;
        }
        const std::size_t start = pos;
        if (progress && start >= nextProgress) {
            progress(static_cast<std::int64_t>(start), static_cast<std::int64_t>(size_));
            nextProgress = start + kProgressStep;
        }
        const std::uint8_t first = data_[start];
        if (first == '#') {
            // Fast path for the usual "#123=NAME(": at most nine digits, "=", blanks, a name.
            std::uint64_t quick = 0;
            int digits = 0;
            std::size_t p =
                static_cast<std::size_t>(detail::AddDigits(data_ + start + 1, data_ + size_, quick, digits) - data_);
            // Nine digits give at most 999,999,999, which fits a signed 32-bit number. Ten could
            // exceed 2,147,483,647, so longer numbers go through the cursor in IndexRecord.
            if (digits > 0 && digits <= 9 && p < size_ && data_[p] == '=') {
                ++p;
                while (p < size_ && data_[p] == ' ') ++p;
                if (p < size_ && detail::IsKeywordStartByte(data_[p])) {
                    const std::size_t body = p;
                    p = detail::KeywordEnd(data_, p + 1, size_);
                    // The last argument is the number of bytes from the start of the name to the
                    // end of the data, thus how far reading is possible there.
                    const std::uint32_t nameId =
                        names_.GetId(std::span<const std::uint8_t>(data_ + body, p - body), size_ - body);
                    // Add and the push to recordNames_ belong together: the name is found by
                    // ordinal later, so one without the other would shift all names that follow.
                    const std::int32_t ordinal = Add(static_cast<std::int32_t>(quick), body);
                    recordNames_.push_back(nameId);
                    // A ";" outside strings before any "/" or "=" ends the usual record; anything
                    // else takes the full skip from the start of the arguments.
                    const std::size_t q = scan.NextStop(p);
                    if (q < size_ && data_[q] == ';') {
                        pos = q + 1;
                        continue;
                    }
                    // In "#1=A(1) #2=B(2);" the scan stops at the second "=", because the first
                    // record has no ";". FinishRecord then reads again from behind the name A and
                    // finds where record 1 really ends.
                    cursor.SetPosition(p);
                    FinishRecord(cursor, start, ordinal, p);
                    pos = cursor.Position();
                    continue;
                }
            }
            // Back to the "#" for records the fast path does not cover, such as a complex one with
            // "(" after the "=", a blank before the "=", or ten digits.
            cursor.SetPosition(start);
            IndexRecord(cursor, start);
            pos = cursor.Position();
            continue;
        }
        cursor.SetPosition(start);
        if (StepSyntax::IsKeywordStart(first)) {
            if (Is(cursor.ReadKeywordBytes(), "ENDSEC")) {
                SkipSemicolon(cursor);
                return true;
            }
        }
        // Keywords other than ENDSEC arrive here too. One error covers everything up to where the
        // skip ends.
        AddErrorAt("unexpected content at offset " + std::to_string(start), static_cast<std::int64_t>(start));
        cursor.SetPosition(start);
        cursor.SkipRecordTo(true, start);
        cursor.ClearRunaway();
        pos = cursor.Position();
    }
}

namespace {

// The usual records ("#123=NAME(...);" without comments, strings that hide a ";", or errors) of one
// stretch of a data section, found ahead on the thread pool: what the record index would find
// there. A run of usual records is a segment; after an unusual record, or a comment, the next
// segment starts where a record seems to start, which the index checks when it gets there.
struct StepChunk {
    // Covers the bytes from Start up to Stop and the records First up to, but without, Last in the
    // chunk's arrays. It can be empty, when the very first record is unusual. What lies from Stop
    // on has to be read by the index itself.
    struct Segment {
        std::size_t Start = 0;
        std::size_t Stop = 0;             // at the end of the stretch or later, or at an unusual record
        std::size_t First = 0, Last = 0;  // its records
        bool Increasing = true;           // their numbers rise strictly
    };
    // Byte offsets of the stretch. A record that begins before End is read whole, so the last one
    // may reach beyond it.
    std::size_t Start = 0;
    std::size_t End = 0;
    std::vector<Segment> Segments;
    // Numbers, Bodies and Names run in parallel, one entry per record. Bodies holds the offset of
    // the type name, as offsets_ does.
    std::vector<std::int32_t> Numbers;
    std::vector<std::int32_t> Bodies;
    std::vector<std::uint32_t> Names;  // ids in the chunk's own name table
    // Each chunk has its own table because several threads add names at the same time and names_
    // is shared. The merge translates the ids.
    std::unique_ptr<StepNames> Table;
};

// The first place at or after `from` where a record seems to start: a "#" after a ";" before
// `limit`, and white space. A guess only: the index takes records from there only when its own
// reading arrives there. `limit` when there is none, or when the deadline (null: none), tested
// once a megabyte, has passed.
std::size_t RecordStartAfter(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t limit,
                             const scene::LoadDeadline* deadline) {
    std::size_t checkpoint = from + kProgressStep;
    for (std::size_t pos = from; pos < limit; ++pos) {
        if (pos >= checkpoint) {
            if (deadline && deadline->IsPast()) return limit;
            checkpoint = pos + kProgressStep;
        }
        // Only the ";" must lie before limit; the "#" may come after it. With limit 101, a ";" at
        // 100, a line break at 101 and a "#" at 102, the result is 102, so callers must cope with
        // a value above limit.
        const void* found = std::memchr(data + pos, ';', limit - pos);
        if (!found) return limit;
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        std::size_t next = pos + 1;
        while (next < size && detail::IsSpace(data[next])) ++next;
        if (next < size && data[next] == '#') return next;
        // The loop's own step brings pos to next, the first byte not examined yet, which may
        // itself be a ";".
        pos = next - 1;
    }
    return limit;
}

// Reads the chunk's records until the deadline (null: none) has passed, tested once a megabyte.
void ReadChunk(const std::uint8_t* data, std::size_t size, StepChunk& chunk, const scene::LoadDeadline* deadline) {
    // Works on the bytes and on this chunk alone, so that several chunks can be read at once. It
    // raises no errors: whatever looks unusual ends the segment and is left to the index.
    detail::StepBlockScan scan(data, size);
    chunk.Table = std::make_unique<StepNames>();
    std::size_t pos = chunk.Start;
    std::size_t checkpoint = pos + kProgressStep;
    bool stopped = false;
    // White space up to the chunk's end, a checkpoint at a time; false once the deadline has passed.
    auto skipSpace = [&] {
        for (;;) {
            // Records, too, can carry pos past the checkpoint. Then stop is not beyond pos, no
            // space is skipped, and the deadline is tested before the loop goes round again. So
            // the test does not depend on there being long runs of space.
            const std::size_t stop = std::min(chunk.End, checkpoint);
            while (pos < stop && detail::IsSpace(data[pos])) ++pos;
            if (pos < stop || pos >= chunk.End) return true;
            checkpoint = pos + kProgressStep;
            if (deadline && deadline->IsPast()) return false;
        }
    };
    while (pos < chunk.End && !stopped) {
        StepChunk::Segment segment{pos, pos, chunk.Numbers.size(), chunk.Numbers.size()};
        for (;;) {
            if (!skipSpace()) {
                stopped = true;
                break;
            }
            // All breaks from here on leave pos at the start of the record in question, because
            // pos moves only once a record is accepted as a whole. Stop thereby tells exactly
            // where the index must take over.
            if (pos >= size || pos >= chunk.End || data[pos] != '#') break;
            std::uint64_t quick = 0;
            int digits = 0;
            std::size_t p =
                static_cast<std::size_t>(detail::AddDigits(data + pos + 1, data + size, quick, digits) - data);
            if (digits == 0 || digits > 9 || p >= size || data[p] != '=') break;
            ++p;
            while (p < size && data[p] == ' ') ++p;
            if (p >= size || !detail::IsKeywordStartByte(data[p])) break;
            const std::size_t body = p;
            p = detail::KeywordEnd(data, p + 1, size);
            const std::size_t q = scan.NextStop(p);
            if (q >= size || data[q] != ';') break;
            // Compares within the segment only. Whether its first number also follows the records
            // before it is known only at the merge.
            if (chunk.Numbers.size() > segment.First && static_cast<std::int32_t>(quick) <= chunk.Numbers.back())
                segment.Increasing = false;
            chunk.Numbers.push_back(static_cast<std::int32_t>(quick));
            chunk.Bodies.push_back(static_cast<std::int32_t>(body));
            chunk.Names.push_back(
                chunk.Table->GetId(std::span<const std::uint8_t>(data + body, p - body), size - body));
            pos = q + 1;
        }
        segment.Stop = pos;
        segment.Last = chunk.Numbers.size();
        chunk.Segments.push_back(segment);
        if (stopped || pos >= chunk.End || pos >= size) break;
        // Starts one byte further on to get past the unusual record. The ";" found may belong to a
        // string or a comment, so the new start is a guess that the merge checks.
        pos = RecordStartAfter(data, size, pos + 1, chunk.End, deadline);
    }
}

}  // namespace

// Reads the records ahead in parallel, then joins them on the calling thread. The tables, errors
// and name ids come from that single pass in file order, never from the tasks.
void StepFile::IndexDataInChunks(StepSyntax& cursor, const ProgressFunction& progress, std::size_t& nextProgress) {
    const std::size_t from = cursor.Position();
    const std::size_t threads = brep::detail::PoolThreads();
    // The end of the section is not known yet, so the rest of the file stands in for its size.
    // With a single thread or little data the plain reader does it all.
    if (threads < 2 || size_ - from < kChunkedIndexBytes) {
        IndexData(cursor, progress, nextProgress);
        return;
    }
    // Four chunks per thread even out the load, but none is planned below 1 MiB. With 8 threads
    // and 20 MiB left this gives min(32, 20) = 20 chunks.
    const std::size_t count = std::min<std::size_t>(4 * threads, (size_ - from) / (kChunkedIndexBytes / 8));
    std::vector<StepChunk> chunks(count);
    const scene::LoadDeadline* deadline = scene::Mesh3DLimits::CurrentDeadline();
    // Dividing first loses a remainder, which the last chunk gets because its end is size_ itself.
    // For 10 bytes from 0 in 4 chunks the nominal starts are 0, 2, 4 and 6, and the end is 10.
    auto nominal = [&](std::size_t k) { return k >= count ? size_ : from + (size_ - from) / count * k; };
    for (std::size_t k = 0; k < count; ++k) {
        // Each stretch is searched once, from the last start found up to the next stretch; one
        // without a record start gives the next stretch's beginning, a guess like any other.
        if (k == 0) {
            // The one start that is no guess: the cursor stands here already.
            chunks[k].Start = from;
        } else {
            const std::size_t after = std::max(nominal(k), chunks[k - 1].Start);
            chunks[k].Start = RecordStartAfter(data_, size_, after, std::max(nominal(k + 1), after), deadline);
        }
        // A chunk ends where the next begins, so the stretches adjoin without gap or overlap.
        if (k > 0) chunks[k - 1].End = chunks[k].Start;
    }
    chunks.back().End = size_;
    // Each task writes to its own chunk only. The call returns when all have finished, so the code
    // below can read the chunks without locking.
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t k) { ReadChunk(data_, size_, chunks[k], deadline); });
    // Chunks stop reading at the deadline; the progress test then ends the index.
    if (progress && deadline && deadline->IsPast())
        progress(static_cast<std::int64_t>(from), static_cast<std::int64_t>(size_));
    // The chunks know how many usual records there are: the tables grow once, not past a guess.
    std::size_t found = 0;
    for (const StepChunk& chunk : chunks) found += chunk.Numbers.size();
    // The extra sixty-fourth leaves room for the unusual records that IndexData adds during the
    // merge.
    if (numbers_.size() + found > numbers_.capacity()) {
        numbers_.reserve(numbers_.size() + found + found / 64);
        offsets_.reserve(numbers_.capacity());
        recordNames_.reserve(numbers_.capacity());
        platform::AdviseHugePages(numbers_);
        platform::AdviseHugePages(offsets_);
        platform::AdviseHugePages(recordNames_);
    }

    // Segments are taken in file order where the index's own reading arrives exactly at their
    // start; before them, and where a guessed start was wrong, the index reads as it always does.
    std::size_t pos = from;
    for (StepChunk& chunk : chunks) {
        // Names get their ids in the order the index meets them, as when it reads them itself.
        std::vector<std::uint32_t> ids(chunk.Table->Count(), kNoName);
        for (const StepChunk::Segment& segment : chunk.Segments) {
            // Between two segments lies something the chunk could not take, such as a comment or
            // an unusual record. IndexData reads it and stops at the segment's start. If it
            // reports the end of the section instead, the remaining segments lie outside this
            // section and are dropped, with the cursor already in place for Index.
            if (pos < segment.Start) {
                cursor.SetPosition(pos);
                if (IndexData(cursor, progress, nextProgress, segment.Start)) return;
                pos = cursor.Position();
            }
            // pos is past the start here: the guess fell inside something already read, such as a
            // string containing "; #". Leaving the segment out loses nothing, since its bytes are
            // read before a later segment or by the last call below.
            if (pos != segment.Start) continue;
            if (progress && segment.Stop >= nextProgress) {
                progress(static_cast<std::int64_t>(segment.Stop), static_cast<std::int64_t>(size_));
                nextProgress = segment.Stop + kProgressStep;
            }
            // The records go in whole, as Add would put them one by one.
            if (segment.First < segment.Last) {
                const auto first = chunk.Numbers.begin() + static_cast<std::ptrdiff_t>(segment.First);
                const auto last = chunk.Numbers.begin() + static_cast<std::ptrdiff_t>(segment.Last);
                // The test includes equality: after a table ending in 50, a segment starting with
                // 50 clears the flag too, because a duplicate must go through the sort in
                // BuildLookup.
                if (!segment.Increasing || (!numbers_.empty() && *first <= numbers_.back())) monotonic_ = false;
                numbers_.insert(numbers_.end(), first, last);
                offsets_.insert(offsets_.end(), chunk.Bodies.begin() + static_cast<std::ptrdiff_t>(segment.First),
                                chunk.Bodies.begin() + static_cast<std::ptrdiff_t>(segment.Last));
            }
            for (std::size_t r = segment.First; r < segment.Last; ++r) {
                // Looks a name up in names_ just once per chunk, at its first record; later
                // records of that type use the noted id.
                std::uint32_t& id = ids[chunk.Names[r]];
                if (id == kNoName) id = names_.GetId(AsBytes(chunk.Table->Text(chunk.Names[r])));
                recordNames_.push_back(id);
            }
            pos = segment.Stop;
        }
        // Frees the chunk as soon as it is merged, so that the chunk tables and the full index do
        // not all exist side by side.
        chunk = {};
    }
    cursor.SetPosition(pos);
    // Reads what follows the last segment used, up to and including ENDSEC.
    IndexData(cursor, progress, nextProgress);
}

// Handles any form of record through the cursor. Nothing is added to the tables until the name or
// the whole complex body has been read, so a failing record leaves no entry and gets no ordinal.
void StepFile::IndexRecord(StepSyntax& cursor, std::size_t start) {
    std::int32_t number = 0;
    std::int32_t ordinal = -1;
    bool ok = cursor.TryReadInstanceName(number) && cursor.TryExpect('=');
    if (ok) {
        cursor.SkipSpace();
        const std::size_t body = cursor.Position();
        // A complex record, such as "#5=(A(1)B(2));", is parsed now and kept for good, since its
        // names are known only after reading all its parts. Ordinary records are noted by name and
        // offset only.
        if (!cursor.AtEnd() && cursor.Current() == '(') {
            auto entity = std::make_shared<StepEntity>();
            ok = cursor.TryReadEntityBody(entity->Parts);
            if (ok) {
                entity->Id = number;
                ordinal = Add(number, body);
                const auto index = static_cast<std::size_t>(ordinal);
                // One bit per ordinal, in words of 64: ordinal 70 sets bit 6 of word 1. The vector
                // grows only as far as the last complex record; FinishIndex pads it.
                if (complexBits_.size() <= index / 64) complexBits_.resize(index / 64 + 1, 0);
                complexBits_[index / 64] |= std::uint64_t{1} << (index % 64);
                for (const StepEntityPart& part : entity->Parts) {
                    const auto id = *names_.Find(part.Name);
                    // One entry per part, in rising order of ordinals. BuildTypes walks this list
                    // in step with the records and depends on that order, as the search in
                    // ComplexAt does for complex_.
                    complexNames_.emplace_back(ordinal, id);
                }
                recordNames_.push_back(kNoName);
                complex_.emplace_back(ordinal, std::move(entity));
            }
        } else {
            std::span<const std::uint8_t> keyword;
            ok = cursor.TryReadKeywordBytes(keyword);
            if (ok) {
                const std::uint32_t nameId =
                    names_.GetId(keyword, size_ - static_cast<std::size_t>(keyword.data() - data_));
                ordinal = Add(number, body);
                recordNames_.push_back(nameId);
            }
        }
    }
    if (!ok) {
        SkipBadRecord(cursor, start, "Cannot index a record of the data section: ");
        return;
    }
    FinishRecord(cursor, start, ordinal, cursor.Position());
}

void StepFile::FinishRecord(StepSyntax& cursor, std::size_t start, std::int32_t ordinal, std::size_t watchFrom) {
    // The record is in the tables already and stays there whatever this returns. If it runs to the
    // end of the file, the -1 below makes Entity give null for an ordinary record without adding
    // another error.
    const StepSkipEnd end = cursor.SkipRecordTo(true, watchFrom);
    if (end == StepSkipEnd::NextRecord) {
        // The record lost its ";": keep it, and index the next one instead of skipping it.
        std::size_t missing = cursor.Position();
        while (missing > watchFrom && detail::IsSpace(data_[missing - 1])) --missing;
        // Names the place just behind the record's last byte, where the ";" belongs. In "#1=A()"
        // with a line break and "#2=" after it, the cursor is at 7 and the error says 6.
        AddErrorAt("expected ';' at offset " + std::to_string(missing), static_cast<std::int64_t>(missing));
    } else if (end == StepSkipEnd::End && cursor.RunawayOffset() >= static_cast<std::int64_t>(start)) {
        // Its string or comment runs to the end of the file: counted once at the end.
        offsets_[static_cast<std::size_t>(ordinal)] = -1;
    }
}

void StepFile::FinishIndex() {
    BuildLookup();
    BuildTypes();
    // The reservation guessed the record count from the file size: give back a large excess
    // only, since shrinking copies both tables.
    if (numbers_.capacity() - numbers_.size() > numbers_.size() / 4) {
        numbers_.shrink_to_fit();
        offsets_.shrink_to_fit();
    }
    complex_.shrink_to_fit();
    // ComplexAt indexes this vector without a bounds check, so it needs a word for every ordinal.
    // For 130 records that makes (130 + 63) / 64 = 3 words.
    complexBits_.resize((numbers_.size() + 63) / 64, 0);
    complexBits_.shrink_to_fit();
}

// Chooses the cheapest form the numbers allow: plain arithmetic, a table indexed by number, a
// binary search in numbers_ itself, or one in a sorted copy. OrdinalOf must test for these forms
// in the same order.
void StepFile::BuildLookup() {
    const std::size_t count = numbers_.size();
    // With no records the tables stay empty, and OrdinalOf answers -1 to every number.
    if (count == 0) return;
    // Numbers in ascending file order need no sorting and can hold no duplicate.
    std::vector<std::int32_t> uniqueNumbers;
    std::vector<std::int32_t> uniqueOrdinals;
    std::span<const std::int32_t> sortedNumbers = numbers_;
    if (!monotonic_) {
        // The number sits in the upper half of the key and the ordinal in the lower, so equal
        // numbers sort in file order and the first definition wins. Number 7 at ordinals 2 and 9
        // is found as ordinal 2.
        std::vector<std::uint64_t> keys(count);
        for (std::size_t i = 0; i < count; ++i) {
            keys[i] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(numbers_[i])) << 32) | i;
        }
        std::sort(keys.begin(), keys.end());
        std::vector<std::pair<std::int32_t, std::int32_t>> duplicates;  // (body offset, number)
        uniqueNumbers.reserve(count);
        uniqueOrdinals.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto number = static_cast<std::int32_t>(keys[i] >> 32);
            const auto ordinal = static_cast<std::int32_t>(keys[i] & 0xFFFFFFFFu);
            // A later definition is reported and left out of the number lookup only. It keeps its
            // ordinal and its place in the type lists.
            if (!uniqueNumbers.empty() && uniqueNumbers.back() == number) {
                duplicates.emplace_back(offsets_[static_cast<std::size_t>(ordinal)], number);
                continue;
            }
            uniqueNumbers.push_back(number);
            uniqueOrdinals.push_back(ordinal);
        }
        keys.clear();
        keys.shrink_to_fit();
        std::sort(duplicates.begin(), duplicates.end());
        for (const auto& [offset, number] : duplicates) {
            std::string text = "#";
            text += std::to_string(number);
            text += " is defined twice";
            AddErrorAt(std::move(text), offset);
        }
        sortedNumbers = uniqueNumbers;
    }
    // In 64 bits, as the distance between two 32-bit numbers may not fit in 32.
    const std::int64_t low = sortedNumbers.front();
    const std::int64_t range = static_cast<std::int64_t>(sortedNumbers.back()) - low + 1;
    directBase_ = low;
    // Numbers that rise strictly and span exactly as many values as there are records can have no
    // gap. For 10 to 14 with five records, the range is 14 - 10 + 1 = 5.
    if (monotonic_ && range == static_cast<std::int64_t>(count)) {
        // Numbered #low, #low+1, ... in order, as most writers do: the ordinal is the offset.
        consecutive_ = true;
        return;
    }
    // Bounds the table to about two slots per record. 1000 records numbered 1, 4, 7 up to 2998
    // have range 2998, within 3024, and get it; 100,000 records in steps of 10 have range 999,991,
    // above 201,024, and are searched instead.
    if (range <= static_cast<std::int64_t>(count) * 2 + 1024) {
        // Reserved first so that the huge page advice comes before assign touches the memory.
        // Slots that stay at -1 are numbers without a record.
        direct_.reserve(static_cast<std::size_t>(range));
        platform::AdviseHugePages(direct_);
        direct_.assign(static_cast<std::size_t>(range), -1);
        for (std::size_t i = 0; i < sortedNumbers.size(); ++i) {
            direct_[static_cast<std::size_t>(sortedNumbers[i] - low)] =
                monotonic_ ? static_cast<std::int32_t>(i) : uniqueOrdinals[i];
        }
    } else if (!monotonic_) {
        uniqueNumbers.shrink_to_fit();
        uniqueOrdinals.shrink_to_fit();
        sortedNumbers_ = std::move(uniqueNumbers);
        sortedOrdinals_ = std::move(uniqueOrdinals);
    }
}

// A counting sort by name id. Counts go one place up, so that the running sum turns them into
// starts: counts 2, 0 and 3 give starts 0, 2, 2 and 5, and the third name owns entries 2 to 4.
// Within a name the ordinals stay in file order.
void StepFile::BuildTypes() {
    typeStarts_.assign(names_.Count() + 1, 0);
    for (std::uint32_t id : recordNames_) {
        if (id != kNoName) ++typeStarts_[id + 1];
    }
    for (const auto& entry : complexNames_) ++typeStarts_[entry.second + 1];
    for (std::size_t i = 1; i < typeStarts_.size(); ++i) typeStarts_[i] += typeStarts_[i - 1];
    typeOrdinals_.reserve(typeStarts_.back());
    platform::AdviseHugePages(typeOrdinals_);
    typeOrdinals_.assign(typeStarts_.back(), 0);
    // A second set of positions that moves as entries are written, while typeStarts_ must keep the
    // true starts for OrdinalsOfType.
    std::vector<std::uint32_t> fill(typeStarts_.begin(), typeStarts_.end() - 1);
    std::size_t next = 0;
    for (std::size_t ordinal = 0; ordinal < recordNames_.size(); ++ordinal) {
        const std::uint32_t id = recordNames_[ordinal];
        if (id != kNoName) {
            typeOrdinals_[fill[id]++] = static_cast<std::int32_t>(ordinal);
            continue;
        }
        // A complex record is listed under each of its part names. next never goes back, which
        // works because complexNames_ is in rising order of ordinals.
        for (; next < complexNames_.size() && complexNames_[next].first == static_cast<std::int32_t>(ordinal); ++next) {
            const std::uint32_t part = complexNames_[next].second;
            typeOrdinals_[fill[part]++] = static_cast<std::int32_t>(ordinal);
        }
    }
    // Only the build needs these two; later lookups by type go through typeStarts_ and
    // typeOrdinals_.
    recordNames_ = {};
    complexNames_ = {};
}

// ---- Lookup ----

std::int32_t StepFile::OrdinalOf(std::int32_t number) const noexcept {
    if (consecutive_) {
        const std::int64_t index = static_cast<std::int64_t>(number) - directBase_;
        return index >= 0 && index < static_cast<std::int64_t>(numbers_.size()) ? static_cast<std::int32_t>(index) : -1;
    }
    if (!direct_.empty()) {
        const std::int64_t index = static_cast<std::int64_t>(number) - directBase_;
        if (index < 0 || index >= static_cast<std::int64_t>(direct_.size())) return -1;
        return direct_[static_cast<std::size_t>(index)];
    }
    if (monotonic_) {
        auto it = std::lower_bound(numbers_.begin(), numbers_.end(), number);
        return it != numbers_.end() && *it == number ? static_cast<std::int32_t>(it - numbers_.begin()) : -1;
    }
    // Duplicates were removed from this copy, so the two sorted tables match entry for entry and
    // hold the first definition.
    auto it = std::lower_bound(sortedNumbers_.begin(), sortedNumbers_.end(), number);
    if (it == sortedNumbers_.end() || *it != number) return -1;
    return sortedOrdinals_[static_cast<std::size_t>(it - sortedNumbers_.begin())];
}

std::span<const std::int32_t> StepFile::OrdinalsOfType(std::string_view name) const noexcept {
    const auto id = names_.Find(name);
    // Uses Find, so asking for an unknown type gives an empty span. A name that got its id after
    // BuildTypes has no start entry, which the second test catches.
    if (!id || *id + 1 >= typeStarts_.size()) return {};
    return std::span<const std::int32_t>(typeOrdinals_)
        .subspan(typeStarts_[*id], typeStarts_[*id + 1] - typeStarts_[*id]);
}

// Has three outcomes: null for an ordinary record, the stored pointer for a complex one, or a
// pointer to an empty one if the bit is set without an entry. The index must be below the record
// count; Entity checks that first.
const std::shared_ptr<const StepEntity>* StepFile::ComplexAt(std::size_t index) const noexcept {
    if (!((complexBits_[index / 64] >> (index % 64)) & 1)) return nullptr;
    const auto ordinal = static_cast<std::int32_t>(index);
    auto it = std::lower_bound(complex_.begin(), complex_.end(), ordinal,
                               [](const auto& entry, std::int32_t value) { return entry.first < value; });
    static const std::shared_ptr<const StepEntity> none;
    return it != complex_.end() && it->first == ordinal ? &it->second : &none;
}

// Looks in the cache and parses on a miss. The cache size must be a power of two for the mask to
// work, which also holds for the `slots` passed in. With 8 slots, ordinals 3 and 11 share slot 3
// and push each other out. The offset must not be -1, and on null the parser holds the error. It
// changes only the cache and parser it is given.
std::shared_ptr<const StepEntity> StepFile::Parse(std::vector<CacheSlot>& cache, std::size_t slots, StepSyntax& parser,
                                                  std::size_t index) const {
    if (cache.empty()) cache.resize(std::min(slots, std::bit_ceil(numbers_.size())));
    const auto ordinal = static_cast<std::int32_t>(index);
    // The slot remembers the ordinal, not the number: two records may share a number.
    CacheSlot& slot = cache[index & (cache.size() - 1)];
    if (slot.Ordinal == ordinal) return slot.Record;

    // Refill the evicted record when no caller holds it: its part and argument list keep their
    // storage, which saves the allocations of a fresh record. Large lists are not kept.
    std::shared_ptr<StepEntity> entity;
    // An empty slot has a count of 0 and takes the other branch. A count of 1 means that only the
    // cache holds the record, so refilling it cannot change a record in a caller's hands.
    if (slot.Record.use_count() == 1 && slot.Record->Parts.size() == 1 &&
        slot.Record->Parts.front().Arguments.capacity() <= ReusedArgumentCapacity) {
        // Pairs with the release of the last other holder, whose reads then come before ours.
        std::atomic_thread_fence(std::memory_order_acquire);
        entity = std::move(slot.Record);
    } else {
        entity = std::make_shared<StepEntity>();
        entity->Parts.emplace_back();
    }
    // Emptied before parsing, so a failure leaves a free slot and not a half-read record under an
    // old ordinal.
    slot.Ordinal = -1;
    slot.Record.reset();

    parser.SetPosition(static_cast<std::size_t>(offsets_[index]));
    if (!parser.TryReadEntityPart(entity->Parts.front())) return nullptr;
    entity->Id = numbers_[index];
    slot.Ordinal = ordinal;
    slot.Record = entity;
    return entity;
}

// Gives null for an ordinal out of range and for records that cannot be read. It changes the
// cache, the parser and, on failure, the offsets and errors without taking a lock, so calls on one
// file must not overlap.
std::shared_ptr<const StepEntity> StepFile::Entity(std::int32_t ordinal) {
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= numbers_.size()) return nullptr;
    const auto index = static_cast<std::size_t>(ordinal);
    if (const auto* complex = ComplexAt(index)) return *complex;
    // Tested after the complex records, which were parsed while indexing and do not need their
    // offset any more.
    if (offsets_[index] < 0) return nullptr;
    if (auto entity = Parse(cache_, CacheSlots, parser_, index)) return entity;
    const std::string number = std::to_string(numbers_[index]);
    std::string message = parser_.LastError().Message();
    if (Keeping()) TESSALY_TRACE_ERROR("Cannot parse the record #" + number + ": " + message);
    parser_.ClearRunaway();
    // Makes the failure final: the next call stops at the offset test above, so the error is
    // counted only once.
    offsets_[index] = -1;
    std::string text = "#";
    text += number;
    text += ": ";
    text += message;
    AddError(std::move(text));
    return nullptr;
}

// ---- Errors ----

void StepFile::AddErrorAt(std::string text, std::int64_t order) {
    // Counts every error, while only the first texts in file order are kept. With room for two,
    // errors at 50 and 90 followed by one at 70 leave the texts for 50 and 70 and a count of 3.
    ++errorCount_;
    if (!errorOrder_.empty() && order < errorOrder_.back()) {
        // Met earlier in the file than the last held text: insert in file order.
        auto it = std::upper_bound(errorOrder_.begin(), errorOrder_.end(), order);
        const auto at = it - errorOrder_.begin();
        if (static_cast<std::size_t>(at) >= MaximumKeptErrors) return;
        // errors_ and errorOrder_ run in parallel, so every insertion and removal has to be made
        // in both.
        errors_.insert(errors_.begin() + at, std::move(text));
        errorOrder_.insert(it, order);
        if (errors_.size() > MaximumKeptErrors) {
            errors_.pop_back();
            errorOrder_.pop_back();
        }
        return;
    }
    if (!Keeping()) return;
    errors_.push_back(std::move(text));
    errorOrder_.push_back(order);
}

// An estimate from capacities. The file's bytes, the error texts and the contents of cached
// records are not included; complex records are, because they stay in memory as long as the file.
std::size_t StepFile::IndexMemoryBytes() const noexcept {
    std::size_t bytes = HeapBytes(numbers_) + HeapBytes(offsets_) + HeapBytes(direct_) + HeapBytes(sortedNumbers_) +
                        HeapBytes(sortedOrdinals_) + HeapBytes(complexBits_) + HeapBytes(complex_) +
                        HeapBytes(typeStarts_) + HeapBytes(typeOrdinals_) + HeapBytes(cache_) + names_.MemoryBytes();
    for (const auto& entry : complex_) {
        bytes += sizeof(StepEntity) + entry.second->Parts.capacity() * sizeof(StepEntityPart);
        for (const auto& part : entry.second->Parts) bytes += part.Arguments.capacity() * sizeof(StepValue);
    }
    return bytes;
}

}  // namespace tessaly::step
