// The RAR 1.5 decoder over streams from the test encoder: every token kind, text, binary data
// with repeats at many distances, solid runs, pauses and short reads, the format's edge cases,
// and damaged data read through an archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "rar/archive/RarArchive.h"
#include "rar/archive/RarExceptions.h"
#include "rar/decoders/Rar4/Unpack.h"
#include "rar/streams/MemoryStream.h"
#include "tests/TestSupport.h"
#include "testsupport/rar/Rar15TestEncoder.h"
#include "testsupport/rar/Rar5DecoderHarness.h"
#include "testsupport/rar/RarTestWriter.h"

using namespace tessaly;
using namespace tessaly::rar;
using namespace tessaly::rar::test;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Runs `packed` through `decoder` as one entry that declares `size` bytes and algorithm 15.
// Decoder state lives in the caller's object, so a solid entry has to be given the same decoder
// that decoded the entry before it.
Bytes Decode15(Rar4::Unpack& decoder, const Bytes& packed, std::size_t size, bool solid = false,
               DecodeOptions options = {}) {
    Rar4::UnpackEntry entry;
    entry.UncompressedSize = static_cast<std::int64_t>(size);
    entry.IsSolid = solid;
    entry.CompressionAlgorithm = 15;
    return DecodeEntry(decoder, entry, packed, options);
}

// Decoded whole, with a pause after every byte over 4 KiB reads, and 64 KiB per call over 7-byte
// reads, `packed` gives `data` every time.
void ExpectDecodedWithPausesAndShortReads(const Bytes& packed, const Bytes& data) {
    for (const DecodeOptions options : {DecodeOptions{}, DecodeOptions{1, 4096}, DecodeOptions{65536, 7}}) {
        // A new decoder for each set of options, so no window or table left by the previous pass
        // can help this one.
        Rar4::Unpack decoder;
        const Bytes out = Decode15(decoder, packed, data.size(), false, options);
        // The size check has to stop the test here: the mismatch search below walks `data` for the
        // length of `out`, and would run past its end if `out` were longer.
        ASSERT_EQ(out.size(), data.size()) << options.Budget;
        // Compared as a bool, so a failure prints one offset instead of megabytes of bytes.
        EXPECT_TRUE(out == data) << "first difference at "
                                 << std::mismatch(out.begin(), out.end(), data.begin()).first - out.begin();
    }
}

Bytes Compressed(const Bytes& data, std::size_t padding = 0) {
    Rar15Encoder encoder;
    encoder.Compress(data);
    return encoder.Finish(padding);
}

// Noise with earlier stretches repeated at distances from 1 to 65,535.
Bytes RepeatsAtManyDistances() {
    // 70,000 bytes come first so that even distance 65,535 lands inside the data; with less,
    // `data.size() - distance` would wrap below zero.
    Bytes data = Noise(70000, 3);
    // The values sit on both sides of 256, 0x2000, 0x7F00 and 0x8000, and end at the largest
    // distance the tests expect, 65,535.
    const std::uint32_t distances[] = {1,      2,      3,      7,      255,    256,    257,   1000,  0x1FFF,
                                       0x2000, 0x2001, 0x7EFF, 0x7F00, 0x7FFF, 0x8000, 40000, 65534, 65535};
    for (int round = 0; round < 3; ++round) {
        for (const std::uint32_t distance : distances) {
            // Lengths run from 3 to 302 and change with the round: distance 1 gives 10, 60 and 110
            // bytes, distance 65,535 starts with 48.
            const std::size_t length = 3 + (distance * 7 + round * 50) % 300;
            // Copied a byte at a time because the length may exceed the distance: at distance 1
            // each new byte repeats the one just appended.
            for (std::size_t i = 0; i < length; ++i) data.push_back(data[data.size() - distance]);
            // 5 to 15 bytes of noise keep neighbouring repeats apart, so that one does not simply
            // run on into the next.
            const Bytes gap = Noise(5 + distance % 11, distance + round);
            data.insert(data.end(), gap.begin(), gap.end());
        }
    }
    return data;
}

}  // namespace

