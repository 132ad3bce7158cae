/*
 * Turns an instance back into Part 21 text, each level appending to one shared string, and finds a
 * partial entity by linear search.
 */
#include "step/StepEntity.h"

namespace tessaly::step {

void StepEntityPart::AppendTo(std::string& out) const {
    out.append(Name);
    out += '(';
    bool first = true;
    for (const StepValue& argument : Arguments) {
        if (!first) out += ',';
        first = false;
        argument.AppendTo(out);
    }
    out += ')';
}

std::string StepEntityPart::ToString() const {
    std::string text;
    AppendTo(text);
    return text;
}

// The comparison is case-sensitive, so pass upper case; the pointer aims into Parts and dangles
// once that vector reallocates.
const StepEntityPart* StepEntity::Part(std::string_view name) const noexcept {
    for (const StepEntityPart& part : Parts) {
        if (part.Name == name) return &part;
    }
    return nullptr;
}

std::string StepEntity::ToString() const {
    std::string text = "#";
    text += std::to_string(Id);
    text += '=';
    // Zero parts also take the parenthesised branch, so Id 5 without parts gives "#5=()".
    if (Parts.size() == 1) {
        Parts.front().AppendTo(text);
    } else {
        text += '(';
        for (const StepEntityPart& part : Parts) part.AppendTo(text);
        text += ')';
    }
    return text;
}

}  // namespace tessaly::step
