// Every public RAR sample: the listing, the entries read with their checksums, and a clean
// error (never a crash or hang) for the damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "rar/archive/RarArchive.h"
#include "rar/archive/RarExceptions.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/FileStream.h"

using namespace tessaly;
using namespace tessaly::rar;

namespace {

// One row of the table that EveryArchiveListsReadsOrFailsCleanly walks. The three expectations are
// held to different strictness: entries must match exactly, readable is a minimum, and listError
// is compared as a prefix.
struct FixtureCase {
    const char* file;
    // Directories count too. When the listing breaks off, this is the number of entries handed out
    // before the error: the bad_tables sample lists 1 entry and then fails.
    int entries;                     // entries listed
    int readable;                    // non-directory entries read to the end with their checksum verified
    // Longer messages are cut at 40 characters in the table, so "rar5 header size / extra size
    // inconsiste" matches the full text whatever follows it.
    const char* listError;           // start of the error that ends the listing, or none
    // Stands last with a default so that rows without a password can leave it out; null leaves the
    // reader options untouched.
    const char* password = nullptr;  // from the samples' README
};

// Encrypted samples are read with the passwords of their README (d.txt of the RAR4 encrypted
// samples has a second password, so it fails here).
const FixtureCase Cases[] = {
    {"rarfile-ctime0.rar", 1, 1, nullptr},
    {"rarfile-ctime1.rar", 1, 1, nullptr},
    {"rarfile-ctime2.rar", 1, 1, nullptr},
    {"rarfile-ctime3.rar", 1, 1, nullptr},
    {"rarfile-ctime4.rar", 1, 1, nullptr},
    {"rarfile-ctime5.rar", 1, 1, nullptr},
    {"rarfile-rar15-comment-lock.rar", 2, 2, nullptr},
    {"rarfile-rar15-comment.rar", 2, 2, nullptr},
    {"rarfile-rar2-unix-owner.rar", 1, 1, nullptr},
    {"rarfile-rar202-comment-nopsw.rar", 2, 2, nullptr},
    {"rarfile-rar3-comment-hpsw.rar", 2, 2, nullptr, "password"},
    {"rarfile-rar3-comment-plain.rar", 2, 2, nullptr},
    {"rarfile-rar3-comment-psw.rar", 2, 2, nullptr, "password"},
    {"rarfile-rar3-old.rar", 2, 2, nullptr},
    {"rarfile-rar3-owner.rar", 2, 2, nullptr},
    {"rarfile-rar3-readonly-unix.rar", 2, 1, nullptr},
    {"rarfile-rar3-readonly-win.rar", 2, 1, nullptr},
    {"rarfile-rar3-seektest.sfx", 0, 0, "Rar signature not found"},
    {"rarfile-rar3-solid.rar", 2, 2, nullptr},
    {"rarfile-rar3-subdirs.rar", 10, 4, nullptr},
    {"rarfile-rar3-symlink-unix.rar", 3, 3, nullptr},
    {"rarfile-rar3-versions.rar", 3, 3, nullptr},
    {"rarfile-rar5-blake.rar", 2, 2, nullptr},
    {"rarfile-rar5-crc.rar", 2, 2, nullptr},
    {"rarfile-rar5-crc.sfx", 0, 0, "Rar signature not found"},
    {"rarfile-rar5-dups.rar", 9, 1, nullptr},
    {"rarfile-rar5-evil-symlink-traversal.rar", 2, 2, nullptr},
    {"rarfile-rar5-hlink.rar", 3, 1, nullptr},
    {"rarfile-rar5-hpsw.rar", 2, 2, nullptr, "password"},
    {"rarfile-rar5-owner.rar", 2, 2, nullptr},
    {"rarfile-rar5-psw.rar", 2, 2, nullptr, "password"},
    {"rarfile-rar5-quick-open.rar", 2, 2, nullptr},
    {"rarfile-rar5-readonly-unix.rar", 2, 1, nullptr},
    {"rarfile-rar5-readonly-win.rar", 2, 1, nullptr},
    {"rarfile-rar5-solid-qo.rar", 4, 4, nullptr},
    {"rarfile-rar5-solid.rar", 2, 2, nullptr},
    {"rarfile-rar5-subdirs.rar", 10, 4, nullptr},
    {"rarfile-rar5-symlink-unix.rar", 3, 1, nullptr},
    {"rarfile-rar5-symlink-win.rar", 9, 3, nullptr},
    {"rarfile-rar5-times.rar", 1, 1, nullptr},
    {"rarfile-rar5-times2.rar", 1, 1, nullptr},
    {"rarfile-rar5-versions.rar", 3, 3, nullptr},
    {"rarfile-rar5-vols.part1.rar", 2, 2, nullptr},
    {"rarfile-unicode.rar", 2, 2, nullptr},
    {"rarfile-unicode2.rar", 2, 2, nullptr},
    {"test_rar_multivolume_multiple_files.part1.rar", 2, 2, nullptr},
    {"test_rar_multivolume_single_file.part1.rar", 1, 1, nullptr},
    {"test_rar_multivolume_uncompressed_files.part01.rar", 16, 12, nullptr},
    {"test_read_format_rar.rar", 5, 3, nullptr},
    {"test_read_format_rar3_lowdist_reset.rar", 1, 1, nullptr},
    {"test_read_format_rar4_encrypted.rar", 4, 3, nullptr, "password"},
    {"test_read_format_rar4_encrypted_filenames.rar", 4, 4, nullptr, "password"},
    {"test_read_format_rar4_solid_encrypted.rar", 4, 4, nullptr, "password"},
    {"test_read_format_rar4_solid_encrypted_filenames.rar", 4, 4, nullptr, "password"},
    {"test_read_format_rar5_arm_filter_on_window_boundary.rar", 0, 0, "rar5 header size / extra size inconsiste"},
    {"test_read_format_rar5_bad_tables.rar", 1, 0, "Unable to read beyond the end of the str"},
    {"test_read_format_rar5_bad_window_sz_in_mltarc_file.rar", 0, 0, "rar header crc mismatch"},
    {"test_read_format_rar5_blake2.rar", 1, 1, nullptr},
    {"test_read_format_rar5_block_size_is_too_small.rar", 0, 0, "rar5 header size / extra size inconsiste"},
    {"test_read_format_rar5_bytes_remaining_underflow.rar", 0, 0, "Unable to read beyond the end of the str"},
    {"test_read_format_rar5_compressed.rar", 1, 1, nullptr},
    {"test_read_format_rar5_data_ready_pointer_leak.rar", 0, 0, "rar header crc mismatch"},
    {"test_read_format_rar5_decode_number_out_of_bounds_read.rar", 0, 0, "rar5 header size / extra size inconsiste"},
    {"test_read_format_rar5_different_solid_window_size.rar", 0, 0, nullptr},
    {"test_read_format_rar5_different_window_size.rar", 0, 0, nullptr},
    {"test_read_format_rar5_different_winsize_on_merge.rar", 0, 0, "rar5 header size / extra size inconsiste"},
    {"test_read_format_rar5_dirdata.rar", 0, 0, nullptr},
    {"test_read_format_rar5_distance_overflow.rar", 0, 0, "rar5 header size / extra size inconsiste"},
    {"test_read_format_rar5_encrypted.rar", 4, 3, nullptr, "password"},
    {"test_read_format_rar5_encrypted_filenames.rar", 4, 4, nullptr, "password"},
    {"test_read_format_rar5_extra_field_version.rar", 2, 2, nullptr},
    {"test_read_format_rar5_fileattr.rar", 8, 4, nullptr},
    {"test_read_format_rar5_hardlink.rar", 2, 1, nullptr},
    {"test_read_format_rar5_invalid_dict_reference.rar", 0, 0, "malformed vint"},
    {"test_read_format_rar5_invalid_hash_valid_htime_exfld.rar", 1, 1, "Unable to read beyond the end of the str"},
    {"test_read_format_rar5_leftshift1.rar", 0, 0, "rar5 header size / extra size inconsiste"},
    {"test_read_format_rar5_leftshift2.rar", 0, 0, "rar5 header size / extra size inconsiste"},
    {"test_read_format_rar5_loop_bug.rar", 1, 0, "Unable to read beyond the end of the str"},
    {"test_read_format_rar5_main_block_extra_bytes.rar", 1, 1, nullptr},
    {"test_read_format_rar5_multiarchive.part01.rar", 2, 2, nullptr},
    {"test_read_format_rar5_multiple_files.rar", 4, 4, nullptr},
    {"test_read_format_rar5_multiple_files_solid.rar", 4, 4, nullptr},
    {"test_read_format_rar5_nonempty_dir_stream.rar", 0, 0, "rar5 header size / extra size inconsiste"},
    {"test_read_format_rar5_only_crypt_exfld.rar", 1, 0, "Unable to read beyond the end of the str"},
    {"test_read_format_rar5_owner.rar", 3, 3, nullptr},
    {"test_read_format_rar5_owner_name_toolong.rar", 1, 0, "Unable to read beyond the end of the str"},
    {"test_read_format_rar5_readtables_overflow.rar", 0, 0, nullptr},
    {"test_read_format_rar5_sfx.exe", 0, 0, "Rar signature not found"},
    {"test_read_format_rar5_skip_block_extra_bytes.rar", 0, 0, "Unknown Rar Header: 16"},
    {"test_read_format_rar5_solid.rar", 7, 7, nullptr},
    {"test_read_format_rar5_solid_encrypted.rar", 4, 4, nullptr, "password"},
    {"test_read_format_rar5_solid_encrypted_filenames.rar", 4, 4, nullptr, "password"},
    {"test_read_format_rar5_stored.rar", 1, 1, nullptr},
    {"test_read_format_rar5_stored_manyfiles.rar", 3, 3, nullptr},
    {"test_read_format_rar5_symlink.rar", 4, 1, nullptr},
    {"test_read_format_rar5_truncated_huff.rar", 0, 0, nullptr},
    {"test_read_format_rar5_unicode.rar", 3, 2, nullptr},
    {"test_read_format_rar5_unpacked_size_exceeds_declared.rar", 0, 0, "rar5 header size / extra size inconsiste"},
    {"test_read_format_rar5_unsupported_exfld.rar", 0, 0, "malformed vint"},
    {"test_read_format_rar5_win32.rar", 8, 7, nullptr},
    {"test_read_format_rar5_window_buf_and_size_desync.rar", 0, 0, "rar header crc mismatch"},
    {"test_read_format_rar5_zip_in_rar.rar", 3, 2, nullptr},
    {"test_read_format_rar_binary_data.rar", 2, 2, nullptr},
    {"test_read_format_rar_compress_normal.rar", 6, 4, nullptr},
    {"test_read_format_rar_encryption_data.rar", 2, 2, nullptr, "12345678"},
    {"test_read_format_rar_encryption_header.rar", 2, 2, nullptr, "12345678"},
    {"test_read_format_rar_encryption_partially.rar", 2, 2, nullptr, "12345678"},
    {"test_read_format_rar_endarc_huge.rar", 0, 0, "rar header crc mismatch"},
    {"test_read_format_rar_invalid1.rar", 0, 0, "rar header data size 12 reaches beyond t"},
    {"test_read_format_rar_multi_lzss_blocks.rar", 1, 1, nullptr},
    {"test_read_format_rar_multivolume.part0001.rar", 7, 5, nullptr},
    {"test_read_format_rar_newsub_huge.rar", 0, 0, nullptr},
    {"test_read_format_rar_newsub_rr_over_1m.rar", 0, 0, nullptr},
    {"test_read_format_rar_noeof.rar", 1, 1, nullptr},
    {"test_read_format_rar_overflow.rar", 1, 0, "Unknown Rar Header: 136"},
    {"test_read_format_rar_ppmd_use_after_free.rar", 0, 0, "Could not read the requested amount of b"},
    {"test_read_format_rar_ppmd_use_after_free2.rar", 0, 0, "Could not read the requested amount of b"},
    {"test_read_format_rar_seek_data_cursor0.rar", 0, 0, "Unknown Rar Header: 114"},
    {"test_read_format_rar_sfx.exe", 0, 0, "Rar signature not found"},
    {"test_read_format_rar_subblock.rar", 1, 1, nullptr},
    {"test_read_format_rar_symlink_huge.rar", 0, 0, "rar header data size 175921860444160 rea"},
    {"test_read_format_rar_unbound_staticdata.rar", 1, 0, "Unknown Rar Header: 0"},
    {"test_read_format_rar_unicode.rar", 6, 4, nullptr},
    {"test_read_format_rar_windows.rar", 5, 3, nullptr},
    {"test_read_large_splitted_rar_aa", 1, 1, nullptr},
    {"test_read_splitted_rar_aa", 5, 3, nullptr},
    {"test_splitted_rar_seek_support_aa", 1, 1, nullptr},
};

// What Walk saw of one archive. An empty listError means that the walk reached the end of the
// listing.
struct Outcome {
    int entries = 0;
    int readable = 0;
    std::string listError;
};

// Lists the archive and reads its entries with two nested handlers. The inner one confines a
// failure to its entry, so the walk goes on to the next; the outer one catches an error of the
// listing itself, which ends the walk. An exception outside the Exception family escapes both and
// fails the calling test.
Outcome Walk(RarArchive& archive) {
    Outcome outcome;
    try {
        for (const auto& entry : archive.Entries()) {
            ++outcome.entries;
            // A directory is counted but not opened, so readable can stay below entries even in an
            // undamaged archive.
            if (entry->IsDirectory()) continue;
            try {
                auto stream = entry->OpenEntryStream();
                std::vector<std::uint8_t> buffer(64 * 1024);
                std::int64_t total = 0;
                while (true) {
                    const auto n = stream->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
                    // A read of zero bytes marks the end of the data. The loop has to go as far as
                    // this read, because the checksum is compared there; stopping once Size()
                    // bytes have arrived would miss a mismatch.
                    if (n == 0) break;
                    total += n;
                }
                // An entry counts when it ended without an exception and also delivered its
                // declared length, so a stream that stops early without an error is not taken for
                // readable. Size() can throw as well, for instance when later volumes are absent,
                // and does so here inside the inner handler.
                if (total == entry->Size()) ++outcome.readable;
            } catch (const Exception&) {
                // A clear error of the reader family or the platform: what this walk checks.
            }
        }
    } catch (const Exception& e) {
        // The counts gathered so far are kept, so a listing that breaks off reports both its
        // entries and its error.
        outcome.listError = e.what();
    }
    return outcome;
}

}  // namespace

