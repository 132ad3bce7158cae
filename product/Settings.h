#pragma once
// The product's one settings object, read from settings.json in the configuration folder by both
// deliverables and written only by the application.
#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "brep/CoincidentFaces.h"
#include "common/JsonContract.h"
#include "product/Mesh3DSettings.h"

namespace tessaly::product {

class Settings final : public Mesh3DSettings<Settings> {
public:
    // The product's own keys, ahead of the viewer keys in the file.
    struct OwnKeys {
        // Largest virtual pixel size of the preview pane's zoom; the preview uses 10000 when unset.
        static constexpr OptionalIntKey MaximumVirtualSize{"MaximumVirtualSize"};
        // Kept and written; nothing reads it.
        static constexpr OptionalIntKey BackupsMaxDays{"BackupsMaxDays"};
        // An UncoloredFaceMode name or number.
        static constexpr TextKey UncoloredFaces{"UncoloredFaces"};
        static constexpr std::array<SettingKey, 3> All{MaximumVirtualSize, BackupsMaxDays, UncoloredFaces};
    };

    Settings() = default;
    ~Settings() override { Dispose(); }

    std::string ProductName() const override { return "Tessaly"; }

    SettingValueOf<OptionalIntKey> MaximumVirtualSize() const {
        return ReadSetting(*this, OwnKeys::MaximumVirtualSize);
    }
    bool SetMaximumVirtualSize(const std::optional<std::int32_t>& value) {
        return WriteSetting(*this, OwnKeys::MaximumVirtualSize, value);
    }
    SettingValueOf<OptionalIntKey> BackupsMaxDays() const { return ReadSetting(*this, OwnKeys::BackupsMaxDays); }
    bool SetBackupsMaxDays(const std::optional<std::int32_t>& value) {
        return WriteSetting(*this, OwnKeys::BackupsMaxDays, value);
    }
    SettingValueOf<TextKey> UncoloredFaces() const { return ReadSetting(*this, OwnKeys::UncoloredFaces); }
    bool SetUncoloredFaces(const std::optional<std::string>& value) {
        return WriteSetting(*this, OwnKeys::UncoloredFaces, value);
    }

    // The process's settings, read from DefaultFilePath on first use (the defaults when the file
    // is missing or unreadable).
    static Settings& Current();
    // The product's configuration folder, and settings.json in it.
    static const std::string& ConfigurationDirectoryPath();
    static const std::filesystem::path& DefaultFilePath();
    // True only in the application's own executable.
    static bool IsAllowedToWriteFiles();

    // Reads a settings file: the defaults for a missing file or one that cannot be read at all;
    // a file with unreadable members gives the readable ones (the file is kept beside as
    // "<path>.bad"). The object's FilePath is the path.
    static std::unique_ptr<Settings> Load(const std::filesystem::path& path);
    static const common::JsonContract<Settings>& Contract();

    // UncoloredFaces by number or member name (names with case); ColorBeneath for anything
    // absent, unreadable or undefined.
    brep::UncoloredFaceMode GetUncoloredFaceMode() const;

    // The viewer limits, then the tessellator's uncoloured-face mode.
    void ApplyLimits() const override;

    using JsonBasedSettings::Serialize;
    // Saves through the settings base; nothing outside the application executable.
    void Serialize(bool force, int delayMs);
    // Reads the file again and swaps its values in; on success applies the limits. False (values
    // kept) when the file is gone or cannot be read.
    bool Reload();
};

}  // namespace tessaly::product
