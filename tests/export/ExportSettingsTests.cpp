/*
 * Checks the storage keys, default values and ranges of the export settings over a property bag in
 * memory. Tables pair each key with pointers to its getter and setter. Every row is read once for
 * its default, changed through the setter, and then looked up both in the bag and through the
 * getter, so that a wrong key shows even when getter and setter agree with each other. The last
 * test covers the keys that depend on the export mode, and the export folder with its fallback.
 */
#include <gtest/gtest.h>

#include "common/PropertiesObject.h"
#include "export/Mesh3DExportSettings.h"
#include "platform/XdgPaths.h"
#include "tests/TestSupport.h"

namespace tessaly::exporting {
namespace {

// The export settings over a property bag, as the product's settings object keeps them.
class BagExportSettings : public Mesh3DExportSettings {
public:
    // Public, so that tests can read and plant raw values without going through the settings' own
    // methods.
    common::PropertiesObject Bag;

    std::optional<std::string> GetText(std::string_view key) const override { return Bag.GetNullifiedValue(key); }
    // The three setters differ only in the type of the value. A bare string literal would choose
    // the bool overload, because turning a pointer into bool ranks above building a std::string;
    // callers must pass a std::string.
    void SetValue(std::int32_t value, std::string_view key) override { Bag.SetPropertyValue(value, key); }
    void SetValue(bool value, std::string_view key) override { Bag.SetPropertyValue(value, key); }
    void SetValue(const std::string& value, std::string_view key) override { Bag.SetPropertyValue(value, key); }
    std::string DefaultFolderName() const override { return "Tessaly"; }
    std::int32_t GetValue(std::int32_t defaultValue, std::string_view key) const override {
        // The bag takes the key first and the default second, the reverse of this interface.
        return Bag.GetPropertyValue(key, defaultValue);
    }
    bool GetValue(bool defaultValue, std::string_view key) const override {
        return Bag.GetPropertyValue(key, defaultValue);
    }
};

// One row of the integer table. The member pointers are called on a settings object as
// (settings.*k.Get)(), and a row without Range skips the range checks.
struct IntegerKey {
    const char* Key;
    std::int32_t (Mesh3DExportSettings::*Get)() const;
    void (Mesh3DExportSettings::*Set)(std::int32_t);
    std::int32_t Default;
    std::optional<Mesh3DExportSettings::Range> Range;
};

struct FlagKey {
    const char* Key;
    bool (Mesh3DExportSettings::*Get)() const;
    void (Mesh3DExportSettings::*Set)(bool);
    bool Default;
};

using S = Mesh3DExportSettings;

TEST(ExportSettings, IntegerKeysDefaultsRangesAndStorage) {
    const IntegerKey keys[] = {
        {"ExportFormatIndex", &S::ExportFormatIndex, &S::SetExportFormatIndex, 0, S::FormatIndexRange},
        {"ExportVectorContent", &S::ExportVectorContent, &S::SetExportVectorContent, 0, S::VectorContentRange},
        {"ExportVectorTriangles", &S::ExportVectorTriangles, &S::SetExportVectorTriangles, 200000, std::nullopt},
        {"ExportStyleIndex", &S::ExportStyleIndex, &S::SetExportStyleIndex, 0, S::StyleIndexRange},
        {"ExportOutlineCrease", &S::ExportOutlineCrease, &S::SetExportOutlineCrease, 30, S::OutlineCreaseRange},
        {"ExportCadContentIndex", &S::ExportCadContentIndex, &S::SetExportCadContentIndex, 0, S::CadContentIndexRange},
        {"ExportCadUnitsIndex", &S::ExportCadUnitsIndex, &S::SetExportCadUnitsIndex, 0, S::CadUnitsIndexRange},
        {"ExportCadVersionIndex", &S::ExportCadVersionIndex, &S::SetExportCadVersionIndex, 6, S::CadVersionIndexRange},
    };
    // Runs parallel to the table above, index by index. The third pair, {0, 0}, only keeps the
    // place of ExportVectorTriangles, which has no range. The numbers are written out so that a
    // changed constant fails the test.
    const std::pair<std::int32_t, std::int32_t> ranges[] = {{0, 5},   {0, 2}, {0, 0}, {0, 2},
                                                            {1, 180}, {0, 1}, {0, 1}, {0, 6}};
    BagExportSettings settings;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const auto& k = keys[i];
        SCOPED_TRACE(k.Key);
        EXPECT_EQ((settings.*k.Get)(), k.Default);
        (settings.*k.Set)(k.Default + 7);
        // Default plus 7 is often outside the range, such as 13 for ExportCadVersionIndex with its
        // maximum of 6, and must still be stored as it is. The fallback -1 is a value that no row
        // stores, so a missing key cannot pass.
        EXPECT_EQ(settings.Bag.GetPropertyValue<std::int64_t>(k.Key, -1), k.Default + 7);
        EXPECT_EQ((settings.*k.Get)(), k.Default + 7);  // properties do not clamp
        if (k.Range) {
            EXPECT_EQ(k.Range->Minimum, ranges[i].first);
            EXPECT_EQ(k.Range->Maximum, ranges[i].second);
            // Both probes lie outside every range in the table, whose lowest minimum is 0 and
            // highest maximum 180. The maximum itself is allowed and comes back unchanged.
            EXPECT_EQ(S::Clamp(-1, *k.Range), ranges[i].first);
            EXPECT_EQ(S::Clamp(1000, *k.Range), ranges[i].second);
            EXPECT_EQ(S::Clamp(ranges[i].second, *k.Range), ranges[i].second);
        }
    }
}

TEST(ExportSettings, FlagKeysDefaultsAndStorage) {
    const FlagKey keys[] = {
        {"ExportOverwrite", &S::ExportOverwrite, &S::SetExportOverwrite, true},
        {"ExportTransparent", &S::ExportTransparent, &S::SetExportTransparent, true},
        {"ExportIncludeMetadata", &S::ExportIncludeMetadata, &S::SetExportIncludeMetadata, true},
        {"ExportWireframe", &S::ExportWireframe, &S::SetExportWireframe, false},
        {"ExportPoints", &S::ExportPoints, &S::SetExportPoints, false},
        {"ExportBinary", &S::ExportBinary, &S::SetExportBinary, true},
        {"ExportCadBinary", &S::ExportCadBinary, &S::SetExportCadBinary, false},
        {"ExportCadMonochrome", &S::ExportCadMonochrome, &S::SetExportCadMonochrome, false},
        {"ExportCadSeparateFiles", &S::ExportCadSeparateFiles, &S::SetExportCadSeparateFiles, false},
    };
    BagExportSettings settings;
    for (const auto& k : keys) {
        SCOPED_TRACE(k.Key);
        EXPECT_EQ((settings.*k.Get)(), k.Default);
        (settings.*k.Set)(!k.Default);
        // The default is given as fallback, so the opposite value can only come from an entry that
        // the setter stored under this key.
        EXPECT_EQ(settings.Bag.GetPropertyValue<bool>(k.Key, k.Default), !k.Default);
        EXPECT_EQ((settings.*k.Get)(), !k.Default);
    }
}

TEST(ExportSettings, PerModeSizesPatternsAndFolder) {
    BagExportSettings settings;
    // Only modes 1 and 2 have size lists of their own; the others share the one for images. The
    // unknown modes 9 and -1 fall back to the image keys, but their default pattern is the short
    // one, since view and size belong to modes 0 to 2.
    struct Case {
        std::int32_t Mode;
        const char* SizesKey;
        const char* PatternKey;
        const char* DefaultPattern;
    } cases[] = {
        {0, "ExportSizesImages", "ExportPatternImages", "{name}_{view}_{size}"},
        {1, "ExportSizesPdf", "ExportPatternPdf", "{name}_{view}_{size}"},
        {2, "ExportSizesSvg", "ExportPatternSvg", "{name}_{view}_{size}"},
        {3, "ExportSizesImages", "ExportPatternModel", "{name}"},
        {4, "ExportSizesImages", "ExportPatternDxf", "{name}"},
        {5, "ExportSizesImages", "ExportPatternDwg", "{name}"},
        {9, "ExportSizesImages", "ExportPatternImages", "{name}"},
        {-1, "ExportSizesImages", "ExportPatternImages", "{name}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        EXPECT_EQ(S::SizesKey(c.Mode), c.SizesKey);
        EXPECT_EQ(S::PatternKey(c.Mode), c.PatternKey);
        EXPECT_EQ(settings.GetExportSizes(c.Mode), "512, 1024");
        EXPECT_EQ(settings.GetExportPattern(c.Mode), c.DefaultPattern);
    }
    // Mode 4 stores its sizes under the shared image key, so mode 0 sees the change as well.
    settings.SetExportSizes(4, "64");
    EXPECT_EQ(settings.Bag.GetNullifiedValue("ExportSizesImages"), "64");
    EXPECT_EQ(settings.GetExportSizes(0), "64");
    settings.SetExportPattern(3, "{name}-mesh");
    // Patterns of modes 3 and 0 have separate keys, so changing one leaves the other at its
    // default.
    EXPECT_EQ(settings.GetExportPattern(3), "{name}-mesh");
    EXPECT_EQ(settings.GetExportPattern(0), "{name}_{view}_{size}");

    // Without a stored folder, the result is the pictures folder from this variable followed by
    // DefaultFolderName().
    testing::ScopedEnv pictures("XDG_PICTURES_DIR", "/srv/pictures");
    EXPECT_EQ(settings.GetExportFolder(), "/srv/pictures/Tessaly");
    settings.Bag.SetPropertyValue(std::string("  "), "ExportFolder");  // blank counts as absent
    EXPECT_EQ(settings.GetExportFolder(), "/srv/pictures/Tessaly");
    settings.Bag.SetPropertyValue(std::string("/data/out"), "ExportFolder");
    // A stored folder is used as it is, with no product name added.
    EXPECT_EQ(settings.GetExportFolder(), "/data/out");
    // A key that was never stored reads as no value, not as an empty text.
    EXPECT_EQ(settings.GetText("ExportModelFormat"), std::nullopt);
}

}  // namespace
}  // namespace tessaly::exporting
