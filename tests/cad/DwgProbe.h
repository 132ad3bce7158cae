/*
 * Splits a finished file into named sections, verifies them, and collects the result in a
 * ProbedFile for the tests to inspect. Probe chooses the layout by the version string; either path
 * must fill Sections first, since CheckSection and WalkObjects work on the extracted bytes.
 * WalkObjects then follows the handle map into the object data and fills Objects. A failed EXPECT
 * is recorded and probing goes on, a failed ASSERT leaves only the helper it is in, and a read
 * past the end through at() throws. A returned ProbedFile can therefore be incomplete when a check
 * has failed.
 */
#pragma once
// Reads back the DWG files of our writer for the tests: checks every CRC and checksum of the
// R2000 layout or of the paged container, walks the object map and decodes each object's
// record frame, type and own handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "export/cad/dwg/detail/DwgChecksums.h"

namespace tessaly::exporting::cad::testing {

// Starts at the highest byte, so the byte at the given offset ends up lowest: 01 02 00 00 gives
// 0x201. The cast to uint8_t keeps bytes of 0x80 and above from being sign-extended over the other
// bits.
inline std::uint32_t Le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b.at(at + static_cast<std::size_t>(i)));
    return v;
}
inline std::uint16_t Le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b.at(at)) |
                                      (static_cast<std::uint8_t>(b.at(at + 1)) << 8));
}
inline std::uint64_t Le64(const std::string& b, std::size_t at) {
    // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return Le32(b, at) | (static_cast<std::uint64_t>(Le32(b, at + 4)) << 32);
}

// Bits from the most significant down.
class BitReader {
public:
    // The start is a byte offset, while at_ counts bits from then on.
    BitReader(const std::string& bytes, std::size_t start) : bytes_(bytes), at_(start * 8) {}
    unsigned Bit() {
        const auto byte = static_cast<std::uint8_t>(bytes_.at(at_ / 8));
        const unsigned bit = (byte >> (7 - at_ % 8)) & 1u;
        ++at_;
        return bit;
    }
    // The first bit read becomes the highest bit of the result, so 1, 0, 1 gives 5.
    std::uint64_t Bits(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
        return v;
    }
    std::uint8_t RC() { return static_cast<std::uint8_t>(Bits(8)); }
    std::uint16_t RS() { return static_cast<std::uint16_t>(RC() | (RC() << 8)); }
    std::uint32_t RL() { return RS() | (static_cast<std::uint32_t>(RS()) << 16); }
    // The two-bit selector decides how much follows: 16 bits, 8 bits, or nothing for the constants
    // 0 and 256. Only the 16-bit form is signed, so a negative value has to come through case 0.
    int BS() {
        switch (Bits(2)) {
            case 0:
                return static_cast<std::int16_t>(RS());
            case 1:
                return RC();
            case 2:
                return 0;
            default:
                return 256;
        }
    }
    int BOT() {
        switch (Bits(2)) {
            case 0:
                return RC();
            case 1:
                // The one-byte form starts at 0x1F0: a stored 6 gives 502.
                return RC() + 0x1F0;
            default:
                return RS();
        }
    }
    // The low nibble of the first byte is the number of value bytes, highest first, and the high
    // nibble is the code: 32 12 34 gives code 3 and 0x1234. A count of 0 reads nothing more and
    // gives 0. Counts above 8 would shift the leading bytes out of v.
    std::pair<int, std::uint64_t> H() {
        const std::uint8_t first = RC();
        std::uint64_t v = 0;
        for (int i = 0; i < (first & 15); ++i) v = (v << 8) | RC();
        return {first >> 4, v};
    }
    std::size_t Position() const { return at_; }

private:
    // Only a reference is kept, so the string must outlive the reader; a temporary would leave it
    // dangling.
    const std::string& bytes_;
    std::size_t at_;
};

