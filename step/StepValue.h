#pragma once
// One Part 21 value. Copied by value; its text, list or typed value is shared and immutable.
// Enumeration and typed-value names point into the file's StepNames, and strings read by the
// record index may point into the file's bytes: keep the StepFile alive while values read from
// it are used.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::step {

class StepSyntax;

enum class StepValueKind : std::uint8_t {
    Null = 0,
    Derived = 1,
    Integer = 2,
    Real = 3,
    String = 4,
    Enumeration = 5,
    Binary = 6,
    Reference = 7,
    List = 8,
    Typed = 9,
};

struct StepTypedValue;

class StepValue {
public:
    // The Null value ("$").
    StepValue() noexcept : number_(0), kind_(StepValueKind::Null) {}
    StepValue(const StepValue& other) noexcept {
        CopyFields(other);
        if (object_ != nullptr) Retain(object_);
    }
    // The moved-from value is Null.
    StepValue(StepValue&& other) noexcept {
        CopyFields(other);
        other.Clear();
    }
    StepValue& operator=(const StepValue& other) noexcept {
        if (other.object_ != nullptr) Retain(other.object_);
        if (object_ != nullptr) Release();
        CopyFields(other);
        return *this;
    }
    StepValue& operator=(StepValue&& other) noexcept {
        if (this != &other) {
            if (object_ != nullptr) Release();
            CopyFields(other);
            other.Clear();
        }
        return *this;
    }
    ~StepValue() {
        if (object_ != nullptr) Release();
    }

    static const StepValue Null;
    static const StepValue Derived;

    static StepValue MakeInteger(double value) { return StepValue(StepValueKind::Integer, value); }
    static StepValue MakeReal(double value) { return StepValue(StepValueKind::Real, value); }
    static StepValue MakeReference(std::int32_t number) {
        return StepValue(StepValueKind::Reference, static_cast<double>(number));
    }
    static StepValue MakeString(std::string text);
    static StepValue MakeBinary(std::string text);
    // A string whose text is not copied: it must outlive the value (the bytes of the file).
    static StepValue MakeStringView(std::string_view text) noexcept;
    // The name must outlive the value (an interned name of the file).
    static StepValue MakeEnumeration(std::string_view internedName);
    static StepValue MakeList(std::vector<StepValue> items) { return MakeList(items.data(), items.size()); }
    // Moves `count` values from `items` into a new list (one allocation).
    static StepValue MakeList(StepValue* items, std::size_t count) { return MakeListIn(nullptr, items, count); }
    static StepValue MakeTyped(std::string_view internedName, StepValue value);

    StepValueKind Kind() const noexcept { return kind_; }
    // Integer and Real: the number; Typed: the number of its value; otherwise NaN.
    double Number() const noexcept;
    // Integer: the number; Real: rounded half to even; saturating; otherwise 0.
    std::int64_t Integer() const noexcept;
    // Reference: the instance number (saturating at 32 bits); otherwise 0.
    std::int32_t Reference() const noexcept;
    // String, Enumeration and Binary: the text; otherwise none.
    std::optional<std::string_view> String() const noexcept;
    // Typed: the typed value; otherwise none.
    const StepTypedValue* Typed() const noexcept;
    // List: the items; otherwise empty.
    std::span<const StepValue> List() const noexcept;

    bool IsNull() const noexcept { return kind_ == StepValueKind::Null; }

    // The Part 21 text, for inspection.
    std::string ToString() const;
    void AppendTo(std::string& out) const;

private:
    friend class StepSyntax;

    // The counted storage of a string, list or typed value: the count, then what the kind holds.
    struct Shared {
        std::atomic<std::size_t> Count{1};
    };

    StepValue(StepValueKind kind, double number) noexcept : number_(number), kind_(kind) {}
    static void Retain(Shared* object) noexcept { object->Count.fetch_add(1, std::memory_order_relaxed); }
    // Drops this value's count on its storage, freeing it with the last one.
    void Release() noexcept;
    // A list over `storage` (for `count` items, from DetachList) or over new storage when null.
    static StepValue MakeListIn(void* storage, StepValue* items, std::size_t count);
    // The storage of a list that no other value holds, its items dropped and this value Null,
    // for a list of the same length; null for any other value, which stays as it is.
    void* DetachList() noexcept;
    // In-place fills of a value that holds no storage, for the reader.
    void SetNumber(StepValueKind kind, double number) noexcept {
        number_ = number;
        kind_ = kind;
    }
    void SetText(StepValueKind kind, const char* text, std::size_t length) noexcept {
        name_ = text;
        nameLength_ = static_cast<std::uint32_t>(length);
        kind_ = kind;
    }
    // Takes the fields as they are, the number or text pointer as bytes whichever it holds.
    void CopyFields(const StepValue& other) noexcept {
        object_ = other.object_;
        std::memcpy(&number_, &other.number_, sizeof number_);
        nameLength_ = other.nameLength_;
        kind_ = other.kind_;
    }
    void Clear() noexcept {
        object_ = nullptr;
        nameLength_ = 0;
        kind_ = StepValueKind::Null;
    }

    // None for a number, a reference, an enumeration and a string over the file's bytes.
    Shared* object_ = nullptr;
    union {
        double number_;
        const char* name_;  // String, Binary and Enumeration: the text
    };
    std::uint32_t nameLength_ = 0;  // String, Binary and Enumeration: the text's length; List: the item count
    StepValueKind kind_;
};

struct StepTypedValue {
    std::string_view Name;  // upper case
    StepValue Value;        // the single argument, or a list of all of them

    std::string ToString() const;
};

// Saturating conversions shared by the accessors.
std::int64_t SaturatingInt64(double value) noexcept;
std::int32_t SaturatingInt32(double value) noexcept;

}  // namespace tessaly::step
