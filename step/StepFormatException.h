#pragma once
// The failure of every Part 21 read: a reason and the byte offset where it was found.
#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

namespace tessaly::step {

class StepFormatException : public FormatError {
public:
    // The message is the reason, " at offset " and the offset.
    StepFormatException(const std::string& reason, std::int64_t offset) : FormatError(reason, offset) {}
    const char* TypeName() const noexcept override { return "Tessaly.Step.StepFormatException"; }
};

}  // namespace tessaly::step
