// RAR5 archives written by the RAR program: every entry's stored CRC-32 or BLAKE2sp is checked by
// the entry stream, so reading an entry to its end proves the decoder right.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "rar/archive/RarArchive.h"
#include "rar/archive/RarExceptions.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/MemoryStream.h"
#include "tests/TestSupport.h"

using namespace tessaly;
using namespace tessaly::rar;

namespace {

// Decodes RAR5 fixture archives end to end and compares entry sizes, bytes or errors with what is
// expected. The tests open archives, walk their entries and drain the entry streams through this
// helper, which stops at the first zero or negative count and so drives a stream to the point
// where its checksum is tested. Four groups are covered: sound archives, solid entries read out of
// order, archives damaged on purpose, and random bit flips. The tests share no state with each
// other.
std::vector<std::uint8_t> ReadAll(Stream& stream, std::int32_t bufferSize = 65536) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize));
    for (;;) {
        const std::int32_t n = stream.Read(buffer.data(), bufferSize);
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

std::unique_ptr<RarArchive> Open(const std::filesystem::path& path) {
    ReaderOptions options;
    // A self-extracting file has program code ahead of the archive, so the reader must search for
    // the signature. For other extensions the option is false.
    options.LookForHeader = path.extension() == ".sfx" || path.extension() == ".exe";
    return RarArchive::OpenArchive(path, options);
}

// Reads every file entry; returns the number of compressed entries read.
int ExtractAll(RarArchive& archive) {
    int compressed = 0;
    for (const auto& entry : archive.Entries()) {
        if (entry->IsDirectory()) continue;
        auto stream = entry->OpenEntryStream();
        const auto bytes = ReadAll(*stream);
        // A non-fatal expectation: after a size mismatch the remaining entries are still read and
        // counted.
        EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), entry->Size()) << entry->ToString();
        if (!entry->Header().IsStored()) ++compressed;
    }
    return compressed;
}

}  // namespace

TEST(Rar5Fixtures, CompressedArchivesExtractWithTheirChecksumsVerified) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    struct Case {
        const char* file;
        int compressedEntries;
    } cases[] = {
        {"rarfile-rar5-blake.rar", 1},  // BLAKE2sp end check
        {"rarfile-rar5-crc.rar", 1},
        {"rarfile-rar5-crc.sfx", 1},  // self-extracting
        {"rarfile-rar5-quick-open.rar", 2},
        {"rarfile-rar5-solid.rar", 2},  // 1 MiB dictionary, solid
        {"rarfile-rar5-solid-qo.rar", 4},
        {"rarfile-rar5-times.rar", 1},
        {"test_read_format_rar5_blake2.rar", 1},
        {"test_read_format_rar5_compressed.rar", 1},
        {"test_read_format_rar5_extra_field_version.rar", 2},
        {"test_read_format_rar5_multiarchive.part01.rar", 2},  // 8 volumes, 512 KiB, E8E9 and delta
        {"test_read_format_rar5_multiple_files.rar", 4},
        {"test_read_format_rar5_multiple_files_solid.rar", 4},
        {"test_read_format_rar5_solid.rar", 7},
        {"test_read_format_rar5_win32.rar", 7},
    };
    for (const auto& c : cases) {
        // Caught per archive, so one that throws is reported by name and the rest of the table
        // still runs.
        try {
            auto archive = Open(fixtures / "rar" / c.file);
            EXPECT_EQ(ExtractAll(*archive), c.compressedEntries) << c.file;
        } catch (const Exception& e) {
            ADD_FAILURE() << c.file << ": " << e.ToString();
        }
    }
}

