/*
 * Manages the settings object of the process: where its file lies, how it is loaded, which JSON
 * members it has and when it may be saved. Current loads it once through Load, which falls back to
 * a default object. Load, Serialize and Reload share the one member list that Contract builds.
 * ApplyLimits hands stored values on to process-wide state such as the tessellator's face mode, so
 * it must run again after a successful reload.
 */
#include "product/Settings.h"

#include "brep/BrepTessellator.h"
#include "common/ProductInfo.h"
#include "platform/SharedLibrary.h"
#include "platform/ThreadPool.h"
#include "product/StepProductInfo.h"

namespace tessaly::product {

const std::string& Settings::ConfigurationDirectoryPath() {
    // A private identity object: reading the settings must not depend on the installed one.
    static const std::string path = StepProductInfo().ConfigurationDirectoryPath();
    return path;
}

const std::filesystem::path& Settings::DefaultFilePath() {
    static const std::filesystem::path path = std::filesystem::path(ConfigurationDirectoryPath()) / "settings.json";
    return path;
}

bool Settings::IsAllowedToWriteFiles() {
    return common::ProductInfo::IsApplicationExecutable(platform::ExecutablePath());
}

Settings& Settings::Current() {
    // The pool outlives the settings, so a pending save still runs when they are destroyed.
    platform::ThreadPool::Instance();
    static const std::unique_ptr<Settings> current = Load(DefaultFilePath());
    return *current;
}

std::unique_ptr<Settings> Settings::Load(const std::filesystem::path& path) {
    std::unique_ptr<Settings> settings;
    std::error_code error;
    // The error_code overload makes a missing or inaccessible path answer false instead of
    // throwing.
    if (std::filesystem::is_regular_file(path, error)) settings = Deserialize(path, &Contract(), true);
    if (!settings) {
        settings = std::make_unique<Settings>();
        settings->SetHasChanged(false);
    }
    // Set for the defaults too, so an object made without a file still knows its path.
    settings->FilePath = path;
    return settings;
}

const common::JsonContract<Settings>& Settings::Contract() {
    static const common::JsonContract<Settings> contract = [] {
        common::JsonContract<Settings> c;
        // The product name is written but its reader does nothing, so a different name in the file
        // has no effect.
        c.Custom(
            "ProductName", [](Settings&, const common::Json&) {},
            [](const Settings& s) { return common::Json(s.ProductName()); });
        AddKeys(c, OwnKeys::All);
        AddMembers(c);
        return c;
    }();
    return contract;
}

brep::UncoloredFaceMode Settings::GetUncoloredFaceMode() const {
    static constexpr std::string_view names[] = {"ModelColor", "ColorBeneath", "Hide"};
    auto mode = Rules::ParseEnum(UncoloredFaces(), names);
    // ParseEnum returns any number it can read, so "7" or "-1" arrives here and must be turned
    // away before the cast.
    if (mode && *mode >= 0 && *mode <= 2) return static_cast<brep::UncoloredFaceMode>(*mode);
    return brep::UncoloredFaceMode::ColorBeneath;
}

void Settings::ApplyLimits() const {
    Mesh3DSettings::ApplyLimits();
    brep::BrepTessellator::SetUncoloredFaceMode(GetUncoloredFaceMode());
}

void Settings::Serialize(bool force, int delayMs) {
    if (!IsAllowedToWriteFiles()) return;
    JsonBasedSettings::Serialize(&Contract(), force, delayMs);
}

bool Settings::Reload() {
    // A failed reload returns before ApplyLimits, which leaves the limits already in force
    // untouched.
    if (!JsonBasedSettings::Reload(&Contract())) return false;
    ApplyLimits();
    return true;
}

}  // namespace tessaly::product
