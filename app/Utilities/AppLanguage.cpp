/*
 * Holds the display language choice and applies it to the current culture. One locked state keeps
 * the registered callbacks, the offered languages, the resource libraries and the culture found at
 * startup. The override itself lives behind the getter and setter, so those must be registered
 * before Apply or SetOverride can use it. SetOverride only stores a choice; the culture changes
 * when Apply runs, either here or in the process that Restart starts.
 */
#include "app/Utilities/AppLanguage.h"

#include <mutex>

#include "app/Utilities/AppStrings.h"
#include "app/Utilities/DocumentStrings.h"
#include "app/Utilities/SettingsStrings.h"
#include "common/Cultures.h"
#include "common/Diagnostics.h"
#include "common/Localization.h"
#include "common/PreviewRefreshSignal.h"
#include "common/StringTables.h"
#include "common/Utf8.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"

namespace tessaly::app {

namespace {

struct LanguageState {
    // Guards every other member. Callbacks are copied under it and called after it is released,
    // because a callback that came back into this class would otherwise lock the same mutex twice.
    std::mutex Mutex;
    std::vector<std::string> Libraries;
    std::vector<std::string> Languages;
    AppLanguage::OverrideGetter Getter;
    AppLanguage::OverrideSetter Setter;
    AppLanguage::Restarter Restart;
    // The culture to return to when no override applies. It is held by pointer, so the culture
    // object must outlive this state.
    const common::CultureInfo* StartupCulture = nullptr;
};

LanguageState& State() {
    static LanguageState state;
    return state;
}

}  // namespace

void SharedResources::Install() {
    AppStrings::Register();
    DocumentStrings::Register();
    SettingsStrings::Register();
    common::Localization::SetProvider(common::StringTables::MakeProvider());
    auto& state = State();
    std::lock_guard lock(state.Mutex);
    // Taken once, before Apply can replace the current culture; a repeated Install keeps the first
    // value.
    if (state.StartupCulture == nullptr) state.StartupCulture = &common::Cultures::Current();
}

void SharedResources::AddLibrary(std::string_view resourceMap) {
    if (common::utf8::TrimWhiteSpace(resourceMap).empty())
        throw ArgumentError("The resource map is blank.", "resourceMap");
    std::string map(resourceMap);
    // Names are compared with a closing slash, so "A/Resources" and "A/Resources/" count as one
    // library, and adding it again changes nothing.
    if (map.back() != '/') map.push_back('/');
    auto& state = State();
    std::lock_guard lock(state.Mutex);
    for (const std::string& known : state.Libraries) {
        if (known == map) return;
    }
    state.Libraries.push_back(std::move(map));
}

std::vector<std::string> SharedResources::Libraries() {
    auto& state = State();
    std::lock_guard lock(state.Mutex);
    // Returns a copy, so the caller can walk it without the lock.
    return state.Libraries;
}

void AppLanguage::SetLanguages(std::vector<std::string> languages) {
    auto& state = State();
    std::lock_guard lock(state.Mutex);
    state.Languages = std::move(languages);
}

std::vector<std::string> AppLanguage::Languages() {
    auto& state = State();
    std::lock_guard lock(state.Mutex);
    return state.Languages;
}

void AppLanguage::SetOverrideGetter(OverrideGetter getter) {
    auto& state = State();
    std::lock_guard lock(state.Mutex);
    state.Getter = std::move(getter);
}

void AppLanguage::SetOverrideSetter(OverrideSetter setter) {
    auto& state = State();
    std::lock_guard lock(state.Mutex);
    state.Setter = std::move(setter);
}

std::optional<std::string> AppLanguage::Override() {
    OverrideGetter getter;
    {
        auto& state = State();
        std::lock_guard lock(state.Mutex);
        getter = state.Getter;
    }
    if (!getter) return std::nullopt;
    auto value = getter();
    // A blank setting means no override, the same as a missing one.
    if (!value || common::utf8::TrimWhiteSpace(*value).empty()) return std::nullopt;
    return std::string(common::utf8::TrimWhiteSpace(*value));
}

void AppLanguage::SetOverride(const std::optional<std::string>& name) {
    OverrideSetter setter;
    {
        auto& state = State();
        std::lock_guard lock(state.Mutex);
        setter = state.Setter;
    }
    // Without a setter the choice is not stored, but the signal is still sent.
    if (setter) setter(name);
    common::PreviewRefreshSignal::SignalAfterSave();
}

void AppLanguage::Apply() {
    const common::CultureInfo* culture = nullptr;
    // The culture stays null when there is no override or ToCulture gives none, and the startup
    // culture is then used below.
    if (auto name = Override()) culture = common::Localization::ToCulture(*name);
    auto& state = State();
    const common::CultureInfo* startup = nullptr;
    {
        std::lock_guard lock(state.Mutex);
        // Covers a call of Apply that comes before Install.
        if (state.StartupCulture == nullptr) state.StartupCulture = &common::Cultures::Current();
        startup = state.StartupCulture;
    }
    common::Cultures::SetCurrent(culture != nullptr ? *culture : *startup);
}

// An empty function removes the callback, and Restart then returns false.
void AppLanguage::SetRestarter(Restarter restarter) {
    auto& state = State();
    std::lock_guard lock(state.Mutex);
    state.Restart = std::move(restarter);
}

bool AppLanguage::Restart() {
    Restarter restart;
    {
        auto& state = State();
        std::lock_guard lock(state.Mutex);
        restart = state.Restart;
    }
    bool started = false;
    try {
        // The empty function is tested first, because calling it would throw
        // std::bad_function_call.
        started = restart && restart();
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR(std::string("The application could not restart: ") + e.what());
        return false;
    }
    if (!started) TESSALY_TRACE_ERROR("The application could not restart: no new process was started");
    return started;
}

std::string AppLanguage::DisplayName(std::string_view culture) {
    struct Native {
        std::string_view Name, Text;
    };
    // Each language is named in itself, so its speakers can find it whatever the current display
    // language is.
    static constexpr Native names[] = {
        {"en-US", "English (United States)"},
        {"de", "Deutsch"},
        {"fr", "Français"},
        {"es", "Español"},
        {"it", "Italiano"},
        {"nl", "Nederlands"},
        {"pt-BR", "Português (Brasil)"},
        {"ja", "日本語"},
        {"zh-Hans", "中文(简体)"},
    };
    for (const Native& native : names) {
        if (platform::ascii::EqualsIgnoreCase(native.Name, culture)) return std::string(native.Text);
    }
    // An unlisted code serves as its own name: "sv" gives "sv", while "PT-br" still finds its
    // entry because case is ignored.
    return std::string(culture);
}

}  // namespace tessaly::app