TEST(Rar15Decoder, EveryTokenKindRoundTrips) {
    Rar15Encoder encoder;
    WriteEveryTokenKind(encoder);
    // A round trip alone would also pass for a stream that lacks some token kind. The encoder's
    // counters prove that the stream holds each of them before it is decoded.
    const auto& used = encoder.Used();
    for (std::size_t i = 0; i < used.LiteralTables.size(); ++i) EXPECT_GT(used.LiteralTables[i], 0u) << "HF" << i;
    for (std::size_t k = 0; k < used.ShortCodes.size(); ++k) EXPECT_GT(used.ShortCodes[k], 0u) << "short code " << k;
    for (const auto n : used.ShortCodeSets) EXPECT_GT(n, 0u);
    for (const auto n : used.LongLengthCodings) EXPECT_GT(n, 0u);
    for (const auto n : used.LongDistanceTables) EXPECT_GT(n, 0u);
    for (const auto n : used.DistanceLimits) EXPECT_GT(n, 0u);
    EXPECT_GT(used.RepeatBitRepeats, 0u);
    EXPECT_GT(used.RepeatBitOthers, 0u);
    // More than one toggle, so the short codes are flipped and also flipped back.
    EXPECT_GT(used.Toggles, 1u);
    EXPECT_GT(used.LiteralModeEntries, 0u);
    EXPECT_GT(used.LiteralModeRank255, 0u);
    EXPECT_GT(used.LiteralModeExits, 0u);
    EXPECT_GT(used.EscapeMatches, 1u);
    EXPECT_EQ(used.LongestDistance, 65535u);
    ExpectDecodedWithPausesAndShortReads(encoder.Finish(), encoder.Output());
}

TEST(Rar15Decoder, TextAndBinaryRoundTrip) {
    // Text that wraps the 4 MiB window, and binary data with repeats at distances up to 65,535.
    const Bytes text = TextLike(5u << 20, 7);
    // 5 MiB is 1 MiB more than the window, so the last part overwrites the beginning.
    ExpectDecodedWithPausesAndShortReads(Compressed(text), text);
    const Bytes binary = RepeatsAtManyDistances();
    Rar15Encoder encoder;
    encoder.Compress(binary);
    // `Compress` picks its own matches; without this check the round trip could pass with no match
    // at the far limit.
    EXPECT_EQ(encoder.Used().LongestDistance, 65535u);
    ExpectDecodedWithPausesAndShortReads(encoder.Finish(), binary);
}

TEST(Rar15Decoder, StepTextRoundTrips) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    const std::string step = tessaly::testing::ReadFile(fixtures / "step" / "as1-tu-203.stp");
    const Bytes text(step.begin(), step.end());
    ExpectDecodedWithPausesAndShortReads(Compressed(text), text);
}

TEST(Rar15Decoder, SolidEntriesContinueTheTablesAveragesAndWindow) {
    // The second entry repeats the first: its matches reach back into it, and its tokens are
    // coded with the tables and averages the first left.
    const Bytes first = TextLike(40000, 4);
    // The noise shifts the repeat: byte 0 of `first` comes back at run position 40,000 + 500, a
    // distance of 40,500, which is still below 65,535.
    Bytes second = Noise(500, 8);
    second.insert(second.end(), first.begin(), first.begin() + 30000);
    // One encoder writes both entries. `Finish` closes the first entry's bytes but the tables,
    // averages and history go on, so the two calls must stay in this order.
    Rar15Encoder encoder;
    encoder.Compress(first);
    const Bytes one = encoder.Finish();
    encoder.Compress(second);
    const Bytes two = encoder.Finish();
    for (const DecodeOptions options : {DecodeOptions{}, DecodeOptions{1, 4096}}) {
        Rar4::Unpack decoder;
        EXPECT_EQ(Decode15(decoder, one, first.size(), false, options), first);
        // Depends on the line above: the same decoder must have finished entry one, and `solid`
        // must be true for it to carry on from there.
        EXPECT_EQ(Decode15(decoder, two, second.size(), true, options), second);
    }
    // Without the first entry the second cannot be decoded: a fresh decoder starts it anew.
    Rar4::Unpack fresh;
    EXPECT_THROW(Decode15(fresh, two, second.size(), true), InvalidFormatException);
}

