/*
 * Tests that a library opens only by a plain file name, from an absolute, canonical folder that
 * others cannot change. One folder is reused throughout while its permissions and its parent's are
 * altered between attempts.
 */
#include "platform/TrustedLibrary.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using tessaly::platform::OpenTrustedLibrary;
namespace fs = std::filesystem;

namespace {
bool Opens(const fs::path& folder, const std::string& name) {
    auto library = OpenTrustedLibrary(folder.string(), name, ::geteuid());
    // The caller owns the descriptor, so it is closed here; a negative one means the library was
    // refused.
    if (library.Fd >= 0) ::close(library.Fd);
    return library.Fd >= 0;
}
}  // namespace

TEST(TrustedLibrary, OnlyPlainNamesInTrustedFolders) {
    tessaly::testing::TempDir root;
    auto folder = root / "lib";
    fs::create_directories(folder);
    for (const char* name : {"a.so", "A-b_c+1.2.so"}) tessaly::testing::WriteFile(folder / name, "x");
    struct Case {
        std::string name;
        bool opens;
    };
    // The long name has 303 characters, and missing.so is well formed but has no file behind it.
    const std::vector<Case> cases{
        {"a.so", true}, {"A-b_c+1.2.so", true}, {"a b.so", false}, {"lib/a.so", false},
        {"..", false},  {"a.dll", false},       {"", false},       {std::string(300, 'a') + ".so", false},
        {".so", false}, {"missing.so", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Opens(folder, c.name), c.opens) << c.name;

    EXPECT_FALSE(Opens("lib", "a.so")) << "a relative folder";
    EXPECT_FALSE(Opens(root / "lib/../lib", "a.so")) << "a folder that is not canonical";
    // /tmp above the folder is writable by all but sticky; the folder itself may not be.
    fs::permissions(folder, fs::perms(01777));
    EXPECT_FALSE(Opens(folder, "a.so"));
    fs::permissions(folder, fs::perms(0755));
    // Opening again after the mode is restored shows that the mode alone caused the refusal.
    EXPECT_TRUE(Opens(folder, "a.so"));
    fs::permissions(root.Path(), fs::perms(0777));
    EXPECT_FALSE(Opens(folder, "a.so")) << "a folder above that anyone may change";
}
