#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "rar/archive/RarExceptions.h"
#include "rar/decoders/Rar5/Unpack.h"
#include "testsupport/rar/Rar5DecoderHarness.h"
#include "testsupport/rar/Rar5TestEncoder.h"

using namespace tessaly::rar;
using namespace tessaly::rar::test;
using tessaly::rar::Rar5::Unpack;
using tessaly::rar::Rar5::UnpackEntry;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Plain LZ model of what a symbol sequence produces, for checking hand-made streams.
struct Model {
    std::vector<std::uint8_t> out;
    void Literals(const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
    void Copy(std::uint32_t length, std::uint64_t distance) {
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint8_t b = out[out.size() - distance];
            out.push_back(b);
        }
    }
};

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const InvalidFormatException& e) {
        return e.Message();
    }
    return "(no error)";
}

}  // namespace

TEST(Rar5Decoder, DecodesEachSymbolKind) {
    Rar5Encoder encoder;
    Model model;
    encoder.Literals(Bytes("abcdefgh"));
    model.Literals("abcdefgh");
    encoder.RepeatLast();  // no match yet: nothing
    encoder.Match(5, 1);   // distance 1 repeats the last byte
    model.Copy(5, 1);
    encoder.Match(12, 3);  // overlapping copy repeats a 3-byte pattern
    model.Copy(12, 3);
    encoder.Match(9, 20);
    model.Copy(9, 20);
    encoder.RepeatLast();  // same length and distance again
    model.Copy(9, 20);
    encoder.Literals(Bytes("XYZ"));
    model.Literals("XYZ");
    encoder.Match(4, 7);  // distances now 7, 20, 3, 1
    model.Copy(4, 7);
    encoder.Repeat(2, 6);  // distance 3 moves to the front: 3, 7, 20, 1
    model.Copy(6, 3);
    encoder.Repeat(3, 2);  // distance 1: 1, 3, 7, 20
    model.Copy(2, 1);
    encoder.Repeat(1, 3);  // distance 3: 3, 1, 7, 20
    model.Copy(3, 3);
    encoder.Repeat(0, 10);
    model.Copy(10, 3);
    encoder.RepeatLast();
    model.Copy(10, 3);
    encoder.EndBlock(false);
    // A block without tables continues with the previous block's codes.
    encoder.Literals(Bytes("ab"));
    model.Literals("ab");
    encoder.EndBlock(true, false);

    Unpack decoder;
    auto packed = encoder.Finish();
    EXPECT_EQ(DecodeEntry(decoder, Compressed(static_cast<std::int64_t>(model.out.size())), packed), model.out);
}

TEST(Rar5Decoder, LongMatchesWithLengthBonusAroundWriteOutsAndTheWindowEnd) {
    // 512 KiB window. The longest match (4,100 bytes: slot 43 with all extra bits and a distance
    // above 0x40000) ends exactly where the first write-out is due (4,100 bytes before the
    // window's end), the next one exactly at the window's end, a third crosses the next end.
    constexpr std::uint64_t Window = 0x80000;
    const auto noise = Noise(2 * Window);
    Rar5Encoder encoder;
    Model model;
    auto literals = [&](std::size_t until) {
        while (model.out.size() < until) {
            const std::uint8_t b = noise[model.out.size()];
            encoder.Literal(b);
            model.out.push_back(b);
        }
    };
    literals(Window - 2 * 4100);
    encoder.Match(4100, 0x40001);
    model.Copy(4100, 0x40001);
    encoder.Match(4100, 0x7E000);
    model.Copy(4100, 0x7E000);
    ASSERT_EQ(model.out.size(), Window);
    literals(2 * Window - 2000);
    encoder.Match(4100, Window);  // the whole window back
    model.Copy(4100, Window);
    encoder.Match(300, 0x2001);
    model.Copy(300, 0x2001);
    Unpack decoder;
    auto packed = encoder.Finish();
    for (std::size_t budget : {std::size_t{1}, std::size_t{1} << 30}) {
        auto out =
            DecodeEntry(decoder, Compressed(static_cast<std::int64_t>(model.out.size()), Window), packed, {budget});
        EXPECT_EQ(decoder.WinSize(), Window);
        EXPECT_EQ(out, model.out) << budget;
    }
}