TEST(Rar15Decoder, ASolidArchiveIsMarkedInItsArchiveHeaderAlone) {
    // Files after the first continue the one before, with no solid flag of their own; the second
    // reads after the first and on its own (the archive decodes the first for it).
    const Bytes first = TextLike(20000, 4);
    // Same size and seed as `first`, hence the same bytes: the whole entry can be coded as matches
    // at distance 20,000.
    const Bytes second = TextLike(20000, 4);
    Rar15Encoder encoder;
    encoder.Compress(first);
    const Bytes one = encoder.Finish();
    encoder.Compress(second);
    const Bytes two = encoder.Finish();
    ASSERT_LT(two.size(), 1000u);  // matches into the first
    Bytes archiveBytes = rar::testing::Rar4Signature();
    // The flag 0x0008 in the main header is the one solid mark here; neither file entry is given a
    // solid argument. Each file header is directly followed by its packed bytes.
    for (const Bytes& part : {rar::testing::Rar4MainHeader(0x0008),
                              rar::testing::Rar4FileHeader(rar::testing::PackedEntry("one.txt", first, one, 15)), one,
                              rar::testing::Rar4FileHeader(rar::testing::PackedEntry("two.txt", second, two, 15)), two,
                              rar::testing::Rar4EndHeader()})
        archiveBytes.insert(archiveBytes.end(), part.begin(), part.end());
    // Each pass opens the archive anew, so in the second pass nothing has read entry one before
    // entry two is asked for.
    for (const bool both : {true, false}) {
        MemoryStream stream(archiveBytes);
        auto archive = RarArchive::OpenArchive(stream);
        auto& entries = archive->Entries();
        EXPECT_FALSE(entries.At(0)->IsSolid());
        EXPECT_TRUE(entries.At(1)->IsSolid());
        for (std::size_t i = both ? 0 : 1; i < 2; ++i) {
            auto entryStream = entries.At(i)->OpenEntryStream();
            // Larger than the 20,000 bytes expected, so output that runs too long shows up in the
            // comparison instead of being cut off.
            Bytes out(30000);
            std::int32_t total = 0;
            while (const std::int32_t n = entryStream->Read(out.data() + total, 30000 - total)) total += n;
            out.resize(static_cast<std::size_t>(total));
            EXPECT_EQ(out, i == 0 ? first : second) << i;
        }
    }
}