TEST(RarFixtures, EveryArchiveListsReadsOrFailsCleanly) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    for (const auto& c : Cases) {
        // The checks below do not stop the loop, so a failure message needs the file name to tell
        // which row it belongs to.
        SCOPED_TRACE(c.file);
        ReaderOptions options;
        if (c.password != nullptr) options.Password = c.password;
        // Opening by path lets the reader find the further volumes of a set by their names, which
        // is why a table row gives just the first file of a set. Opened from a single stream, the
        // same first volume ends in an incomplete entry.
        auto archive = RarArchive::OpenArchive(fixtures / "rar" / c.file, options);
        const Outcome outcome = Walk(*archive);
        EXPECT_EQ(outcome.entries, c.entries);
        // A lower bound: a row that says 3 also passes when 4 entries are read in full, but fails
        // when the number drops to 2.
        EXPECT_GE(outcome.readable, c.readable);
        if (c.listError == nullptr) {
            // Rows with 0 entries and no error, such as the dirdata sample, therefore demand a
            // listing that ends normally and is empty.
            EXPECT_EQ(outcome.listError, "");
        } else {
            // rfind with position 0 can match at the very start and nowhere else, so this is a
            // prefix test. The full message is printed on failure because the table holds just its
            // beginning.
            EXPECT_EQ(outcome.listError.rfind(c.listError, 0), 0u) << outcome.listError;
        }
    }
}

