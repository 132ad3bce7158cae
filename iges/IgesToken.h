#pragma once
// One parameter of an IGES entity or of the Global section.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::iges {

struct IgesToken {
    // NaN when the parameter is not a number.
    double Number = std::numeric_limits<double>::quiet_NaN();
    // A Hollerith string or a field that is not a number; none for numbers and empty parameters.
    std::optional<std::string> Text;
    bool IsEmpty = true;

    bool IsNumber() const noexcept { return !IsEmpty && !Text; }

    static IgesToken Empty() { return {}; }
    // A trimmed field: empty, a number ("D" exponents allowed) or its own text.
    static IgesToken FromField(std::string_view field);
    // The number of a field in the invariant form with "D" or "d" for "E"; none when it is not one.
    static std::optional<double> ParseNumber(std::string_view field);

    friend bool operator==(const IgesToken& a, const IgesToken& b) noexcept {
        bool sameNumber = a.Number == b.Number || (std::isnan(a.Number) && std::isnan(b.Number));
        return sameNumber && a.Text == b.Text && a.IsEmpty == b.IsEmpty;
    }
};

}  // namespace tessaly::iges