TEST(Rar5Decoder, SmallReaderBuffersAndShortReadsGiveIdenticalBytes) {
    const auto data = TextLike(300000);
    Rar5Encoder encoder;
    encoder.Compress(data, 0x40000, 5000);
    auto packed = encoder.Finish();
    ASSERT_LT(packed.size(), data.size() / 2);

    Unpack decoder;
    const auto entry = Compressed(static_cast<std::int64_t>(data.size()), 0x40000);
    EXPECT_EQ(DecodeEntry(decoder, entry, packed), data);
    struct Case {
        std::size_t budget;
        std::int32_t chunk;
    } cases[] = {{1, 1}, {1, 1000}, {777, 3}, {65536, 65536}, {1 << 20, 17}};
    for (const auto& c : cases) {
        std::size_t calls = 0;
        EXPECT_EQ(DecodeEntry(decoder, entry, packed, {c.budget, c.chunk}, &calls), data) << c.budget << " " << c.chunk;
        if (c.budget < data.size()) {
            EXPECT_GE(calls, 2u);  // suspended at least once
        }
    }
}

TEST(Rar5Decoder, SolidEntriesContinueTheRunAndGrowTheWindow) {
    // First entry: non-solid, 256 KiB dictionary. Second: solid, 4 MiB dictionary and large
    // enough to grow the window; its matches reach back into the first entry, and its first
    // block reuses the first entry's tables.
    const auto first = TextLike(200000, 3);
    Rar5Encoder one;
    one.Compress(first, 0x40000);
    Rar5Encoder two;
    Model model{first};
    two.Match(1000, 150000);
    model.Copy(1000, 150000);
    two.Literals(Bytes("solid"));
    model.Literals("solid");
    two.Match(600, 199990);
    model.Copy(600, 199990);
    std::vector<std::uint8_t> second(model.out.begin() + static_cast<std::ptrdiff_t>(first.size()), model.out.end());
    const auto filler = TextLike(1500000, 4);
    two.EndBlock(false);
    Rar5Encoder rest;
    rest.Compress(filler, 0x400000);
    auto packedTwo = two.Finish();
    auto packedRest = rest.Finish();
    packedTwo.insert(packedTwo.end(), packedRest.begin(), packedRest.end());
    second.insert(second.end(), filler.begin(), filler.end());

    Unpack decoder;
    EXPECT_EQ(DecodeEntry(decoder, Compressed(static_cast<std::int64_t>(first.size()), 0x40000), one.Finish()), first);
    EXPECT_EQ(decoder.WinSize(), 0x40000u);
    EXPECT_EQ(DecodeEntry(decoder, Compressed(static_cast<std::int64_t>(second.size()), 0x400000, true), packedTwo,
                          {4096, 999}),
              second);
    EXPECT_EQ(decoder.WinSize(), 0x200000u);

    // The same solid entry on a fresh decoder has nothing to reach back into.
    Unpack fresh;
    EXPECT_EQ(ErrorOf([&] {
                  DecodeEntry(fresh, Compressed(static_cast<std::int64_t>(second.size()), 0x400000, true), packedTwo);
              }),
              "invalid match distance");
}

