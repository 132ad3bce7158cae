/*
 * Supplies the built-in invariant culture and picks the plural form of a counted noun from the
 * language part of a culture's name.
 */
#include "common/CultureInfo.h"

#include <string_view>

#include "platform/AsciiText.h"

namespace tessaly::common {

const CultureInfo& CultureInfo::Invariant() {
    static const CultureInfo invariant{};
    return invariant;
}

PluralCategory CultureInfo::Plural(std::int64_t count) const {
    // Cuts at the first '-' or '_', so "pt-BR" gives "pt"; with neither, the whole name is kept.
    const std::string_view language = std::string_view(Name).substr(0, std::string_view(Name).find_first_of("-_"));
    auto is = [&](std::string_view code) { return platform::ascii::EqualsIgnoreCase(language, code); };
    if (is("ja") || is("zh")) return PluralCategory::Other;
    if (is("fr") || is("pt")) return count == 0 || count == 1 ? PluralCategory::One : PluralCategory::Other;
    return count == 1 ? PluralCategory::One : PluralCategory::Other;
}

}  // namespace tessaly::common