// Reads one signed modular number and leaves the offset just past it, so calls can be chained.
// Bytes with 0x80 add seven bits each; the final byte adds six and uses 0x40 as the sign. For 82
// 24 this is 2 + (36 << 7) = 4610, and C0 40 gives -64.
inline std::int64_t ReadMc(const std::string& b, std::size_t& at) {
    std::uint64_t value = 0;
    int shift = 0;
    while (true) {
        const auto byte = static_cast<std::uint8_t>(b.at(at++));
        if (byte & 0x80) {
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            shift += 7;
            continue;
        }
        value |= static_cast<std::uint64_t>(byte & 0x3F) << shift;
        return (byte & 0x40) ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    }
}

struct ProbedObject {
    int Type = 0;
    std::uint64_t Handle = 0;
};

struct ProbedFile {
    std::string Version;
    // ProbeR2000 also stores "FreeSpace", "Template" and "AuxHeader". Reading an absent name with
    // operator[] adds an empty string, which the later size checks or at() then report.
    std::map<std::string, std::string> Sections;  // paged files: by name; R2000: "Header", "Classes", "Handles"
    // Keyed by the handle summed up from the map; the Handle inside each entry comes from the
    // record itself.
    std::map<std::uint64_t, ProbedObject> Objects;
    std::uint64_t HandSeed = 0;  // from the auxiliary header
};

// The bytes of a literal-only page.
inline std::string ExpandLiterals(const std::string& stream) {
    std::size_t at = 0;
    std::size_t length = static_cast<std::uint8_t>(stream.at(at++));
    // A zero first byte means a long run: 15, plus 255 for each further zero byte, plus the
    // closing nonzero byte. The 3 added below applies to both forms.
    if (length == 0) {
        length = 0x0F;
        while (stream.at(at) == '\0') {
            length += 255;
            ++at;
        }
        length += static_cast<std::uint8_t>(stream.at(at++));
    }
    length += 3;
    // at() throws if the run is longer than the stream, so the substr below cannot come back
    // short. Bytes after the end mark are not looked at.
    EXPECT_EQ(stream.at(at + length), '\x11');
    return stream.substr(at, length);
}

// A header or classes section: sentinel, size, data, CRC over size and data, end sentinel.
inline void CheckSection(const std::string& section, const std::string& name, bool hiSize) {
    // 38 bytes is a section without data: two 16-byte sentinels, a 4-byte size and a 2-byte CRC.
    ASSERT_GE(section.size(), 38u) << name;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(section[static_cast<std::size_t>(i)]),
                  static_cast<std::uint8_t>(~section[section.size() - 16 + static_cast<std::size_t>(i)]))
            << name;
    }
    // The CRC covers the size field as well as the data. With 100 data bytes and no high half, 104
    // bytes are covered, the CRC lies at 120 and the section is 138 bytes long. With hiSize the
    // four upper size bytes are counted in, but their value is not read.
    const std::size_t covered = 4 + (hiSize ? 4 : 0) + Le32(section, 16);
    ASSERT_LE(16 + covered + 2 + 16, section.size() + 1) << name;
    EXPECT_EQ(detail::DwgCrc16(detail::DwgCrcSeed, std::string_view(section).substr(16, covered)),
              Le16(section, 16 + covered))
        << name;
    EXPECT_EQ(16 + covered + 2 + 16, section.size()) << name;
}

