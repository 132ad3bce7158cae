/*
 * Checks that the bytes MappedFile hands out stay readable after another writer cuts the file to
 * nothing, and where Open draws its limits. An empty file opens as an empty range, while a missing
 * path, a directory and a file over the size limit throw IoError.
 */
#include "platform/MappedFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "platform/Exceptions.h"
#include "tests/TestSupport.h"

using tessaly::platform::MappedFile;

TEST(MappedFile, BytesSurviveTheFileBeingTruncatedByAnotherWriter) {
    tessaly::testing::TempDir dir;
    auto path = dir / "model.step";
    std::string content(1 << 20, 'x');
    tessaly::testing::WriteFile(path, content);
    auto file = MappedFile::Open(path);
    std::filesystem::resize_file(path, 0);  // a shared mapping would fault on every page now
    auto bytes = file->Bytes();
    ASSERT_EQ(bytes.size(), content.size());
    // The std::size_t start value keeps the sum wide: 1,048,576 bytes of 120 make 125,829,120.
    EXPECT_EQ(std::accumulate(bytes.begin(), bytes.end(), std::size_t{0}), content.size() * 'x');
}

TEST(MappedFile, EmptyMissingAndOversizeFiles) {
    tessaly::testing::TempDir dir;
    tessaly::testing::WriteFile(dir / "empty", "");
    EXPECT_TRUE(MappedFile::Open(dir / "empty")->Bytes().empty());
    EXPECT_THROW(MappedFile::Open(dir / "missing"), tessaly::IoError);
    EXPECT_THROW(MappedFile::Open(dir.Path()), tessaly::IoError);
    tessaly::testing::WriteFile(dir / "big", std::string(100, 'a'));
    // The limit is inclusive: 100 bytes fail against 99 and open against 100.
    EXPECT_THROW(MappedFile::Open(dir / "big", 99), tessaly::IoError);
    EXPECT_EQ(MappedFile::Open(dir / "big", 100)->Bytes().size(), 100u);
}