TEST(Rar5Decoder, SolidEntryKeepsTablesAfterTheFirstEntryEnded) {
    // One stream cut in two at its block boundary: entry two sends no tables and decodes with
    // entry one's codes and dictionary.
    Rar5Encoder shared;
    shared.Literals(Bytes("hello world, hello world"));
    shared.Match(12, 24);
    shared.EndBlock(false);
    shared.Literals(Bytes("hello"));
    shared.Match(12, 24);
    shared.EndBlock(true, false);
    auto packed = shared.Finish();
    ASSERT_EQ(packed[0] & 0x18, 0);  // one size byte
    const auto split = static_cast<std::ptrdiff_t>(packed[2] + 3);
    std::vector<std::uint8_t> entryOne(packed.begin(), packed.begin() + split);
    std::vector<std::uint8_t> entryTwo(packed.begin() + split, packed.end());
    entryOne[0] |= 0x40;  // entry one's only block is its last
    entryOne[1] ^= 0x40;

    Unpack decoder;
    EXPECT_EQ(DecodeEntry(decoder, Compressed(36), entryOne), Bytes("hello world, hello worldhello world,"));
    // The entry stream resumes an ended entry once more; that must not reset the run.
    decoder.DoUnpack();
    EXPECT_EQ(DecodeEntry(decoder, Compressed(17, 0x400000, true), entryTwo), Bytes("helloo worldhello"));
}

TEST(Rar5Decoder, FiltersApplyOnTheWayOutAndNeverInTheWindow) {
    // Delta over 6 bytes in 2 channels, E8 over 6 bytes (which a later match copies
    // unfiltered), E8E9 over 10 bytes and Arm over 8, with file offsets from the entry's start.
    Rar5Encoder encoder;
    encoder.Literals(Bytes("AB"));
    encoder.Filter(0, 6, 0, 2);
    encoder.Literals({0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x01});
    encoder.Filter(0, 6, 1);
    encoder.Literals({0xE8, 0x05, 0x00, 0x00, 0x00, 0x90});
    encoder.Match(6, 6);
    encoder.Filter(0, 10, 2);
    encoder.Literals({0xE9, 0x20, 0x00, 0x00, 0x00, 0xE8, 0x30, 0x00, 0x00, 0x00});
    encoder.Filter(2, 8, 3);  // starts two bytes ahead
    encoder.Literals({0x11, 0x22, 0x40, 0x00, 0x00, 0xEB, 0x40, 0x00, 0x00, 0xEA});
    auto packed = encoder.Finish();
    const std::vector<std::uint8_t> expected = {'A',  'B',  0x01, 0xFF, 0x02, 0xFE, 0x03, 0xFD,  //
                                                0xE8, 0xFC, 0xFF, 0xFF, 0xFF, 0x90,              // 5 - 9
                                                0xE8, 0x05, 0x00, 0x00, 0x00, 0x90,              // copied plain
                                                0xE9, 0x0B, 0x00, 0x00, 0x00,                    // 0x20 - 21
                                                0xE8, 0x16, 0x00, 0x00, 0x00,                    // 0x30 - 26
                                                0x11, 0x22,                                      //
                                                0x38, 0x00, 0x00, 0xEB,                          // 0x40 - 32 / 4
                                                0x40, 0x00, 0x00, 0xEA};
    Unpack decoder;
    EXPECT_EQ(DecodeEntry(decoder, Compressed(static_cast<std::int64_t>(expected.size())), packed), expected);
}

TEST(Rar5Decoder, IncompleteFilteredBlockHoldsTheWriteOutUntilComplete) {
    // 256 KiB window: the first write-out comes at 258,044 bytes, inside the E8 block
    // [255,000, 263,000); the block is written once a later write-out finds it complete.
    constexpr std::size_t Window = 0x40000;
    auto expected = Noise(300000, 5);
    // No E8 bytes in the block but one call with a known address.
    std::replace(expected.begin() + 255000, expected.begin() + 263000, std::uint8_t{0xE8}, std::uint8_t{0x90});
    const std::size_t call = 258040;
    const std::uint8_t instruction[] = {0xE8, 0x10, 0x00, 0x00, 0x00};
    std::copy(std::begin(instruction), std::end(instruction), expected.begin() + call);
    Rar5Encoder encoder;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i == 255000) encoder.Filter(0, 8000, 1);
        encoder.Literal(expected[i]);
    }
    const std::uint32_t address = 0x10 - static_cast<std::uint32_t>(call + 1);
    for (int k = 0; k < 4; ++k) expected[call + 1 + k] = static_cast<std::uint8_t>(address >> (8 * k));
    auto packed = encoder.Finish();
    Unpack decoder;
    for (std::size_t budget : {std::size_t{100}, std::size_t{1} << 30}) {
        EXPECT_EQ(
            DecodeEntry(decoder, Compressed(static_cast<std::int64_t>(expected.size()), Window), packed, {budget}),
            expected);
    }
}