// Walks the object map blocks and checks each object record at its location.
inline void WalkObjects(ProbedFile& file, const std::string& map, const std::string& objects, bool r2010) {
    std::size_t at = 0;
    // Kept across blocks, unlike handle and location, so that the order is also checked from one
    // block to the next.
    std::uint64_t lastHandle = 0;
    while (true) {
        ASSERT_LE(at + 4, map.size());
        // Block sizes and block CRCs are stored high byte first, unlike the other numbers here.
        // The size counts its own two bytes but not the CRC.
        const std::size_t size = (static_cast<std::uint8_t>(map[at]) << 8) | static_cast<std::uint8_t>(map[at + 1]);
        ASSERT_LE(size, 2032u);
        const std::uint16_t crc = static_cast<std::uint16_t>((static_cast<std::uint8_t>(map[at + size]) << 8) |
                                                             static_cast<std::uint8_t>(map[at + size + 1]));
        EXPECT_EQ(detail::DwgCrc16(detail::DwgCrcSeed, std::string_view(map).substr(at, size)), crc);
        // A block with nothing but its size ends the map. It is tested after the CRC check so that
        // the last block is verified too.
        if (size == 2) break;
        std::size_t p = at + 2;
        // Both sums restart at zero in every block, so the first pair of a block is absolute and
        // the rest are differences. The pairs (5, 100) and (1, 40) mean handle 5 at 100 and handle
        // 6 at 140.
        std::uint64_t handle = 0;
        std::int64_t location = 0;
        while (p < at + size) {
            handle += static_cast<std::uint64_t>(ReadMc(map, p));
            // The difference may be negative, since records need not lie in handle order.
            location += ReadMc(map, p);
            EXPECT_GT(handle, lastHandle) << "handles ascend";
            lastHandle = handle;
            // The record: MS size, [UMC handle bits], data, CRC.
            std::size_t q = static_cast<std::size_t>(location);
            std::uint32_t length = 0;
            // Each word carries 15 bits of the length, lowest first, and 0x8000 says that another
            // follows: the words 0xA345 and 0x0002 give 0x12345.
            for (int shift = 0;; shift += 15) {
                const std::uint16_t word = Le16(objects, q);
                q += 2;
                length |= static_cast<std::uint32_t>(word & 0x7FFF) << shift;
                if (!(word & 0x8000)) break;
            }
            std::uint64_t handleBits = 0;
            if (r2010) {
                // This number has no sign bit, so every byte gives seven bits. ReadMc would take
                // 0x40 in the last byte for a minus sign. The count is outside the record's
                // length.
                for (int shift = 0;; shift += 7) {
                    const auto byte = static_cast<std::uint8_t>(objects.at(q++));
                    handleBits |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
                    if (!(byte & 0x80)) break;
                }
                EXPECT_LE(handleBits, length * 8u);
            }
            const std::size_t start = static_cast<std::size_t>(location);
            // Leaves before the CRC and the bit reader touch a record that runs past the end.
            ASSERT_LE(q + length + 2, objects.size());
            // The CRC starts at the size words, not at the data, so it also guards the length and
            // the handle bit count.
            EXPECT_EQ(detail::DwgCrc16(detail::DwgCrcSeed, std::string_view(objects).substr(start, q + length - start)),
                      Le16(objects, q + length))
                << "object " << handle;
            BitReader bits(objects, q);
            ProbedObject object;
            object.Type = r2010 ? bits.BOT() : bits.BS();
            if (!r2010) {
                // In this layout a 32-bit count sits between type and handle. It must be read even
                // though only its range is checked, or H would start 32 bits too early.
                EXPECT_LE(bits.RL(), length * 8u);
            }
            const auto own = bits.H();
            // Code 0 marks the object's own handle.
            EXPECT_EQ(own.first, 0);
            object.Handle = own.second;
            EXPECT_EQ(object.Handle, handle);
            EXPECT_TRUE(file.Objects.emplace(handle, object).second);
        }
        // The two extra bytes are the block's CRC.
        at += size + 2;
    }
}

inline ProbedFile ProbeR2000(const std::string& f) {
    ProbedFile file;
    file.Version = f.substr(0, 6);
    EXPECT_EQ(detail::DwgCrc16(detail::DwgCrcSeed, std::string_view(f).substr(0, 0x4F)), Le16(f, 0x4F));
    EXPECT_EQ(Le32(f, 0x15), 6u);
    const char* names[] = {"Header", "Classes", "Handles", "FreeSpace", "Template", "AuxHeader"};
    for (std::size_t i = 0; i < 6; ++i) {
        // Each locator takes nine bytes: a number, a four-byte address and a four-byte size. Six
        // of them from 0x19 end exactly at 0x4F, where the header CRC is stored.
        const std::size_t at = 0x19 + i * 9;
        EXPECT_EQ(static_cast<std::size_t>(f[at]), i);
        const std::uint32_t address = Le32(f, at + 1);
        const std::uint32_t size = Le32(f, at + 5);
        EXPECT_LE(address + size, f.size());
        file.Sections[names[i]] = f.substr(address, size);
    }
    CheckSection(file.Sections["Header"], "header", false);
    CheckSection(file.Sections["Classes"], "classes", false);
    // The whole file is passed as object data because the locations in an R2000 map are file
    // offsets.
    WalkObjects(file, file.Sections["Handles"], f, false);
    file.HandSeed = Le64(file.Sections["AuxHeader"], 0x4F);
    return file;
}

