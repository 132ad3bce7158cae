#pragma once
// The result of one STEP load. For now: the application protocol named by the header.
#include <optional>
#include <string>
#include <string_view>

#include "step/StepHeader.h"

namespace tessaly::step {

class StepModel {
public:
    // "AP203", "AP214" or "AP242" for a FILE_SCHEMA identifier, or none.
    static std::optional<std::string> ProtocolName(std::string_view schema);
    // The first protocol named by the header's schemas, in file order, or none.
    static std::optional<std::string> ProtocolOf(const StepHeader& header);
};

}  // namespace tessaly::step
