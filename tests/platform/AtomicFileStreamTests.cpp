/*
 * Checks that content written through AtomicFileStream reaches its path only through Commit, and
 * that an abandoned, failed or impossible write leaves the target as it was. The tests count
 * folder entries as well as reading the target, so a leftover temporary is noticed whatever its
 * name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "platform/AtomicFileStream.h"
#include "platform/Exceptions.h"
#include "tests/TestSupport.h"

namespace tessaly::platform {
namespace {

std::size_t EntryCount(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(AtomicFileStream, TheFileAppearsOnlyOnCommit) {
    testing::TempDir dir;
    const auto path = dir / "model.step";
    AtomicFileStream file(path);
    file.Stream() << "complete";
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(file.TempPath()));
    // A temporary beside the target is on the same file system, where a rename can replace the
    // target in one step.
    EXPECT_EQ(file.TempPath().parent_path(), dir.Path());
    file.Commit();
    EXPECT_EQ(testing::ReadFile(path), "complete");
    EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(AtomicFileStream, AbandonedWritesLeaveTheOldFileAndNoTemporary) {
    testing::TempDir dir;
    const auto path = dir / "model.igs";
    testing::WriteFile(path, "old");
    ::chmod(path.c_str(), 0640);
    {
        // Leaving this block without Commit is what abandons the write.
        AtomicFileStream file(path);
        file.Stream() << std::string(3 << 20, 'x');  // more than the buffer: reaches the disk
    }
    EXPECT_EQ(testing::ReadFile(path), "old");
    EXPECT_EQ(EntryCount(dir.Path()), 1u);
    {
        AtomicFileStream file(path);
        file.Stream() << "new";
        file.Commit();
    }
    EXPECT_EQ(testing::ReadFile(path), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // a replaced file keeps its mode
}

TEST(AtomicFileStream, AFailedStreamIsNeverCommitted) {
    testing::TempDir dir;
    const auto path = dir / "cut.step";
    AtomicFileStream file(path);
    file.Stream() << "half";
    // Setting badbit throws if the stream has exceptions enabled. Catching that here lets the test
    // go on to Commit, which must refuse by itself.
    try {
        file.Stream().setstate(std::ios::badbit);
    } catch (const std::ios::failure&) {
    }
    EXPECT_THROW(file.Commit(), IoError);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AtomicFileStream, AMissingFolderIsAnIoError) {
    testing::TempDir dir;
    EXPECT_THROW(AtomicFileStream(dir / "no" / "such.step"), IoError);
}

}  // namespace
}  // namespace tessaly::platform
