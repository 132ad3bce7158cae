#include "step/StepValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tessaly::step {

namespace {
const std::shared_ptr<const std::string>& EmptyText() {
    static const std::shared_ptr<const std::string> empty = std::make_shared<const std::string>();
    return empty;
}
}  // namespace

const StepValue StepValue::Null{};
const StepValue StepValue::Derived{StepValueKind::Derived, 0.0};

StepValue StepValue::MakeString(std::string text) {
    StepValue value(StepValueKind::String, 0.0);
    // Empty strings are by far the most common; they share one object.
    auto stored = text.empty() ? EmptyText() : std::make_shared<const std::string>(std::move(text));
    value.name_ = stored->data();
    value.nameLength_ = static_cast<std::uint32_t>(stored->size());
    value.object_ = std::move(stored);
    return value;
}

StepValue StepValue::MakeBinary(std::string text) {
    StepValue value = MakeString(std::move(text));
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

StepValue StepValue::MakeList(StepValue* items, std::size_t count) {
    StepValue value(StepValueKind::List, 0.0);
    if (count > 0) {
        std::shared_ptr<StepValue[]> array = std::make_shared<StepValue[]>(count);
        std::move(items, items + count, array.get());
        value.object_ = std::move(array);
    }
    value.nameLength_ = static_cast<std::uint32_t>(count);
    return value;
}

StepValue StepValue::MakeTyped(std::string_view internedName, StepValue inner) {
    StepValue value(StepValueKind::Typed, 0.0);
    value.object_ = std::make_shared<const StepTypedValue>(StepTypedValue{internedName, std::move(inner)});
    return value;
}

double StepValue::Number() const noexcept {
    switch (kind_) {
    case StepValueKind::Integer:
    case StepValueKind::Real: return number_;
    case StepValueKind::Typed: return static_cast<const StepTypedValue*>(object_.get())->Value.Number();
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

std::int64_t SaturatingInt64(double value) noexcept {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int32_t SaturatingInt32(double value) noexcept {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
    if (value < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int64_t StepValue::Integer() const noexcept {
    switch (kind_) {
    case StepValueKind::Integer: return SaturatingInt64(number_);
    case StepValueKind::Real: {
        // Round half to even without depending on the thread's rounding mode.
        double rounded = std::round(number_);
        if (std::fabs(number_ - std::trunc(number_)) == 0.5) rounded = 2.0 * std::round(number_ / 2.0);
        return SaturatingInt64(rounded);
    }
    default: return 0;
    }
}

std::int32_t StepValue::Reference() const noexcept {
    return kind_ == StepValueKind::Reference ? SaturatingInt32(number_) : 0;
}

std::optional<std::string_view> StepValue::String() const noexcept {
    switch (kind_) {
    case StepValueKind::String:
    case StepValueKind::Binary:
    case StepValueKind::Enumeration: return std::string_view(name_, nameLength_);
    default: return std::nullopt;
    }
}

const StepTypedValue* StepValue::Typed() const noexcept {
    return kind_ == StepValueKind::Typed ? static_cast<const StepTypedValue*>(object_.get()) : nullptr;
}

std::span<const StepValue> StepValue::List() const noexcept {
    if (kind_ != StepValueKind::List || nameLength_ == 0) return {};
    return {static_cast<const StepValue*>(object_.get()), nameLength_};
}

void StepValue::AppendTo(std::string& out) const {
    char buffer[64];
    switch (kind_) {
    case StepValueKind::Null: out += '$'; break;
    case StepValueKind::Derived: out += '*'; break;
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
    case StepValueKind::String: out.append("'").append(*String()).append("'"); break;
    case StepValueKind::Enumeration: out.append(".").append(*String()).append("."); break;
    case StepValueKind::Binary: out.append("\"").append(*String()).append("\""); break;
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