TEST(Rar5Decoder, FilteredBlockWrappingTheWindowEndIsFilteredAsOneBlock) {
    // 256 KiB window; an E8 block of 16 bytes starts 8 bytes before the window's end and holds a
    // call whose address straddles it.
    constexpr std::size_t Window = 0x40000;
    const auto noise = Noise(2 * Window, 11);
    Rar5Encoder encoder;
    std::vector<std::uint8_t> expected;
    std::size_t lead = 2 * Window - 8;
    for (std::size_t i = 0; i < lead; ++i) {
        const std::uint8_t b = noise[i] == 0xE8 ? 0 : noise[i];
        encoder.Literal(b);
        expected.push_back(b);
    }
    encoder.Filter(0, 16, 1);
    const std::vector<std::uint8_t> block = {0x90, 0x90, 0x90, 0x90, 0x90, 0xE8, 0x00, 0x01,
                                             0x00, 0x00, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    encoder.Literals(block);
    encoder.Literals(Bytes("end"));
    auto packed = encoder.Finish();
    std::vector<std::uint8_t> filtered = block;
    const std::uint32_t call = static_cast<std::uint32_t>(lead + 6);  // entry offset of the address
    const std::uint32_t address = 0x100 - (call & 0xFFFFFF);
    filtered[6] = static_cast<std::uint8_t>(address);
    filtered[7] = static_cast<std::uint8_t>(address >> 8);
    filtered[8] = static_cast<std::uint8_t>(address >> 16);
    filtered[9] = static_cast<std::uint8_t>(address >> 24);
    expected.insert(expected.end(), filtered.begin(), filtered.end());
    expected.insert(expected.end(), {'e', 'n', 'd'});
    Unpack decoder;
    EXPECT_EQ(
        DecodeEntry(decoder, Compressed(static_cast<std::int64_t>(expected.size()), Window), packed, {100000, 5000}),
        expected);
    EXPECT_EQ(decoder.WinSize(), Window);
}

TEST(Rar5Decoder, FilterQueueOf8192IsWrittenOutBeforeTakingMore) {
    // 9,000 one-byte delta filters, each complete before the next arrives: the full queue is
    // written out and emptied, nothing is dropped.
    Rar5Encoder encoder;
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 9000; ++i) {
        encoder.Filter(0, 1, 0, 1);
        encoder.Literal(static_cast<std::uint8_t>(i));
        expected.push_back(static_cast<std::uint8_t>(-static_cast<std::uint8_t>(i)));
    }
    Unpack decoder;
    EXPECT_EQ(DecodeEntry(decoder, Compressed(9000), encoder.Finish()), expected);
}