// Reads both entries of two old-format samples with no handler around the reads, so a checksum
// mismatch surfaces as an exception that fails the test.
TEST(RarFixtures, Rar15EntriesDecodeWithTheirChecksums) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    // A compressed entry of 7 bytes (shorter than the decoder's look-ahead) and a stored one; the
    // entry streams check each stored CRC-32 at the end.
    for (const char* file : {"rarfile-rar15-comment.rar", "rarfile-rar15-comment-lock.rar"}) {
        SCOPED_TRACE(file);
        auto archive = RarArchive::OpenArchive(fixtures / "rar" / file);
        int compressed = 0;
        int stored = 0;
        for (const auto& entry : archive->Entries()) {
            // Holds for the stored entry as well as for the compressed one, so the value does not
            // tell the two apart; IsStored() does that below.
            EXPECT_EQ(entry->Header().CompressionAlgorithm, 15);
            auto stream = entry->OpenEntryStream();
            std::vector<std::uint8_t> buffer(4096);
            std::int64_t total = 0;
            while (const std::int32_t n = stream->Read(buffer.data(), 4096)) total += n;
            // By this point the final read has returned zero without throwing; what remains to be
            // checked is the length.
            EXPECT_EQ(total, entry->Size());
            // The conditional yields the chosen variable itself, not a copy, so the increment
            // lands in one of the two counters.
            ++(entry->Header().IsStored() ? stored : compressed);
        }
        // Exactly one entry of either kind is required. If both were stored, the checks above
        // would pass without running the decoder.
        EXPECT_EQ(compressed, 1);
        EXPECT_EQ(stored, 1);
    }
}

