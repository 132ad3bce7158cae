/*
 * Finds records through the file's index but parses them with the reader's own parser, names and
 * cache, noting a failure in a flag that stays set until cleared.
 */
#include "step/StepRecordReader.h"

namespace tessaly::step {

StepRecordReader::StepRecordReader(const StepFile& file, StepSharedBudget* budget)
    : file_(file), parser_(file.Bytes(), names_), budget_(budget) {
    // The file's bytes outlive every record of the reader.
    parser_.ShareBytes(true);
}

std::shared_ptr<const StepEntity> StepRecordReader::Find(std::int32_t number) {
    const std::int32_t ordinal = file_.OrdinalOf(number);
    return ordinal < 0 ? nullptr : Entity(ordinal);
}

std::shared_ptr<const StepEntity> StepRecordReader::Entity(std::int32_t ordinal) {
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= file_.numbers_.size()) return nullptr;
    const auto index = static_cast<std::size_t>(ordinal);
    if (const auto* complex = file_.ComplexAt(index)) return *complex;
    // A record without an offset gives none but does not fail the reader.
    if (file_.offsets_[index] < 0) return nullptr;
    auto entity = file_.Parse(cache_, CacheSlots, parser_, index);
    if (!entity) {
        parser_.ClearRunaway();
        failed_ = true;
    }
    return entity;
}

bool StepRecordReader::Take(std::atomic<std::int64_t> StepSharedBudget::*which, std::int64_t amount) noexcept {
    // fetch_sub returns the amount before the subtraction: taking 5 from 5 succeeds, from 3 it
    // fails, and nothing is given back.
    if (budget_ && (budget_->*which).fetch_sub(amount, std::memory_order_relaxed) < amount) failed_ = true;
    return !failed_;
}

}  // namespace tessaly::step
