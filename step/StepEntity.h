#pragma once
// The record view of a Part 21 file: an instance and its partial entities.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "step/StepValue.h"

namespace tessaly::step {

struct StepEntityPart {
    std::string_view Name;  // upper case, interned in the file's StepNames
    std::vector<StepValue> Arguments;

    // The argument at a position, or StepValue::Null outside the list.
    const StepValue& Item(std::ptrdiff_t position) const noexcept {
        return position >= 0 && static_cast<std::size_t>(position) < Arguments.size()
                   ? Arguments[static_cast<std::size_t>(position)]
                   : StepValue::Null;
    }

    // NAME(arg,arg,...)
    std::string ToString() const;
    void AppendTo(std::string& out) const;
};

struct StepEntity {
    std::int32_t Id = 0;
    // One part for a simple instance; one per partial entity, as written, for a complex one.
    std::vector<StepEntityPart> Parts;

    // The name of the first part; empty for a complex instance written without parts.
    std::string_view Type() const noexcept { return Parts.empty() ? std::string_view() : Parts.front().Name; }
    // The first part of that exact name, or none.
    const StepEntityPart* Part(std::string_view name) const noexcept;
    bool Is(std::string_view name) const noexcept { return Part(name) != nullptr; }
    // Position i of the first part (StepValue::Null when there is none).
    const StepValue& Item(std::ptrdiff_t position) const noexcept {
        return Parts.empty() ? StepValue::Null : Parts.front().Item(position);
    }

    // "#n=NAME(...)" or "#n=(A(...)B(...))".
    std::string ToString() const;
};

}  // namespace tessaly::step
