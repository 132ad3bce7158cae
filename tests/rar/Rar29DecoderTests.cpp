// The RAR 2.9 decoder over streams from the test encoder: LZ symbols, tables and their reuse,
// solid runs, write-out pauses, the window's wrap, filter records and their queue, PPM blocks
// (escape commands, model restart in a small heap, model continuation), and damaged data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rar/archive/RarExceptions.h"
#include "rar/decoders/Rar4/Unpack.h"
#include "testsupport/rar/Rar20TestEncoder.h"
#include "testsupport/rar/Rar29TestEncoder.h"
#include "testsupport/rar/Rar5DecoderHarness.h"

using namespace tessaly;
using namespace tessaly::rar;
using namespace tessaly::rar::test;
using namespace tessaly::rar::Rar4;
using Bytes = std::vector<std::uint8_t>;

namespace {

Rar4::UnpackEntry Entry(std::size_t size, bool solid = false, std::uint32_t version = 29) {
    Rar4::UnpackEntry entry;
    entry.UncompressedSize = static_cast<std::int64_t>(size);
    entry.IsSolid = solid;
    entry.CompressionAlgorithm = version;
    return entry;
}

Bytes Decode(Rar4::Unpack& decoder, const Bytes& packed, std::size_t size, bool solid = false,
             DecodeOptions options = {}, std::uint32_t version = 29) {
    return DecodeEntry(decoder, Entry(size, solid, version), packed, options);
}

// Decoded whole, a byte per call over 4 KiB reads, and 64 KiB per call over 7-byte reads,
// `packed` gives `data` every time.
void ExpectTheSameWithPausesAndShortReads(const Bytes& packed, const Bytes& data) {
    const struct {
        std::size_t budget;
        std::int32_t chunk;
    } cases[] = {{SIZE_MAX, INT32_MAX}, {1, 4096}, {65536, 7}};
    for (const auto& c : cases) {
        Rar4::Unpack decoder;
        EXPECT_EQ(Decode(decoder, packed, data.size(), false, {c.budget, c.chunk}), data) << c.budget << " " << c.chunk;
    }
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Rar29Decoder, EverySymbolKindRoundTrips) {
    Rar29Encoder encoder;
    encoder.Literals({'a', 'b', 'c', 'd', 'e'});
    encoder.Match(4, 5);         // abcd
    encoder.Short(2);            // cd  (two bytes at distance 2)
    encoder.Repeat(1, 3);        // distance 5 again: move to front; "dcd"? computed below
    encoder.RepeatLast();        // repeats the last length and distance
    encoder.Match(300 - 44, 1);  // a long run of the last byte
    const Bytes packed = encoder.Finish();

    Bytes expected{'a', 'b', 'c', 'd', 'e'};
    auto copy = [&](std::size_t length, std::size_t distance) {
        for (std::size_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
    };
    copy(4, 5);
    copy(2, 2);
    copy(3, 5);
    copy(3, 5);
    copy(256, 1);
    Rar4::Unpack decoder;
    EXPECT_EQ(Decode(decoder, packed, expected.size()), expected);
    // Version 36 is the same format.
    Rar4::Unpack other;
    EXPECT_EQ(Decode(other, packed, expected.size(), false, {}, 36), expected);
}

TEST(Rar29Decoder, LongStreamsAcrossBlocksPausesAndRefills) {
    const Bytes data = TextLike(5u << 20, 3);  // more than the window: it wraps
    Rar29Encoder encoder;
    encoder.Compress(data, 0x4000);
    const Bytes packed = encoder.Finish();
    ExpectTheSameWithPausesAndShortReads(packed, data);
}

TEST(Rar29Decoder, AMatchAtTheWindowEndWrapsToItsStart) {
    Bytes data = TextLike(0x400000 - 100, 5);
    Rar29Encoder encoder;
    encoder.Compress(data);
    encoder.Match(255, 1);
    const Bytes packed = encoder.Finish();
    data.insert(data.end(), 255, data.back());
    Rar4::Unpack decoder;
    EXPECT_EQ(Decode(decoder, packed, data.size()), data);
}

TEST(Rar29Decoder, SolidEntriesKeepOrRereadTheirTables) {
    // Entry two reuses entry one's tables (end code without new tables) and copies from it.
    const Bytes text = TextLike(3000, 1);
    Rar29Encoder one;
    one.Literals(text);
    one.Match(200, 3000);
    Bytes first = text;
    first.insert(first.end(), text.begin(), text.begin() + 200);
    const Bytes packedOne = one.Finish(false);
    Rar29Encoder keep;
    keep.ReuseTablesOf(one);
    keep.Literals({text[0], text[1], text[2]});
    keep.Match(200, 3000);  // from run position 203 on: entry one's bytes 203-402
    Bytes expected{text[0], text[1], text[2]};
    expected.insert(expected.end(), first.begin() + 203, first.begin() + 403);
    Rar4::Unpack decoder;
    EXPECT_EQ(Decode(decoder, packedOne, first.size()), first);
    EXPECT_EQ(Decode(decoder, keep.Finish(), expected.size(), true), expected);

    // Entry one announces new tables: the solid entry reads them.
    const Bytes second = TextLike(1500, 2);
    Rar29Encoder announce;
    announce.Compress(text);
    Rar29Encoder fresh;
    fresh.Compress(second);
    Rar4::Unpack other;
    EXPECT_EQ(Decode(other, announce.Finish(true), text.size()), text);
    EXPECT_EQ(Decode(other, fresh.Finish(), second.size(), true), second);
}

TEST(Rar29Decoder, NothingBeforeTheRunStartIsCopied) {
    // A fresh decoder, and a non-solid entry after another: distances reach before the data.
    Rar29Encoder encoder;
    encoder.Literals({1, 2, 3});
    encoder.Match(10, 50);
    const Bytes packed = encoder.Finish();
    Rar4::Unpack decoder;
    EXPECT_NE(ErrorOf([&] { Decode(decoder, packed, 13); }).find("before the start"), std::string::npos);
    Rar29Encoder plain;
    plain.Literals(TextLike(100));
    EXPECT_EQ(Decode(decoder, plain.Finish(), 100), TextLike(100));
    EXPECT_NE(ErrorOf([&] { Decode(decoder, packed, 13); }).find("before the start"), std::string::npos);
}

TEST(Rar29Decoder, DamagedTablesAndSymbolsFailTheEntry) {
    // Code-length codes of 5 bits each (code = symbol), then a repeat first.
    BitWriter w;
    w.Put(0, 2);
    for (int i = 0; i < 20; ++i) w.Put(5, 4);
    w.Put(16, 5);
    w.Put(0, 3);
    Bytes packed = w.Bytes();
    packed.resize(packed.size() + 64);
    Rar4::Unpack decoder;
    EXPECT_EQ(ErrorOf([&] { Decode(decoder, packed, 10); }), "length table starts with a repeat");
    // Truncated data: the entry comes out short or fails, never complete.
    Rar29Encoder encoder;
    encoder.Compress(TextLike(20000));
    Bytes cut = encoder.Finish();
    cut.resize(cut.size() / 2);
    Rar4::Unpack other;
    Bytes out;
    try {
        out = Decode(other, cut, 20000);
    } catch (const Exception&) {
    }
    EXPECT_LT(out.size(), 20000u);
    // Random bytes fail or stop, quickly and cleanly.
    for (std::uint32_t seed = 1; seed < 40; ++seed) {
        Rar4::Unpack random;
        try {
            Decode(random, Noise(4000, seed), 100000);
        } catch (const Exception&) {
        }
    }
}

namespace {

// The block `block` behind a filter record of a standard program, then `after` literals.
Bytes FilteredStream(const Bytes& block, StandardFilterCode code,
                     std::array<std::int64_t, 7> initR = {-1, -1, -1, -1, -1, -1, -1}) {
    Rar29Encoder encoder;
    FilterRecord record;
    record.Number = 1;  // program 0, new
    record.BlockStart = 0;
    record.Length = static_cast<std::int64_t>(block.size());
    record.InitR = initR;
    record.Code = ForgeFilterCode(code.Length, code.Crc);
    encoder.Filter(record);
    encoder.Literals(block);
    encoder.Literals({'e', 'n', 'd'});
    return encoder.Finish();
}

}  // namespace

TEST(Rar29Decoder, StandardFiltersRunOverTheirBlocks) {
    using R = std::array<std::int64_t, 7>;
    const struct {
        const char* name;
        Bytes block;
        StandardFilterCode code;
        R initR;
        Bytes filtered;
    } cases[] = {
        {"e8", {0xE8, 0x10, 0, 0, 0, 0x90}, E8Code, {-1, -1, -1, -1, -1, -1, -1}, {0xE8, 0x0F, 0, 0, 0, 0x90}},
        {"e8e9", {0xE9, 0x10, 0, 0, 0, 0x90}, E8E9Code, {-1, -1, -1, -1, -1, -1, -1}, {0xE9, 0x0F, 0, 0, 0, 0x90}},
        {"delta", {1, 2, 3, 4}, DeltaCode, {2, -1, -1, -1, -1, -1, -1}, {0xFF, 0xFD, 0xFD, 0xF9}},
        {"upcase", {0x61, 0x02, 0x62, 0x02, 0x02}, UpcaseCode, {-1, -1, -1, -1, -1, -1, -1}, {0x61, 0x42, 0x02}},
        {"audio", Bytes(40, 0), AudioCode, {1, -1, -1, -1, -1, -1, -1}, Bytes(40, 0)},
        {"rgb", {0xFF, 0xFE, 0xFD, 0xFF, 0xFE, 0xFD}, RgbCode, {100, 0, -1, -1, -1, -1, -1}, {4, 3, 5, 7, 4, 9}},
        {"itanium (no branch: unchanged)", Bytes(32, 0x11), ItaniumCode, {-1, -1, -1, -1, -1, -1, -1}, Bytes(32, 0x11)},
    };
    for (const auto& c : cases) {
        Bytes expected = c.filtered;
        expected.insert(expected.end(), {'e', 'n', 'd'});
        Rar4::Unpack decoder;
        EXPECT_EQ(Decode(decoder, FilteredStream(c.block, c.code, c.initR), expected.size()), expected) << c.name;
    }
}

TEST(Rar29Decoder, FilterQueueRecordsAndChains) {
    const Bytes block{1, 2, 3, 4};
    FilterRecord first;
    first.Number = 1;
    first.Length = 4;
    first.InitR[0] = 2;
    first.Code = ForgeFilterCode(DeltaCode.Length, DeltaCode.Crc);
    // The same program over the same block again (no number, no length: both reused): chained.
    FilterRecord again;
    again.InitR[0] = 2;
    // Filter number 0 drops every program and pending record and defines a new program 0.
    FilterRecord reset;
    reset.Number = 0;
    reset.Length = 4;
    reset.InitR[0] = 1;
    reset.Code = first.Code;
    reset.Data = Bytes(100, 7);

    Rar29Encoder chained;
    chained.Filter(first);
    chained.Filter(again);
    chained.Literals(block);
    Rar29Encoder dropped;
    dropped.Filter(first);
    dropped.Filter(again);
    dropped.Literals(block);
    dropped.Filter(reset);
    dropped.Literals(block);

    // Delta with two channels twice over 01 02 03 04, then the same dropped, then one channel.
    const Bytes twice{1, 3, 4, 10};
    Bytes droppedOut = block;
    droppedOut.insert(droppedOut.end(), {0xFF, 0xFD, 0xFA, 0xF6});
    const Bytes chainedPacked = chained.Finish();
    const Bytes droppedPacked = dropped.Finish();
    for (const std::size_t budget : {SIZE_MAX, std::size_t{1}}) {
        Rar4::Unpack decoder;
        EXPECT_EQ(Decode(decoder, chainedPacked, twice.size(), false, {budget, 3}), twice) << budget;
        Rar4::Unpack other;
        EXPECT_EQ(Decode(other, droppedPacked, droppedOut.size(), false, {budget, 3}), droppedOut) << budget;
    }
}

TEST(Rar29Decoder, FilterNumbersAreBounded) {
    // Programs 0-1024 are accepted; number 1025 is refused and ends the entry.
    Rar29Encoder encoder;
    const Bytes code = ForgeFilterCode(DeltaCode.Length, DeltaCode.Crc);
    for (std::int64_t n = 0; n <= 1025; ++n) {
        FilterRecord record;
        record.Number = n + 1;
        record.Length = 0;
        record.Code = code;
        encoder.Filter(record);
    }
    encoder.Literals({1, 2, 3});
    Rar4::Unpack decoder;
    EXPECT_TRUE(Decode(decoder, encoder.Finish(), 3).empty());
    Rar29Encoder most;
    for (std::int64_t n = 0; n <= 1024; ++n) {
        FilterRecord record;
        record.Number = n + 1;
        record.Length = 0;
        record.Code = code;
        most.Filter(record);
    }
    most.Literals({1, 2, 3});
    Rar4::Unpack accepted;
    EXPECT_EQ(Decode(accepted, most.Finish(), 3), (Bytes{1, 2, 3}));

    // A block longer than the window can hold is refused.
    Rar29Encoder huge;
    FilterRecord record;
    record.Number = 1;
    record.Length = 0x3FFFFF;
    record.Code = code;
    huge.Filter(record);
    huge.Literals({1});
    Rar4::Unpack other;
    EXPECT_NE(ErrorOf([&] { Decode(other, huge.Finish(), 1); }).find("does not fit the window"), std::string::npos);
}

TEST(Rar29Decoder, FilterOutputIsClippedAndPausesTheWriteOut) {
    // Custom code that turns each one-byte block into 192 KiB of output.
    VmAssembler as;
    as.Op(VM_MOV, {A(0x3C01C), I(0x30000)}).Op(VM_MOV, {A(0x3C020), I(0x1000)});
    constexpr int Blocks = 20;
    Rar29Encoder encoder;
    for (int i = 0; i < Blocks; ++i) {
        FilterRecord record;
        if (i == 0) {
            record.Number = 1;
            record.Code = as.Code();
        }
        record.Length = 1;
        encoder.Filter(record);
        encoder.Literal(static_cast<std::uint8_t>(i));
    }
    const Bytes packed = encoder.Finish();
    // A small reader buffer: one filter's output per call at most, never all of them at once.
    Rar4::Unpack decoder;
    std::size_t calls = 0;
    const Bytes out = DecodeEntry(decoder, Entry(Blocks * 0x30000), packed, {1000, INT32_MAX}, &calls);
    EXPECT_EQ(out, Bytes(Blocks * 0x30000, 0));
    EXPECT_GE(calls, static_cast<std::size_t>(Blocks));
    // The declared size clips the entry.
    Rar4::Unpack clipped;
    EXPECT_EQ(Decode(clipped, packed, 10), Bytes(10, 0));
}

TEST(Rar29Decoder, PpmBlocksWithEscapesCommandsAndLz) {
    const Bytes text = TextLike(5000, 9);
    Bytes data = text;
    data.push_back(2);  // the escape byte itself, sent as escape + 1
    data.push_back('x');
    Rar29Encoder encoder;
    encoder.PpmBlock(data, 6, 1, false);
    encoder.Compress(text);  // an LZ block after the PPM block
    Rar4::Unpack decoder;
    Bytes expected = data;
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(Decode(decoder, encoder.Finish(), expected.size()), expected);

    // Escape commands: a match (distance 3 + 2, length 10 + 32) and a run (6 + 4 bytes).
    Rar29Encoder commands;
    commands.PpmRaw({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 2, 4, 0, 0, 3, 10, 2, 5, 6, 2, 2}, 5, 1);
    Bytes withCommands{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    for (int i = 0; i < 42; ++i) withCommands.push_back(withCommands[withCommands.size() - 5]);
    withCommands.insert(withCommands.end(), 10, withCommands.back());
    Rar4::Unpack commandDecoder;
    EXPECT_EQ(Decode(commandDecoder, commands.Bytes(), withCommands.size()), withCommands);

    // A custom escape byte and the end inside the PPM block.
    Rar29Encoder custom;
    custom.PpmBlock(text, 4, 2, true, 'E');
    Rar4::Unpack other;
    EXPECT_EQ(Decode(other, custom.Bytes(), text.size()), text);
}

TEST(Rar29Decoder, PpmOutputPausesAndRefillsAcrossTheWriteOutPoint) {
    // Runs (escape, 5, 255: 259 more bytes each) up to just short of the window's write-out
    // point, then plain bytes across it.
    Bytes symbols{'a'};
    Bytes data{'a'};
    while (data.size() < 0x400000 - 40000) {
        symbols.insert(symbols.end(), {2, 5, 255});
        data.insert(data.end(), 259, 'a');
    }
    const Bytes text = TextLike(80000, 11);
    symbols.insert(symbols.end(), text.begin(), text.end());
    data.insert(data.end(), text.begin(), text.end());
    symbols.insert(symbols.end(), {2, 2});
    Rar29Encoder encoder;
    encoder.PpmRaw(symbols, 4, 1);
    ExpectTheSameWithPausesAndShortReads(encoder.Bytes(), data);
}

TEST(Rar29Decoder, ALongPpmBlockRestartsASmallModel) {
    // Order 16 over varied text in a 1 MiB model: the heap runs out again and again.
    Bytes data;
    for (std::uint32_t seed = 1; data.size() < (3u << 20); ++seed) {
        const Bytes part = TextLike(40000, seed * 7919);
        data.insert(data.end(), part.begin(), part.end());
        const Bytes noise = Noise(3000, seed);
        data.insert(data.end(), noise.begin(), noise.end());
    }
    Rar29Encoder encoder;
    encoder.PpmBlock(data, 16, 1, true);
    EXPECT_GT(encoder.PpmRestarts(), 2u);
    Rar4::Unpack decoder;
    EXPECT_EQ(Decode(decoder, encoder.Bytes(), data.size()), data);
    EXPECT_EQ(decoder.PpmHeapSize(), 1u << 20);
}

TEST(Rar29Decoder, PpmModelsContinueAcrossSolidEntriesAndRespectTheMemoryLimit) {
    const Bytes first = TextLike(4000, 2);
    const Bytes second = TextLike(3000, 4);
    Rar29Encoder encoder;
    encoder.PpmBlock(first, 8, 2, true);
    const Bytes one = encoder.TakeBytes();
    encoder.PpmBlock(second, 8, 2, true, -1, false);  // no reset: the model goes on
    const Bytes two = encoder.TakeBytes();
    Rar4::Unpack decoder;
    EXPECT_EQ(Decode(decoder, one, first.size()), first);
    EXPECT_EQ(Decode(decoder, two, second.size(), true), second);
    // Without a model, a block that does not reset cannot start.
    Rar4::Unpack fresh;
    EXPECT_TRUE(Decode(fresh, two, second.size()).empty());

    // A model above the decoder's memory limit is refused before it is taken.
    Rar29Encoder big;
    big.PpmBlock(first, 8, 200, true);
    Rar4::Unpack limited;
    limited.MemoryLimit = 64 << 20;
    EXPECT_NE(ErrorOf([&] { Decode(limited, big.Bytes(), first.size()); }).find("exceeds the memory limit"),
              std::string::npos);
    EXPECT_EQ(limited.PpmHeapSize(), 0u);
}

namespace {

class ModelProbe : public ModelPpm {
public:
    std::int32_t MaxOrder() const { return maxOrder_; }
    const SubAllocator& Allocator() const { return subAlloc_; }
};

class ByteList : public IPpmByteSource {
public:
    explicit ByteList(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::uint8_t ReadChar() override { return position_ < bytes_.size() ? bytes_[position_++] : 0; }
    std::size_t Position() const { return position_; }

private:
    Bytes bytes_;
    std::size_t position_ = 0;
};

}  // namespace

TEST(RarPpmModel, BlockStartsReadTheirParameters) {
    ModelProbe model;
    std::int32_t escape = 2;
    ByteList reset({0xA5, 0x00, 1, 2, 3, 4});
    ASSERT_TRUE(model.DecodeInit(reset, escape, 0));
    EXPECT_EQ(model.MaxOrder(), 6);
    EXPECT_EQ(model.HeapSize(), 1u << 20);
    EXPECT_EQ(model.Allocator().HeapEnd(), 1048573u);
    // After the restart the root context took the topmost unit and its states the first 128.
    EXPECT_EQ(model.Allocator().UnitsStart, 131129u);
    EXPECT_EQ(model.Allocator().HiUnit, 1048577u - 12u);
    EXPECT_EQ(model.Allocator().LoUnit, 131129u + 128u * 12u);

    // Size byte before the escape byte; the range coder's bytes follow both.
    ByteList both({0xE5, 0x00, 0x07, 9, 9, 9, 9});
    ASSERT_TRUE(model.DecodeInit(both, escape, 0));
    EXPECT_EQ(escape, 7);
    EXPECT_EQ(both.Position(), 7u);

    const struct {
        std::uint8_t flags;
        std::int32_t order;
    } orders[] = {{0xBF, 64}, {0xB0, 19}, {0xA1, 2}, {0xAF, 16}};
    for (const auto& o : orders) {
        ByteList block({o.flags, 0x00, 1, 2, 3, 4});
        ASSERT_TRUE(model.DecodeInit(block, escape, 0));
        EXPECT_EQ(model.MaxOrder(), o.order) << static_cast<int>(o.flags);
    }
    // A continuing block keeps the model; order 1 releases it, and then nothing can continue.
    ByteList next({0x85, 1, 2, 3, 4});
    EXPECT_TRUE(model.DecodeInit(next, escape, 0));
    ByteList release({0xA0, 0x00, 1, 2, 3, 4});
    EXPECT_FALSE(model.DecodeInit(release, escape, 0));
    EXPECT_EQ(model.HeapSize(), 0u);
    ByteList orphan({0x85, 1, 2, 3, 4});
    EXPECT_FALSE(model.DecodeInit(orphan, escape, 0));
    EXPECT_EQ(orphan.Position(), 1u);
}

TEST(RarPpmModel, DamagedPpmDataStopsCleanly) {
    const Bytes text = TextLike(20000, 11);
    Rar29Encoder encoder;
    encoder.PpmBlock(text, 8, 1, true);
    const Bytes packed = encoder.Bytes();
    std::uint32_t state = 99;
    for (int round = 0; round < 60; ++round) {
        Bytes damaged = packed;
        for (int k = 0; k < 1 + round % 4; ++k) {
            state = state * 1664525u + 1013904223u;
            const std::size_t at = 7 + (state >> 8) % (damaged.size() - 7);
            damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u << ((state >> 4) & 7)));
        }
        Rar4::Unpack decoder;
        try {
            const Bytes out = Decode(decoder, damaged, text.size());
            EXPECT_LE(out.size(), text.size());
        } catch (const Exception&) {
        }
    }
}

namespace {

using S20 = Rar20Encoder::Symbol;
using K20 = Rar20Encoder::Kind;

// Interleaved samples of `channels` slowly varying signals.
Bytes Samples(std::size_t size, std::uint32_t channels) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t c = i % channels;
        const std::size_t t = i / channels;
        out[i] = static_cast<std::uint8_t>(128 + (40 + 10 * c) * ((t / (7 + c)) % 2 == 0 ? 1 : -1) * ((t % 13) / 13.0) +
                                           (t * 31 % 5));
    }
    return out;
}

}  // namespace