// Opens samples that the table above lists with "Rar signature not found", this time with the
// header scan switched on.
TEST(RarFixtures, SelfExtractingArchivesOpenWhenAskedToLookForTheHeader) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    // The signature of the third one starts beyond the 0x7FFF0 bytes the scan covers.
    for (const char* file : {"rarfile-rar5-crc.sfx", "test_read_format_rar5_sfx.exe", "test_read_format_rar_sfx.exe"}) {
        SCOPED_TRACE(file);
        // Declared before the archive that reads from it. Locals are destroyed in reverse order,
        // so the archive goes first and does not outlive its stream.
        FileStream stream(fixtures / "rar" / file);
        ReaderOptions options;
        // Passing options at all makes the archive close the stream unless this is set; here the
        // stream belongs to the test.
        options.LeaveStreamOpen = true;
        options.LookForHeader = true;
        auto archive = RarArchive::OpenArchive(stream, options);
        const Outcome outcome = Walk(*archive);
        EXPECT_EQ(outcome.listError, "");
        // A walk that found nothing would leave listError empty too, so the entry count is what
        // shows that the archive inside was reached.
        EXPECT_GT(outcome.entries, 0);
    }
    FileStream stream(fixtures / "rar" / "rarfile-rar3-seektest.sfx");
    ReaderOptions options;
    options.LeaveStreamOpen = true;
    options.LookForHeader = true;
    auto archive = RarArchive::OpenArchive(stream, options);
    // The scan has a limit: 0x7FFF0 is 524272 bytes, and past it the error is the same as without
    // a scan. It appears during the walk, not in OpenArchive, which does not read the stream yet.
    EXPECT_EQ(Walk(*archive).listError, "Rar signature not found");
}

