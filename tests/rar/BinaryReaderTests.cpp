/*
 * Feeds short in-memory byte sequences to the header reader and to the date, read and resize
 * helpers, then checks values, byte counts and errors. Each reader case wraps a fresh MemoryStream
 * in a MarkingBinaryReader, so no position or count carries over between cases. Malformed numbers
 * and short reads must surface as typed exceptions, while impossible DOS dates come back as
 * DateTime::MinValue.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rar/archive/RarExceptions.h"
#include "rar/headers/MarkingBinaryReader.h"
#include "rar/headers/Utility.h"
#include "rar/streams/MemoryStream.h"

using namespace tessaly;
using namespace tessaly::rar;

namespace {

struct VintCase {
    std::vector<std::uint8_t> bytes;
    int maxBytes;
    std::uint64_t expected;  // ignored when `fails`
    bool fails;
};

}  // namespace

TEST(MarkingBinaryReader, ReadsVariableLengthIntegers) {
    // Each byte carries seven bits, lowest group first, and its high bit announces another byte:
    // 0x80 0x01 is 0 + (1 << 7) = 128. Nine bytes fill 63 bits, so the tenth may add just bit 63;
    // 0x02 there would be bit 64 and must fail.
    const VintCase cases[] = {
        {{0x7F}, 10, 127, false},
        {{0x80, 0x01}, 10, 128, false},
        {{0xFF, 0x7F}, 10, 16383, false},
        {{0x80, 0x80, 0x01}, 2, 0, true},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 10, 0xFFFFFFFFFFFFFFFFull, false},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 10, 0, true},
        {{0x80}, 1, 0, true},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.bytes);
        MarkingBinaryReader reader(stream);
        if (c.fails) {
            EXPECT_THROW(reader.ReadRarVInt(c.maxBytes), InvalidFormatException);
        } else {
            EXPECT_EQ(reader.ReadRarVInt(c.maxBytes), c.expected);
            EXPECT_EQ(reader.ConsumedCount, static_cast<std::int64_t>(c.bytes.size()));
        }
    }
}

TEST(MarkingBinaryReader, NarrowVintsCheckTheirRange) {
    {
        // Four bytes give 28 bits and 0x0F supplies the last four; 0x1F in the next block would
        // set bit 32.
        MemoryStream stream(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
        MarkingBinaryReader reader(stream);
        EXPECT_EQ(reader.ReadRarVIntUInt32(5), 0xFFFFFFFFu);
    }
    {
        MemoryStream stream(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x1F});
        MarkingBinaryReader reader(stream);
        EXPECT_THROW(reader.ReadRarVIntUInt32(5), InvalidFormatException);
    }
    {
        // 0 + (2 << 7) = 256, one above the largest byte value.
        MemoryStream stream(std::vector<std::uint8_t>{0x80, 0x02});
        MarkingBinaryReader reader(stream);
        EXPECT_THROW(reader.ReadRarVIntByte(2), OverflowError);
    }
}

TEST(MarkingBinaryReader, CountsBytesAndReportsShortReads) {
    MemoryStream stream(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    MarkingBinaryReader reader(stream);
    EXPECT_EQ(reader.ReadUInt32(), 67305985u);
    EXPECT_EQ(reader.ConsumedCount, 4);
    try {
        reader.ReadBytes(3);
        FAIL();
    } catch (const InvalidFormatException& e) {
        EXPECT_STREQ(e.what(),
                     "Could not read the requested amount of bytes.  End of stream reached. Requested: 3 Read: 1");
    }
    // The failed ReadBytes has already used up the fifth byte.
    EXPECT_THROW(reader.ReadByte(), EndOfStreamError);
}

TEST(MarkingBinaryReader, HugeCountOnShortStreamFailsWithoutHugeAllocation) {
    MemoryStream stream(std::vector<std::uint8_t>(10));
    MarkingBinaryReader reader(stream);
    EXPECT_THROW(reader.ReadBytes(std::int64_t{1} << 40), InvalidFormatException);
}

TEST(Utility, DosDatesAndTimes) {
    struct Case {
        std::uint16_t date, time;
        int year, month, day, hour, minute, second;
    };
    // The day is in bits 0-4, the month in 5-8 and the years since 1980 above: 0x5A54 gives 20, 2
    // and 45. Seconds are stored halved, so 0xBF7D holds 29 for second 58. A zero date reads as 1
    // January 1980.
    const Case cases[] = {
        {0x0021, 0x0000, 1980, 1, 1, 0, 0, 0},   {0x0000, 0x0000, 1980, 1, 1, 0, 0, 0},
        {0x0041, 0x0000, 1980, 2, 1, 0, 0, 0},   {0x0021, 0xBF7D, 1980, 1, 1, 23, 59, 58},
        {0x5A54, 0x6000, 2025, 2, 20, 12, 0, 0},
    };
    for (const auto& c : cases) {
        const DateTime t = Utility::DosDateToDateTime(c.date, c.time);
        EXPECT_EQ(t.Kind, DateTimeKind::Local);
        EXPECT_EQ(t, DateTime::FromParts(c.year, c.month, c.day, c.hour, c.minute, c.second, DateTimeKind::Local));
    }
    EXPECT_EQ(Utility::DosDateToDateTime(0x005E, 0), DateTime::MinValue());       // February 30
    EXPECT_EQ(Utility::DosDateToDateTime(0x0021, 0xBF7E), DateTime::MinValue());  // second 60
}

TEST(Utility, UnixTimes) {
    EXPECT_EQ(Utility::UnixTimeToDateTime(0), DateTime::FromParts(1970, 1, 1, 0, 0, 0, DateTimeKind::Utc));
    EXPECT_EQ(Utility::UnixTimeToDateTime(4294967295LL), DateTime::FromParts(2106, 2, 7, 6, 28, 15, DateTimeKind::Utc));
}

TEST(Utility, ReadFullyAndSetSize) {
    MemoryStream stream(std::vector<std::uint8_t>(9, 1));
    std::vector<std::uint8_t> buffer(10);
    // Nine bytes cannot fill ten, which the result reports without an exception.
    EXPECT_FALSE(Utility::ReadFully(stream, buffer));
    std::vector<std::uint8_t> list{1, 2, 3};
    Utility::SetSize(list, 5);
    EXPECT_EQ(list, (std::vector<std::uint8_t>{1, 2, 3, 0, 0}));
    Utility::SetSize(list, 0);
    EXPECT_TRUE(list.empty());
}
