#pragma once
// The application's texts and its language choice: the shared resource lookup installed as the
// provider of Localization, the user's language override applied to the process, and the restart
// that shows every text in the new language.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::app {

class SharedResources {
public:
    // The application's string tables become the provider of Localization.
    static void Install();
    // The resource maps searched after the application's own texts, each ending in "/". A blank
    // map is an argument error naming "resourceMap"; a map already listed is not added again.
    static void AddLibrary(std::string_view resourceMap);
    static std::vector<std::string> Libraries();
};

class AppLanguage {
public:
    using OverrideGetter = std::function<std::optional<std::string>()>;
    using OverrideSetter = std::function<void(const std::optional<std::string>&)>;
    using Restarter = std::function<bool()>;

    static void SetLanguages(std::vector<std::string> languages);
    static std::vector<std::string> Languages();
    static void SetOverrideGetter(OverrideGetter getter);
    static void SetOverrideSetter(OverrideSetter setter);

    // The stored culture name, none without a getter or for a blank value.
    static std::optional<std::string> Override();
    // Stores through the setter, then signals the shell extension.
    static void SetOverride(const std::optional<std::string>& name);

    // The override's culture (none when blank or unknown: the system's) formats and looks up
    // every later text.
    static void Apply();

    // What Restart runs: the host saves, lets go of the single instance and starts a new process.
    static void SetRestarter(Restarter restarter);
    // False (traced) when the restart could not be started.
    static bool Restart();

    // The culture's own name for itself, first letter upper case ("Deutsch", "Français").
    static std::string DisplayName(std::string_view culture);
};

}  // namespace tessaly::app
