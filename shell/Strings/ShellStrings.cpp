/*
 * Finds display texts by key in a primary table, then the added libraries, then the shell's own
 * table. Install makes Find the provider of common::Localization and applies the language;
 * ApplyLanguage has to run again after the setting changes. The tables are held as bare pointers
 * under a mutex, so they must outlive their use, while the language name is swapped atomically.
 */
#include "shell/Strings/ShellStrings.h"

#include "common/Diagnostics.h"
#include "common/Localization.h"
#include "common/PreviewOptions.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"
#include "product/Settings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tessaly::shell {

namespace {
struct Tables {
    std::mutex Mutex;
    const ShellStringTable* Primary = nullptr;
    std::vector<const ShellStringTable*> Libraries;
};
Tables& TheTables() {
    static Tables tables;
    return tables;
}

// Published whole, so a reader on another thread sees the old name or the new one.
std::atomic<std::shared_ptr<const std::string>>& LanguageSlot() {
    static std::atomic<std::shared_ptr<const std::string>> slot{std::make_shared<const std::string>()};
    return slot;
}

// The system's display language from the locale variables: "de_DE.UTF-8" gives "de-DE".
std::string SystemLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An unset or empty variable passes the choice on to the next name, but "C" or "POSIX"
        // ends the search with no language, even if LANG names one.
        if (value == nullptr || *value == '\0') continue;
        std::string text(value);
        text = text.substr(0, text.find_first_of(".@"));
        if (text == "C" || text == "POSIX") return {};
        std::replace(text.begin(), text.end(), '_', '-');
        return text;
    }
    return {};
}

// The culture names to try for a language, most specific first, ending with the neutral one.
std::vector<std::string> FallbackChain(const std::string& language) {
    std::vector<std::string> chain;
    std::string name = language;
    while (!name.empty()) {
        chain.push_back(name);
        auto dash = name.rfind('-');
        name = dash == std::string::npos ? std::string() : name.substr(0, dash);
    }
    // Chinese in simplified script unless a traditional region or script is named.
    if (!chain.empty() && platform::ascii::EqualsIgnoreCase(chain.back(), "zh")) {
        bool traditional = false;
        for (const char* mark : {"Hant", "TW", "HK", "MO"}) {
            for (const auto& part : chain)
                traditional = traditional ||
                              (part.size() >= 3 && platform::ascii::EqualsIgnoreCase(
                                                       part.substr(part.size() - std::string_view(mark).size()), mark));
        }
        if (!traditional) chain.push_back("zh-Hans");
    }
    chain.emplace_back();
    return chain;
}
}  // namespace

void ShellStrings::Install(const ShellStringTable* primary) {
    {
        auto& tables = TheTables();
        std::lock_guard lock(tables.Mutex);
        tables.Primary = primary;
    }
    static const common::Localization::ProviderFunction provider =
        [](const std::string& key) -> std::optional<std::string> { return Find(key); };
    common::Localization::SetProvider(provider);
    ApplyLanguage();
}

void ShellStrings::AddLibrary(const ShellStringTable* table) {
    if (table == nullptr) throw ArgumentNullError("resources");
    auto& tables = TheTables();
    std::lock_guard lock(tables.Mutex);
    // Compared by address, so adding the same table again changes nothing and its place in the
    // search order stays.
    if (std::find(tables.Libraries.begin(), tables.Libraries.end(), table) == tables.Libraries.end()) {
        tables.Libraries.push_back(table);
    }
}

// The pointers are copied so that the lookups run without the lock. Each table is tried through
// its whole culture chain before the next one, so a neutral text in the primary table wins over an
// exact culture match in a library.
std::string ShellStrings::Find(std::string_view key) {
    std::vector<const ShellStringTable*> order;
    {
        auto& tables = TheTables();
        std::lock_guard lock(tables.Mutex);
        order.push_back(tables.Primary);
        order.insert(order.end(), tables.Libraries.begin(), tables.Libraries.end());
    }
    order.push_back(&OwnTable());
    for (const auto* table : order) {
        if (auto text = Lookup(table, key)) return *text;
    }
    return common::Localization::Missing(key);
}

// Culture names match in either letter case, keys only exactly. A null table, as when no primary
// is installed, has no text, and an exception is traced and treated the same way.
std::optional<std::string> ShellStrings::Lookup(const ShellStringTable* table, std::string_view key) {
    if (table == nullptr) return std::nullopt;
    try {
        for (const auto& culture : FallbackChain(CurrentLanguage())) {
            for (const auto& cultureTable : table->Cultures) {
                if (!platform::ascii::EqualsIgnoreCase(cultureTable.Culture, culture)) continue;
                for (const auto& entry : cultureTable.Entries) {
                    if (entry.Key == key) {
                        // An empty text counts as untranslated: the search leaves this culture's
                        // entries and goes on to a more general culture.
                        if (entry.Text.empty()) break;
                        return std::string(entry.Text);
                    }
                }
            }
        }
    } catch (...) {
        TESSALY_TRACE_ERROR("Failed to read '" + std::string(key) + "': " + DescribeCurrentException());
    }
    return std::nullopt;
}

// The name stays empty when the options are the default ones, no override is set or the override
// is no known culture; CurrentLanguage then falls back to the system's language.
void ShellStrings::ApplyLanguage() {
    std::string language;
    if (!common::PreviewOptions::IsDefault()) {
        auto name = product::Settings::Current().GetNullifiedValue("LanguageOverride");
        if (name) {
            if (const auto* culture = common::Localization::ToCulture(*name)) language = culture->Name;
        }
    }
    LanguageSlot().store(std::make_shared<const std::string>(std::move(language)));
}

std::string ShellStrings::CurrentLanguage() {
    // The loaded pointer keeps this string alive even if another thread stores a new name
    // meanwhile.
    auto chosen = LanguageSlot().load();
    return chosen->empty() ? SystemLanguage() : *chosen;
}

}  // namespace tessaly::shell
