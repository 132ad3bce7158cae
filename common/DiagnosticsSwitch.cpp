/*
 * Turns the switch into its text form and back. Parse walks the text line by line, lets a later
 * level or time replace an earlier one, and answers Off as soon as either of them is unreadable,
 * so a damaged text cannot turn recording on. Serialize writes the same two keys that Parse looks
 * for. LevelAt applies the expiry at the moment of asking, so the stored level stays unchanged
 * when its time runs out.
 */
#include "common/DiagnosticsSwitch.h"

#include "common/Format.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace tessaly::common {

namespace {
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A member name (any letter case) or a number; only defined values count.
std::optional<DiagnosticsLevel> ParseLevel(std::string_view value) {
    static constexpr std::pair<std::string_view, DiagnosticsLevel> names[] = {
        {"Off", DiagnosticsLevel::Off}, {"Errors", DiagnosticsLevel::Errors}, {"Detailed", DiagnosticsLevel::Detailed}};
    value = Trim(value);
    for (const auto& [name, level] : names) {
        if (EqualsIgnoreCase(value, name)) return level;
    }
    // from_chars does not accept a leading plus sign, so it is dropped first: "+1" reads as
    // Errors.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    int number = -1;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole value has to be consumed. "2x" stops at the x and is refused instead of being read
    // as 2.
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    if (number < 0 || number > 2) return std::nullopt;
    return static_cast<DiagnosticsLevel>(number);
}
}  // namespace

std::string ToString(DiagnosticsLevel level) {
    switch (level) {
        case DiagnosticsLevel::Off:
            return "Off";
        case DiagnosticsLevel::Errors:
            return "Errors";
        case DiagnosticsLevel::Detailed:
            return "Detailed";
    }
    return std::to_string(static_cast<int>(level));
}

DiagnosticsLevel DiagnosticsSwitch::LevelAt(const DateTime& now) const noexcept {
    // The expiry moment itself already counts as expired. Without one the level holds
    // indefinitely.
    if (until_ && now >= *until_) return DiagnosticsLevel::Off;
    return level_;
}

std::string DiagnosticsSwitch::Serialize() const {
    std::string text = "level=" + ToString(level_) + "\nuntil=";
    if (until_) text += FormatValue(*until_, "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffzzz");
    text += "\n";
    return text;
}

DiagnosticsSwitch DiagnosticsSwitch::Parse(std::string_view text) {
    DiagnosticsLevel level = DiagnosticsLevel::Off;
    std::optional<DateTime> until;
    std::size_t start = 0;
    // Moving one past the found end makes start exceed the size after the last line, which ends
    // the loop even when the text has no final line break.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        if (EqualsIgnoreCase(key, "level")) {
            auto parsed = ParseLevel(value);
            // A bad value discards the whole switch, including what earlier lines set.
            if (!parsed) return Off();
            level = *parsed;
        } else if (EqualsIgnoreCase(key, "until")) {
            // Serialize leaves the value empty when there is no expiry, so this is a normal case
            // and not a parse error.
            if (value.empty()) continue;
            auto parsed = DateTime::TryParse(value);
            if (!parsed) return Off();
            until = parsed;
        }
    }
    return {level, until};
}

}  // namespace tessaly::common