namespace {

// One block of an expected listing, filled line by line by ParseExp, so a field keeps its default
// when the block has no line for it.
struct ExpectedEntry {
    std::string name;
    // The default equals no real size, so a block without a size line fails the comparison for a
    // complete entry instead of passing as an empty file.
    std::int64_t size = -1;
    bool directory = false;
    // Left unset when the block has no checksum line; the comparison is then skipped, whereas a
    // default of 0 would be compared as a real checksum.
    std::optional<std::uint32_t> crc;
};

// The `.exp` texts beside the rarfile-* samples: one block per file header.
std::vector<ExpectedEntry> ParseExp(const std::filesystem::path& path) {
    // A file that cannot be opened is not reported here. It gives an empty list, which then fails
    // the count check for an archive that has entries.
    std::ifstream in(path);
    std::vector<ExpectedEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        // Both prefixes are tested because the match is tied to the start of the line: "R5_FILE:"
        // contains "FILE:" but does not begin with it.
        if (line.rfind("FILE:", 0) == 0 || line.rfind("R5_FILE:", 0) == 0) {
            entries.emplace_back();
            entries.back().directory = line.find("is=-D-") != std::string::npos;
            continue;
        }
        // This mark may come on a later line than the one that opened the block, so it amends the
        // last entry. Before the first block there is no entry to amend, hence the check for an
        // empty list.
        if (!entries.empty() && line.find("file_flags=") != std::string::npos &&
            line.find(":DIR") != std::string::npos) {
            entries.back().directory = true;  // a directory link is a directory too
            continue;
        }
        // Lines ahead of the first file block describe other headers, and calling back() on an
        // empty vector would be undefined.
        if (entries.empty()) continue;
        auto& e = entries.back();
        // For a blank line find_first_not_of returns npos, and substr would throw on that. Taking
        // the smaller of npos and the line size gives an empty string instead.
        const auto trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (trimmed.rfind("name=", 0) == 0) {
            e.name = trimmed.substr(5);
            // Drops the closing slash of a directory name, because the reader's names have none:
            // "sub/" becomes "sub". The check for an empty name comes first, since back() needs at
            // least one character.
            if (!e.name.empty() && e.name.back() == '/') e.name.pop_back();
        }
        // The leading space keeps a longer word that ends in "dec=" from matching, and 5 is the
        // length of the searched text. stoll stops at the first character that is no digit, so "
        // dec=2048 x" gives 2048.
        if (const auto p = line.find(" dec="); p != std::string::npos) e.size = std::stoll(line.substr(p + 5));
        // Skips the 6 characters of "crc=0x" and takes up to 8 hex digits: "crc=0x000000ff" gives
        // 255. Matching at the start of the trimmed line keeps out fields whose names merely end
        // in "crc".
        if (trimmed.rfind("crc=0x", 0) == 0)
            e.crc = static_cast<std::uint32_t>(std::stoul(trimmed.substr(6, 8), nullptr, 16));
    }
    return entries;
}

