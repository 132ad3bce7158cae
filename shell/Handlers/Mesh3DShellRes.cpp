/*
 * Looks up the 3D handlers' texts by key and picks the culture that formats their numbers from the
 * same current language.
 */
#include "shell/Handlers/Mesh3DShellRes.h"

#include "common/Cultures.h"

namespace tessaly::shell {

std::string Mesh3DShellRes::GetString(std::string_view key) {
    auto text = ShellStrings::Lookup(&ResourceManager(), key);
    return text ? *text : std::string(key);
}

const common::CultureInfo& Mesh3DShellRes::Culture() {
    auto language = ShellStrings::CurrentLanguage();
    if (!language.empty()) {
        if (const auto* culture = common::Cultures::Find(language)) return *culture;
        // Reached only when the full language name has no culture of its own.
        if (const auto* culture = common::Cultures::Find(common::Cultures::NeutralName(language))) return *culture;
    }
    return common::Cultures::Current();
}

}  // namespace tessaly::shell