TEST(Rar5Decoder, DamagedStreamsFailCleanly) {
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> build;
        std::int64_t size;
        std::uint32_t window;
        const char* error;
    };
    auto literals = [](Rar5Encoder& e) { e.Literals(Bytes("some literal bytes")); };
    const Case cases[] = {
        {"distance before the first byte",
         [&] {
             Rar5Encoder e;
             literals(e);
             e.Match(4, 19);
             return e.Finish();
         },
         22, 0x40000, "invalid match distance"},
        {"repeat of a distance never set",
         [&] {
             Rar5Encoder e;
             literals(e);
             e.Repeat(2, 3);
             return e.Finish();
         },
         21, 0x40000, "invalid match distance"},
        {"wrong check byte",
         [&] {
             Rar5Encoder e;
             e.CheckByteDelta = 1;
             literals(e);
             return e.Finish();
         },
         18, 0x40000, "corrupt block header"},
        {"four size bytes",
         [&] {
             Rar5Encoder e;
             e.ForceSizeBytes = 4;
             literals(e);
             return e.Finish();
         },
         18, 0x40000, "corrupt block header"},
        {"truncated data",
         [&] {
             Rar5Encoder e;
             literals(e);
             auto p = e.Finish();
             p.erase(p.end() - 3, p.end());
             return p;
         },
         18, 0x40000, "unexpected end of compressed data"},
        {"truncated header", [&] { return std::vector<std::uint8_t>{0x80}; }, 18, 0x40000,
         "unexpected end of compressed data"},
        {"first block without tables",
         [&] {
             Rar5Encoder e;
             literals(e);
             e.EndBlock(false);
             literals(e);
             e.EndBlock(true, false);
             auto p = e.Finish();
             return std::vector<std::uint8_t>(p.begin() + p[2] + 3, p.end());
         },
         18, 0x40000, "missing code tables"},
        {"filter type 5",
         [&] {
             Rar5Encoder e;
             e.Filter(0, 4, 5);
             literals(e);
             return e.Finish();
         },
         18, 0x40000, "unknown filter type 5"},
        {"filter longer than 4 MiB",
         [&] {
             Rar5Encoder e;
             e.Filter(0, 0x400001, 1);
             literals(e);
             return e.Finish();
         },
         18, 0x40000, "filter block too long"},
        {"overlapping filters",
         [&] {
             Rar5Encoder e;
             e.Filter(0, 8, 1);
             e.Filter(4, 8, 1);
             literals(e);
             return e.Finish();
         },
         18, 0x40000, "overlapping filter blocks"},
        {"filter past the entry's end",
         [&] {
             Rar5Encoder e;
             e.Filter(10, 100, 1);
             literals(e);
             return e.Finish();
         },
         18, 0x40000, "filter block out of range"},
        {"8,193 pending filters",
         [&] {
             Rar5Encoder e;
             for (int i = 0; i < 8193; ++i) e.Filter(static_cast<std::uint32_t>(i), 1, 1);
             literals(e);
             return e.Finish();
         },
         18, 0x40000, "too many filters"},
        {"filter block longer than the window",
         [&] {
             Rar5Encoder e;
             e.Filter(0, 0x400000, 1);
             for (int i = 0; i < 300000; ++i) e.Literal(1);
             return e.Finish();
         },
         0x500000, 0x40000, "filter block out of range"},
        {"more data than declared",
         [&] {
             Rar5Encoder e;
             literals(e);
             return e.Finish();
         },
         10, 0x40000, "unpacked data exceeds the declared size"},
    };
    for (const auto& c : cases) {
        Unpack decoder;
        auto packed = c.build();
        EXPECT_EQ(ErrorOf([&] { DecodeEntry(decoder, Compressed(c.size, c.window), packed); }), c.error) << c.name;
        // The decoder stays usable for the next (non-solid) entry.
        Rar5Encoder good;
        good.Literals(Bytes("ok"));
        EXPECT_EQ(DecodeEntry(decoder, Compressed(2), good.Finish()), Bytes("ok")) << c.name;
    }
}

TEST(Rar5Decoder, DamagedTablesFailCleanly) {
    // Code-length code with symbols 0 and 16 of one bit each, then the tables start with 16.
    BitWriter repeatFirst;
    for (int i = 0; i < 20; ++i) repeatFirst.Put(i == 0 || i == 16 ? 1 : 0, 4);
    repeatFirst.Put(1, 1);
    repeatFirst.Put(0, 3);
    // Code-length code with three one-bit codes.
    BitWriter crowded;
    for (int i = 0; i < 20; ++i) crowded.Put(i < 3 ? 1 : 0, 4);
    // Every main code of one bit: the main table is over-subscribed.
    BitWriter mainCrowded;
    for (int i = 0; i < 20; ++i) mainCrowded.Put(i == 1 || i == 19 ? 1 : 0, 4);
    for (int i = 0; i < 3; ++i) {  // symbol 1 (length 1) three times, then 19 runs of zeros
        mainCrowded.Put(0, 1);
    }
    for (int run = 0; run < 4; ++run) {
        mainCrowded.Put(1, 1);
        mainCrowded.Put(127, 7);
    }
    struct Case {
        const char* name;
        const BitWriter* bits;
    } cases[] = {
        {"repeat first", &repeatFirst}, {"crowded code lengths", &crowded}, {"crowded main table", &mainCrowded}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> block = c.bits->Bytes();
        block.resize(block.size() + 8, 0);
        const std::uint32_t size = static_cast<std::uint32_t>(block.size());
        const std::uint32_t flags = 0x80 | 0x40 | 7;
        std::vector<std::uint8_t> packed = {static_cast<std::uint8_t>(flags),
                                            static_cast<std::uint8_t>(0x5A ^ flags ^ size),
                                            static_cast<std::uint8_t>(size)};
        packed.insert(packed.end(), block.begin(), block.end());
        Unpack decoder;
        EXPECT_EQ(ErrorOf([&] { DecodeEntry(decoder, Compressed(10), packed); }), "invalid huffman table") << c.name;
    }
}