inline ProbedFile ProbePaged(const std::string& f) {
    ProbedFile file;
    file.Version = f.substr(0, 6);
    std::string block = f.substr(0x80, 0x6C);
    std::uint8_t mask[0x6C];
    detail::DwgMaskBytes(mask, sizeof mask);
    // XOR with the same mask restores the plain block, so everything read from it below has to
    // come after this loop.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(block[i] ^ static_cast<char>(mask[i]));
    // The explicit length keeps the closing zero byte in the comparison.
    EXPECT_EQ(block.substr(0, 12), std::string("AcFssFcAJMB\0", 12));
    const std::uint32_t crc = Le32(block, 0x68);
    // The CRC was computed with its own field set to zero, so the stored value is saved first and
    // then cleared.
    std::memset(block.data() + 0x68, 0, 4);
    EXPECT_EQ(detail::DwgCrc32(0, block), crc);
    EXPECT_EQ(f.substr(f.size() - 0x80), f.substr(0x80, 0x80)) << "header copy at the end";
    EXPECT_EQ(Le64(block, 0x34), f.size() - 0x80) << "header copy address";

    // Checks one system page and returns its expanded content. The 20-byte header is summed first
    // with its checksum field zeroed, and that result seeds the sum over the data; data pages
    // further down do it the other way round.
    auto systemPage = [&](std::size_t offset, std::uint32_t type) {
        EXPECT_EQ(Le32(f, offset), type);
        const std::uint32_t decompressed = Le32(f, offset + 4);
        const std::uint32_t compressed = Le32(f, offset + 8);
        std::string header = f.substr(offset, 20);
        std::memset(header.data() + 16, 0, 4);
        const std::string data = f.substr(offset + 20, compressed);
        EXPECT_EQ(detail::DwgPageChecksum(detail::DwgPageChecksum(0, header), data), Le32(f, offset + 16));
        const std::string plain = ExpandLiterals(data);
        EXPECT_EQ(plain.size(), decompressed);
        return plain;
    };
    const std::uint32_t pageMapId = Le32(block, 0x50);
    const std::uint32_t sectionMapId = Le32(block, 0x5C);
    // The page map is found through the header, since it is what gives the offsets of the other
    // pages. Its stored address counts from 0x100, where the pages begin.
    const std::string pageMap = systemPage(Le64(block, 0x54) + 0x100, 0x41630E3Bu);
    std::map<std::uint32_t, std::size_t> pages;
    std::size_t offset = 0x100;
    // The map stores sizes, not offsets, so an offset is the sum of the sizes before it. Sizes
    // 0x200 and 0x400 put the pages at 0x100 and 0x300 and the end at 0x700.
    for (std::size_t i = 0; i + 8 <= pageMap.size(); i += 8) {
        pages[Le32(pageMap, i)] = offset;
        offset += Le32(pageMap, i + 4);
    }
    EXPECT_EQ(offset, f.size() - 0x80) << "pages fill the file";
    EXPECT_EQ(Le32(block, 0x40), pageMap.size() / 8) << "page count";
    EXPECT_EQ(Le32(block, 0x28), pageMapId) << "the page map is the last page";
    EXPECT_EQ(Le64(block, 0x2C), f.size() - 0x80 - 0x100) << "end of the last page";
    EXPECT_EQ(Le32(block, 0x60), pageMapId) << "the highest page id";
    const std::string sections = systemPage(pages.at(sectionMapId), 0x4163003Bu);
    const std::uint32_t count = Le32(sections, 0);
    // Skips the 20-byte head of the section map. Each section is then a 96-byte description
    // followed directly by 16 bytes per page, so p must pass all page entries to reach the next
    // section.
    std::size_t p = 20;
    for (std::uint32_t s = 0; s < count; ++s) {
        const std::uint64_t size = Le64(sections, p);
        const std::uint32_t pageCount = Le32(sections, p + 8);
        const std::uint32_t compression = Le32(sections, p + 20);
        const std::uint32_t id = Le32(sections, p + 24);
        // The name field is 64 bytes wide; going through c_str cuts it at the first zero byte.
        const std::string name = sections.substr(p + 32, 64).c_str();
        p += 96;
        std::string data;
        for (std::uint32_t k = 0; k < pageCount; ++k) {
            const std::size_t at = pages.at(Le32(sections, p));
            const std::uint32_t dataSize = Le32(sections, p + 4);
            const std::uint64_t start = Le64(sections, p + 8);
            p += 16;
            std::string header = f.substr(at, 32);
            // The mask depends on where the page lies in the file, so a page at the wrong offset
            // fails even when its bytes are intact. At 0x100 the mask is 0x4164526B.
            const std::uint32_t xorMask = 0x4164536Bu ^ static_cast<std::uint32_t>(at);
            for (std::size_t w = 0; w < 32; w += 4) {
                const std::uint32_t word = Le32(header, w) ^ xorMask;
                for (int i = 0; i < 4; ++i)
                    header[w + static_cast<std::size_t>(i)] = static_cast<char>(word >> (8 * i));
            }
            EXPECT_EQ(Le32(header, 0), 0x4163043Bu);
            EXPECT_EQ(Le32(header, 4), id);
            EXPECT_EQ(Le64(header, 16), start);
            const std::string stored = f.substr(at + 32, Le32(header, 8));
            // The data is summed first and seeds the header sum. The data checksum stays in the
            // header for that second sum; only the header's own checksum field is cleared.
            const std::uint32_t dataChecksum = detail::DwgPageChecksum(0, stored);
            EXPECT_EQ(Le32(header, 28), dataChecksum) << name;
            const std::uint32_t headerChecksum = Le32(header, 24);
            std::memset(header.data() + 24, 0, 4);
            EXPECT_EQ(detail::DwgPageChecksum(dataChecksum, header), headerChecksum) << name;
            const std::string plain = compression == 2 ? ExpandLiterals(stored) : stored;
            // Pages must join without gaps or overlaps, so each one starts at the number of bytes
            // collected so far.
            EXPECT_EQ(data.size(), start);
            // A page may expand to more than its share of the section; the rest is cut off here.
            data += plain.substr(0, dataSize);
        }
        EXPECT_EQ(data.size(), size) << name;
        // A section without a name has its pages checked like the others but is not stored.
        if (!name.empty()) file.Sections[name] = data;
    }
    const bool hiSize = file.Version == "AC1032";
    CheckSection(file.Sections["AcDb:Header"], "header", hiSize);
    const std::string& classes = file.Sections["AcDb:Classes"];
    // Eight bytes follow the end sentinel in this section and are removed, because CheckSection
    // expects the sentinel to be last. A section of eight bytes or fewer has no classes to check.
    if (classes.size() > 8) CheckSection(classes.substr(0, classes.size() - 8), "classes", hiSize);
    const std::string& objects = file.Sections["AcDb:AcDbObjects"];
    EXPECT_EQ(Le32(objects, 0), 0x0DCAu);
    // Locations here count from the start of the objects section, not of the file. AC1018 is the
    // one paged version read with the older record frame.
    WalkObjects(file, file.Sections["AcDb:Handles"], objects, file.Version != "AC1018");
    file.HandSeed = Le64(file.Sections["AcDb:AuxHeader"], 0x4F);
    return file;
}

inline ProbedFile Probe(const std::string& bytes) {
    // Every version string other than AC1015 is read as a paged file.
    return bytes.substr(0, 6) == "AC1015" ? ProbeR2000(bytes) : ProbePaged(bytes);
}

}  // namespace tessaly::exporting::cad::testing
