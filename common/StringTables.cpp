/*
 * Holds localized texts in one process-wide store, by culture and then key, behind a reader-writer
 * lock. Register and Clear lock it exclusively, while Lookup shares it and tries a chain of
 * cultures ending in en-US. The provider from MakeProvider ties Lookup to the current culture.
 */
#include "common/StringTables.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "common/Cultures.h"
#include "common/PropertiesObject.h"
#include "platform/ProcessLifetime.h"

namespace tessaly::common {

namespace {

struct Store {
    std::shared_mutex mutex;
    // Culture names compare ignoring case; keys exactly.
    std::map<std::string, std::unordered_map<std::string, std::string>, NameLessIgnoringCase> tables;
};

Store& TheStore() {
    static platform::ProcessLifetime<Store> store;
    return *store;
}

// The caller must hold the store's lock. The text is returned as a copy, so it stays valid after
// the tables change.
std::optional<std::string> Find(Store& store, std::string_view culture, const std::string& key) {
    auto table = store.tables.find(culture);
    if (table == store.tables.end()) return std::nullopt;
    auto text = table->second.find(key);
    if (text == table->second.end()) return std::nullopt;
    return text->second;
}

}  // namespace

void StringTables::Register(std::string_view culture, std::span<const StringEntry> entries) {
    Store& store = TheStore();
    std::unique_lock lock(store.mutex);
    auto& table = store.tables[std::string(culture)];
    // Merges into what the culture already has; a repeated key takes the later text.
    for (const StringEntry& entry : entries) table[std::string(entry.Key)] = std::string(entry.Text);
}

std::optional<std::string> StringTables::Lookup(std::string_view key, std::string_view culture) {
    Store& store = TheStore();
    std::string wanted(key);
    std::shared_lock lock(store.mutex);
    // If the neutral name of "de-AT" is "de" and its product culture "de-DE", the order is de-AT,
    // de, de-DE, en-US. The first table with the key wins, even if its text is empty.
    if (auto text = Find(store, culture, wanted)) return text;
    std::string_view neutral = Cultures::NeutralName(culture);
    if (neutral != culture) {
        if (auto text = Find(store, neutral, wanted)) return text;
    }
    // Tables may be registered under a product culture's full name ("de-DE") as well.
    if (const CultureInfo* product = Cultures::Find(neutral)) {
        if (!platform::ascii::EqualsIgnoreCase(product->Name, culture)) {
            if (auto text = Find(store, product->Name, wanted)) return text;
        }
    }
    return Find(store, "en-US", wanted);
}

Localization::ProviderFunction StringTables::MakeProvider() {
    // The culture is read on each call, so one provider follows later culture changes.
    return [](const std::string& key) { return Lookup(key, Cultures::Current().Name); };
}

void StringTables::Clear() {
    Store& store = TheStore();
    std::unique_lock lock(store.mutex);
    store.tables.clear();
}

}  // namespace tessaly::common