// The reader gives names with backslashes and the expected listings use forward slashes, so names
// pass through here before they are compared. The parameter is a copy; the caller's string stays
// as it was.
std::string Slashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

}  // namespace

// Starts from the .exp files rather than from the archives, so a sample without an expected
// listing is not looked at. Entries are matched by position, which makes their order part of the
// check.
TEST(RarFixtures, ListingsAgreeWithTheExpectedHeaderFields) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    int compared = 0;
    for (const auto& item : std::filesystem::directory_iterator(fixtures / "rar")) {
        const auto name = item.path().filename().string();
        if (name.rfind("rarfile-", 0) != 0 || item.path().extension() != ".exp") continue;
        // stem() removes just the last extension, so "rarfile-rar5-crc.rar.exp" leads to
        // "rarfile-rar5-crc.rar".
        const auto archivePath = item.path().parent_path() / item.path().stem();
        const auto archiveName = archivePath.filename().string();
        // Later volumes are listed through the first one; .sfx needs the header scan.
        if (archiveName.find(".part2.") != std::string::npos || archiveName.find(".part3.") != std::string::npos)
            continue;
        // The expected listing hides older file versions, which this reader lists as entries.
        if (archiveName.find("-versions.") != std::string::npos) continue;
        SCOPED_TRACE(archiveName);
        const auto expected = ParseExp(item.path());
        auto archive = RarArchive::OpenArchive(archivePath);
        // Gathered before anything is compared. A listing that breaks off midway keeps its first
        // entries and then fails the count check, while one that yields nothing is passed over.
        std::vector<std::shared_ptr<RarArchiveEntry>> entries;
        try {
            for (const auto& entry : archive->Entries()) entries.push_back(entry);
        } catch (const Exception&) {
            // Encrypted headers: nothing to compare.
        }
        // Also passes over the .sfx samples, which list nothing here because the header scan is
        // off.
        if (entries.empty()) continue;
        // Has to stop the test on a mismatch: the loop below uses one index for both lists and
        // would run past the end of a shorter expected list.
        ASSERT_EQ(entries.size(), expected.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const FileHeader& header = entries[i]->Header();
            EXPECT_EQ(Slashes(header.FileName.value_or("")), expected[i].name);
            EXPECT_EQ(entries[i]->IsDirectory(), expected[i].directory) << expected[i].name;
            // Size() throws for an entry whose later volumes are absent, so completeness is asked
            // first.
            if (entries[i]->IsComplete()) {
                EXPECT_EQ(entries[i]->Size(), expected[i].size) << expected[i].name;
                // FileCrc can also hold a 32-byte BLAKE2sp hash, which has no CRC-32 to compare
                // with; a length of 4 picks out the plain checksums.
                if (expected[i].crc && header.FileCrc && header.FileCrc->size() == 4 && !expected[i].directory) {
                    EXPECT_EQ(entries[i]->Crc(), *expected[i].crc) << expected[i].name;
                }
            }
            ++compared;
        }
    }
    // Guards against a run that skips everything and passes without a comparison, for example when
    // no .exp file is in the folder.
    EXPECT_GT(compared, 50);
}

