/*
 * Chooses the store key for each export mode and supplies the default when the store has no text.
 * Getters and setters go through the same key functions, so a value is read back from where it was
 * written. Nothing is cached here.
 */
#include "export/Mesh3DExportSettings.h"

#include "platform/XdgPaths.h"

namespace tessaly::exporting {

std::string Mesh3DExportSettings::GetExportFolder() const {
    if (auto folder = GetText("ExportFolder")) return *folder;
    return (platform::PicturesDir() / DefaultFolderName()).string();
}

std::string Mesh3DExportSettings::DefaultExportPattern(std::int32_t mode) {
    return mode >= 0 && mode <= 2 ? "{name}_{view}_{size}" : "{name}";
}

std::string_view Mesh3DExportSettings::SizesKey(std::int32_t mode) {
    switch (mode) {
        case 1:
            return "ExportSizesPdf";
        case 2:
            return "ExportSizesSvg";
        // Modes 3 to 5 land here too, so setting sizes for them overwrites those of the images.
        default:
            return "ExportSizesImages";
    }
}

std::string_view Mesh3DExportSettings::PatternKey(std::int32_t mode) {
    switch (mode) {
        case 1:
            return "ExportPatternPdf";
        case 2:
            return "ExportPatternSvg";
        case 3:
            return "ExportPatternModel";
        case 4:
            return "ExportPatternDxf";
        case 5:
            return "ExportPatternDwg";
        default:
            return "ExportPatternImages";
    }
}

std::string Mesh3DExportSettings::GetExportSizes(std::int32_t mode) const {
    if (auto sizes = GetText(SizesKey(mode))) return *sizes;
    return "512, 1024";
}

void Mesh3DExportSettings::SetExportSizes(std::int32_t mode, const std::string& text) {
    // The argument must stay a std::string: a char pointer would convert to bool and pick that
    // overload.
    SetValue(text, SizesKey(mode));
}

std::string Mesh3DExportSettings::GetExportPattern(std::int32_t mode) const {
    // Blank text counts as absent, so storing a blank pattern brings back the default.
    if (auto pattern = GetText(PatternKey(mode))) return *pattern;
    return DefaultExportPattern(mode);
}

void Mesh3DExportSettings::SetExportPattern(std::int32_t mode, const std::string& pattern) {
    SetValue(pattern, PatternKey(mode));
}

}  // namespace tessaly::exporting
