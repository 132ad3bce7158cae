#pragma once
// The recording switch of the diagnostics log, kept in "diagnostics.txt": a level and an optional
// expiry, shared by every process of the product.
#include "common/DateTime.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::common {

enum class DiagnosticsLevel : int { Off = 0, Errors = 1, Detailed = 2 };

// "Off", "Errors", "Detailed", or the number for a value outside the enum.
std::string ToString(DiagnosticsLevel level);

class DiagnosticsSwitch {
public:
    constexpr DiagnosticsSwitch() = default;
    DiagnosticsSwitch(DiagnosticsLevel level, std::optional<DateTime> until) : level_(level), until_(until) {}

    static DiagnosticsSwitch Off() { return {}; }

    DiagnosticsLevel Level() const noexcept { return level_; }
    const std::optional<DateTime>& Until() const noexcept { return until_; }

    // Off once `now` has reached Until; the level otherwise.
    DiagnosticsLevel LevelAt(const DateTime& now) const noexcept;

    // "level=<name>\nuntil=<round-trip time or nothing>\n".
    std::string Serialize() const;
    // The switch a file text describes; Off for anything it cannot read.
    static DiagnosticsSwitch Parse(std::string_view text);

    friend bool operator==(const DiagnosticsSwitch& a, const DiagnosticsSwitch& b) noexcept {
        return a.level_ == b.level_ && a.until_.has_value() == b.until_.has_value() &&
               (!a.until_ || a.until_->UtcTicks() == b.until_->UtcTicks());
    }

private:
    DiagnosticsLevel level_ = DiagnosticsLevel::Off;
    std::optional<DateTime> until_;
};

}  // namespace tessaly::common