// Feeds a three-part set through streams the test owns, where no file names are available for
// finding the next part.
TEST(RarFixtures, MultiVolumeSetsOpenFromCallerStreams) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    const auto folder = fixtures / "rar";
    std::vector<std::unique_ptr<FileStream>> parts;
    for (int i = 1; i <= 3; ++i) {
        parts.push_back(std::make_unique<FileStream>(folder / ("rarfile-rar5-vols.part" + std::to_string(i) + ".rar")));
    }
    // The index counts from zero: 1 gives the stream of part2, and 3 gives null, which tells the
    // reader that the set has ended. The lambda holds parts by reference and hands out bare
    // pointers, so parts must outlive the archive.
    auto archive = RarArchive::OpenArchive(*parts[0], [&](int index) -> Stream* {
        return index < static_cast<int>(parts.size()) ? parts[static_cast<std::size_t>(index)].get() : nullptr;
    });
    const Outcome outcome = Walk(*archive);
    EXPECT_EQ(outcome.entries, 2);
    // The first entry continues past the first part, as the next test shows, so this needs its
    // data joined across volumes.
    EXPECT_EQ(outcome.readable, 2);
    // Destroying the archive is the moment at which it would close streams it owned, so the check
    // has to come after it.
    archive.reset();
    EXPECT_TRUE(parts[0]->CanRead());  // the caller's streams stay open
}

// Opens the first part of the same set with no way to reach the others. The entry is still listed
// and can be opened; asking for its size fails at once, and reading fails where the next volume is
// needed.
TEST(RarFixtures, ALoneVolumeEndsWithAnIncompleteEntry) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    FileStream stream(fixtures / "rar" / "rarfile-rar5-vols.part1.rar");
    auto archive = RarArchive::OpenArchive(stream);
    const auto& entry = archive->Entries().At(0);
    EXPECT_FALSE(entry->IsComplete());
    EXPECT_THROW(entry->Size(), IncompleteArchiveException);
    auto bytes = entry->OpenEntryStream();
    std::vector<std::uint8_t> buffer(64 * 1024);
    try {
        while (bytes->Read(buffer.data(), static_cast<std::int32_t>(buffer.size())) > 0) {
        }
        // Reached if the stream ends with an ordinary zero read, which would pass a cut-off file
        // off as a whole one.
        FAIL();
    } catch (const InvalidFormatException& e) {
        EXPECT_STREQ(e.what(), "Multi-part rar file is incomplete.  Entry expects a new volume: vols\\bigfile.txt");
    }
}

// Opens the last entry of a solid archive without reading the ones before it. Its data builds on
// theirs, so the reader has to decode them first by itself.
TEST(RarFixtures, TheLastEntryOfASolidArchiveReadsOnItsOwn) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    for (const char* file : {"rarfile-rar5-solid.rar", "test_read_format_rar5_multiple_files_solid.rar"}) {
        SCOPED_TRACE(file);
        FileStream stream(fixtures / "rar" / file);
        auto archive = RarArchive::OpenArchive(stream);
        // Count() has to walk the whole listing, so all headers are parsed before the entry is
        // opened.
        const auto& last = archive->Entries().At(archive->Entries().Count() - 1);
        // Without this the test could pass on a sample whose last entry does not depend on earlier
        // ones.
        ASSERT_TRUE(last->IsSolid());
        auto bytes = last->OpenEntryStream();
        std::vector<std::uint8_t> buffer(64 * 1024);
        std::int64_t total = 0;
        while (true) {
            const auto n = bytes->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
            if (n == 0) break;  // the checksum was verified by this read
            total += n;
        }
        EXPECT_EQ(total, last->Size());
    }
}
