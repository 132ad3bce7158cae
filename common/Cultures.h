#pragma once
// The product's nine cultures (en-US, de, fr, es, it, nl, pt-BR, ja, zh-Hans) with the number
// and date conventions the formatter uses, and the current culture of the process.
#include <memory>
#include <string_view>
#include <vector>

#include "common/CultureInfo.h"

namespace tessaly::common {

class Cultures {
public:
    // The product's cultures, en-US first.
    static const std::vector<const CultureInfo*>& All();

    // A culture by name, ignoring case: a product culture's own name ("pt-BR", "zh-Hans"), its
    // neutral language ("de", "pt") or its usual specific name ("de-DE", "zh-CN"). Null for other
    // names; "" and "iv" give the invariant culture.
    static const CultureInfo* Find(std::string_view name);

    // The neutral language of a name ("de" for "de-CH"; "zh-Hans" keeps its script).
    static std::string_view NeutralName(std::string_view name);

    // The culture that formats user-visible texts: set by the language override, else taken
    // from LC_ALL, LC_MESSAGES or LANG at first use, else en-US.
    static const CultureInfo& Current();
    static void SetCurrent(const CultureInfo& culture);
};

}  // namespace tessaly::common