TEST(Rar20Decoder, LzAndAudioBlocksRoundTrip) {
    Rar20Encoder encoder;
    encoder.LzBlock({S20{K20::Literal, 'a'}, S20{K20::Literal, 'b'}, S20{K20::Literal, 'c'}, S20{K20::Match, 5, 3},
                     S20{K20::Short, 0, 2}, S20{K20::Last}, S20{K20::Match, 250, 1}});
    Bytes expected{'a', 'b', 'c'};
    auto copy = [&](std::size_t length, std::size_t distance) {
        for (std::size_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
    };
    copy(5, 3);
    copy(2, 2);
    copy(2, 2);
    copy(250, 1);
    // Four channels, then two (the channel position restarts when it is past the new count),
    // then LZ again.
    const Bytes four = Samples(4001, 4);
    encoder.AudioBlock(four, 4);
    const Bytes two = Samples(3000, 2);
    encoder.AudioBlock(two, 2);
    encoder.LzBlock({S20{K20::Literal, 'z'}, S20{K20::Match, 10, 1}});
    expected.insert(expected.end(), four.begin(), four.end());
    expected.insert(expected.end(), two.begin(), two.end());
    expected.insert(expected.end(), 11, 'z');
    const Bytes packed = encoder.Finish();
    for (const std::size_t budget : {SIZE_MAX, std::size_t{1}}) {
        Rar4::Unpack decoder;
        EXPECT_EQ(Decode(decoder, packed, expected.size(), false, {budget, 5}, 20), expected) << budget;
    }
    Rar4::Unpack v26;
    EXPECT_EQ(Decode(v26, packed, expected.size(), false, {}, 26), expected);
}

TEST(Rar20Decoder, SolidEntriesKeepTheirTables) {
    Rar20Encoder lz;
    lz.LzBlock({S20{K20::Literal, 'q'}, S20{K20::Literal, 'r'}, S20{K20::Match, 20, 2}});
    const Bytes one = lz.Finish();
    // The solid entry starts with symbols of the previous tables and copies from entry one.
    lz.LzSymbols({S20{K20::Literal, 'r'}, S20{K20::Match, 20, 2}, S20{K20::Match, 20, 2}});
    const Bytes two = lz.Finish();
    Bytes run{'q', 'r'};
    for (int i = 0; i < 20; ++i) run.push_back(run[run.size() - 2]);
    const Bytes a = run;
    run.push_back('r');
    for (int i = 0; i < 40; ++i) run.push_back(run[run.size() - 2]);
    const Bytes b(run.begin() + static_cast<std::ptrdiff_t>(a.size()), run.end());
    Rar4::Unpack decoder;
    EXPECT_EQ(Decode(decoder, one, a.size(), false, {}, 20), a);
    EXPECT_EQ(Decode(decoder, two, b.size(), true, {}, 20), b);
}
