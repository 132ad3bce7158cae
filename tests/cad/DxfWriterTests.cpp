/*
 * Checks the DXF that CadWriter produces, from single encoded values up to whole files. Most tests
 * pass a document through Text and Parse and examine the resulting list of group codes and values;
 * one has ezdxf read files of every listed version in text and binary form. Sample supplies the
 * shared document, so its colours, counts and extents reappear as expected values further down.
 * The last test covers writes that fail and what they leave on disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "export/cad/CadDocument.h"
#include "export/cad/CadWriter.h"
#include "export/cad/detail/DxfTagWriter.h"
#include "platform/Exceptions.h"
#include "tests/TestSupport.h"
#include "tests/cad/DxfProbe.h"

namespace tessaly::exporting::cad {
namespace {

using detail::DxfTagWriter;

// Oldest first; the ezdxf test finds the version of a result by its position here.
constexpr CadVersion kVersions[] = {CadVersion::AC1009, CadVersion::AC1015, CadVersion::AC1018, CadVersion::AC1021,
                                    CadVersion::AC1024, CadVersion::AC1027, CadVersion::AC1032};

// A drawing with a coloured layer, a line, a hatch with a hole, a tetrahedron, extents and
// document properties.
CadDocument Sample(CadVersion version) {
    CadDocument document(version);
    auto part = document.AddLayer("Bracket", CadColor::FromRgb({200, 30, 40}));
    auto view = document.AddLayer("VIEW", CadColor::FromIndex(3));
    // Adds a third layer in passing. Its non-ASCII name, like the title below, has to survive the
    // encoding of every version.
    document.Add(CadLine{document.AddLayer("Maß", CadColor{}), CadColor{}, {0, 0, 0}, {1, 1, 0}});
    document.Add(CadLine{view, CadColor::FromRgb({10, 200, 40}), {0, 0, 0}, {10, 5, 0}});
    CadHatch hatch;
    hatch.Layer = view;
    hatch.Color = CadColor::FromIndex(5);
    hatch.Loops = {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{1, 1}, {1, 3}, {3, 3}, {3, 1}}};
    hatch.Seeds = {{0, 0}};
    document.Add(hatch);
    CadPolyfaceMesh mesh;
    mesh.Layer = part;
    mesh.Color = document.Layers()[1].Color;
    mesh.Vertices = {{0, 0, 0}, {10, 0, 0}, {0, 5, 0}, {0, 0, 1}};
    mesh.Faces = {{1, 3, 2}, {1, 2, 4}, {2, 3, 4}, {1, 4, 3}};
    document.Add(mesh);
    document.Header.InsUnits = 4;
    document.Header.ExtMin = CadPoint3{0, 0, 0};
    // Equal to the true bounds of the geometry, because the ezdxf test compares the same numbers
    // with both the header and the measured bounds.
    document.Header.ExtMax = CadPoint3{10, 5, 1};
    document.SummaryInfo.Title = "Übersicht";
    document.SummaryInfo.Author = "A. Author";
    document.SummaryInfo.CustomProperties = {{"Creator", "Tessaly"}};
    document.SummaryInfo.Created = common::DateTime(2024, 3, 1, 12, 0, 0);
    document.SummaryInfo.Modified = common::DateTime(2024, 3, 2, 12, 0, 0);
    return document;
}

std::string Text(const CadDocument& document) {
    std::ostringstream stream;
    CadWriter::Write(document, CadFormat::DxfText, stream);
    return stream.str();
}

using Tags = std::vector<std::pair<int, std::string>>;

// DXF text alternates a line with the group code and a line with its value, so "  0" and "SECTION"
// become {0, "SECTION"}. stoi skips the padding and ignores a trailing carriage return, which the
// value needs removed by hand. A code that is not a number throws and fails the test.
Tags Parse(const std::string& text) {
    Tags tags;
    std::istringstream in(text);
    std::string code, value;
    while (std::getline(in, code) && std::getline(in, value)) {
        if (!value.empty() && value.back() == '\r') value.pop_back();
        tags.emplace_back(std::stoi(code), value);
    }
    return tags;
}

TEST(DxfTagWriterTests, TextValuesAreEscapedForTheVersion) {
    struct Case {
        const char* Input;
        CadVersion Version;
        const char* Expected;
    };
    // Before AC1021 text is in the Windows-1252 code page, where Ü is DC and € is 80; a character
    // outside it, such as Ω, becomes \U+ and four hex digits, and one above U+FFFF becomes two
    // surrogates. From AC1021 on UTF-8 stays as it is. Control characters turn into a caret and a
    // letter, so a caret of the text's own gets a space after it. The literal for "Über" is split
    // because "\xDCber" would read b and e as further hex digits.
    for (auto c : {Case{"plain", CadVersion::AC1009, "plain"},
                   Case{"Über", CadVersion::AC1018,
                        "\xDC"
                        "ber"},
                   Case{"€ Ω", CadVersion::AC1015, "\x80 \\U+03A9"}, Case{"Über", CadVersion::AC1021, "Über"},
                   Case{"a\nb\r", CadVersion::AC1032, "a^Jb^M"}, Case{"x^y", CadVersion::AC1015, "x^ y"},
                   Case{"\xF0\x9F\x94\xA7", CadVersion::AC1015, "\\U+D83D\\U+DD27"}})
        EXPECT_EQ(DxfTagWriter::Encode(c.Input, c.Version), c.Expected) << c.Input;
}

TEST(DxfTagWriterTests, NumbersReadBackExactly) {
    struct Case {
        double Value;
        const char* Expected;
    };
    // Whole numbers keep a decimal point, negative zero loses its sign, and values DXF cannot
    // express are written as zero.
    for (auto c :
         {Case{1, "1.0"}, Case{0.1, "0.1"}, Case{-2.5, "-2.5"}, Case{-0.0, "0.0"}, Case{1e20, "1e+20"},
          Case{std::numeric_limits<double>::quiet_NaN(), "0.0"}, Case{std::numeric_limits<double>::infinity(), "0.0"}})
        EXPECT_EQ(DxfTagWriter::Number(c.Value), c.Expected);
    double third = 1.0 / 3.0;
    // Exact equality on purpose: a third has no finite binary or decimal form, so too few digits
    // would read back as a different double.
    EXPECT_EQ(std::stod(DxfTagWriter::Number(third)), third);
}

TEST(DxfWriterTests, OldestVersionHasNoHandlesHatchesOrTrueColours) {
    auto tags = Parse(Text(Sample(CadVersion::AC1009)));
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back(), (std::pair<int, std::string>{0, "EOF"}));
    for (const auto& [code, value] : tags) {
        // 5 and 105 are handles, 330 an owner or other reference, 100 a subclass marker and 420 a
        // true colour. The header is searched too, so a handle seed, which has code 5, would also
        // fail here.
        EXPECT_TRUE(code != 5 && code != 105 && code != 330 && code != 100 && code != 420) << code << " " << value;
        EXPECT_NE(value, "HATCH");
        EXPECT_NE(value, "OBJECTS");
        EXPECT_NE(value, "$INSUNITS");
    }
}

// The value after header variable `name`, or empty.
std::string Variable(const Tags& tags, std::string_view name) {
    // Stops one short of the end so that the tag after the name exists. Just that one tag is
    // returned, so a point variable would give its X alone.
    for (std::size_t i = 0; i + 1 < tags.size(); ++i)
        if (tags[i].first == 9 && tags[i].second == name) return tags[i + 1].second;
    return {};
}

TEST(DxfWriterTests, DatesAreJulianDays) {
    // Julian days begin at noon, so the sample's 12:00 times come out as whole numbers; midnight
    // would end in .5.
    for (auto version : {CadVersion::AC1009, CadVersion::AC1032}) {
        auto tags = Parse(Text(Sample(version)));
        // 2024-03-01T12:00 and a day later.
        EXPECT_EQ(Variable(tags, "$TDCREATE"), "2460371.0");
        EXPECT_EQ(Variable(tags, "$TDUPDATE"), "2460372.0");
    }
}

TEST(DxfWriterTests, HandlesAreUniqueOwnedAndBelowTheSeed) {
    for (auto version : kVersions) {
        if (version == CadVersion::AC1009) continue;
        SCOPED_TRACE(std::string(VersionCode(version)));
        auto tags = Parse(Text(Sample(version)));
        std::set<unsigned long long> handles;
        std::vector<unsigned long long> owners;
        unsigned long long seed = 0;
        bool trueColour = false;
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const auto& [code, value] = tags[i];
            // Handles are hexadecimal, hence base 16 here and below.
            if (code == 9 && value == "$HANDSEED") seed = std::stoull(tags[i + 1].second, nullptr, 16);
            // A header variable's value is no object. The seed itself has code 5; counted as a
            // handle it would be the largest in the set, and the check that the seed exceeds them
            // all would fail.
            if (i > 0 && tags[i - 1].first == 9) continue;
            if (code == 5 || code == 105) {
                EXPECT_TRUE(handles.insert(std::stoull(value, nullptr, 16)).second) << value;
            }
            // Looked up after the loop, since an owner may stand later in the file than what
            // refers to it.
            if (code == 330) owners.push_back(std::stoull(value, nullptr, 16));
            trueColour |= code == 420;
        }
        ASSERT_FALSE(handles.empty());
        // The set is sorted, so its last element is the highest handle used; the assertion before
        // makes sure there is one. The seed is the next free handle and must lie above it.
        EXPECT_GT(seed, *handles.rbegin());
        for (auto owner : owners) EXPECT_TRUE(owner == 0 || handles.count(owner)) << std::hex << owner;
        // Works in both directions: AC1015 must have no true colour at all, while later versions
        // must keep the RGB colours of the sample.
        EXPECT_EQ(trueColour, AtLeast(version, CadVersion::AC1018));
    }
}

// Every version in both forms read back by ezdxf: the auditor finds nothing, and layers,
// entities, meshes, header variables and properties come back as written.
TEST(DxfWriterTests, EzdxfReadsEveryVersionInBothForms) {
    TESSALY_REQUIRE_EZDXF(python);
    tessaly::testing::TempDir dir;
    std::vector<std::filesystem::path> paths;
    // Version outside, form inside: two files in a row share a version, so result 5 is kVersions[5
    // / 2], the binary AC1018 file.
    for (auto version : kVersions)
        for (auto format : {CadFormat::DxfText, CadFormat::DxfBinary}) {
            auto path =
                dir / (std::string(VersionCode(version)) + (format == CadFormat::DxfBinary ? "-bin" : "") + ".dxf");
            CadWriter::Write(Sample(version), format, path.string());
            paths.push_back(path);
        }
    auto results = probe::ProbeDxf(python, paths);
    // The probe gives an empty list when it cannot run. Stopping here also keeps results and paths
    // in step for the loop.
    ASSERT_EQ(results.size(), paths.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        auto version = kVersions[i / 2];
        SCOPED_TRACE(paths[i].filename().string());
        ASSERT_FALSE(r.contains("error")) << r.dump();
        EXPECT_EQ(r["audit_errors"].size(), 0u) << r["audit_errors"].dump();
        EXPECT_EQ(r["audit_fixes"].size(), 0u) << r["audit_fixes"].dump();
        if (r.contains("recover_errors")) {
            EXPECT_EQ(r["recover_errors"].size(), 0u) << r["recover_errors"].dump();
        }
        EXPECT_EQ(r["version"], VersionCode(version));
        EXPECT_TRUE(r["layers"].contains("Bracket"));
        EXPECT_TRUE(r["layers"].contains("VIEW"));
        EXPECT_EQ(r["layers"]["VIEW"]["color"], 3);
        bool hatches = version != CadVersion::AC1009;
        // AC1009 gets no hatch, and its count may then be absent altogether, so value supplies 0
        // for a missing key.
        EXPECT_EQ(r["counts"].value("HATCH", 0), hatches ? 1 : 0);
        EXPECT_EQ(r["counts"]["LINE"], 2);
        EXPECT_TRUE(r["layers"].contains("Maß")) << r["layers"].dump();
        ASSERT_EQ(r["polyfaces"].size(), 1u);
        EXPECT_EQ(r["polyfaces"][0]["vertices"], 4);
        EXPECT_EQ(r["polyfaces"][0]["faces"], 4);
        EXPECT_EQ(r["polyfaces"][0]["layer"], "Bracket");
        EXPECT_EQ(r["$EXTMAX"], nlohmann::json::array({10.0, 5.0, 1.0}));
        EXPECT_EQ(r["bounds"][1], nlohmann::json::array({10.0, 5.0, 1.0}));
        if (version != CadVersion::AC1009) {
            EXPECT_EQ(r["$INSUNITS"], 4);
        }
        if (AtLeast(version, CadVersion::AC1018)) {
            EXPECT_EQ(r["custom"]["Creator"], "Tessaly");
            // The layer's (200, 30, 40) in hex: C8, 1E, 28.
            EXPECT_EQ(r["layers"]["Bracket"]["true_color"], 0xC81E28);
        }
        // For AC1015 the properties are looked for in a dictionary instead, with the title under
        // "2" and the author under "4". The assertion comes first because reading a missing key of
        // a const JSON object is undefined.
        if (version == CadVersion::AC1015) {
            ASSERT_TRUE(r.contains("dwgprops"));
            EXPECT_EQ(r["dwgprops"]["4"], "A. Author");
            EXPECT_EQ(r["dwgprops"]["2"], "Übersicht");
        }
    }
}

// A DXF thumbnail is a BMP, and only from AC1015 on; a PNG preview has no place in DXF.
TEST(DxfWriterTests, PreviewOnlyWhereTheVersionHoldsIt) {
    std::vector<std::uint8_t> dib(300);
    // Steps of 7, cut to a byte, run through all 256 values before repeating, so a lost or shifted
    // byte shows up; byte 37 is 259 - 256 = 3.
    for (std::size_t i = 0; i < dib.size(); ++i) dib[i] = static_cast<std::uint8_t>(i * 7);
    for (auto type : {cad::CadPreviewType::Bmp, cad::CadPreviewType::Png})
        for (auto version : {CadVersion::AC1009, CadVersion::AC1015, CadVersion::AC1032}) {
            CadDocument document(version);
            document.Preview = CadPreview{type, {}, dib};
            auto tags = Parse(Text(document));
            std::string hex;
            std::size_t size = 0;
            bool section = false;
            // Codes 90 and 310 count just between the section's name and its ENDSEC, since other
            // objects may use them too. The 310 chunks are joined in file order, so their length
            // does not matter.
            for (std::size_t i = 0; i < tags.size(); ++i) {
                if (tags[i] == std::pair<int, std::string>{2, "THUMBNAILIMAGE"}) section = true;
                if (section && tags[i].first == 90) size = std::stoul(tags[i].second);
                if (section && tags[i].first == 310) hex += tags[i].second;
                if (section && tags[i].second == "ENDSEC") break;
            }
            const bool expected = type == cad::CadPreviewType::Bmp && version != CadVersion::AC1009;
            EXPECT_EQ(section, expected) << int(type) << " " << VersionCode(version);
            if (!expected) continue;
            EXPECT_EQ(size, dib.size());
            // Two hex digits per byte. This has to hold before the loop, where substr would throw
            // past the end of a short string.
            ASSERT_EQ(hex.size(), dib.size() * 2);
            for (std::size_t i = 0; i < dib.size(); ++i)
                EXPECT_EQ(std::stoul(hex.substr(i * 2, 2), nullptr, 16), dib[i]);
        }
}

TEST(DxfWriterTests, FailedWriteLeavesTheOldFile) {
    tessaly::testing::TempDir dir;
    auto path = dir / "drawing.dxf";
    tessaly::testing::WriteFile(path, "old");
    CadDocument document;
    CadPolyfaceMesh mesh;
    document.Add(mesh);
    // The DWG back end refuses a version it has no form for before anything is complete; the
    // target keeps its content.
    CadDocument r12 = document;
    // Changed on a copy, so that the original document is still writable as DXF below.
    r12.Header.Version = CadVersion::AC1009;
    EXPECT_THROW(CadWriter::Write(r12, CadFormat::Dwg, path.string()), NotSupportedError);
    EXPECT_EQ(tessaly::testing::ReadFile(path), "old");
    // One entry means that the refused write left no temporary file beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
    // The counterpart: a write that succeeds does replace the old content, even for a mesh with no
    // vertices or faces.
    CadWriter::Write(document, CadFormat::DxfText, path.string());
    EXPECT_NE(tessaly::testing::ReadFile(path), "old");
    EXPECT_THROW(CadWriter::Write(document, CadFormat::DxfText, std::string(" ")), ArgumentError);
}

}  // namespace
}  // namespace tessaly::exporting::cad
