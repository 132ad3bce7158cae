#pragma once
// Reads the records of an indexed file for one thread of a parallel build: its own parser, name
// table and record cache over the file's index, so that several readers may work side by side.
// A reader changes nothing in the file: a record that does not parse gives nothing and marks the
// reader failed, and whatever was read after that is thrown away by its caller, which then reads
// the same records through the file itself (where the failure is counted as usual).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "step/StepFile.h"

namespace tessaly::step {

// What all readers of one parallel build may still read together, so that reading ahead costs at
// most what one thread would be allowed.
struct StepSharedBudget {
    std::atomic<std::int64_t> Faces{0};
    std::atomic<std::int64_t> Pieces{0};
};

class StepRecordReader {
public:
    // Far fewer slots than the file's own cache: a reader serves one body at a time.
    static constexpr std::size_t CacheSlots = 4096;

    explicit StepRecordReader(const StepFile& file, StepSharedBudget* budget = nullptr);
    StepRecordReader(const StepRecordReader&) = delete;
    StepRecordReader& operator=(const StepRecordReader&) = delete;

    const StepFile& File() const noexcept { return file_; }

    // The record with that instance number, or none (no such record, dropped, or not parsed).
    std::shared_ptr<const StepEntity> Find(std::int32_t number);
    std::shared_ptr<const StepEntity> Entity(std::int32_t ordinal);

    // Set by a record that did not parse, or by a reader of this thread that met something it
    // must not report from here (a failure, a warning or a budget).
    bool Failed() const noexcept { return failed_; }
    void Fail() noexcept { failed_ = true; }
    void ClearFailed() noexcept { failed_ = false; }
    // Takes from the build's shared budget; false, and the reader failed, when it is spent.
    bool Take(std::atomic<std::int64_t> StepSharedBudget::*which, std::int64_t amount) noexcept;

private:
    const StepFile& file_;
    // A name table of its own, which the file's is not safe to share for: the names of records
    // read here point into it, so they must not outlive the reader.
    StepNames names_;
    StepSyntax parser_;
    std::vector<StepFile::CacheSlot> cache_;
    StepSharedBudget* budget_;
    bool failed_ = false;
};

// How an interpreter reads records: through the file itself (the usual, single-threaded way, where
// failures are counted), or through a reader of its own thread.
class StepRecords {
public:
    explicit StepRecords(StepFile& file) noexcept : file_(&file) {}
    explicit StepRecords(StepRecordReader& reader) noexcept : reader_(&reader) {}

    const StepFile& File() const noexcept { return reader_ ? reader_->File() : *file_; }
    std::shared_ptr<const StepEntity> Find(std::int32_t number) {
        return reader_ ? reader_->Find(number) : file_->Find(number);
    }

    // The referenced record, or none for a value that is not a reference.
    std::shared_ptr<const StepEntity> Find(const StepValue& value) {
        return value.Kind() == StepValueKind::Reference ? Find(value.Reference()) : nullptr;
    }

    // True when reading for a parallel build, where a failure or warning must not be reported:
    // the reader is marked failed instead, and the caller reads the records again through the
    // file, which reports it.
    bool Defer() noexcept {
        if (!reader_) return false;
        reader_->Fail();
        return true;
    }
    bool Take(std::atomic<std::int64_t> StepSharedBudget::*which, std::int64_t amount) noexcept {
        return !reader_ || reader_->Take(which, amount);
    }

private:
    StepFile* file_ = nullptr;
    StepRecordReader* reader_ = nullptr;
};

}  // namespace tessaly::step
