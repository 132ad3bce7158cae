#include <gtest/gtest.h>

#include <vector>

#include "rar/archive/RarExceptions.h"
#include "rar/decoders/BitInput.h"
#include "rar/decoders/DecodeTable.h"
#include "testsupport/rar/Rar5TestEncoder.h"

using namespace tessaly::rar;

TEST(Rar5BitInput, ReadsMostSignificantBitFirstAcrossBytes) {
    const std::uint8_t bytes[] = {0b10110011, 0b01011100, 0xFF, 0x00, 0x81, 0x7E};
    BitInput input;
    input.SetInput(bytes, sizeof bytes);
    EXPECT_EQ(input.getbits(), 0b1011001101011100u);
    EXPECT_EQ(input.getbits32(), 0b10110011010111001111111100000000u);
    EXPECT_EQ(input.ReadBits(3), 0b101u);
    EXPECT_EQ(input.getbits(), 0b1001101011100111u);  // peek does not consume
    EXPECT_EQ(input.ReadBits(7), 0b1001101u);
    EXPECT_EQ(input.InputPos, 1);
    EXPECT_EQ(input.InputBit, 2);
    EXPECT_EQ(input.ReadBits32(30), 0b011100111111110000000010000001u);
    EXPECT_EQ(input.InputPos, 5);
    EXPECT_EQ(input.InputBit, 0);
    EXPECT_EQ(input.ReadBits(0), 0u);
    EXPECT_EQ(input.ReadBits(8), 0x7Eu);
    // Past the valid bytes the reader sees zeros and says so through InputPos.
    EXPECT_EQ(input.ReadBits(16), 0u);
    EXPECT_GT(input.InputPos, input.InputEnd);
}

namespace {

// Writes each symbol with the canonical code for `lengths` and decodes them back.
std::vector<std::uint32_t> RoundTrip(const std::vector<std::uint8_t>& lengths,
                                     const std::vector<std::uint32_t>& symbols) {
    auto codes = test::CanonicalCodes(lengths);
    test::BitWriter writer;
    for (auto s : symbols) writer.Put(codes[s], lengths[s]);
    DecodeTable table;
    MakeDecodeTables(lengths.data(), table, static_cast<std::uint32_t>(lengths.size()));
    BitInput input;
    input.SetInput(writer.Bytes().data(), static_cast<std::int32_t>(writer.Bytes().size()));
    std::vector<std::uint32_t> decoded;
    for (std::size_t i = 0; i < symbols.size(); ++i) decoded.push_back(DecodeNumber(input, table));
    EXPECT_EQ(input.InputPos * 8 + input.InputBit, static_cast<std::int64_t>(writer.BitCount()));
    return decoded;
}

}  // namespace

TEST(Rar5DecodeTable, DecodesCanonicalCodesOfEveryLength) {
    // Small alphabet (7-bit quick lookup): lengths 2, 1, 3, 3.
    std::vector<std::uint8_t> small = {2, 1, 3, 3};
    std::vector<std::uint32_t> smallSymbols = {0, 1, 2, 3, 3, 1, 0};
    EXPECT_EQ(RoundTrip(small, smallSymbols), smallSymbols);

    // Main-table alphabet (10-bit quick lookup) with codes of 1 to 15 bits, so both the quick
    // path and the slow path of longer codes are taken.
    std::vector<std::uint8_t> main(306, 0);
    for (std::uint32_t i = 0; i < 15; ++i) main[i * 20] = static_cast<std::uint8_t>(i + 1);
    main[305] = 15;
    std::vector<std::uint32_t> mainSymbols;
    for (std::uint32_t i = 0; i < 15; ++i) mainSymbols.push_back(i * 20);
    mainSymbols.push_back(305);
    mainSymbols.push_back(0);
    EXPECT_EQ(RoundTrip(main, mainSymbols), mainSymbols);
}

TEST(Rar5DecodeTable, RefusesOverSubscribedLengthsAndUnassignedCodes) {
    DecodeTable table;
    const std::uint8_t threeOnes[] = {1, 1, 1};
    EXPECT_THROW(MakeDecodeTables(threeOnes, table, 3), InvalidFormatException);
    std::vector<std::uint8_t> crowded(20, 4);  // 20 codes of 4 bits: only 16 fit
    EXPECT_THROW(MakeDecodeTables(crowded.data(), table, 20), InvalidFormatException);

    struct Case {
        std::vector<std::uint8_t> lengths;
        std::uint8_t firstByte;
    } cases[] = {
        {{0, 0, 0, 0}, 0x00},  // no codes at all
        {{1, 0, 0}, 0x80},     // only "0" assigned; "1" is not
        {std::vector<std::uint8_t>(306, 0), 0x00},
    };
    for (const auto& c : cases) {
        MakeDecodeTables(c.lengths.data(), table, static_cast<std::uint32_t>(c.lengths.size()));
        BitInput input;
        const std::uint8_t bytes[] = {c.firstByte, 0, 0, 0};
        input.SetInput(bytes, 4);
        EXPECT_THROW(DecodeNumber(input, table), InvalidFormatException) << c.lengths.size();
    }
}
