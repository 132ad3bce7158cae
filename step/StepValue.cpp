/*
 * Builds, shares, reads and prints Part 21 values. A string, list or typed value that needs
 * storage keeps it in one heap block, a count followed by the payload: the Make functions fill it,
 * copies share it through the count, and Release destroys the payload by kind and frees the block
 * with its last holder. The accessors check the kind first and give a neutral result on a
 * mismatch. DetachList and MakeListIn work as a pair, letting one list's block serve another list
 * of equal length.
 */
#include "step/StepValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <limits>

namespace tessaly::step {

namespace {
// What follows the count in a value's storage.
template <typename T>
T* Payload(void* object) noexcept {
    return std::launder(reinterpret_cast<T*>(static_cast<std::byte*>(object) + sizeof(std::atomic<std::size_t>)));
}
}  // namespace

// On a 64-bit platform an 8-byte pointer, the 8-byte number or text pointer, a 4-byte length and a
// 1-byte kind round up to 24.
static_assert(sizeof(StepValue) == 24, "values are packed in records and lists");

const StepValue StepValue::Null{};
const StepValue StepValue::Derived{StepValueKind::Derived, 0.0};

StepValue StepValue::MakeString(std::string text) {
    StepValue value(StepValueKind::String, 0.0);
    // Empty strings are by far the most common: they need no storage.
    value.name_ = "";
    if (!text.empty()) {
        // Payload skips the size of the atomic while the allocation adds the size of Shared; if
        // the two differed, the text would not fit the space reserved for it.
        static_assert(sizeof(Shared) == sizeof(std::atomic<std::size_t>));
        void* raw = ::operator new(sizeof(Shared) + text.size());
        value.object_ = new (raw) Shared();
        char* stored = Payload<char>(raw);
        std::memcpy(stored, text.data(), text.size());
        value.name_ = stored;
        value.nameLength_ = static_cast<std::uint32_t>(text.size());
    }
    return value;
}

StepValue StepValue::MakeBinary(std::string text) {
    StepValue value = MakeString(std::move(text));
    // The kind can change after the fact because Release treats both alike: text has no destructor
    // to run.
    value.kind_ = StepValueKind::Binary;
    return value;
}

StepValue StepValue::MakeStringView(std::string_view text) noexcept {
    StepValue value(StepValueKind::String, 0.0);
    value.name_ = text.data();
    value.nameLength_ = static_cast<std::uint32_t>(text.size());
    return value;
}

StepValue StepValue::MakeEnumeration(std::string_view internedName) {
    StepValue value(StepValueKind::Enumeration, 0.0);
    value.name_ = internedName.data();
    value.nameLength_ = static_cast<std::uint32_t>(internedName.size());
    return value;
}

StepValue StepValue::MakeListIn(void* storage, StepValue* items, std::size_t count) {
    StepValue value(StepValueKind::List, 0.0);
    // An empty list has no block. DetachList returns null for one, so reused storage comes from a
    // list with at least one item.
    if (count > 0) {
        void* raw = storage != nullptr ? storage : ::operator new(sizeof(Shared) + count * sizeof(StepValue));
        value.object_ = new (raw) Shared();
        StepValue* stored = reinterpret_cast<StepValue*>(static_cast<std::byte*>(raw) + sizeof(Shared));
        // Moving takes over each item's count without touching it and leaves the source Null.
        for (std::size_t i = 0; i < count; ++i) new (stored + i) StepValue(std::move(items[i]));
    }
    value.nameLength_ = static_cast<std::uint32_t>(count);
    return value;
}

StepValue StepValue::MakeTyped(std::string_view internedName, StepValue inner) {
    StepValue value(StepValueKind::Typed, 0.0);
    void* raw = ::operator new(sizeof(Shared) + sizeof(StepTypedValue));
    value.object_ = new (raw) Shared();
    new (static_cast<std::byte*>(raw) + sizeof(Shared)) StepTypedValue{internedName, std::move(inner)};
    return value;
}

void* StepValue::DetachList() noexcept {
    // A count of 1 means no other value shares the items. Acquire makes the earlier holders' last
    // use visible before the items are destroyed.
    if (kind_ != StepValueKind::List || object_ == nullptr || object_->Count.load(std::memory_order_acquire) != 1) {
        return nullptr;
    }
    StepValue* items = Payload<StepValue>(object_);
    for (std::uint32_t i = 0; i < nameLength_; ++i) items[i].~StepValue();
    void* storage = object_;
    object_->~Shared();
    // Dropping the pointer hands the block to the caller; otherwise this value's destructor would
    // release it as well.
    Clear();
    return storage;
}

// object_ must not be null, and it is left dangling for the caller to overwrite. When two holders
// let go at once, both may load 2; fetch_sub then returns 2 to one, which leaves, and 1 to the
// other, which frees the block.
void StepValue::Release() noexcept {
    // A sole owner needs no atomic update: nobody else can take a count meanwhile.
    if (object_->Count.load(std::memory_order_acquire) != 1 &&
        object_->Count.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (kind_ == StepValueKind::List) {
        StepValue* items = Payload<StepValue>(object_);
        for (std::uint32_t i = 0; i < nameLength_; ++i) items[i].~StepValue();
    } else if (kind_ == StepValueKind::Typed) {
        Payload<StepTypedValue>(object_)->~StepTypedValue();
    }
    object_->~Shared();
    ::operator delete(static_cast<void*>(object_));
}

// A reference also keeps its instance number in number_, yet yields NaN here so that it cannot
// pass for a quantity.
double StepValue::Number() const noexcept {
    switch (kind_) {
        case StepValueKind::Integer:
        case StepValueKind::Real:
            return number_;
        case StepValueKind::Typed:
            return Payload<const StepTypedValue>(object_)->Value.Number();
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

std::int64_t SaturatingInt64(double value) noexcept {
    if (std::isnan(value)) return 0;
    // 2^63 is a double but the largest int64 is not, hence >= here and < below, where -2^63 fits
    // exactly. Casting a value out of range is undefined.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int32_t SaturatingInt32(double value) noexcept {
    if (std::isnan(value)) return 0;
    // 2147483647.5 passes both tests and is truncated to 2147483647, which still fits.
    if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
    if (value < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int64_t StepValue::Integer() const noexcept {
    switch (kind_) {
        case StepValueKind::Integer:
            return SaturatingInt64(number_);
        case StepValueKind::Real: {
            // Round half to even without depending on the thread's rounding mode.
            double rounded = std::round(number_);
            // std::round takes halves away from zero, 2.5 to 3. Halving first leaves no tie: 2.5
            // gives 2 * round(1.25) = 2 and 3.5 gives 2 * round(1.75) = 4.
            if (std::fabs(number_ - std::trunc(number_)) == 0.5) rounded = 2.0 * std::round(number_ / 2.0);
            return SaturatingInt64(rounded);
        }
        default:
            return 0;
    }
}

std::int32_t StepValue::Reference() const noexcept {
    return kind_ == StepValueKind::Reference ? SaturatingInt32(number_) : 0;
}

std::optional<std::string_view> StepValue::String() const noexcept {
    switch (kind_) {
        case StepValueKind::String:
        case StepValueKind::Binary:
        case StepValueKind::Enumeration:
            return std::string_view(name_, nameLength_);
        default:
            return std::nullopt;
    }
}

const StepTypedValue* StepValue::Typed() const noexcept {
    return kind_ == StepValueKind::Typed ? Payload<const StepTypedValue>(object_) : nullptr;
}

std::span<const StepValue> StepValue::List() const noexcept {
    // An empty list has a null object_, from which no payload address may be formed.
    if (kind_ != StepValueKind::List || nameLength_ == 0) return {};
    return {Payload<const StepValue>(object_), nameLength_};
}

void StepValue::AppendTo(std::string& out) const {
    // Room for the longest results: 20 characters for a 64-bit integer, 24 for the shortest form
    // of a double that reads back the same.
    char buffer[64];
    switch (kind_) {
        case StepValueKind::Null:
            out += '$';
            break;
        case StepValueKind::Derived:
            out += '*';
            break;
        case StepValueKind::Integer: {
            auto result = std::to_chars(buffer, buffer + sizeof buffer, SaturatingInt64(number_));
            out.append(buffer, result.ptr);
            break;
        }
        case StepValueKind::Real: {
            auto result = std::to_chars(buffer, buffer + sizeof buffer, number_);
            out.append(buffer, result.ptr);
            break;
        }
        case StepValueKind::String:
            out.append("'").append(*String()).append("'");
            break;
        case StepValueKind::Enumeration:
            out.append(".").append(*String()).append(".");
            break;
        case StepValueKind::Binary:
            out.append("\"").append(*String()).append("\"");
            break;
        case StepValueKind::Reference: {
            out += '#';
            auto result = std::to_chars(buffer, buffer + sizeof buffer, Reference());
            out.append(buffer, result.ptr);
            break;
        }
        case StepValueKind::List: {
            out += '(';
            bool first = true;
            for (const StepValue& item : List()) {
                if (!first) out += ',';
                first = false;
                item.AppendTo(out);
            }
            out += ')';
            break;
        }
        case StepValueKind::Typed: {
            const StepTypedValue* typed = Typed();
            out.append(typed->Name).append("(");
            typed->Value.AppendTo(out);
            out += ')';
            break;
        }
    }
}

std::string StepValue::ToString() const {
    // One string grows through the whole recursion, so nested values need no temporaries of their
    // own.
    std::string text;
    AppendTo(text);
    return text;
}

std::string StepTypedValue::ToString() const {
    std::string text(Name);
    text += '(';
    Value.AppendTo(text);
    text += ')';
    return text;
}

}  // namespace tessaly::step
