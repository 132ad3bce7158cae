/*
 * Builds small RAR4 and RAR5 archives in memory and checks how RarArchive lists, reads and refuses
 * them. The bytes come from the test writer or are patched by hand, go into a MemoryStream, and
 * are parsed when Entries() is first walked, so that is where header errors appear; data errors
 * appear when an entry is opened or read. ListError and ReadEntry wrap these two stages. The
 * stream is declared before the archive that uses it and so outlives it. For solid archives a
 * recording decoder takes the place of the real one and shows which entries are decoded, and in
 * what order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "rar/archive/RarArchive.h"
#include "rar/archive/RarExceptions.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/MemoryStream.h"
#include "rar/streams/IRarUnpack.h"
#include "rar/streams/RarBLAKE2spStream.h"
#include "testsupport/rar/RarTestWriter.h"

using namespace tessaly;
using namespace tessaly::rar;
using namespace tessaly::rar::testing;

namespace {

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Gives repeatable data in which neighbouring blocks differ. i * 31 alone repeats after 256 bytes;
// the shifted term adds one more for each further 512 bytes, so byte 0 is 0 and byte 512 is 15872
// + 1, which is 1 as a byte. Blocks swapped or read twice therefore show up.
Bytes BigData(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    return bytes;
}

// Opens a new stream on the entry and reads it to the end, so repeated calls start from the first
// byte. Errors pass through to the caller, which the damage tests rely on.
Bytes ReadEntry(RarArchiveEntry& entry) {
    auto stream = entry.OpenEntryStream();
    Bytes out;
    // An odd size, so the reads do not line up with round data sizes: 200000 bytes take at least
    // 49 reads, the last of them partial.
    std::vector<std::uint8_t> buffer(4093);
    while (true) {
        const auto n = stream->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
        if (n == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

// Returns the message that ends the listing, or an empty string if the whole archive lists. Entry
// data is not read, so a wrong data checksum goes unnoticed here.
std::string ListError(const Bytes& archiveBytes) {
    MemoryStream stream(archiveBytes);
    auto archive = RarArchive::OpenArchive(stream);
    try {
        // Opening alone reads nothing; loading all entries is what brings a header error out.
        archive->Entries().EnsureFullyLoaded();
    } catch (const Exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(RarArchive, StoredEntriesOfBothFormatsExtractWithTheirChecksums) {
    // The entry with the longer hash must stay last, because the RAR4 run leaves out the last
    // element.
    const std::vector<TestEntry> entries = {
        {"model.step", BigData(200000)},
        {"dir/part.stp", Text("ISO-10303-21;")},
        {"dir", {}, true},
        {"empty.txt", {}},
        {"hashed.bin", BigData(70001), false, true},
    };
    for (bool rar5 : {false, true}) {
        SCOPED_TRACE(rar5 ? "RAR5" : "RAR4");
        auto bytes = rar5 ? WriteRar5(entries) : WriteRar4(std::vector<TestEntry>(entries.begin(), entries.end() - 1));
        MemoryStream stream(bytes);
        auto archive = RarArchive::OpenArchive(stream);
        // Stops the test on a wrong count, since the checks below fetch entries by fixed index.
        ASSERT_EQ(archive->Entries().Count(), rar5 ? 5u : 4u);
        const auto& model = archive->Entries().At(0);
        EXPECT_EQ(model->Header().FileName, "model.step");
        EXPECT_EQ(model->Size(), 200000);
        // Computed afresh from the source data, so it does not depend on what the reader made of
        // the header.
        EXPECT_EQ(model->Crc(), Crc32(entries[0].data));
        EXPECT_EQ(ReadEntry(*model), entries[0].data);
        // Written with a forward slash above; the reader hands names out with backslashes in both
        // formats.
        EXPECT_EQ(archive->Entries().At(1)->Header().FileName, "dir\\part.stp");
        EXPECT_EQ(ReadEntry(*archive->Entries().At(1)), entries[1].data);
        EXPECT_TRUE(archive->Entries().At(2)->IsDirectory());
        EXPECT_EQ(archive->Entries().At(2)->Header().WindowSize, 0);
        EXPECT_TRUE(ReadEntry(*archive->Entries().At(3)).empty());
        if (rar5) {
            const auto& hashed = archive->Entries().At(4);
            // This entry carries a 32-byte hash in place of the 4-byte CRC-32.
            EXPECT_EQ(hashed->Header().FileCrc->size(), 32u);
            auto entryStream = hashed->OpenEntryStream();
            // Looks at the type of the stream because a plain one would deliver the same bytes
            // without checking the hash.
            EXPECT_NE(dynamic_cast<RarBLAKE2spStream*>(entryStream.get()), nullptr);
            EXPECT_EQ(ReadEntry(*hashed), entries[4].data);
        }
        // The archive has to be gone before the next check, as its destruction is when it could
        // close the stream.
        archive.reset();
        EXPECT_FALSE(stream.IsClosed());
    }
}

TEST(RarArchive, DamagedDataFailsTheChecksum) {
    auto bytes = WriteRar5({{"a.txt", Text("hello world")}});
    const auto at = std::string(bytes.begin(), bytes.end()).find("hello");
    // Turns 'h' (0x68) into 'H' (0x48). The length and the header stay valid, so the listing
    // succeeds and the checksum at the end of the data is what fails. The entry is stored, which
    // is why its text can be found in the archive bytes.
    bytes[at] ^= 0x20;
    MemoryStream stream(bytes);
    auto archive = RarArchive::OpenArchive(stream);
    try {
        ReadEntry(*archive->Entries().At(0));
        FAIL();
    } catch (const InvalidFormatException& e) {
        EXPECT_STREQ(e.what(), "file crc mismatch");
    }
}

TEST(RarArchive, OpeningWithoutOptionsLeavesTheStreamOpenAndWithOptionsClosesIt) {
    const auto bytes = WriteRar4({{"a.txt", Text("abc")}});
    MemoryStream kept(bytes);
    // The archive is a temporary and is destroyed at the end of this statement, so the next line
    // sees the stream as the archive left it.
    RarArchive::OpenArchive(kept)->Entries().EnsureFullyLoaded();
    EXPECT_FALSE(kept.IsClosed());
    MemoryStream closed(bytes);
    // Options with nothing changed are enough to hand the stream over to the archive.
    RarArchive::OpenArchive(closed, ReaderOptions{})->Entries().EnsureFullyLoaded();
    EXPECT_TRUE(closed.IsClosed());
}

TEST(RarArchive, OpeningReadsNothingAndNonRarFailsOnTheFirstWalk) {
    MemoryStream stream(Text("PK\x03\x04 not a rar archive at all"));
    auto archive = RarArchive::OpenArchive(stream);
    EXPECT_EQ(stream.Position(), 0);
    // Count() is the first call that needs headers, so the missing signature is reported here and
    // not by OpenArchive.
    EXPECT_THROW(archive->Entries().Count(), InvalidFormatException);
}

TEST(RarArchive, ReadingEntriesDuringTheWalkKeepsTheWalkInPlace) {
    // The empty middle entry covers the case where the next header follows at once, with no data
    // to skip.
    const std::vector<TestEntry> entries = {{"a", Text("first")}, {"b", {}}, {"c", Text("third")}};
    for (bool rar5 : {false, true}) {
        auto bytes = rar5 ? WriteRar5(entries) : WriteRar4(entries);
        MemoryStream stream(bytes);
        auto archive = RarArchive::OpenArchive(stream);
        std::vector<std::string> names;
        for (const auto& entry : archive->Entries()) {
            names.push_back(*entry->Header().FileName);
            // Open and abandon the stream at its start: the next header must still be found.
            entry->OpenEntryStream();
        }
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    }
}

TEST(RarArchive, SizesBeyondTheArchiveAreRefused) {
    // A RAR5 data size far beyond the archive.
    Bytes rar5 = Rar5Signature();
    // The rest of the file header is small and well formed, which leaves the data size of 2^40 as
    // the one thing to refuse.
    for (const auto& part : {Rar5MainHeader(), Rar5Header(
                                                   2, 0,
                                                   [] {
                                                       Bytes body = Vint(0x0004);
                                                       for (auto b : Vint(5)) body.push_back(b);
                                                       body.push_back(0x20);
                                                       for (int i = 0; i < 4; ++i) body.push_back(0);
                                                       body.push_back(0);
                                                       body.push_back(1);
                                                       body.push_back(1);
                                                       body.push_back('x');
                                                       return body;
                                                   }(),
                                                   {}, std::uint64_t{1} << 40)}) {
        rar5.insert(rar5.end(), part.begin(), part.end());
    }
    // 2^40 is 1099511627776. Comparing just the start leaves the rest of the message free.
    EXPECT_EQ(ListError(rar5).rfind("rar header data size 1099511627776 reaches beyond the end of the volume", 0), 0u);

    // A RAR4 header whose high size halves make the packed size negative as a signed number.
    TestEntry entry{"x", Text("abc")};
    Bytes header = Rar4FileHeader(entry, 0x0100);  // large sizes flag, but the halves are missing
    Bytes body(header.begin() + 11, header.end());
    const std::uint8_t high[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    // In a RAR4 file header 21 bytes of fixed fields lie between the low packed size and the name,
    // and the high halves belong right after them. A high half of 0xFFFFFFFF over the low half 3
    // gives 0xFFFFFFFF00000003, which is -4294967293 as a signed number.
    body.insert(body.begin() + 21, std::begin(high), std::end(high));
    Bytes rar4 = Rar4Signature();
    // Rar4Header writes the leading 11 bytes anew, with a checksum that fits the changed body;
    // that is why they were cut off above. The size check is then reached instead of a checksum
    // error.
    for (const auto& part : {Rar4MainHeader(), Rar4Header(0x74, 0x0100, body, 3)})
        rar4.insert(rar4.end(), part.begin(), part.end());
    rar4.insert(rar4.end(), {'a', 'b', 'c'});
    EXPECT_EQ(ListError(rar4), "rar file size out of range");

    // A RAR5 data size of 2^63 or more.
    Bytes huge = Rar5Signature();
    // The largest signed 64-bit value is 2^63 - 1, so this size does not fit by exactly one.
    for (const auto& part : {Rar5MainHeader(), Rar5Header(2, 0, Bytes(11, 0), {}, std::uint64_t{1} << 63)}) {
        huge.insert(huge.end(), part.begin(), part.end());
    }
    EXPECT_EQ(ListError(huge), "rar header data size out of range");
}

// Pairs damaged archives with the exact message their listing must give. Except for the flipped
// bits, the headers built here carry matching checksums, so the error comes from the fault named
// in the row.
TEST(RarArchive, DamagedHeadersGiveClearErrors) {
    struct Case {
        const char* what;
        Bytes archive;
        const char* error;
    };
    auto withHeader = [](Bytes header, bool rar5) {
        Bytes out = rar5 ? Rar5Signature() : Rar4Signature();
        const Bytes main = rar5 ? Rar5MainHeader() : Rar4MainHeader();
        out.insert(out.end(), main.begin(), main.end());
        out.insert(out.end(), header.begin(), header.end());
        return out;
    };
    // A flipped bit in the name: every field still parses, only the checksum tells.
    auto flipName = [](Bytes bytes) {
        // Changes 'a' (0x61) into a backquote (0x60) at the first match, which is the name in the
        // header. The name has to be present: find would otherwise return npos, an index far
        // outside the vector.
        bytes[std::string(bytes.begin(), bytes.end()).find("a.txt")] ^= 0x01;
        return bytes;
    };
    const Bytes flipped = flipName(WriteRar5({{"a.txt", Text("abc")}}));
    const Bytes flipped4 = flipName(WriteRar4({{"a.txt", Text("abc")}}));

    Bytes withExtraSize = Rar5Signature();
    {
        // Hand-built: flags 0x0003 with extra size 1 but no extra bytes after the name.
        Bytes inner = {0x02, 0x03, 0x01, 0x03, 0x04, 0x03, 0x20, 0, 0, 0, 0, 0x00, 0x01, 0x01, 'x'};
        // The header size field counts the 15 bytes that follow it, not itself or the checksum.
        Bytes sized = Vint(inner.size());
        sized.insert(sized.end(), inner.begin(), inner.end());
        // The checksum covers the size field as well as the body. It has to be right, or the
        // reader would report a mismatch before it compares the sizes.
        const std::uint32_t crc = Crc32(sized);
        // The checksum is stored with its lowest byte first.
        Bytes header = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                        static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
        header.insert(header.end(), sized.begin(), sized.end());
        const Bytes main = Rar5MainHeader();
        withExtraSize.insert(withExtraSize.end(), main.begin(), main.end());
        withExtraSize.insert(withExtraSize.end(), header.begin(), header.end());
        withExtraSize.insert(withExtraSize.end(), {'a', 'b', 'c'});
    }

    // 0x7F appears as 127 because codes are printed in decimal. The truncated row is cut at 30
    // bytes, which leaves 3 of the 4 bytes of one read, as its message says.
    const Case cases[] = {
        {"flipped bit in a RAR5 header", flipped, "rar header crc mismatch"},
        {"flipped bit in a RAR4 header", flipped4, "rar header crc mismatch"},
        {"unknown RAR5 header code", withHeader(Rar5Header(117, 0, {}), true), "Unknown Rar Header: 117"},
        {"unknown RAR4 header code", withHeader(Rar4Header(0x7F, 0, {}), false), "Unknown Rar Header: 127"},
        {"extra size that does not match", withExtraSize, "rar5 header size / extra size inconsistency"},
        {"older format", Bytes{0x52, 0x45, 0x7E, 0x5E, 0, 0, 0}, "Error trying to read rar signature."},
        {"empty stream", Bytes{}, "Error trying to read rar signature."},
        {"truncated header", Bytes(flipped.begin(), flipped.begin() + 30),
         "Could not read the requested amount of bytes.  End of stream reached. Requested: 4 Read: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ListError(c.archive), c.error);
    }
}

TEST(RarArchive, ATruncatedEntryReportsItsShortfall) {
    const auto data = BigData(1000);
    auto bytes = WriteRar5({{"a.bin", data}});
    // Removes the end header and 400 of the 1000 data bytes, so the file header is intact but
    // promises more than is there.
    bytes.resize(bytes.size() - Rar5EndHeader().size() - 400);  // cut into the data
    MemoryStream stream(bytes);
    auto archive = RarArchive::OpenArchive(stream);
    EXPECT_THROW(archive->Entries().Count(), InvalidFormatException);  // the data area reaches past the end
}

TEST(RarArchive, CommentsAreCappedAndTheWalkGoesOnAfterThem) {
    const std::string comment(RarVolume::MaxCommentBytes * 3, 'c');
    auto bytes = WriteRar5({{"after.txt", Text("data")}}, comment);
    MemoryStream stream(bytes);
    auto archive = RarArchive::OpenArchive(stream);
    // Needs the walk to step over the whole stored comment, including the two thirds beyond the
    // cap; otherwise the next header would be looked for inside the comment text.
    ASSERT_EQ(archive->Entries().Count(), 1u);
    EXPECT_EQ(archive->Entries().At(0)->Header().FileName, "after.txt");
    // The comment belongs to the volume and is asked for after the listing has been loaded.
    const auto& volumeComment = archive->Volumes().At(0)->Comment();
    ASSERT_TRUE(volumeComment.has_value());
    EXPECT_EQ(volumeComment->size(), static_cast<std::size_t>(RarVolume::MaxCommentBytes - 1));

    MemoryStream small(WriteRar5({{"x", Text("1")}}, std::string("hello")));
    auto smallArchive = RarArchive::OpenArchive(small);
    smallArchive->Entries().EnsureFullyLoaded();
    EXPECT_EQ(smallArchive->Volumes().At(0)->Comment(), "hello");
}

TEST(RarArchive, DamagedCompressedAndEncryptedEntriesFailWithAClearError) {
    TestEntry entry{"a.txt", Text("abc")};
    Bytes header = Rar4FileHeader(entry);
    // Method byte: 0x33 (normal compression); checksum recomputed by rebuilding the header.
    Bytes body(header.begin() + 11, header.end());
    // Offset 14 follows the unpacked size (4 bytes), host system (1), checksum (4), time (4) and
    // version (1).
    body[14] = 0x33;
    Bytes compressed = Rar4Signature();
    for (const auto& part : {Rar4MainHeader(), Rar4Header(0x74, 0, body, 3)})
        compressed.insert(compressed.end(), part.begin(), part.end());
    compressed.insert(compressed.end(), {'a', 'b', 'c'});
    {
        // Three bytes are no valid RAR 2.9 data: the entry fails, never delivers garbage.
        MemoryStream stream(compressed);
        auto archive = RarArchive::OpenArchive(stream);
        // Opening is part of the lambda, so the test accepts the failure at either point: while
        // the stream is set up or while it is read.
        auto readAll = [&] {
            auto entry = archive->Entries().At(0)->OpenEntryStream();
            std::uint8_t buffer[16];
            while (entry->Read(buffer, sizeof buffer) > 0) {
            }
        };
        EXPECT_THROW(readAll(), RarReaderException);
    }
    Bytes encrypted = Rar4Signature();
    Bytes salted = body;
    // 0x30 is the stored method. With no decompression involved, the failure below can come from
    // the encryption alone.
    salted[14] = 0x30;
    salted.insert(salted.end(), 8, 0x11);  // the salt
    // In RAR4 flags 0x0004 marks the entry as encrypted and 0x0400 says that a salt follows the
    // name; the 8 appended bytes supply it.
    for (const auto& part : {Rar4MainHeader(), Rar4Header(0x74, 0x0404, salted, 3)})
        encrypted.insert(encrypted.end(), part.begin(), part.end());
    encrypted.insert(encrypted.end(), {'a', 'b', 'c'});
    MemoryStream stream(encrypted);
    auto archive = RarArchive::OpenArchive(stream);
    // The headers themselves are not encrypted, so the entry lists without a password. The missing
    // password is reported when the entry is opened, before a read.
    EXPECT_TRUE(archive->Entries().At(0)->Header().IsEncrypted());
    EXPECT_THROW(archive->Entries().At(0)->OpenEntryStream(), CryptographicException);
}

TEST(RarArchive, VolumeNamesFollowTheUsualPatterns) {
    // Only names that exist are offered; check the pattern through a temporary folder.
    const auto folder = std::filesystem::temp_directory_path() / ("tessaly-rar-names-" + std::to_string(::getpid()));
    // The process id in the folder name keeps test runs that overlap from seeing each other's
    // files.
    std::filesystem::create_directories(folder);
    for (const char* name : {"a.part01.rar", "a.part02.rar", "b.rar", "b.r00", "b.r01", "c_aa", "c_ab"}) {
        std::ofstream(folder / name) << "x";
    }
    EXPECT_EQ(RarArchive::VolumePath(folder / "a.part01.rar", 1), folder / "a.part02.rar");
    // The pattern would lead to a.part03.rar, which does not exist, so there is no path to offer.
    EXPECT_EQ(RarArchive::VolumePath(folder / "a.part01.rar", 2), std::nullopt);
    // In this scheme the .rar file is volume 0 and the numbering starts with r00, so the extension
    // is one behind the index: volume 2 is r01.
    EXPECT_EQ(RarArchive::VolumePath(folder / "b.rar", 1), folder / "b.r00");
    EXPECT_EQ(RarArchive::VolumePath(folder / "b.rar", 2), folder / "b.r01");
    EXPECT_EQ(RarArchive::VolumePath(folder / "c_aa", 1), folder / "c_ab");
    EXPECT_EQ(RarArchive::VolumePath(folder / "c_aa", 2), std::nullopt);
    // Reached even after a failed comparison, because EXPECT checks do not leave the test.
    std::filesystem::remove_all(folder);
}

namespace {

// Stands in for a compressing decoder: copies the packed bytes and records each entry start.
class RecordingUnpack final : public IRarUnpack {
public:
    // Keeps a pointer to the caller's list, so names recorded by several decoders end up in one
    // place. The list must outlive the decoder.
    explicit RecordingUnpack(std::vector<std::string>& started) : started_(&started) {}
    // Starts a new entry: records its name, resets the state that the other overload works from,
    // and then runs it.
    void DoUnpack(const FileHeader& header, Stream& readStream, Stream& writeStream) override {
        started_->push_back(*header.FileName);
        RemainingOutput = header.UncompressedSize;
        read_ = &readStream;
        write_ = &writeStream;
        Suspended = false;
        DoUnpack();
    }
    // Copies until the entry is done or the decoder is suspended. Progress lives in
    // RemainingOutput and the two stream pointers, so a further call carries on where the last one
    // stopped.
    void DoUnpack() override {
        // So small that entry "b" with its 5000 bytes needs at least 715 rounds, which gives many
        // points at which it can be suspended.
        std::uint8_t buffer[7];
        while (RemainingOutput > 0) {
            const auto n = read_->Read(buffer, sizeof buffer);
            if (n <= 0) return;
            write_->Write(buffer, n);
            RemainingOutput -= n;
            // Checked after the count is updated, so the bytes just written are not expected again
            // on the next call. Nothing in this class sets the flag to true; that is left to the
            // code around it.
            if (Suspended) return;
        }
    }

private:
    std::vector<std::string>* started_;
    Stream* read_ = nullptr;
    Stream* write_ = nullptr;
};

}  // namespace

TEST(RarArchive, ASolidEntryOpenedOnItsOwnFirstDecodesItsRun) {
    // Bits of the RAR5 compression field: 0x0080 gives a method other than stored, which sends the
    // entry through the decoder, and 0x0040 says that it builds on the entry before it.
    const std::uint64_t compressed = 0x0080, solid = 0x0040;
    const auto bytes = WriteRar5({{"other", Text("zz"), false, false, compressed},
                                  {"a", Text("first"), false, false, compressed},
                                  {"b", BigData(5000), false, false, compressed | solid},
                                  {"c", Text("third"), false, false, compressed | solid}});
    // Entry "other" starts no run of its own kind: "a" is the non-solid start of the run.
    MemoryStream stream(bytes);
    auto archive = RarArchive::OpenArchive(stream);
    std::vector<std::string> started;
    // Has to be set before an entry is opened, and refers to started, which lives until the end of
    // the test.
    archive->CreateRar5Decoder = [&] { return std::make_unique<RecordingUnpack>(started); };
    EXPECT_EQ(ReadEntry(*archive->Entries().At(3)), Text("third"));
    // Opening "c" goes back to "a", the nearest entry without the solid flag, and decodes forward
    // from there; "other" is not touched.
    EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c"}));

    // Right after the previous entry of the run, nothing is decoded again.
    started.clear();
    // "b" lies before the point reached so far, so the run starts over at "a". "c" then follows
    // directly, which is why the list holds three names and not "a", "b", "a", "b", "c".
    ReadEntry(*archive->Entries().At(2));
    ReadEntry(*archive->Entries().At(3));
    EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c"}));

    // The run to decode first is bounded.
    MemoryStream again(bytes);
    auto bounded = RarArchive::OpenArchive(again);
    bounded->CreateRar5Decoder = [&] { return std::make_unique<RecordingUnpack>(started); };
    // "a" and "b" together come to 5 + 5000 = 5005 bytes, well over this limit, so opening "c" is
    // refused.
    bounded->MaximumSolidSkipBytes = 1000;
    EXPECT_THROW(bounded->Entries().At(3)->OpenEntryStream(), ArchiveOperationException);

    // So is its time: a load deadline that has passed stops the run before the entry.
    MemoryStream late(bytes);
    ReaderOptions options;
    // Reports the deadline as passed from the first time it is asked.
    options.DeadlinePassed = std::make_shared<const std::function<bool()>>([] { return true; });
    auto stopped = RarArchive::OpenArchive(late, options);
    started.clear();
    stopped->CreateRar5Decoder = [&] { return std::make_unique<RecordingUnpack>(started); };
    EXPECT_THROW(stopped->Entries().At(3)->OpenEntryStream(), TimeoutError);
    // Leaves open whether "a" or "b" was begun before the deadline was noticed; what matters is
    // that the requested entry was not.
    EXPECT_EQ(std::count(started.begin(), started.end(), "c"), 0);
}
