/*
 * Writes documents as DWG and takes the bytes apart again with a separate probe, so writer and
 * reader do not share their mistakes. The tests go from coarse to fine: object counts and section
 * names for whole scenes, single bits of a line record, then the preview, the summary texts and
 * the refused versions. The last one makes the file large enough to need many blocks. What is
 * expected depends on the version, since R2004 introduced named sections and later versions
 * changed the record layout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "export/cad/CadWriter.h"
#include "export/cad/dwg/detail/DwgContent.h"
#include "platform/Exceptions.h"
#include "tests/TestSupport.h"
#include "tests/cad/DwgProbe.h"
#include "tests/cad/DwgScenes.h"

namespace tessaly::exporting::cad {
namespace {

constexpr CadVersion kDwgVersions[] = {CadVersion::AC1015, CadVersion::AC1018, CadVersion::AC1024, CadVersion::AC1027,
                                       CadVersion::AC1032};

// Writes to memory; the DWG version is taken from the document's header.
std::string Dwg(const CadDocument& document) {
    std::ostringstream stream;
    CadWriter::Write(document, CadFormat::Dwg, stream);
    return stream.str();
}

// Callers read the result with operator[], so a type that never occurs counts as 0.
std::map<int, int> TypeCounts(const testing::ProbedFile& file) {
    std::map<int, int> counts;
    for (const auto& [handle, object] : file.Objects) ++counts[object.Type];
    return counts;
}

TEST(DwgFiles, EveryVersionReadsBackWithValidChecksAndObjects) {
    const auto folder = tessaly::testing::TestOutputDir() / "dwg";
    std::filesystem::create_directories(folder);
    for (const auto version : kDwgVersions) {
        const std::string code(VersionCode(version));
        SCOPED_TRACE(code);
        const CadDocument meshes = testing::MeshScene(version);
        const CadDocument flat = testing::FlatScene(version);
        const auto meshPath = folder / ("mesh-" + code + ".dwg");
        const auto flatPath = folder / ("flat-" + code + ".dwg");
        CadWriter::Write(meshes, CadFormat::Dwg, meshPath.string());
        CadWriter::Write(flat, CadFormat::Dwg, flatPath.string());

        const std::string meshBytes = tessaly::testing::ReadFile(meshPath);
        // Two separate writes, one to a path and one to a stream, must agree byte for byte, so the
        // output has to be reproducible.
        EXPECT_EQ(meshBytes, Dwg(meshes)) << "the file holds what the stream got";
        const auto meshFile = testing::Probe(meshBytes);
        EXPECT_EQ(meshFile.Version, code);
        auto counts = TypeCounts(meshFile);
        std::size_t vertices = 0;
        std::size_t faces = 0;
        for (const auto& entity : meshes.Entities()) {
            // std::get throws for any other entity type, so the mesh scene may hold polyface
            // meshes only.
            vertices += std::get<CadPolyfaceMesh>(entity).Vertices.size();
            faces += std::get<CadPolyfaceMesh>(entity).Faces.size();
        }
        // One polyface mesh becomes several objects: the mesh itself, one per vertex, one per face
        // and an end marker. The vertex and face totals are therefore summed over the scene.
        EXPECT_EQ(counts[29], 3) << "polyface meshes";
        EXPECT_EQ(counts[6], 3) << "their end markers";
        EXPECT_EQ(static_cast<std::size_t>(counts[13]), vertices);
        EXPECT_EQ(static_cast<std::size_t>(counts[14]), faces);
        EXPECT_EQ(counts[51], 4) << "layer 0 and three of the scene";
        EXPECT_EQ(counts[49], 2) << "model and paper space";
        EXPECT_EQ(counts[65], 1) << "the active viewport";
        EXPECT_EQ(counts[502], 2) << "two layouts by class number";
        EXPECT_EQ(counts[70], version == CadVersion::AC1015 ? 1 : 0) << "the VX table only in R2000";
        EXPECT_EQ(counts[79], version == CadVersion::AC1015 ? 1 : 0) << "DWGPROPS only in R2000";
        // Objects is ordered by handle, so the last key is the highest in use. The seed has to lie
        // above it, or a program adding objects would reuse a handle.
        EXPECT_GT(meshFile.HandSeed, meshFile.Objects.rbegin()->first);

        const auto flatFile = testing::Probe(tessaly::testing::ReadFile(flatPath));
        counts = TypeCounts(flatFile);
        EXPECT_EQ(counts[19], 13) << "lines";
        EXPECT_EQ(counts[78], 2) << "hatches";
        EXPECT_EQ(counts[29], 0);
        if (version != CadVersion::AC1015) {
            for (const char* name :
                 {"AcDb:Header", "AcDb:Classes", "AcDb:Handles", "AcDb:AcDbObjects", "AcDb:AuxHeader",
                  "AcDb:SummaryInfo", "AcDb:Template", "AcDb:ObjFreeSpace", "AcDb:RevHistory"}) {
                EXPECT_TRUE(flatFile.Sections.contains(name)) << name;
            }
            // This scene sets no preview, so the section must be left out altogether.
            EXPECT_FALSE(flatFile.Sections.contains("AcDb:Preview"));
        }
    }
}

TEST(DwgFiles, LineBodiesDecodeInEveryVersion) {
    // The entity frame and the LINE body read with an independent decoder.
    for (const auto version : kDwgVersions) {
        SCOPED_TRACE(std::string(VersionCode(version)));
        CadDocument document(version);
        const auto layer = document.AddLayer("L", CadColor::FromIndex(2));
        // The two lines differ on purpose: this one has a true colour, lies at z = 0 and repeats
        // its X; the next has a palette colour, lies at z = 3 and repeats Y and Z. Together they
        // reach both branches of the checks below.
        document.Add(CadLine{layer, CadColor::FromRgb({1, 2, 3}), {1.5, -2, 0}, {1.5, 7, 0}});
        document.Add(CadLine{layer, CadColor::FromIndex(5), {0, 0, 3}, {4, 0, 3}});
        const std::string bytes = Dwg(document);
        const auto file = testing::Probe(bytes);
        // Locations in the map count from the start of the file in R2000, but from the start of
        // the unpacked object section later.
        const std::string objects = version == CadVersion::AC1015 ? bytes : file.Sections.at("AcDb:AcDbObjects");
        // Find each line's record through the map again by handle order: lines are the last two objects.
        std::vector<std::uint64_t> lines;
        for (const auto& [handle, object] : file.Objects)
            if (object.Type == 19) lines.push_back(handle);
        ASSERT_EQ(lines.size(), 2u);
        const bool r2004 = AtLeast(version, CadVersion::AC1018);
        const bool r2010 = AtLeast(version, CadVersion::AC1024);
        // Locate records by scanning the map once more.
        const std::string& map =
            version == CadVersion::AC1015 ? file.Sections.at("Handles") : file.Sections.at("AcDb:Handles");
        std::size_t p = 2;
        std::uint64_t handle = 0;
        std::int64_t location = 0;
        std::map<std::uint64_t, std::size_t> where;
        // The block size is big-endian and includes its own two bytes, which is why p starts at 2.
        // Bytes 01 2C would mean 300. The casts keep a signed char from spreading its sign bit.
        const std::size_t size = (static_cast<std::uint8_t>(map[0]) << 8) | static_cast<std::uint8_t>(map[1]);
        // Entries are pairs of differences from the previous entry, so both sums must run from the
        // first one. Locations can go backwards, hence the signed type. Only the first block is
        // read; a line outside it would make where.at throw.
        while (p < size) {
            handle += static_cast<std::uint64_t>(testing::ReadMc(map, p));
            location += testing::ReadMc(map, p);
            where[handle] = static_cast<std::size_t>(location);
        }
        for (std::size_t k = 0; k < 2; ++k) {
            std::size_t q = where.at(lines[k]) + 2;  // MS of one word
            if (r2010) q += 1;                       // UMC of one byte
            testing::BitReader bits(objects, q);
            EXPECT_EQ(r2010 ? bits.BOT() : bits.BS(), 19);
            // Must be consumed though its value is unused: the fields have no markers, so skipping
            // one shifts everything after it.
            if (!r2010) bits.RL();
            EXPECT_EQ(bits.H().second, lines[k]);
            EXPECT_EQ(bits.BS(), 0);      // no extended data
            EXPECT_EQ(bits.Bit(), 0u);    // no graphic
            EXPECT_EQ(bits.Bits(2), 2u);  // model space
            EXPECT_EQ(bits.BS(), 0);      // reactors (BL 0 has the same two bits)
            // R2004 on: no extension dictionary; R2000: the links follow.
            EXPECT_EQ(bits.Bit(), r2004 ? 1u : 0u);
            // R2013 adds one more flag bit at this place.
            if (AtLeast(version, CadVersion::AC1027)) {
                EXPECT_EQ(bits.Bit(), 0u);
            }
            const int color = bits.BS();
            // The high bit announces that a true colour follows: two zero bits, then a long with
            // C2 on top and 1, 2, 3 below. In R2000 the first line's colour is read but not
            // compared.
            if (k == 0 && r2004) {
                EXPECT_EQ(color & 0x8000, 0x8000);
                EXPECT_EQ(bits.Bits(2), 0u);
                EXPECT_EQ(bits.RL(), 0xC2010203u);
            } else if (k == 1) {
                EXPECT_EQ(color, 5);
            }
            EXPECT_EQ(bits.Bits(2), 1u);  // linetype scale 1.0
            EXPECT_EQ(bits.Bits(4), 0u);  // linetype and plot style by layer
            // From R2010 on, 13 further bits sit here; they are read just to keep the reader in
            // step.
            if (r2010) bits.Bits(2 + 8 + 3);
            EXPECT_EQ(bits.BS(), 0);
            EXPECT_EQ(bits.RC(), 29);
            // A set bit says that both Z values are zero and left out, so it is 1 for the first
            // line and 0 for the second.
            const bool flat = bits.Bit() == 1;
            EXPECT_EQ(flat, k == 0);
            // Reads eight bytes, lowest first. They need not start on a byte boundary, so they go
            // through the bit reader.
            auto rd = [&] {
                std::uint64_t raw = 0;
                for (int i = 0; i < 8; ++i) raw |= static_cast<std::uint64_t>(bits.RC()) << (8 * i);
                return std::bit_cast<double>(raw);
            };
            // Reads a double stored relative to another. Code 0 repeats the fallback, as for X 1.5
            // and 1.5; code 3 is followed by the full value, as for Y -2 and 7. The partial codes
            // are not expected for these numbers.
            auto dd = [&](double fallback) {
                const auto code = bits.Bits(2);
                EXPECT_TRUE(code == 0 || code == 3);
                return code == 0 ? fallback : rd();
            };
            // Coordinates are stored in pairs, both X before both Y, because the second of a pair
            // is coded against the first.
            const double x1 = rd();
            const double x2 = dd(x1);
            const double y1 = rd();
            const double y2 = dd(y1);
            if (k == 0) {
                EXPECT_EQ(x1, 1.5);
                EXPECT_EQ(x2, 1.5);
                EXPECT_EQ(y1, -2);
                EXPECT_EQ(y2, 7);
            } else {
                const double z1 = rd();
                const double z2 = dd(z1);
                EXPECT_EQ(x2, 4);
                EXPECT_EQ(y2, 0);
                EXPECT_EQ(z1, 3);
                EXPECT_EQ(z2, 3);
            }
            EXPECT_EQ(bits.Bit(), 1u);  // no thickness
            EXPECT_EQ(bits.Bit(), 1u);  // extrusion +Z
        }
    }
}

TEST(DwgFiles, PreviewWhereTheVersionHoldsIt) {
    // A PNG signature with four arbitrary bytes. It is no real picture, so this covers how the
    // bytes are stored and nothing about image decoding.
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4};
    for (const auto version : kDwgVersions) {
        SCOPED_TRACE(std::string(VersionCode(version)));
        CadDocument document = testing::FlatScene(version);
        document.Preview = CadPreview{CadPreviewType::Png, {}, png};
        std::string bytes = Dwg(document);
        // The file header keeps the preview's position at offset 0x0D; zero means there is none.
        const std::uint32_t address = testing::Le32(bytes, 0x0D);
        if (!AtLeast(version, CadVersion::AC1027)) {
            EXPECT_EQ(address, 0u) << "no PNG before R2013";
            continue;
        }
        ASSERT_GT(address, 0u);
        EXPECT_EQ(bytes.substr(address, 16), detail::DwgSentinel(detail::DwgPreviewSentinel, false));
        // After the 16-byte sentinel and a 4-byte size comes the entry count at 20. Entries take 9
        // bytes, a type, a start and a length, so the second one begins at 30, with its start at
        // 31 and its length at 35.
        EXPECT_EQ(static_cast<int>(bytes[address + 20]), 2) << "header and picture entries";
        // Entry 2: type 6 at an absolute file offset.
        EXPECT_EQ(static_cast<int>(bytes[address + 30]), 6);
        const std::uint32_t start = testing::Le32(bytes, address + 31);
        EXPECT_EQ(testing::Le32(bytes, address + 35), png.size());
        EXPECT_EQ(bytes.substr(start, png.size()), std::string(png.begin(), png.end()));
        const auto file = testing::Probe(bytes);
        EXPECT_TRUE(file.Sections.contains("AcDb:Preview"));
    }
    // A BMP fits R2000 too.
    CadDocument document = testing::FlatScene(CadVersion::AC1015);
    document.Preview = CadPreview{CadPreviewType::Bmp, {}, {40, 0, 0, 0, 1, 0, 0, 0}};
    const std::string bytes = Dwg(document);
    const std::uint32_t address = testing::Le32(bytes, 0x0D);
    ASSERT_GT(address, 0u);
    EXPECT_EQ(bytes.substr(address, 16), detail::DwgSentinel(detail::DwgPreviewSentinel, false));
    EXPECT_EQ(static_cast<int>(bytes[address + 30]), 2);
    // The second entry ends at 39 and the header data is empty, so the picture follows directly.
    EXPECT_EQ(testing::Le32(bytes, address + 31), address + 39u);
    testing::Probe(bytes);
}

TEST(DwgFiles, SummaryInformation) {
    CadDocument document(CadVersion::AC1018);
    document.SummaryInfo.Title = "Plan";
    document.SummaryInfo.CustomProperties = {{"Creator", "Tessaly"}};
    auto file = testing::Probe(Dwg(document));
    const std::string& info = file.Sections.at("AcDb:SummaryInfo");
    // The length 5 covers "Plan" and its NUL. With the two length bytes that makes 7, where the
    // next text starts. The explicit count is needed because a plain literal would stop at the
    // first NUL.
    EXPECT_EQ(info.substr(0, 7), std::string("\x05\x00Plan\0", 7)) << "length with the NUL";
    EXPECT_EQ(info.substr(7, 3), std::string("\x01\x00\0", 3)) << "an empty text is its NUL";
    // The literal is split because a hex escape takes in all hex digits that follow: \x00 joined
    // to "Creator" would swallow the C. The 20 bytes are 2 + 8 for each of the two texts.
    EXPECT_NE(info.find(std::string("\x08\x00"
                                    "Creator\0\x08\x00Tessaly\0",
                                    20)),
              std::string::npos);

    document.Header.Version = CadVersion::AC1024;
    // Replaces the probed file that info refers into, so info must not be used from here on.
    file = testing::Probe(Dwg(document));
    const std::string& wide = file.Sections.at("AcDb:SummaryInfo");
    // From here on texts are UTF-16. The length still counts characters, so 5 now stands for 10
    // bytes, 12 with the length itself.
    EXPECT_EQ(wide.substr(0, 12), std::string("\x05\x00P\0l\0a\0n\0\0\0", 12));
}

TEST(DwgFiles, VersionsWithoutADwgFormAreRefused) {
    for (const auto version : {CadVersion::AC1009, CadVersion::AC1021}) {
        CadDocument document(version);
        EXPECT_THROW(Dwg(document), NotSupportedError);
    }
}

TEST(DwgFiles, LargeMeshesSpanManyMapBlocksAndPages) {
    // 32000 vertices: the object map needs many 2032-byte blocks and the objects many pages.
    for (const auto version : {CadVersion::AC1015, CadVersion::AC1032}) {
        CadDocument document(version);
        CadPolyfaceMesh mesh;
        for (int i = 0; i < 32000; ++i)
            mesh.Vertices.push_back({static_cast<double>(i % 200), static_cast<double>(i / 200), 0});
        // Corners are 16-bit and count from 1, so 32000 vertices stay below the limit of 32767.
        // The last face starts at 31996, giving 10666 triangles; the 0 in fourth place means there
        // is no fourth corner.
        for (std::int16_t i = 1; i + 2 <= 32000; i += 3)
            mesh.Faces.push_back({i, static_cast<std::int16_t>(i + 1), static_cast<std::int16_t>(i + 2), 0});
        document.Add(mesh);
        const auto file = testing::Probe(Dwg(document));
        EXPECT_EQ(TypeCounts(file)[13], 32000);
        EXPECT_GT(file.HandSeed, file.Objects.rbegin()->first);
    }
}

}  // namespace
}  // namespace tessaly::exporting::cad
