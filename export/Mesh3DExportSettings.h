#pragma once
// The persisted state of the export page: keys, types, defaults and the per-mode key choice,
// over a key/value store that the product's settings implement. Reads go to the store each
// time; the page clamps values to the ranges below after reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::exporting {

// The export page's output kind, also the index of its format list.
enum class ExportPageMode : std::int32_t { Images = 0, Pdf = 1, Svg = 2, Model = 3, Dxf = 4, Dwg = 5 };

// Content of SVG and PDF drawings: shapes unless the primitive count is over the limit, shapes,
// or an embedded picture.
enum class ExportVectorContent : std::int32_t { Automatic = 0, Shapes = 1, Picture = 2 };

class Mesh3DExportSettings {
public:
    // The page's clamp for a key: [Minimum, Maximum].
    struct Range {
        std::int32_t Minimum;
        std::int32_t Maximum;
    };
    static constexpr Range FormatIndexRange{0, 5};
    static constexpr Range VectorContentRange{0, 2};
    static constexpr Range StyleIndexRange{0, 2};
    static constexpr Range OutlineCreaseRange{1, 180};
    static constexpr Range CadContentIndexRange{0, 1};
    static constexpr Range CadUnitsIndexRange{0, 1};
    static constexpr Range CadVersionIndexRange{0, 6};
    static std::int32_t Clamp(std::int32_t value, Range range) {
        return value < range.Minimum ? range.Minimum : value > range.Maximum ? range.Maximum : value;
    }

    virtual ~Mesh3DExportSettings() = default;

    // The stored text of a key; none when absent or blank.
    virtual std::optional<std::string> GetText(std::string_view key) const = 0;
    virtual void SetValue(std::int32_t value, std::string_view key) = 0;
    virtual void SetValue(bool value, std::string_view key) = 0;
    virtual void SetValue(const std::string& value, std::string_view key) = 0;
    // The folder name under the Pictures folder: the product's display name.
    virtual std::string DefaultFolderName() const = 0;
    // The stored value as that type, or the default when absent.
    virtual std::int32_t GetValue(std::int32_t defaultValue, std::string_view key) const = 0;
    virtual bool GetValue(bool defaultValue, std::string_view key) const = 0;

    // Typed properties: reading gives the default of the key when absent (no clamping).
    std::int32_t ExportFormatIndex() const { return GetValue(std::int32_t{0}, "ExportFormatIndex"); }
    void SetExportFormatIndex(std::int32_t value) { SetValue(value, "ExportFormatIndex"); }
    bool ExportOverwrite() const { return GetValue(true, "ExportOverwrite"); }
    void SetExportOverwrite(bool value) { SetValue(value, "ExportOverwrite"); }
    bool ExportTransparent() const { return GetValue(true, "ExportTransparent"); }
    void SetExportTransparent(bool value) { SetValue(value, "ExportTransparent"); }
    bool ExportIncludeMetadata() const { return GetValue(true, "ExportIncludeMetadata"); }
    void SetExportIncludeMetadata(bool value) { SetValue(value, "ExportIncludeMetadata"); }
    bool ExportWireframe() const { return GetValue(false, "ExportWireframe"); }
    void SetExportWireframe(bool value) { SetValue(value, "ExportWireframe"); }
    bool ExportPoints() const { return GetValue(false, "ExportPoints"); }
    void SetExportPoints(bool value) { SetValue(value, "ExportPoints"); }
    std::int32_t ExportVectorContent() const { return GetValue(std::int32_t{0}, "ExportVectorContent"); }
    void SetExportVectorContent(std::int32_t value) { SetValue(value, "ExportVectorContent"); }
    bool ExportBinary() const { return GetValue(true, "ExportBinary"); }
    void SetExportBinary(bool value) { SetValue(value, "ExportBinary"); }
    std::int32_t ExportVectorTriangles() const { return GetValue(std::int32_t{200000}, "ExportVectorTriangles"); }
    void SetExportVectorTriangles(std::int32_t value) { SetValue(value, "ExportVectorTriangles"); }
    std::int32_t ExportStyleIndex() const { return GetValue(std::int32_t{0}, "ExportStyleIndex"); }
    void SetExportStyleIndex(std::int32_t value) { SetValue(value, "ExportStyleIndex"); }
    std::int32_t ExportOutlineCrease() const { return GetValue(std::int32_t{30}, "ExportOutlineCrease"); }
    void SetExportOutlineCrease(std::int32_t value) { SetValue(value, "ExportOutlineCrease"); }
    std::int32_t ExportCadContentIndex() const { return GetValue(std::int32_t{0}, "ExportCadContentIndex"); }
    void SetExportCadContentIndex(std::int32_t value) { SetValue(value, "ExportCadContentIndex"); }
    std::int32_t ExportCadUnitsIndex() const { return GetValue(std::int32_t{0}, "ExportCadUnitsIndex"); }
    void SetExportCadUnitsIndex(std::int32_t value) { SetValue(value, "ExportCadUnitsIndex"); }
    std::int32_t ExportCadVersionIndex() const { return GetValue(std::int32_t{6}, "ExportCadVersionIndex"); }
    void SetExportCadVersionIndex(std::int32_t value) { SetValue(value, "ExportCadVersionIndex"); }
    bool ExportCadBinary() const { return GetValue(false, "ExportCadBinary"); }
    void SetExportCadBinary(bool value) { SetValue(value, "ExportCadBinary"); }
    bool ExportCadMonochrome() const { return GetValue(false, "ExportCadMonochrome"); }
    void SetExportCadMonochrome(bool value) { SetValue(value, "ExportCadMonochrome"); }
    bool ExportCadSeparateFiles() const { return GetValue(false, "ExportCadSeparateFiles"); }
    void SetExportCadSeparateFiles(bool value) { SetValue(value, "ExportCadSeparateFiles"); }

    // "ExportFolder", else the Pictures folder joined with DefaultFolderName.
    std::string GetExportFolder() const;
    // "{name}_{view}_{size}" for the picture modes 0 to 2, "{name}" for any other value.
    static std::string DefaultExportPattern(std::int32_t mode);
    static std::string DefaultExportPattern(ExportPageMode mode) {
        return DefaultExportPattern(static_cast<std::int32_t>(mode));
    }
    // The sizes key of the mode (PDF, SVG, else the images key); "512, 1024" when absent.
    std::string GetExportSizes(std::int32_t mode) const;
    void SetExportSizes(std::int32_t mode, const std::string& text);
    // The pattern key of the mode (the images key for unknown modes); DefaultExportPattern when absent.
    std::string GetExportPattern(std::int32_t mode) const;
    void SetExportPattern(std::int32_t mode, const std::string& pattern);

    static std::string_view SizesKey(std::int32_t mode);
    static std::string_view PatternKey(std::int32_t mode);
};

}  // namespace tessaly::exporting
