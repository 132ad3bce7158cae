/*
 * Builds small RAR4 and RAR5 archives byte by byte and checks how signatures, headers, names and
 * extra records are read from them. Concat joins parts made by the test writer, Headers runs a
 * RarHeaderFactory over the result until it returns null, and FirstFile picks the first file
 * header. A factory has to be called in stream order, as the signature and archive header come
 * before any file. The last tests cover the lazily filled collection and the reader options.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rar/archive/LazyReadOnlyCollection.h"
#include "rar/archive/RarExceptions.h"
#include "rar/archive/ReaderOptions.h"
#include "rar/headers/FileHeader.h"
#include "rar/headers/FileNameDecoder.h"
#include "rar/headers/MarkHeader.h"
#include "rar/headers/MarkingBinaryReader.h"
#include "rar/headers/RarHeaderFactory.h"
#include "rar/streams/MemoryStream.h"
#include "testsupport/rar/RarTestWriter.h"

using namespace tessaly;
using namespace tessaly::rar;
using namespace tessaly::rar::testing;

namespace {

// "found", "not found" or the caught message, for a signature scan over `bytes`.
std::string Scan(const Bytes& bytes, bool lookForHeader, bool* isRar5 = nullptr) {
    MemoryStream stream(bytes);
    try {
        // The first flag keeps the stream open, as its position is still needed below. If Read
        // throws, isRar5 keeps its earlier value.
        const MarkHeader mark = MarkHeader::Read(stream, true, lookForHeader);
        if (isRar5 != nullptr) *isRar5 = mark.IsRar5;
        return "found at " + std::to_string(stream.Position());
    } catch (const InvalidFormatException& e) {
        return e.what();
    }
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reads the headers of one volume after its signature.
std::vector<std::shared_ptr<IRarHeader>> Headers(const Bytes& bytes) {
    MemoryStream stream(bytes);
    RarHeaderFactory factory(ReaderOptions{});
    std::vector<std::shared_ptr<IRarHeader>> headers;
    while (auto header = factory.ReadNextHeader(stream)) headers.push_back(header);
    return headers;
}

std::shared_ptr<FileHeader> FirstFile(const Bytes& bytes) {
    for (const auto& h : Headers(bytes)) {
        // Type is checked before the static cast, which checks nothing itself. The shared pointer
        // keeps the header alive after the list is gone.
        if (h->Type() == HeaderType::File) return std::static_pointer_cast<FileHeader>(h);
    }
    return nullptr;
}

}  // namespace

TEST(MarkHeader, FindsSignaturesWithinTheScanLimit) {
    bool rar5 = false;
    EXPECT_EQ(Scan(Rar4Signature(), false, &rar5), "found at 7");
    EXPECT_FALSE(rar5);
    EXPECT_EQ(Scan(Rar5Signature(), false, &rar5), "found at 8");
    EXPECT_TRUE(rar5);
    EXPECT_EQ(Scan(Concat({{0x00}, Rar4Signature()}), false), "Rar signature not found");
    // The first 0x52 begins a match that breaks at the second, which must itself be tried as a
    // start. The next scan but one breaks at the eighth byte of a near RAR5 signature and still
    // finds the real one, ending at 8 + 7 = 15.
    EXPECT_EQ(Scan(Concat({{0x52}, Rar4Signature()}), true), "found at 8");
    EXPECT_EQ(Scan(Concat({{0x52}, Rar4Signature()}), false), "Rar signature not found");
    EXPECT_EQ(Scan(Concat({{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x01}, Rar4Signature()}), true), "found at 15");
    // The last offset at which a signature is still found: 524272 + 7 = 524279. One byte later it
    // is out of reach.
    EXPECT_EQ(Scan(Concat({Bytes(524272, 0), Rar4Signature()}), true), "found at 524279");
    EXPECT_EQ(Scan(Concat({Bytes(524273, 0), Rar4Signature()}), true), "Rar signature not found");
}

TEST(MarkHeader, ScanFailuresWrapTheirCause) {
    for (const Bytes& bytes : {Bytes{}, Bytes{0x52, 0x45, 0x7E, 0x5E}}) {
        MemoryStream stream(bytes);
        try {
            MarkHeader::Read(stream, false, false);
            FAIL();
        } catch (const InvalidFormatException& e) {
            EXPECT_STREQ(e.what(), "Error trying to read rar signature.");
            // The outer message is the same for both inputs, so the cause can be told just from
            // InnerMessage.
            EXPECT_FALSE(e.InnerMessage().empty());
        }
        EXPECT_TRUE(stream.IsClosed());  // disposed unless asked to leave it open
    }
}

TEST(RarHeaderFactory, ChainEndsAtTheEndHeaderOrWhenTheStreamEnds) {
    const Bytes withTail = Concat({WriteRar4({{"a", {'x'}}}), Bytes{0xFF, 0xFF, 0xFF}});
    auto headers = Headers(withTail);
    ASSERT_EQ(headers.size(), 4u);  // mark, archive, file, end; the tail is never read
    EXPECT_EQ(headers.back()->Type(), HeaderType::EndArchive);

    // Without an end header, the factory steps over the one data byte, meets the end of the stream
    // and returns null, not an error.
    const Bytes noEnd = Concat({Rar5Signature(), Rar5MainHeader(), Rar5FileHeader({"a", {'x'}}), Bytes{'x'}});
    headers = Headers(noEnd);
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers.back()->Type(), HeaderType::File);
}

TEST(RarHeaderFactory, Rar4HeaderLongerThan32KiBIsSkippedToItsEnd) {
    TestEntry entry{"big", {'1', '2'}};
    Bytes header = Rar4FileHeader(entry);
    // Drops the first 11 bytes, the 7-byte common header and the 4-byte packed size, because
    // Rar4Header writes them again from its arguments. The body therefore starts at the unpacked
    // size.
    Bytes body(header.begin() + 11, header.end());
    // Fills the header to 40000 bytes in total. That fits the unsigned 16-bit size field but would
    // turn negative in a signed one.
    body.insert(body.end(), 40000 - 11 - body.size(), 0xAB);  // unread tail within the header
    const Bytes archive = Concat({Rar4Signature(), Rar4MainHeader(), Rar4Header(0x74, 0, body, 2), entry.data,
                                  Rar4FileHeader({"next", {'3'}}), Bytes{'3'}, Rar4EndHeader()});
    const auto headers = Headers(archive);
    ASSERT_EQ(headers.size(), 5u);
    EXPECT_EQ(static_cast<const FileHeader&>(*headers[3]).FileName, "next");
}

TEST(FileHeader, Rar4FlagsGiveKindAndWindow) {
    struct Case {
        std::uint16_t flags;
        bool directory;
        std::int32_t window;
    };
    // Bits 5-7 choose the window as 65536 << n: 0x00C0 gives 6 and 4194304. The value 7, from
    // 0x00E0, marks a directory instead, with no window.
    for (const Case& c : {Case{0x00E0, true, 0}, Case{0x00C0, false, 4194304}, Case{0x0000, false, 65536}}) {
        TestEntry entry{"n", {}};
        Bytes header = Rar4FileHeader(entry);
        Bytes body(header.begin() + 11, header.end());
        const auto file = FirstFile(Concat({Rar4Signature(), Rar4MainHeader(), Rar4Header(0x74, c.flags, body, 0)}));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->IsDirectory(), c.directory);
        EXPECT_EQ(file->WindowSize, c.window);
    }
}

TEST(FileHeader, Rar4UnknownSizeAndLargeSizes) {
    TestEntry entry{"n", {}};
    Bytes header = Rar4FileHeader(entry);
    Bytes body(header.begin() + 11, header.end());
    body[0] = body[1] = body[2] = body[3] = 0xFF;  // low unpacked size 0xFFFFFFFF
    auto file = FirstFile(Concat({Rar4Signature(), Rar4MainHeader(), Rar4Header(0x74, 0, body, 0)}));
    EXPECT_EQ(file->UncompressedSize, INT64_MAX);

    Bytes large(header.begin() + 11, header.end());
    const std::uint8_t halves[] = {1, 0, 0, 0, 2, 0, 0, 0};
    // Offset 21 is the end of the fixed fields and the start of the name, where flag 0x0100 places
    // the upper halves. Packed becomes (1 << 32) + 7 = 4294967303, unpacked (2 << 32) + 5 =
    // 8589934597.
    large.insert(large.begin() + 21, std::begin(halves), std::end(halves));
    large[0] = 5;
    const Bytes archive = Concat({Rar4Signature(), Rar4MainHeader(), Rar4Header(0x74, 0x0100, large, 7)});
    MemoryStream stream(archive);
    RarHeaderFactory factory(ReaderOptions{});
    // The signature and archive header must be consumed first, so that the third call meets the
    // file header.
    factory.ReadNextHeader(stream);
    factory.ReadNextHeader(stream);
    // The packed size reaches far beyond these bytes: refused, with the sizes read as 64-bit values.
    EXPECT_THROW(factory.ReadNextHeader(stream), InvalidFormatException);
}

TEST(FileHeader, Rar4NamesAndPaths) {
    auto named = [](const Bytes& name, std::uint16_t flags) {
        // The string is built from a range, not from a C string, so zero bytes inside the name
        // survive.
        TestEntry entry{std::string(name.begin(), name.end()), {}};
        Bytes header = Rar4FileHeader(entry);
        Bytes body(header.begin() + 11, header.end());
        return FirstFile(Concat({Rar4Signature(), Rar4MainHeader(), Rar4Header(0x74, flags, body, 0)}));
    };
    EXPECT_EQ(named({'a', '/', 'b', '.', 't', 'x', 't'}, 0)->FileName, "a\\b.txt");
    EXPECT_EQ(named({'p', 'l', 'a', 'i', 'n'}, 0x0200)->FileName, "plain");  // Unicode flag, no zero byte
    EXPECT_EQ(named({'a', 0, 0x00}, 0x0200)->FileName, "");                  // only the high byte
    EXPECT_THROW(named({'a', 'b', 0}, 0x0200), InvalidFormatException);      // nothing after the zero
}

TEST(FileNameDecoder, DecodesTheCompressedUnicodeForm) {
    // Plain "xyab", then high byte 0x04, flags 01 00 11 00: a character with the high byte, a
    // plain character, then a run copying 2 bytes of the plain name from the current index.
    const Bytes name = {'x', 'y', 'a', 'b', 0, 0x04, 0x4C, 0x30, 'Z', 0x00};
    // The 5 is the offset just after the zero byte. A run's length byte counts from 2, so 0x00
    // copies two characters; two are already written, so they come from index 2 and 3 of the plain
    // name, "ab".
    const std::string decoded = FileNameDecoder::Decode(name, 5);
    EXPECT_EQ(decoded,
              "\xD0\xB0Z"
              "ab");  // U+0430, 'Z', then "ab"
}

TEST(FileHeader, Rar5PathsAndCompressionInfo) {
    // The slash is the RAR5 separator and becomes a backslash. A backslash already in the name
    // turns into a dash, so it cannot pass for a separator.
    EXPECT_EQ(FileHeader::ConvertPathV5("dir/sub\\x.txt"), "dir\\sub-x.txt");
    struct Case {
        std::uint64_t info;
        std::uint8_t algorithm;
        std::uint8_t method;
        bool solid;
        std::int32_t window;
    };
    // Bit 6 means solid, bits 7-9 hold the method and the bits from 10 the window as 131072 << n.
    // For 0x3400, n is 13, which gives 1073741824.
    for (const Case& c : {Case{0x0000, 50, 0, false, 131072}, Case{0x0040, 50, 0, true, 131072},
                          Case{0x0080, 50, 1, false, 131072}, Case{0x3400, 50, 0, false, 1073741824}}) {
        Bytes body = Vint(0);
        for (auto b : Vint(0)) body.push_back(b);
        body.push_back(0x20);
        for (auto b : Vint(c.info)) body.push_back(b);
        body.push_back(1);
        body.push_back(1);
        body.push_back('x');
        const auto file = FirstFile(Concat({Rar5Signature(), Rar5MainHeader(), Rar5Header(2, 0, body)}));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->CompressionAlgorithm, c.algorithm);
        EXPECT_EQ(file->CompressionMethod, c.method);
        EXPECT_EQ(file->IsSolid, c.solid);
        EXPECT_EQ(file->WindowSize, c.window);
    }
}

TEST(FileHeader, Rar5RecordsAreReadOrSkipped) {
    // Flag 0x08 marks the size as unknown, so the 5 stored next to it must not be used.
    Bytes body = {0x08, 0x05, 0x20, 0x00, 0x01, 0x01, 'x'};  // unknown size
    Bytes extra;
    auto record = [&](Bytes r) {
        // The length prefix covers the type and everything after it, and is what lets a reader
        // skip a record it does not know.
        for (auto b : Vint(r.size())) extra.push_back(b);
        extra.insert(extra.end(), r.begin(), r.end());
    };
    record({0x07, 1, 2, 3});  // unknown record type with padding
    Bytes times = {0x03, 0x03};
    times.insert(times.end(), {0, 0, 0, 0});  // Unix modification time 0, plus padding below
    // These three bytes belong to the time record but to no field. Unless the reader moves on by
    // record length, the redirection that follows would be misread.
    times.insert(times.end(), {9, 9, 9});
    record(times);
    record({0x05, 0x01, 0x00, 0x03, 'a', '/', 'b'});  // redirection
    const auto file = FirstFile(Concat({Rar5Signature(), Rar5MainHeader(), Rar5Header(2, 0, body, extra)}));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->UncompressedSize, INT64_MAX);
    EXPECT_EQ(file->LastModifiedTime, Utility::UnixTimeToDateTime(0));
    EXPECT_EQ(file->RedirectionType, 1);
    EXPECT_EQ(file->LinkTarget, "a\\b");
}

TEST(LazyReadOnlyCollection, PullsEachElementOnceForAllWalks) {
    int pulled = 0;
    // Yields 1, 2 and 3, then an empty optional for the end. The counter shows how often an
    // element was really produced.
    LazyReadOnlyCollection<int> items([&]() -> std::optional<int> {
        if (pulled == 3) return std::nullopt;
        return ++pulled;
    });
    EXPECT_EQ(pulled, 0);
    auto first = items.begin();
    auto second = items.begin();
    EXPECT_EQ(*first, 1);
    // The second iterator gets the stored element, so the source is still at one pull.
    EXPECT_EQ(*second, 1);
    EXPECT_EQ(pulled, 1);
    // Counting has to load the rest, which takes the source from one pull to three.
    EXPECT_EQ(items.Count(), 3u);
    EXPECT_EQ(pulled, 3);
    int sum = 0;
    for (int v : items) sum += v;
    EXPECT_EQ(sum, 6);
    EXPECT_TRUE(items.Contains(2));
    EXPECT_THROW(items.At(3), ArgumentOutOfRangeError);
}

TEST(ReaderOptions, TextFormHidesThePasswordAndEqualityComparesTheEncoding) {
    ReaderOptions a;
    a.Password = "secret";
    EXPECT_EQ(a.ToString().find("secret"), std::string::npos);
    ReaderOptions b = a;
    EXPECT_EQ(a, b);
    // Everything else stays copied from a, so the new encoding object alone must make the two
    // unequal.
    b.Encoding = std::make_shared<ArchiveEncoding>();
    EXPECT_NE(a, b);
}
