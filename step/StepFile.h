#pragma once
// The bytes of one ISO 10303-21 exchange structure and a lazy index of its data records.
// Indexing reads each record's number, body offset and entity name once; simple records are
// parsed on first use and kept in a fixed cache. A record that cannot be read is counted, the
// first texts are held, and the record is dropped.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "step/StepEntity.h"
#include "step/StepHeader.h"
#include "step/StepNames.h"
#include "step/StepSyntax.h"

namespace tessaly::step {

class StepFile;
class StepRecordReader;

// The records of one type, produced on demand; records that give nothing are skipped.
class StepTypeRange {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::shared_ptr<const StepEntity>;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        Iterator() = default;
        Iterator(StepFile* file, std::span<const std::int32_t> ordinals, std::size_t index);
        const value_type& operator*() const { return current_; }
        const value_type* operator->() const { return &current_; }
        Iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        void Settle();
        StepFile* file_ = nullptr;
        std::span<const std::int32_t> ordinals_;
        std::size_t index_ = 0;
        value_type current_;
    };

    StepTypeRange(StepFile* file, std::span<const std::int32_t> ordinals) : file_(file), ordinals_(ordinals) {}
    Iterator begin() const { return Iterator(file_, ordinals_, 0); }
    Iterator end() const { return Iterator(file_, ordinals_, ordinals_.size()); }

private:
    StepFile* file_;
    std::span<const std::int32_t> ordinals_;
};

class StepFile {
public:
    // Called with the bytes indexed so far and the file size, at most once per MiB.
    using ProgressFunction = std::function<void(std::int64_t done, std::int64_t total)>;

    // Offsets are 32-bit: files of 2 GiB and over are refused.
    static constexpr std::size_t MaximumSize = 0x7FFFFFFF;
    static constexpr std::size_t MaximumKeptErrors = 32;
    static constexpr std::size_t CacheSlots = 65536;

    // True when "ISO-10303-21" follows leading white space and comments.
    static bool IsStep(std::span<const std::uint8_t> bytes) noexcept;

    // Indexes bytes that the owner keeps alive. Fails with StepFormatException
    // "not an ISO 10303-21 file" without the magic, and with NotSupportedError for 2 GiB and over.
    static std::shared_ptr<StepFile> Load(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner,
                                          const ProgressFunction& progress = {});
    static std::shared_ptr<StepFile> Load(std::vector<std::uint8_t> data, const ProgressFunction& progress = {});
    // Maps a plain file read-only and indexes it.
    static std::shared_ptr<StepFile> LoadFile(const std::filesystem::path& path, const ProgressFunction& progress = {});

    StepFile(const StepFile&) = delete;
    StepFile& operator=(const StepFile&) = delete;
    // The parsed records of a large file are released on the pool.
    ~StepFile();

    std::span<const std::uint8_t> Bytes() const noexcept { return {data_, size_}; }
    StepNames& Names() noexcept { return names_; }
    const StepHeader& Header() const noexcept { return header_; }

    // Indexed records, by ordinal (file order over all data sections, from 0).
    std::size_t RecordCount() const noexcept { return numbers_.size(); }
    std::span<const std::int32_t> Numbers() const noexcept { return numbers_; }
    // Body offset per ordinal; -1 marks a record dropped for good.
    std::span<const std::int32_t> Offsets() const noexcept { return offsets_; }
    // The ordinal of the first record with that number, or -1.
    std::int32_t OrdinalOf(std::int32_t number) const noexcept;
    // Whether no record of the file has the number, or the number the value refers to: a
    // reference that leads nowhere.
    bool Lacks(std::int32_t number) const noexcept { return OrdinalOf(number) < 0; }
    bool Lacks(const StepValue& value) const noexcept {
        return value.Kind() == StepValueKind::Reference && Lacks(value.Reference());
    }

    // The record with that instance number, or none (no such record, or dropped).
    std::shared_ptr<const StepEntity> Find(std::int32_t number) {
        const std::int32_t ordinal = OrdinalOf(number);
        return ordinal < 0 ? nullptr : Entity(ordinal);
    }
    // The record of an ordinal, or none for a dropped record or an ordinal out of range.
    std::shared_ptr<const StepEntity> Entity(std::int32_t ordinal);

    // The ordinals of the records that have a part of that name, in file order.
    std::span<const std::int32_t> OrdinalsOfType(std::string_view name) const noexcept;
    StepTypeRange OfType(std::string_view name) { return StepTypeRange(this, OrdinalsOfType(name)); }

    // The first 32 error texts in the order met, and the count of all errors.
    const std::vector<std::string>& Errors() const noexcept { return errors_; }
    std::int64_t ErrorCount() const noexcept { return errorCount_; }
    // The records of the header section among them, and the first one's text.
    std::int64_t HeaderErrorCount() const noexcept { return headerErrorCount_; }
    const std::string& FirstHeaderError() const noexcept { return firstHeaderError_; }
    void AddError(std::string text) { AddErrorAt(std::move(text), INT64_MAX); }
    // True when the bytes end before END-ISO-10303-21 (a download or copy that stopped early).
    bool CutShort() const noexcept { return cutShort_; }

