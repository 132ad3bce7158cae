/*
 * Collects the named facts of an error and turns the whole record into JSON. SetValue searches
 * linearly and keeps one entry per name, and ToJson copies the entries into the nested "values"
 * object.
 */
#include "common/ErrorTrace.h"

#include "common/Format.h"

namespace tessaly::common {

namespace {

const char* LevelName(TraceLevel level) {
    switch (level) {
        case TraceLevel::Verbose:
            return "Verbose";
        case TraceLevel::Information:
            return "Information";
        case TraceLevel::Warning:
            return "Warning";
        case TraceLevel::Error:
            return "Error";
        case TraceLevel::Critical:
            return "Critical";
    }
    return "Verbose";
}

}  // namespace

void ErrorTrace::SetValue(std::string_view name, Json value) {
    for (auto& [existing, stored] : values_) {
        if (platform::ascii::EqualsIgnoreCase(existing, name)) {
            // The entry keeps its place and the spelling of its first name; just the value
            // changes.
            stored = std::move(value);
            return;
        }
    }
    values_.emplace_back(std::string(name), std::move(value));
}

Json ErrorTrace::ToJson() const {
    Json root = Json::object();
    if (Level != TraceLevel::Verbose) root["level"] = LevelName(Level);
    // Zero ticks stand for an unset time. The F digits drop trailing zeros, and on a whole second
    // the point goes too.
    if (Timestamp.Ticks() != 0) root["timestamp"] = Format("{0:yyyy-MM-dd'T'HH:mm:ss.FFFFFFFzzz}", Timestamp);
    if (Category) root["category"] = *Category;
    if (Message) root["message"] = *Message;
    if (Id) root["id"] = *Id;
    Json values = Json::object();
    for (const auto& [name, value] : values_) values[name] = value;
    root["values"] = std::move(values);
    return root;
}

}  // namespace tessaly::common
