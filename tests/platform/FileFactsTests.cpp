#include "platform/FileFacts.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tessaly::platform {
namespace {

namespace fs = std::filesystem;

// Each kind of file is told apart, a final link is followed only when asked (the trust checks
// rely on seeing the link itself), and the owner and permission bits come through.
TEST(FileFactsTest, KindOwnerAndModeWithAndWithoutFollowingLinks) {
    testing::TempDir root;
    testing::WriteFile(root / "file", "x");
    fs::permissions(root / "file", fs::perms(0640));
    fs::create_directory(root / "folder");
    fs::permissions(root / "folder", fs::perms(01777));
    fs::create_symlink(root / "folder", root / "link");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    struct Case {
        std::string Name;
        FollowLink Follow;
        std::optional<FileKind> Kind;
        std::uint32_t Mode;
    };
    const Case cases[] = {
        {"file", FollowLink::No, FileKind::Regular, 0640},    {"folder", FollowLink::No, FileKind::Folder, 01777},
        {"link", FollowLink::No, FileKind::Link, 0777},       {"link", FollowLink::Yes, FileKind::Folder, 01777},
        {"pipe", FollowLink::Yes, FileKind::NamedPipe, 0600}, {"missing", FollowLink::Yes, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto facts = InspectFile(root / c.Name, c.Follow);
        ASSERT_EQ(facts.has_value(), c.Kind.has_value()) << c.Name;
        if (!facts) continue;
        EXPECT_EQ(facts->Kind, *c.Kind) << c.Name;
        EXPECT_EQ(facts->Mode, c.Mode) << c.Name;
        EXPECT_EQ(facts->Owner, EffectiveUserId()) << c.Name;
    }
    EXPECT_TRUE(InspectFile(root / "folder", FollowLink::No)->WritableByOthers());
    EXPECT_FALSE(InspectFile(root / "file", FollowLink::No)->WritableByOthers());
    EXPECT_STREQ(DescribeKind(FileKind::NamedPipe), "a named pipe");
    EXPECT_STREQ(DescribeKind(KindOfMode(S_IFCHR)), "a device");
}

// A private folder is made 0700; one already there is left for the caller to check.
TEST(FileFactsTest, PrivateFolderIsMadeForTheOwnerOnly) {
    testing::TempDir root;
    ASSERT_TRUE(MakePrivateFolder(root / "private"));
    const auto facts = InspectFile(root / "private", FollowLink::No);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->Kind, FileKind::Folder);
    EXPECT_EQ(facts->Mode & 077, 0u);
    EXPECT_TRUE(MakePrivateFolder(root / "private"));
    EXPECT_FALSE(MakePrivateFolder(root / "missing" / "private"));
}

}  // namespace
}  // namespace tessaly::platform