    // Heap bytes of the index, the names and the parsed complex records (not the file bytes).
    std::size_t IndexMemoryBytes() const noexcept;

private:
    friend class StepRecordReader;

    StepFile(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner);

    void Index(const ProgressFunction& progress);
    void ReadHeader(StepSyntax& cursor);
    void SkipBadRecord(StepSyntax& cursor, std::size_t start, std::string_view trace);
    void ApplyHeader(std::string_view name, const std::vector<StepValue>& arguments);
    void SkipSection(StepSyntax& cursor);
    // Indexes a data section up to its ENDSEC or the end of the bytes (true), or up to the first
    // record that starts at or after `until` (false, the cursor there).
    bool IndexData(StepSyntax& cursor, const ProgressFunction& progress, std::size_t& nextProgress,
                   std::size_t until = SIZE_MAX);
    // The same for a whole data section, its usual records found in chunks on the thread pool.
    void IndexDataInChunks(StepSyntax& cursor, const ProgressFunction& progress, std::size_t& nextProgress);
    // Indexes one record the usual path could not: a complex one, or one with odd spacing or errors.
    void IndexRecord(StepSyntax& cursor, std::size_t start);
    std::int32_t Add(std::int32_t number, std::size_t offset) {
        const auto ordinal = static_cast<std::int32_t>(numbers_.size());
        if (!numbers_.empty() && number <= numbers_.back()) monotonic_ = false;
        numbers_.push_back(number);
        offsets_.push_back(static_cast<std::int32_t>(offset));
        return ordinal;
    }
    // Skips to the end of an indexed record, noting a lost ";" or a string that never ends;
    // a "#n=" after watchFrom is taken as the next record.
    void FinishRecord(StepSyntax& cursor, std::size_t start, std::int32_t ordinal, std::size_t watchFrom);
    void FinishIndex();
    void BuildLookup();
    void BuildTypes();
    // `order` is the file offset where the error was met; index errors found after the pass
    // (numbers defined twice) are merged into the held texts in that order.
    void AddErrorAt(std::string text, std::int64_t order);
    bool Keeping() const noexcept { return errors_.size() < MaximumKeptErrors; }

    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_;
    std::size_t size_;
    StepNames names_;
    StepHeader header_;

    std::vector<std::int32_t> numbers_;
    std::vector<std::int32_t> offsets_;

    // Number lookup: the offset from directBase_ when the numbers run on in file order, a direct
    // table over [directBase_, directBase_ + size) when they are dense, else a binary search over
    // numbers_ (file order ascending) or over sortedNumbers_.
    bool consecutive_ = false;
    std::vector<std::int32_t> direct_;
    std::int64_t directBase_ = 0;
    bool monotonic_ = true;
    std::vector<std::int32_t> sortedNumbers_;
    std::vector<std::int32_t> sortedOrdinals_;

    // Complex records, parsed at index time, by ordinal.
    std::vector<std::uint64_t> complexBits_;
    std::vector<std::pair<std::int32_t, std::shared_ptr<const StepEntity>>> complex_;

    // Records by type name id: ordinals of name i are typeOrdinals_[typeStarts_[i], typeStarts_[i+1]).
    std::vector<std::uint32_t> typeStarts_;
    std::vector<std::int32_t> typeOrdinals_;
    // During indexing only.
    std::vector<std::uint32_t> recordNames_;
    std::vector<std::pair<std::int32_t, std::uint32_t>> complexNames_;

    // An evicted record keeps its argument storage for the next one up to this many values.
    static constexpr std::size_t ReusedArgumentCapacity = 32;
    struct CacheSlot {
        std::int32_t Ordinal = -1;
        // Handed out as const; an evicted record nobody else holds is refilled in place.
        std::shared_ptr<StepEntity> Record;
    };
    // The parsed record of a simple ordinal through a cache and a parser, or none when its body
    // does not parse (the parser then holds the failure). Changes nothing in the file.
    std::shared_ptr<const StepEntity> Parse(std::vector<CacheSlot>& cache, std::size_t slots, StepSyntax& parser,
                                            std::size_t index) const;
    // The kept complex record of an ordinal, or none when it is a simple one.
    const std::shared_ptr<const StepEntity>* ComplexAt(std::size_t index) const noexcept;

    std::vector<CacheSlot> cache_;
    StepSyntax parser_;

    std::vector<std::string> errors_;
    std::vector<std::int64_t> errorOrder_;
    std::int64_t errorCount_ = 0;
    std::int64_t headerErrorCount_ = 0;
    std::string firstHeaderError_;
    bool cutShort_ = true;
};

}  // namespace tessaly::step