TEST(Rar5Decoder, WindowSizeFollowsTheHeaderWithinWhatTheRunNeeds) {
    constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;
    struct Case {
        std::uint32_t header;
        std::int64_t size;
        bool solid;
        std::uint64_t run;
        std::uint64_t expected;
    } cases[] = {
        {128 * KiB, 1000, false, 0, 256 * KiB},        // raised to the minimum
        {1 * GiB, 1000, false, 0, 256 * KiB},          // small entry, huge dictionary
        {1 * GiB, 3 * MiB, false, 0, 4 * MiB},         // next power of two above the entry
        {4 * MiB, 100 * MiB, false, 0, 4 * MiB},       // the dictionary when the entry is larger
        {0, 1000, false, 0, 256 * KiB},                // 4 GiB dictionary, small entry
        {0, INT64_MAX, false, 0, 1 * GiB},             // unknown size: capped
        {0x80000000u, 5 * GiB, false, 0, 1 * GiB},     // 2 GiB dictionary: capped
        {64 * MiB, INT64_MAX, false, 0, 64 * MiB},     // unknown size: the dictionary
        {64 * MiB, 1 * MiB, true, 5 * MiB, 8 * MiB},   // solid: what the run reaches
        {64 * MiB, 1 * MiB, false, 5 * MiB, 2 * MiB},  // non-solid: the run restarts
        {64 * MiB, 100 * MiB, true, 5 * MiB, 64 * MiB},
        {0x30000, 1000, false, 0, 256 * KiB},  // not a power of two
        {0x60000, 2 * MiB, false, 0, 512 * KiB},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Unpack::WindowSizeFor(c.header, c.size, c.solid, c.run), c.expected)
            << c.header << " " << c.size << " " << c.solid << " " << c.run;
    }
}

TEST(Rar5Decoder, StoredEntriesCopyExactlyTheDeclaredSize) {
    const auto data = Noise(200000);
    auto padded = data;
    padded.insert(padded.end(), 13, 0xAB);  // cipher padding after the data
    Unpack decoder;
    UnpackEntry stored;
    stored.IsStored = true;
    stored.UncompressedSize = static_cast<std::int64_t>(data.size());
    ChunkedReadStream input(padded);
    SuspendingWriteStream output(decoder, 1);
    decoder.DoUnpack(stored, input, output);
    EXPECT_EQ(output.Bytes.size(), 65536u);  // suspended after its first write
    while (decoder.RemainingOutput > 0) {
        output.StartCall();
        decoder.DoUnpack();
    }
    EXPECT_EQ(output.Bytes, data);
    EXPECT_LE(output.LargestWrite, 65536u);
}

TEST(Rar5Decoder, UnknownMethodAndEmptyEntries) {
    Unpack decoder;
    auto entry = Compressed(10);
    entry.CompressionAlgorithm = 51;
    EXPECT_EQ(ErrorOf([&] { DecodeEntry(decoder, entry, {1, 2, 3}); }), "unknown compression method 51");
    EXPECT_TRUE(DecodeEntry(decoder, Compressed(0), {}).empty());
}
