/*
 * Writes small archives into temporary folders and checks which entries ArchiveModelSource lists,
 * in what order, and what bytes they give. Failures are expected as problems in a LoadReport and
 * not as exceptions, apart from a blank path. A test therefore begins its report before the step
 * that should fail, and sets its scoped limits before building the archive they apply to. Problems
 * add up within one report, so later counts in a test include the earlier ones.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "TestReader.h"
#include "platform/Exceptions.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/ArchiveModelSource.h"
#include "tests/TestSupport.h"

namespace tessaly::scene {
namespace {

using scene::testing::SiblingKeys;
using scene::testing::WriteZip;
using tessaly::testing::TempDir;

std::string ReadText(const IModelSource& source) {
    auto bytes = source.ReadAllBytes();
    return std::string(bytes.begin(), bytes.end());
}

TEST(ArchiveModelSource, NormalizeAndDepth) {
    struct Case {
        const char* path;
        const char* key;
        int depth;
    };
    // Backslashes count as slashes, empty and "." parts vanish, and ".." removes the part before
    // it or, at the root, nothing. So "a/x/../b.STP" becomes "a/b.STP" with its case kept. Depth
    // is the number of slashes left: 2 for "x/y/z".
    for (auto c : {Case{"A/./b.stp", "A/b.stp", 1}, Case{"a/x/../b.STP", "a/b.STP", 1}, Case{"c/", "c", 0},
                   Case{"\\\\x\\y//z", "x/y/z", 2}, Case{"../../etc/passwd", "etc/passwd", 1}, Case{"./.", "", 0},
                   Case{"a/../..", "", 0}}) {
        EXPECT_EQ(ArchiveModelSource::Normalize(c.path), c.key) << c.path;
        EXPECT_EQ(ArchiveModelSource::Depth(ArchiveModelSource::Normalize(c.path)), c.depth) << c.path;
    }
}

TEST(ArchiveModelSource, IndexKeepsTheFirstKeyAndTheLaterEntryAndSkipsFolders) {
    TempDir dir;
    // The first two names normalise to "A/b.stp" and "a/b.STP", which differ only in case and so
    // share one index slot. The slot keeps the first spelling but the second entry's bytes.
    WriteZip(dir / "m.zip", {{"A/./b.stp", "first"}, {"a/x/../b.STP", "second"}, {"c/", ""}});
    ArchiveModelSource archive((dir / "m.zip").string());
    EXPECT_EQ(SiblingKeys(archive), std::vector<std::string>{"A/b.stp"});
    EXPECT_EQ(ReadText(*archive.Siblings()[0]), "second");
    EXPECT_EQ(archive.Siblings()[0]->Name(), "b.stp");
    EXPECT_EQ(archive.ToString(), "m.zip, 1 entries");
    EXPECT_EQ(archive.Path(), (dir / "m.zip").string());
    // The archive itself has no model bytes to offer; content comes from its entries.
    EXPECT_EQ(archive.Open()->Length(), 0);
}

TEST(ArchiveModelSource, SiblingsByDepthThenPathAndEntriesSkipTheirOwnName) {
    TempDir dir;
    WriteZip(dir / "m.zip",
             {{"a/c/d.igs", "1"}, {"a/b.stp", "2"}, {"z.stp", "3"}, {"other/z.stp", "4"}, {"empty.stp", ""}});
    ArchiveModelSource archive((dir / "m.zip").string());
    // z.stp is at depth 0, the next two at depth 1 in path order, and a/c/d.igs at depth 2. The
    // zero-length entry is not listed. The extra parentheses stop the macro from splitting its
    // arguments at the commas inside the braces.
    EXPECT_EQ(SiblingKeys(archive), (std::vector<std::string>{"z.stp", "a/b.stp", "other/z.stp", "a/c/d.igs"}));
    auto entry = archive.Siblings()[0];  // z.stp
    // Besides itself, the entry leaves out other/z.stp, which has the same file name in another
    // folder.
    EXPECT_EQ(SiblingKeys(*entry), (std::vector<std::string>{"a/b.stp", "a/c/d.igs"}));
    EXPECT_EQ(entry->Path(), "");
}

TEST(ArchiveModelSource, MissingFileHasNoEntriesAndWrongFormatTracesOneError) {
    TempDir dir;
    auto report = LoadReport::Begin();
    ArchiveModelSource missing((dir / "none.zip").string());
    EXPECT_EQ(missing.ToString(), "none.zip, 0 entries");
    // A file that does not exist gives an empty archive without a problem, unlike one that exists
    // but cannot be read.
    EXPECT_TRUE(report->Problems().empty());

    WriteZip(dir / "real.zip", {{"a.stp", "x"}});
    // Valid zip bytes under a .rar name: the extension picks the reader, so reading fails.
    std::filesystem::copy_file(dir / "real.zip", dir / "fake.rar");
    ArchiveModelSource fake((dir / "fake.rar").string());
    EXPECT_TRUE(fake.IsRar());
    EXPECT_EQ(fake.EntryCount(), 0u);
    // ASSERT stops the test here, because the next check indexes the first problem.
    ASSERT_EQ(report->Problems().size(), 1u);
    EXPECT_TRUE(report->Problems()[0].Detail.starts_with("Cannot read the archive 'fake.rar': "))
        << report->Problems()[0].Detail;

    tessaly::testing::WriteFile(dir / "junk.zip", "not a zip at all");
    ArchiveModelSource junk((dir / "junk.zip").string());
    EXPECT_EQ(junk.EntryCount(), 0u);
    EXPECT_EQ(report->Problems().size(), 2u);
    // A blank path is a caller's mistake and throws instead of going into the report.
    EXPECT_THROW(ArchiveModelSource(std::string(" ")), ArgumentError);
}

TEST(ArchiveModelSource, StreamConstructorCopiesTheBytesAndDecidesKindByName) {
    TempDir dir;
    WriteZip(dir / "m.zip", {{"a.stp", "hello"}});
    auto stream = platform::FileStream::OpenRead(dir / "m.zip");
    ArchiveModelSource archive(*stream, "models.3dzip");
    stream.reset();  // the caller's stream may go; the source keeps its copy
    EXPECT_EQ(archive.Path(), "");
    EXPECT_EQ(archive.Name(), "models.3dzip");
    ASSERT_EQ(archive.EntryCount(), 1u);
    EXPECT_EQ(ReadText(*archive.Siblings()[0]), "hello");

    auto report = LoadReport::Begin();
    platform::MemoryStream zipBytes(std::vector<std::uint8_t>(5, 'P'));
    ArchiveModelSource rar(zipBytes, "x.3drar");  // read as RAR whatever the content
    EXPECT_TRUE(rar.IsRar());
    EXPECT_EQ(rar.EntryCount(), 0u);
    EXPECT_EQ(report->Problems().size(), 1u);

    // The private copy is bounded like any whole read.
    Mesh3DLimitValues limits;
    limits.MaximumArchiveEntryMegabytes = 1;
    ScopedMesh3DLimits scoped(limits);
    // One byte more than the limit of 1 MiB, 1,048,577 in all.
    platform::MemoryStream big(std::vector<std::uint8_t>((1 << 20) + 1, 0));
    ArchiveModelSource tooBig(big, "big.zip");
    EXPECT_EQ(tooBig.EntryCount(), 0u);
    // The RAR failure above is still in the report, so this one is the second.
    ASSERT_EQ(report->Problems().size(), 2u);
    EXPECT_TRUE(report->Problems()[1].Detail.starts_with("Cannot read the archive 'big.zip': "))
        << report->Problems()[1].Detail;
}

TEST(ArchiveModelSource, EntriesOverTheLimitOrEmptyAreNotIndexed) {
    TempDir dir;
    WriteZip(dir / "m.zip", {{"big.stp", std::string((1 << 20) + 1, 'b')}, {"empty.stp", ""}, {"ok.stp", "k"}});
    Mesh3DLimitValues limits;
    limits.MaximumArchiveEntryMegabytes = 1;
    // Must be in force before the archive is built, since the limit decides which entries are
    // indexed: here 1,048,577 bytes is too many, 0 too few and 1 fits.
    ScopedMesh3DLimits scoped(limits);
    ArchiveModelSource archive((dir / "m.zip").string());
    EXPECT_EQ(SiblingKeys(archive), std::vector<std::string>{"ok.stp"});
}

TEST(ArchiveModelSource, DuplicateNamesExtractTheIndexedEntry) {
    // Two entries stored under one name: the first is over the size limit and not indexed, the
    // second is. Extraction must give the second, not the first entry of that name.
    TempDir dir;
    WriteZip(dir / "m.zip", {{"big.stp", std::string((2 << 20), 'b')}, {"bog.stp", "small"}});
    std::string bytes = tessaly::testing::ReadFile(dir / "m.zip");
    // A zip stores each name in the entry's local header and again in the central directory, so
    // each occurrence is renamed. Both names have seven characters, which leaves the offsets and
    // lengths in the file valid, and the checksums cover only the data. The search may resume at
    // the same place because the replaced text no longer matches.
    for (std::size_t at = bytes.find("bog.stp"); at != std::string::npos; at = bytes.find("bog.stp", at))
        bytes.replace(at, 7, "big.stp");
    tessaly::testing::WriteFile(dir / "dup.zip", bytes);

    Mesh3DLimitValues limits;
    limits.MaximumArchiveEntryMegabytes = 1;
    ScopedMesh3DLimits scoped(limits);
    auto report = LoadReport::Begin();
    ArchiveModelSource archive((dir / "dup.zip").string());
    ASSERT_EQ(SiblingKeys(archive), std::vector<std::string>{"big.stp"})
        << (report->Problems().empty() ? "" : report->Problems()[0].Detail);
    EXPECT_EQ(ReadText(*archive.Siblings()[0]), "small");
    EXPECT_TRUE(report->Problems().empty());
}

std::int64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes. It is a high-water mark that does not fall when memory
    // is freed, so it also catches buffers that lived only briefly.
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

TEST(ArchiveModelSource, EntryThatInflatesPastTheCapFailsWithBoundedMemory) {
    // 899 bytes of bzip2 that expand to 1 GiB of zeros, declaring 1000 bytes.
    auto path = tessaly::testing::TestDataDir() / "bomb-bzip2.zip";
    Mesh3DLimitValues limits;
    // The declared 1000 bytes pass this cap, so the entry is indexed; the cap must then act on the
    // bytes that really come out.
    limits.MaximumArchiveEntryMegabytes = 4;
    ScopedMesh3DLimits scoped(limits);
    auto report = LoadReport::Begin();
    ArchiveModelSource archive(path.string());
    ASSERT_EQ(SiblingKeys(archive), std::vector<std::string>{"bomb.stp"});
    std::int64_t before = PeakResidentBytes();
    auto stream = archive.OpenEntry("bomb.stp");
    EXPECT_EQ(stream, nullptr);
    // Expanding the whole entry in memory would add 1 GiB, 16 times what is allowed here.
    EXPECT_LT(PeakResidentBytes() - before, 64LL << 20);
    ASSERT_EQ(report->Problems().size(), 1u);
    EXPECT_EQ(report->Problems()[0].Code, LoadProblemCode::Error);
    EXPECT_TRUE(
        report->Problems()[0].Detail.starts_with("Cannot expand 'bomb.stp' from the archive 'bomb-bzip2.zip': "))
        << report->Problems()[0].Detail;
    // The entry source opens as an empty stream.
    EXPECT_EQ(archive.Siblings()[0]->Open()->Length(), 0);
}

TEST(ContainerFormatChoice, Text) {
    // The count comes from the length of the list, three names here.
    EXPECT_EQ((ContainerFormatChoice{"STEP", {"a", "b", "c"}}).ToString(), "STEP, 3 files");
}

}  // namespace
}  // namespace tessaly::scene