TEST(Rar5Fixtures, LaterSolidEntryAloneAndAnyBufferSizeGiveTheSameBytes) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    for (const char* file : {"rarfile-rar5-solid-qo.rar", "test_read_format_rar5_solid.rar"}) {
        auto inOrder = Open(fixtures / "rar" / file);
        std::vector<std::uint8_t> last;
        for (const auto& entry : inOrder->Entries()) {
            auto stream = entry->OpenEntryStream();
            // Overwritten on each pass, so after the loop it holds the bytes of the final entry,
            // decoded with its predecessors already read in order.
            last = ReadAll(*stream);
        }
        auto alone = Open(fixtures / "rar" / file);
        auto& entries = alone->Entries();
        // No earlier entry has been opened on this second archive. A solid entry can refer back to
        // data of the entries before it, so the reader has to decode those itself to arrive at the
        // same bytes.
        auto stream = entries.At(entries.Count() - 1)->OpenEntryStream();
        EXPECT_EQ(ReadAll(*stream), last) << file;
    }

    // The largest entry: spread over volumes, with filters.
    std::vector<std::vector<std::uint8_t>> results;
    // One byte at a time puts a read boundary after every output byte. 4093 does not divide the
    // entry's 365672 bytes (89 full buffers leave 1395), so its boundaries fall at uneven places.
    // 65536 takes large pieces. A decoder that lost state between calls would give differing
    // results.
    for (std::int32_t bufferSize : {1, 4093, 65536}) {
        auto archive = Open(fixtures / "rar" / "test_read_format_rar5_multiarchive.part01.rar");
        auto stream = archive->Entries().At(1)->OpenEntryStream();
        results.push_back(ReadAll(*stream, bufferSize));
    }
    // Checked apart from the comparisons below, which three equally short outputs would also pass.
    EXPECT_EQ(results[0].size(), 365672u);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST(Rar5Fixtures, DamagedArchivesFailCleanly) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    std::vector<std::filesystem::path> damaged;
    for (const auto& item : std::filesystem::directory_iterator(fixtures / "rar")) {
        const auto name = item.path().filename().string();
        // The .exp files are not archives to open, even when their names contain a mark.
        if (name.find("rar5") == std::string::npos || item.path().extension() == ".exp") continue;
        for (const char* mark : {"bad", "invalid", "overflow", "truncated", "loop", "huge", "leak", "underflow",
                                 "out_of_bounds", "leftshift", "window", "distance", "block_size", "exceeds"}) {
            if (name.find(mark) != std::string::npos) {
                damaged.push_back(item.path());
                // One match is enough. Without the break, a name with two marks would be listed
                // twice.
                break;
            }
        }
    }
    // Directory iteration has no specified order; sorting makes runs repeatable.
    std::sort(damaged.begin(), damaged.end());
    // Keeps the test from passing on an empty or nearly empty list, for example after fixtures are
    // renamed.
    ASSERT_GE(damaged.size(), 10u);
    for (const auto& path : damaged) {
        // Any outcome but a crash, a hang or a foreign exception; most end in an error.
        try {
            auto archive = Open(path);
            for (const auto& entry : archive->Entries()) {
                // The inner try lets the entries after a failed one be attempted too. The outer
                // one takes errors from opening or listing. An exception of another type passes
                // both handlers and fails the test.
                try {
                    auto stream = entry->OpenEntryStream();
                    ReadAll(*stream);
                } catch (const Exception&) {
                }
            }
        } catch (const Exception&) {
        }
    }
    // Decoder-level damage among them names itself.
    auto badTables = Open(fixtures / "rar" / "test_read_format_rar5_bad_tables.rar");
    // The archive is opened outside this block, so its headers have to parse; only an error from
    // opening or reading the entry counts here.
    try {
        auto stream = badTables->Entries().At(0)->OpenEntryStream();
        ReadAll(*stream);
        ADD_FAILURE() << "bad tables decoded";
    } catch (const InvalidFormatException& e) {
        EXPECT_EQ(e.Message(), "invalid huffman table");
    }
}

TEST(Rar5Fixtures, CorruptedPackedDataNeverCrashes) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    // Flip bytes after the headers of small compressed archives; every read must end in a
    // checksum, size or format error of the reader's own, or succeed.
    for (const char* file : {"test_read_format_rar5_compressed.rar", "test_read_format_rar5_multiple_files_solid.rar",
                             "rarfile-rar5-solid.rar"}) {
        const std::string original = ::tessaly::testing::ReadFile(fixtures / "rar" / file);
        // A fixed nonzero seed for the xorshift generator below, which would stay at zero forever
        // if started there. It is set again for each file, so a failing round can be reproduced.
        std::uint32_t state = 2463534242u;
        for (int round = 0; round < 150; ++round) {
            // Every round starts from the intact bytes, so damage does not pile up: a round has
            // one, two or three flips, by round % 3.
            std::vector<std::uint8_t> bytes(original.begin(), original.end());
            for (int flips = 0; flips < 1 + round % 3; ++flips) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // Leaves the first quarter alone. With 1000 bytes the index is 250 + state % 750,
                // thus 250 to 999, and never past the end.
                const std::size_t at = bytes.size() / 4 + state % (bytes.size() * 3 / 4);
                // The top three bits of the state choose a bit from 0 to 7, so exactly one bit
                // changes per flip.
                bytes[at] ^= static_cast<std::uint8_t>(1u << (state >> 29));
            }
            MemoryStream stream(bytes);
            try {
                auto archive = RarArchive::OpenArchive(stream);
                for (const auto& entry : archive->Entries()) {
                    try {
                        auto entryStream = entry->OpenEntryStream();
                        ReadAll(*entryStream, 1000);
                    } catch (const Exception&) {
                    }
                }
            } catch (const Exception&) {
            }
        }
    }
}
