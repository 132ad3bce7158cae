/*
 * Opens RAR files from the fixture directory with ArchiveModelSource, by path or from a stream
 * under a made-up name. The tests look at the index of entries and then unpack them, so a listing
 * that is right but points at wrong data does not pass for good. Trouble shows either as an
 * exception or as a problem in the LoadReport begun before each archive.
 */
#include <gtest/gtest.h>

#include "TestReader.h"
#include "scene/loading/LoadReport.h"
#include "scene/sources/ArchiveModelSource.h"
#include "tests/TestSupport.h"

namespace tessaly::scene {
namespace {

using scene::testing::SiblingKeys;

TEST(RarContainer, IndexesFilesOnlyAndExpandsThem) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    struct Case {
        const char* file;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {"rarfile-rar5-subdirs.rar",
         {"sub/dir1/file1.txt", "sub/dir2/file2.txt", "sub/with space/long fn.txt", "sub/üȵĩöḋè/file.txt"}},
        {"rarfile-rar3-subdirs.rar",
         {"sub/dir1/file1.txt", "sub/dir2/file2.txt", "sub/with space/long fn.txt", "sub/üȵĩöḋè/file.txt"}},
        // Volumes: the entry that spans parts 1 to 3 comes whole.
        {"rarfile-rar5-vols.part1.rar", {"vols/bigfile.txt", "vols/smallfile.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto report = LoadReport::Begin();
        ArchiveModelSource archive((fixtures / "rar" / c.file).string());
        EXPECT_TRUE(archive.IsRar());
        EXPECT_EQ(SiblingKeys(archive), c.keys);
        // An entry may be listed and still unpack to nothing, so each one is read in full as well.
        for (const auto& entry : archive.Siblings()) EXPECT_GT(entry->ReadAllBytes().size(), 0u) << entry->ToString();
        for (const auto& p : report->Problems()) ADD_FAILURE() << p.Detail;
    }
}

TEST(RarContainer, StreamSourceReadsAsRarByName) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    auto stream = platform::FileStream::OpenRead(fixtures / "rar" / "rarfile-rar5-subdirs.rar");
    // The file on disk ends in .rar, but the name given here decides, and .3drar counts as RAR
    // too.
    ArchiveModelSource archive(*stream, "models.3drar");
    EXPECT_EQ(archive.EntryCount(), 4u);
    EXPECT_EQ(archive.Siblings()[0]->ReadAllBytes().size(), 6u);
}

TEST(RarContainer, EveryFixtureIndexesAndExpandsWithoutThrowing) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    int archives = 0;
    for (const auto& file : std::filesystem::directory_iterator(fixtures / "rar")) {
        if (file.path().extension() == ".exp") continue;
        SCOPED_TRACE(file.path().filename().string());
        auto report = LoadReport::Begin();
        // Any name works: the kind comes from the name, so every file is read as RAR.
        auto stream = platform::FileStream::OpenRead(file.path());
        ArchiveModelSource archive(*stream, "x.rar");
        // Problems filed in the report are not looked at here: an entry may fail to expand as long
        // as nothing is thrown.
        for (const auto& entry : archive.Siblings()) entry->Open();
        ++archives;
    }
    // Without this count an empty fixture directory would pass, as the loop would never run.
    EXPECT_GT(archives, 50);
}

}  // namespace
}  // namespace tessaly::scene
