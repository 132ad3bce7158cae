#pragma once
// The record of an error report: level, time, the error's text and named facts.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/DateTime.h"
#include "common/Diagnostics.h"
#include "common/PropertyValue.h"

namespace tessaly::common {

class ErrorTrace {
public:
    ErrorTrace(TraceLevel level, DateTime timestamp) : Level(level), Timestamp(timestamp) {}

    TraceLevel Level;
    DateTime Timestamp;
    std::optional<std::string> Category;
    std::optional<std::string> Message;
    std::optional<std::string> Id;

    // Facts in the order first given; names compare ignoring case.
    const std::vector<std::pair<std::string, Json>>& Values() const noexcept { return values_; }
    // Adds a fact, or replaces the value of the fact with the same name ignoring case.
    void SetValue(std::string_view name, Json value);

    // The report's JSON: "level" (by name), "timestamp", "category", "message", "id", "values",
    // each left out when it holds its type's default.
    Json ToJson() const;

private:
    std::vector<std::pair<std::string, Json>> values_;
};

}  // namespace tessaly::common