TEST(Rar15Decoder, EdgeCases) {
    const Bytes abc{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // One hand-written token stream with the bytes it must give. `expected` is worked out by hand
    // rather than taken from the encoder, so a mistake in the encoder's own output cannot hide.
    const struct Case {
        const char* name;
        std::function<void(Rar15Encoder&)> write;
        Bytes expected;
        std::int64_t declared = -1;  // the entry's size when not the expected bytes'
    } cases[] = {
        {"a literal run switches to the literal-only mode at a flag byte's end, until an escape ends it",
         [&](Rar15Encoder& e) {
             for (int i = 0; i < 23; ++i) e.Literal(static_cast<std::uint8_t>('A' + i));
             // Throwing ends the token sequence at once, and `ASSERT_NO_THROW` around the call
             // below turns it into a test failure. 'A' to 'W' are 23 literals; the 24th, 'X', must
             // bring the mode on.
             if (e.InLiteralMode()) throw std::logic_error("the mode came early");
             e.Literal('X');
             if (!e.InLiteralMode()) throw std::logic_error("no literal-only mode");
             e.Literal('Y');
             e.LeaveLiteralMode();
             e.ShortMatch(3, 2);
         },
         [] {
             Bytes b;
             for (int i = 0; i < 23; ++i) b.push_back(static_cast<std::uint8_t>('A' + i));
             // X and Y are the literals; the last X, Y, X are the match of 3 at distance 2.
             b.insert(b.end(), {'X', 'Y', 'X', 'Y', 'X'});
             return b;
         }()},
        {"in the literal-only mode the top code is the literal of rank 255",
         [&](Rar15Encoder& e) {
             // 24 literals are what it takes to enter the literal-only mode, as in the case above.
             for (int i = 0; i < 24; ++i) e.Literal('z');
             e.Literal(e.ByteAtRank(255));
             e.EscapeMatch(4, 1);
         },
         [] {
             // Rank 255 holds the byte 255 until it is used: 'z' moved to the front only.
             Bytes b(24, 'z');
             // One literal 255 and four more from the match at distance 1.
             b.insert(b.end(), 5, 255);
             return b;
         }()},
        {"code 10 with the length number 255 flips the short codes and produces nothing",
         [&](Rar15Encoder& e) {
             e.Literals(abc);
             e.ToggleShortCodes();
             e.ShortMatch(3, 8);  // code 1: four bits now
             e.ToggleShortCodes();
             e.ShortMatch(3, 8);  // three again
         },
         [&] {
             Bytes b = abc;
             // The first match copies "abc" from 8 back; the output is then 11 bytes long, so the
             // second one at the same distance gives "def". The toggles add nothing.
             b.insert(b.end(), {'a', 'b', 'c', 'd', 'e', 'f'});
             return b;
         }()},
        {"after two code 9 the next short match reads a bit: 1 repeats again, 0 reads a code",
         [&](Rar15Encoder& e) {
             e.Literals(abc);
             e.ShortMatch(2, 3);
             e.RepeatLast();
             e.RepeatLast();
             // The third repeat is the one coded with the bit 1; the short match after it needs
             // the bit 0 before its code.
             e.RepeatLast();
             e.ShortMatch(2, 8);
         },
         [&] {
             Bytes b = abc;
             // Length 2 at distance 3, four times over, gives "fg", "hf", "gh", "fg". The output
             // is then 16 bytes, and distance 8 points at its ninth and tenth, "fg".
             b.insert(b.end(), {'f', 'g', 'h', 'f', 'g', 'h', 'f', 'g', 'f', 'g'});
             return b;
         }()},
        {"a long match with length number 0 at a distance of at most 256 has 11 bytes",
         [&](Rar15Encoder& e) {
             e.Literals(abc);
             e.LongMatch(11, 8);
         },
         [&] {
             Bytes b = abc;
             // The match is longer than its distance: after all 8 bytes it goes on into its own
             // output for the last 3.
             b.insert(b.end(), abc.begin(), abc.end());
             b.insert(b.end(), {'a', 'b', 'c'});
             return b;
         }()},
        {"an entry of a few packed bytes decodes in full",
         [](Rar15Encoder& e) {
             e.Literals({'o', 'k'});
         },
         Bytes{'o', 'k'}},
        {"an entry of no bytes produces nothing", [](Rar15Encoder&) {}, Bytes{}},
        {"a match that runs past the entry's size is cut at the size",
         [&](Rar15Encoder& e) {
             e.Literals(abc);
             // Would bring the output to 18 bytes; the declared 11 leave room for three.
             e.ShortMatch(10, 1);
         },
         [&] {
             Bytes b = abc;
             b.insert(b.end(), 3, 'h');
             return b;
         }(),
         11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rar15Encoder encoder;
        ASSERT_NO_THROW(c.write(encoder));
        const Bytes packed = encoder.Finish();
        const auto size = c.declared >= 0 ? static_cast<std::size_t>(c.declared) : c.expected.size();
        // The second pass is the harshest split: one byte of budget per call and one byte per
        // read, so pauses and refills can fall inside a token.
        for (const DecodeOptions options : {DecodeOptions{}, DecodeOptions{1, 1}}) {
            Rar4::Unpack decoder;
            EXPECT_EQ(Decode15(decoder, packed, size, false, options), c.expected) << options.Budget;
        }
    }
}

namespace {

// An archive of one RAR 1.5 entry named model.step and a good one after it; returns what reading
// the first gave (its error), and checks that the second still reads.
std::string ReadDamaged(const Bytes& packed, const Bytes& declared) {
    const Bytes good = TextLike(3000, 2);
    // `declared` supplies the size and checksum in the header while `packed` supplies the data,
    // which lets a case make the two disagree.
    MemoryStream stream(rar::testing::WriteRar4({rar::testing::PackedEntry("model.step", declared, packed, 15),
                                                 rar::testing::PackedEntry("next.step", good, Compressed(good), 15)}));
    auto archive = RarArchive::OpenArchive(stream);
    std::string error;
    std::vector<Bytes> read;
    for (const auto& entry : archive->Entries()) {
        Bytes bytes;
        // Caught inside the loop so that a failed first entry does not end the walk; `bytes` is
        // outside the `try`, so whatever was read is still recorded and the count stays at two.
        try {
            auto entryStream = entry->OpenEntryStream();
            std::vector<std::uint8_t> buffer(1000);
            while (const std::int32_t n = entryStream->Read(buffer.data(), 1000))
                bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
        } catch (const Exception& e) {
            error = e.what();
        }
        read.push_back(bytes);
    }
    EXPECT_EQ(read.size(), 2u);
    EXPECT_EQ(read.back(), good);
    return error;
}

}  // namespace

TEST(Rar15Decoder, DamagedDataFailsTheEntryAndTheNextStillReads) {
    const Bytes text = TextLike(5000, 6);
    const Bytes packed = Compressed(text);
    const struct {
        const char* name;
        Bytes packed;
        Bytes declared;
        // The beginning of the expected error; the rest may vary, such as the number of bytes
        // found in the truncated case.
        const char* message;
    } cases[] = {
        // The first flag byte's code is the place table's top code, rank 256.
        {"a flag rank of 256", {0xFF, 0xC0, 0, 0}, Bytes(10, 'x'), "flag byte code out of range"},
        // Flags 00 (a short match), code 0 (2 bytes), distance rank 4 (distance 5) with nothing before.
        {"a match before the start of the data", {0x00, 0x60}, Bytes(2, 'x'), "match distance 5 reaches before"},
        {"the input ends before the size is reached", Bytes(packed.begin(), packed.begin() + packed.size() / 2), text,
         "unpacked file size does not match header: expected 5000 found "},
        {"no packed data", {}, Bytes(10, 'x'), "unpacked file size does not match header: expected 10 found 0"},
        {"bytes that decode to something else", packed, TextLike(5000, 7), "file crc mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `rfind` with position 0 can match at the start alone, so this tests for a prefix. The
        // second call to `ReadDamaged` runs only on failure, to print the whole error.
        EXPECT_EQ(ReadDamaged(c.packed, c.declared).rfind(c.message, 0), 0u) << ReadDamaged(c.packed, c.declared);
    }
}

TEST(Rar15Decoder, RandomAndFlippedBytesFailOrStopCleanly) {
    const Bytes text = TextLike(20000, 11);
    const Bytes packed = Compressed(text);
    std::uint32_t state = 77;
    for (std::uint32_t round = 0; round < 60; ++round) {
        // 20 rounds of pure noise, then 40 rounds of a valid stream with one to four bit flips,
        // which get past the first tokens more often than noise does.
        Bytes damaged = round < 20 ? Noise(3000, round + 1) : packed;
        for (std::uint32_t k = 0; round >= 20 && k < 1 + round % 4; ++k) {
            // `state` carries over between rounds from a fixed start, so the damage differs each
            // time yet is the same in every run.
            state = state * 1664525u + 1013904223u;
            // Bits 8 and up choose the byte, bits 4 to 6 the bit within it.
            damaged[(state >> 8) % damaged.size()] ^= static_cast<std::uint8_t>(1u << ((state >> 4) & 7));
        }
        Rar4::Unpack decoder;
        try {
            // Damaged data may still decode, so success is accepted as long as the output stays
            // within the declared size. An exception outside the library's `Exception` is not
            // caught here and fails the test.
            EXPECT_LE(Decode15(decoder, damaged, text.size()).size(), text.size());
        } catch (const Exception&) {
        }
    }
}
