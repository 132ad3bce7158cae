/*
 * Checks the CRC-32 and BLAKE2sp implementations against known results, then checks that the way
 * input is cut up does not change them. Inputs come from one deterministic byte pattern, so the
 * stored digests stay valid as long as its formula does. The CRC is a plain running value passed
 * from call to call, whereas a Blake2sp object gathers its state through Update until Final.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rar/streams/Blake2sp.h"
#include "rar/streams/RarCRC.h"

using namespace tessaly::rar;

namespace {

// The values repeat after 251 bytes, a length that does not line up with 64-byte hash blocks, so
// swapped blocks would change the digest.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
    return bytes;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// CheckCrc neither sets the starting value nor inverts the result, so the standard CRC-32 form
// adds both here.
std::uint32_t Crc(std::span<const std::uint8_t> data) {
    return ~RarCRC::CheckCrc(0xFFFFFFFFu, data);
}

}  // namespace

TEST(RarCrc, MatchesPublishedValues) {
    const std::string abc = "abc";
    const std::string digits = "123456789";
    EXPECT_EQ(Crc({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}), 0x352441C2u);
    EXPECT_EQ(Crc({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}), 0xCBF43926u);
    // zlib.crc32 of the 100,000-byte pattern, computed once.
    EXPECT_EQ(Crc(Pattern(100000)), 0x43BFEEB4u);
}

TEST(RarCrc, PiecesAndBytesGiveTheWholeResult) {
    const auto data = Pattern(1000);
    const std::uint32_t whole = RarCRC::CheckCrc(0xFFFFFFFFu, data);
    for (std::size_t piece : {1u, 7u, 8u, 9u}) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < data.size(); i += piece) {
            // The last call may ask for more than is left: with pieces of 7 it starts at 994 and
            // wants 7 of the remaining 6 bytes. CheckCrc has to stop at the end of the data.
            crc = RarCRC::CheckCrc(crc, data, static_cast<std::int64_t>(i), static_cast<std::int64_t>(piece));
        }
        EXPECT_EQ(crc, whole) << piece;
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (auto b : data) crc = RarCRC::CheckCrc(crc, b);
    EXPECT_EQ(crc, whole);
}

TEST(RarCrc, EmptyOrOutOfRangeBlockLeavesTheValue) {
    const auto data = Pattern(10);
    EXPECT_EQ(RarCRC::CheckCrc(0x12345678u, std::span<const std::uint8_t>()), 0x12345678u);
    EXPECT_EQ(RarCRC::CheckCrc(0x12345678u, data, 10, 5), 0x12345678u);
    EXPECT_EQ(RarCRC::CheckCrc(0x12345678u, data, 3, 0), 0x12345678u);
}

TEST(Blake2sp, MatchesIndependentVectors) {
    // Python hashlib.blake2s with the tree parameters of BLAKE2sp, computed once.
    struct Case {
        std::size_t size;
        const char* digest;
    };
    // BLAKE2sp deals 64-byte blocks to eight leaves, so 512 bytes fill one round exactly and 513
    // starts the next.
    const Case cases[] = {
        {0, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
        {3, "8eb24ffc24eb938e92845060890ef88de9cea9d498d1c5fd082dc9dc60abdaf3"},
        {64, "fdf085ce974e8b8faf93fa550382d1fcfe943744924954dc445004d7807a64db"},
        {512, "c4b95164374d38e74afb4da11bf2dcc3f229811c06cfb0196a404fcb7cec0815"},
        {513, "7e060d7b0e891d654af7835b71edee577dd03e5a11cc34313e01ec69e910a782"},
        {1000, "763a8f5500435999f361527a9f30019a2c54cfdee59f06ccd4414cbc5ee2f819"},
        {4113, "834651156fa331dee89d0975e93261874edd2ab1861d83707f6a7a32f4ae93be"},
    };
    for (const auto& c : cases) {
        const auto data = Pattern(c.size);
        EXPECT_EQ(Hex(Blake2sp::Hash(data)), c.digest) << c.size;
    }
}

TEST(Blake2sp, SplitUpdatesGiveTheSameDigest) {
    const auto data = Pattern(20000);
    const auto whole = Blake2sp::Hash(data);
    for (std::size_t piece : {1u, 63u, 65u, 511u, 513u, 1500u, 1024u}) {
        Blake2sp hash;
        for (std::size_t i = 0; i < data.size(); i += piece) {
            // Unlike the CRC call above, subspan must not reach past the end, so the last piece is
            // cut to size.
            hash.Update(std::span<const std::uint8_t>(data).subspan(i, std::min(piece, data.size() - i)));
        }
        EXPECT_EQ(hash.Final(), whole) << piece;
    }
}
