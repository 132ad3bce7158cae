/*
 * Pins the low-level building blocks of the DWG export to known results: bit codes, handles,
 * modular numbers, checksums, literal streams, sentinels, text and dates. The tests pass small
 * inputs or seeded pseudo-random bytes to the writer's functions and compare the output with
 * spelled-out bits or hex, or with zlib's own result. Bits and Hex turn output into text so that a
 * failed comparison can be read directly, and Expand undoes a literal stream for round trips. The
 * tests share no state, so they can run alone or in any order.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "export/cad/dwg/detail/DwgBitWriter.h"
#include "export/cad/dwg/detail/DwgChecksums.h"
#include "export/cad/dwg/detail/DwgContent.h"
#include "export/cad/dwg/detail/DwgLiteralStream.h"
#include "export/cad/dwg/detail/DwgStreams.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting::cad::detail {
namespace {

// Goes by BitCount rather than whole bytes, so the unused low bits of a last partial byte stay out
// of the result. Bit 0 is the top bit of byte 0: after B(true) alone the text is "1", not
// "10000000".
std::string Bits(const DwgBitWriter& w) {
    std::string out;
    for (std::size_t i = 0; i < w.BitCount(); ++i) out.push_back((w.Bytes()[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0');
    return out;
}

std::string Hex(const std::string& bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        // The cast to unsigned char comes first because a signed char such as 0xFF would shift as
        // a negative number and index outside Digits.
        out.push_back(Digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(Digits[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

// The standard fixes the output of mt19937 for a given seed, so a failing size and seed give the
// same bytes on every platform.
std::string Random(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

TEST(DwgPrimitives, CompressedNumbersUseTheirShortForms) {
    struct Case {
        const char* Name;
        void (*Write)(DwgBitWriter&);
        const char* Expected;
    };
    // Two selector bits come first, then as much payload as that form needs. BS 255 fits the
    // one-byte form "01", 256 has its own two-bit code "11", and 257 falls back to "00" with 16
    // raw bits, low byte first. BOT subtracts 0x1F0 in its second form, so 502 is stored as 6. BE
    // down writes a 0 flag, two zero BDs and then -1.0 raw, whose last two bytes are F0 BF.
    const Case cases[] = {
        {"BS 0", [](DwgBitWriter& w) { w.BS(0); }, "10"},
        {"BS 1", [](DwgBitWriter& w) { w.BS(1); }, "0100000001"},
        {"BS 255", [](DwgBitWriter& w) { w.BS(255); }, "0111111111"},
        {"BS 256", [](DwgBitWriter& w) { w.BS(256); }, "11"},
        {"BS 257 raw little-endian", [](DwgBitWriter& w) { w.BS(257); },
         "00"
         "00000001"
         "00000001"},
        {"BS -2", [](DwgBitWriter& w) { w.BS(-2); },
         "00"
         "11111110"
         "11111111"},
        {"BL 0", [](DwgBitWriter& w) { w.BL(0); }, "10"},
        {"BL 24", [](DwgBitWriter& w) { w.BL(24); }, "0100011000"},
        {"BL 256", [](DwgBitWriter& w) { w.BL(256); },
         "00"
         "00000000"
         "00000001"
         "00000000"
         "00000000"},
        {"BL -1 always raw", [](DwgBitWriter& w) { w.BL(-1); },
         "00"
         "11111111"
         "11111111"
         "11111111"
         "11111111"},
        {"BD 0", [](DwgBitWriter& w) { w.BD(0.0); }, "10"},
        {"BD 1", [](DwgBitWriter& w) { w.BD(1.0); }, "01"},
        {"BD 2", [](DwgBitWriter& w) { w.BD(2.0); },
         "00"
         "00000000"
         "00000000"
         "00000000"
         "00000000"
         "00000000"
         "00000000"
         "00000000"
         "01000000"},
        {"DD equal to its default", [](DwgBitWriter& w) { w.DD(5.0, 5.0); }, "00"},
        {"DD other", [](DwgBitWriter& w) { w.DD(2.0, 5.0); },
         "11"
         "00000000"
         "00000000"
         "00000000"
         "00000000"
         "00000000"
         "00000000"
         "00000000"
         "01000000"},
        {"BT zero", [](DwgBitWriter& w) { w.BT(0.0); }, "1"},
        {"BT one", [](DwgBitWriter& w) { w.BT(1.0); }, "001"},
        {"BE up", [](DwgBitWriter& w) { w.BE(0, 0, 1); }, "1"},
        {"BE down", [](DwgBitWriter& w) { w.BE(0, 0, -1.0); },
         "0"
         "10"
         "10"
         "00"
         "000000000000000000000000000000000000000000000000"
         "11110000"
         "10111111"},
        {"BB", [](DwgBitWriter& w) { w.BB(2); }, "10"},
        {"BLL 0", [](DwgBitWriter& w) { w.BLL(0); }, "000"},
        {"BLL 0x1234", [](DwgBitWriter& w) { w.BLL(0x1234); },
         "010"
         "00110100"
         "00010010"},
        {"BOT small", [](DwgBitWriter& w) { w.BOT(19); }, "0000010011"},
        {"BOT class", [](DwgBitWriter& w) { w.BOT(502); }, "0100000110"},
        {"BOT large", [](DwgBitWriter& w) { w.BOT(0x345); },
         "10"
         "01000101"
         "00000011"},
        {"RS at an odd bit",
         [](DwgBitWriter& w) {
             // One leading bit pushes the two bytes of RS off the byte boundary, which shows that
             // raw values are not padded to the next whole byte.
             w.B(true);
             w.RS(0x1234);
         },
         "1"
         "00110100"
         "00010010"},
    };
    for (const auto& c : cases) {
        DwgBitWriter w;
        c.Write(w);
        EXPECT_EQ(Bits(w), c.Expected) << c.Name;
    }
}

TEST(DwgPrimitives, HandlesAreCodeCountAndBigEndianValue) {
    // The first byte holds the code in its high nibble and the number of value bytes in its low
    // nibble. Leading zero bytes are dropped, so code 3 with 0x1234 gives 32 12 34, and the value
    // 0 has a count of 0 and no bytes after it.
    const struct {
        int Code;
        std::uint64_t Value;
        const char* Expected;
    } cases[] = {{5, 0, "50"},
                 {0, 0x1F, "01 1F"},
                 {3, 0x1234, "32 12 34"},
                 {4, 0x123456, "43 12 34 56"},
                 {2, 0x100000000ull, "25 01 00 00 00 00"}};
    for (const auto& c : cases) {
        DwgBitWriter w;
        w.H(c.Code, c.Value);
        EXPECT_EQ(Hex(w.ToString()), c.Expected) << c.Value;
    }
}

TEST(DwgPrimitives, ModularNumbers) {
    // Seven bits go in each byte, lowest group first, with 0x80 marking that more follow. The last
    // byte gives up 0x40 for the sign, so 63 fits in one byte while 64 needs C0 00. For 4610 the
    // low group is 2, giving 82, and the rest is 36, giving 24.
    const struct {
        std::int64_t Value;
        const char* Expected;
    } signedCases[] = {{0, "00"},  {63, "3F"},  {64, "C0 00"},  {4610, "82 24"},
                       {-1, "41"}, {-63, "7F"}, {-64, "C0 40"}, {112823273, "E9 97 E6 35"}};
    for (const auto& c : signedCases) {
        std::string out;
        AppendModularChar(out, c.Value);
        EXPECT_EQ(Hex(out), c.Expected) << c.Value;
    }
    // Without a sign bit the last byte has all seven bits for the value, so 100 still fits in one
    // byte and the second byte starts at 128.
    const struct {
        std::uint64_t Value;
        const char* Expected;
    } unsignedCases[] = {{0, "00"}, {100, "64"}, {128, "80 01"}, {30, "1E"}};
    for (const auto& c : unsignedCases) {
        std::string out;
        AppendUnsignedModularChar(out, c.Value);
        EXPECT_EQ(Hex(out), c.Expected) << c.Value;
    }
    // The same scheme on 16-bit little-endian words with 15 value bits each. 0x12345 splits into
    // 0x2345 and 2; the first word gets the 0x8000 flag and becomes 0xA345, stored as 45 A3.
    const struct {
        std::uint32_t Value;
        const char* Expected;
    } shortCases[] = {{9, "09 00"}, {0x7FFF, "FF 7F"}, {0x8000, "00 80 01 00"}, {0x12345, "45 A3 02 00"}};
    for (const auto& c : shortCases) {
        std::string out;
        AppendModularShort(out, c.Value);
        EXPECT_EQ(Hex(out), c.Expected) << c.Value;
    }
}

TEST(DwgPrimitives, Crc16TableAndSeeds) {
    // The first table entries, as single bytes under seed 0.
    const std::uint16_t table[] = {0x0000, 0xC0C1, 0xC181, 0x0140};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(DwgCrc16(0, std::string(1, static_cast<char>(i))), table[i]) << i;
    // The file header's check: seed 0xC0C1 over its 0x4F bytes equals seed 0 then XOR 0x8461.
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::string header = Random(0x4F, seed);
        // A CRC is linear, so for a fixed length a different seed changes the result by a constant
        // XOR that does not depend on the data. The constant 0x8461 therefore holds only for 0x4F
        // bytes.
        EXPECT_EQ(DwgCrc16(DwgCrcSeed, header), DwgCrc16(0, header) ^ 0x8461);
    }
}

TEST(DwgPrimitives, Crc32IsTheStandardOne) {
    // 0xCBF43926 is the well-known check value of the common CRC-32 for the digits 1 to 9.
    EXPECT_EQ(DwgCrc32(0, "123456789"), 0xCBF43926u);
    const std::string block = Random(0x6C, 7);
    EXPECT_EQ(DwgCrc32(0, block),
              crc32(0, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size())));
}

TEST(DwgPrimitives, PageChecksumSumsModuloFFF1InChunks) {
    // The same sums as Adler-32 with the seed's halves as the starting sums.
    for (const std::size_t size : {0u, 1u, 0x15B0u, 0x15B1u, 0x7400u, 0x10000u}) {
        const std::string bytes = Random(size, static_cast<unsigned>(size) + 1);
        // 0xFFF0FFF0 starts both sums at 0xFFF0, the largest remainder modulo 0xFFF1, and so
        // leaves the least room before overflow.
        for (const std::uint32_t seed : {0u, 1u, 0x12345678u, 0xFFF0FFF0u}) {
            const auto expected =
                adler32(seed, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
            EXPECT_EQ(DwgPageChecksum(seed, bytes), expected) << size << " " << seed;
        }
    }
    // All 0xFF bytes overflow 32-bit sums unless they are reduced every chunk.
    const std::string high(0x20000, '\xFF');
    EXPECT_EQ(DwgPageChecksum(0, high),
              adler32(0, reinterpret_cast<const Bytef*>(high.data()), static_cast<uInt>(high.size())));
}

TEST(DwgPrimitives, MaskSequence) {
    // Fixed bytes are needed because ProbePaged takes its mask from DwgMaskBytes too, so an error
    // shared by masking and unmasking would cancel out there.
    const std::uint8_t expected[] = {0x29, 0x23, 0xBE, 0x84, 0xE1, 0x6C, 0xD6, 0xAE,
                                     0x52, 0x90, 0x49, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
    std::uint8_t bytes[16];
    DwgMaskBytes(bytes, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
}

// Decodes a literal-only stream the way a reader does.
std::string Expand(const std::string& stream) {
    std::size_t at = 0;
    std::size_t length = static_cast<unsigned char>(stream.at(at++));
    if (length == 0) {
        length = 0x0F;
        while (stream.at(at) == '\0') {
            length += 255;
            ++at;
        }
        length += static_cast<unsigned char>(stream.at(at++));
    }
    length += 3;
    std::string out = stream.substr(at, length);
    // substr silently shortens its result when the stream ends early, so the length is checked
    // separately.
    EXPECT_EQ(out.size(), length);
    EXPECT_EQ(stream.at(at + length), '\x11');
    // Nothing may follow the 0x11 end mark.
    EXPECT_EQ(stream.size(), at + length + 1);
    return out;
}

TEST(DwgPrimitives, LiteralStreamLengths) {
    // A first byte of 1 to 15 stands for 4 to 18 literals. Longer runs start with 00 and add 15,
    // 255 for each further 00, the closing nonzero byte and 3: 273 is 15 + 255 + 3, while 274 is
    // 15 + 255 + 1 + 3.
    const struct {
        std::size_t Size;
        const char* Prefix;
    } cases[] = {{4, "01"},         {18, "0F"},        {19, "00 01"},       {273, "00 FF"},
                 {274, "00 00 01"}, {528, "00 00 FF"}, {529, "00 00 00 01"}};
    for (const auto& c : cases) {
        const std::string bytes = Random(c.Size, static_cast<unsigned>(c.Size));
        const std::string stream = DwgLiteralStream(bytes);
        // The expected text has two digits per byte and a space between bytes, so its size divided
        // by 3, plus 1, is the number of bytes: "00 01" has 5 characters and gives 2.
        const std::string prefix = Hex(stream.substr(0, std::string(c.Prefix).size() / 3 + 1));
        EXPECT_EQ(prefix, c.Prefix) << c.Size;
        EXPECT_EQ(Expand(stream), bytes) << c.Size;
    }
    // Zero data directly after a length full of zero bytes must not be counted into it. For 0x7400
    // bytes the length is 00, then 116 more zero bytes, then 0x62, and that nonzero byte ends it.
    const std::string page(0x7400, '\0');
    EXPECT_EQ(Expand(DwgLiteralStream(page)), page);
    // Three bytes are below the shortest run that the length code can express, so they are
    // refused.
    EXPECT_THROW(DwgLiteralStream("abc"), ArgumentError);
}

TEST(DwgPrimitives, SentinelsEndWithTheirComplement) {
    // The flag picks the start sentinel (false) or the end one (true), in which every bit is
    // inverted: CF becomes 30 and 7B becomes 84. CheckSection relies on this pairing.
    EXPECT_EQ(Hex(DwgSentinel(DwgHeaderSentinel, false)), "CF 7B 1F 23 FD DE 38 A9 5F 7C 68 B8 4E 6D 33 5F");
    EXPECT_EQ(Hex(DwgSentinel(DwgHeaderSentinel, true)), "30 84 E0 DC 02 21 C7 56 A0 83 97 47 B1 92 CC A0");
    EXPECT_EQ(Hex(DwgSentinel(DwgClassesSentinel, false)), "8D A1 C4 B8 C4 A9 F8 C5 C0 DC F4 5F E7 CF B6 8A");
    EXPECT_EQ(Hex(DwgSentinel(DwgPreviewSentinel, false)), "1F 25 6D 07 D4 36 28 28 9D 57 CA 3F 9D 44 10 2B");
}

TEST(DwgPrimitives, TextInTheCodePageAndInUtf16) {
    const struct {
        const char* Utf8;
        const char* CodePage;
        std::u16string Utf16;
    } cases[] = {
        {"Layer 1", "Layer 1", u"Layer 1"},
        {"Kugel_\xC3\xBC", "Kugel_\xFC", u"Kugel_\u00FC"},
        {"\xE2\x82\xAC 5", "\x80 5", u"\u20AC 5"},   // the euro sign has a code-page byte
        {"\xE4\xB8\xAD", "\\U+4E2D", u"\u4E2D"},     // others are escaped
        {"\xF0\x9F\x98\x80", "?", u"\xD83D\xDE00"},  // beyond the BMP: a surrogate pair
        {"a\xFF"
         "b",
         "a\\U+FFFDb", u"a\uFFFDb"},      // malformed bytes
        {"\xC3", "\\U+FFFD", u"\uFFFD"},  // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DwgCodePageText(c.Utf8), c.CodePage) << c.Utf8;
        EXPECT_EQ(DwgUtf16(c.Utf8), c.Utf16) << c.Utf8;
    }
}

TEST(DwgPrimitives, JulianDates) {
    // Julian days begin at noon, so 12:00 on 1 January 2000 is a whole number.
    EXPECT_DOUBLE_EQ(DwgJulianDate(common::DateTime(2000, 1, 1, 12, 0, 0)), 2451545.0);
    // The parts are the day and the milliseconds into it: 0.25 of 86400000 is 21600000.
    EXPECT_EQ(DwgJulianParts(2451545.25), (std::pair<std::int32_t, std::int32_t>(2451545, 21600000)));
    // NaN has no day to convert, and the expected result is a pair of zeros.
    EXPECT_EQ(DwgJulianParts(std::nan("")), (std::pair<std::int32_t, std::int32_t>(0, 0)));
}

}  // namespace
}  // namespace tessaly::exporting::cad::detail
