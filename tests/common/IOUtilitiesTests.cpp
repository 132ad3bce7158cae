/*
 * Checks the file helpers: turning text into valid file names, testing and shortening paths, and
 * creating, deleting, overwriting and probing on disk. The disk tests work on real files in a
 * temporary folder. SinkLines collects the trace lines, which shows that some failures are
 * reported there while others stay silent. For the creating, deleting and overwriting helpers, the
 * last argument chooses between throwing IoError and returning false.
 */
#include "common/Diagnostics.h"
#include "common/IOUtilities.h"
#include "platform/Exceptions.h"

#include "tests/TestSupport.h"
#include "tests/common/SinkLines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

using tessaly::common::Diagnostics;
using tessaly::common::FileAttributes;
using tessaly::common::IOUtilities;
using tessaly::common::TraceLevel;
using tessaly::testing::ReadFile;
using tessaly::testing::SinkLines;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// On Linux, deleting a file depends on the permissions of its folder, not its own. A refusal to
// delete a file changed here therefore comes from IOUtilities, not from the system.
void MakeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// Counts the direct entries, subfolders included; a default-made iterator is the end.
std::size_t FileCount(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}
}  // namespace

TEST(IOUtilities, NameToValidFileName) {
    // A forbidden character becomes the escape character plus four hexadecimal digits, so ':'
    // gives _003A. A reserved device name is escaped whole, in any letter case, but "con.txt" is
    // left alone. Runs of white space become one space, other control characters vanish, and
    // spaces and dots at the end are cut. If nothing remains, the result is empty.
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    } cases[] = {
        {"  part:1  ", "part_003A1"},
        {"CON", "_0043004F004E"},
        {"lpt9", "_006C007000740039"},
        {"con.txt", "con.txt"},
        {"...", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"two\twords", "two words"},
        {"a  \t\n b", "a b"},
        {"bell\x07-del\x7F-c1\xC2\x85x", "bell-del-c1 x"},  // U+0085 is white space
        {"a/b\\c?*", "a_002Fb_005Cc_003F_002A"},
        {"name. . .", "name"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x80\x94 Teil",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x80\x94 Teil"},
        {"no\xC2\xA0"
         "break",
         "no break"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IOUtilities::NameToValidFileName(c.input, U'_'), c.expected) << c.input;
    }
    // The escape character may itself take several bytes: U+00A7 is C2 A7 in UTF-8. The literal is
    // split because a hexadecimal escape would otherwise swallow the digits after it.
    EXPECT_EQ(IOUtilities::NameToValidFileName("a:b", U'\u00A7'),
              "a\xC2\xA7"
              "003Ab");
}

TEST(IOUtilities, NameToValidFileNameLeavesRoomForAnExtensionOnACharacterBoundary) {
    // 200 three-byte characters: 600 bytes, cut to whole characters within the room.
    std::string japanese;
    for (int i = 0; i < 200; ++i) japanese += "\xE9\x83\xA8";  // 部
    auto name = IOUtilities::NameToValidFileName(japanese, U'_');
    ASSERT_TRUE(name);
    // An 80th character would need 240 bytes, one more than the room allows.
    EXPECT_EQ(name->size(), 237u);  // 79 characters, the most that fit in 239 bytes
    EXPECT_LE(name->size() + IOUtilities::ExtensionRoomBytes, IOUtilities::MaximumFileNameBytes);
    // The result plus an extension is a name the file system takes.
    TempDir dir;
    // 237 bytes plus 5 for ".step" make 242, within the usual Linux limit of 255 bytes for a name.
    WriteFile(dir / (*name + ".step"), "x");
    EXPECT_TRUE(fs::exists(dir / (*name + ".step")));
    // A cut that ends in spaces and dots loses them.
    std::string padded = std::string(238, 'a') + " .b";
    // The input has 241 bytes. A cut at 239 leaves the letters and one space, and trimming that
    // space gives 238.
    EXPECT_EQ(IOUtilities::NameToValidFileName(padded, U'_'), std::string(238, 'a'));
}

TEST(IOUtilities, PathTests) {
    // Windows forms count as rooted on Linux too: a network share and a drive letter, even one
    // with no separator after it.
    struct Case {
        const char* path;
        bool rooted;
    } rooted[] = {
        {"\\\\server\\share", true}, {"/x", true}, {"C:", true}, {"C:x", true}, {"a.txt", false}, {"", false}};
    for (const auto& c : rooted) EXPECT_EQ(IOUtilities::IsPathRooted(c.path), c.rooted) << c.path;

    TempDir dir;
    WriteFile(dir / "file.txt", "x");
    // A path that goes through a file, one with an embedded zero byte and an empty one must all
    // answer false instead of throwing. The explicit length keeps the zero byte in the string.
    struct Attr {
        std::string path;
        bool isFile, isDirectory;
    } attrs[] = {
        {(dir / "file.txt").string(), true, false},  {dir.Path().string(), false, true},
        {(dir / "missing").string(), false, false},  {(dir / "file.txt/below").string(), false, false},
        {std::string("bad\0name", 8), false, false}, {"", false, false},
    };
    for (const auto& a : attrs) {
        EXPECT_EQ(IOUtilities::PathIsFile(a.path), a.isFile) << a.path;
        EXPECT_EQ(IOUtilities::PathIsDirectory(a.path), a.isDirectory) << a.path;
    }
    MakeReadOnly(dir / "file.txt");
    // ReadOnly is reported once the write permissions are gone.
    auto attributes = IOUtilities::PathGetAttributes((dir / "file.txt").string());
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(tessaly::common::HasFlag(*attributes, FileAttributes::ReadOnly));

    // A path need not exist or be absolute to be valid. Each part may have 255 bytes, so 255
    // passes and 256 fails; the last row breaks that limit as well with a part of 4095.
    struct Valid {
        std::string path;
        bool valid;
    } valid[] = {
        {"", false},
        {"  \t", false},
        {"/home/user/model.step", true},
        {"relative/name", true},
        {std::string("a\0b", 3), false},
        {"/x/" + std::string(255, 'n'), true},
        {"/x/" + std::string(256, 'n'), false},
        {"/" + std::string(4095, 'a'), false},
    };
    for (const auto& v : valid) EXPECT_EQ(IOUtilities::PathIsValid(v.path), v.valid) << v.path.substr(0, 40);
}

TEST(IOUtilities, PathCompact) {
    // The result is shorter than the maximum, never equal to it. The path with the 20-character
    // form "/home/.../model.step" takes it at 21, but at 20 drops to the 15-character
    // "/.../model.step". Folders go first, from the right, then the leading slash, and at last the
    // file name itself is cut. Lengths count characters, not bytes: the last row gives five
    // characters for a maximum of 6.
    struct Case {
        std::string path;
        std::size_t maximum;
        std::string expected;
    } cases[] = {
        {"/home/user/model.step", 40, "/home/user/model.step"},
        {"/home/user/projects/deep/model.step", 26, "/home/user/.../model.step"},
        {"/home/user/projects/deep/model.step", 21, "/home/.../model.step"},
        {"/home/user/projects/deep/model.step", 20, "/.../model.step"},
        {"/home/user/projects/deep/model.step", 15, ".../model.step"},
        {"/home/user/a-very-long-model-name.step", 12, "a-very-l..."},
        {"/a/b", 3, ".."},
        {"/a/b", 0, ""},
        {"/h\xC3\xA9/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6, "\xC3\xA9\xC3\xA9..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IOUtilities::PathCompact(c.path, c.maximum), c.expected) << c.path << " " << c.maximum;
}

TEST(IOUtilities, FileEnsureDirectoryAndItsNonThrowingMode) {
    SinkLines sink;
    TempDir dir;
    // The last part is taken as a file name, so only the folders above it are made.
    EXPECT_TRUE(IOUtilities::FileEnsureDirectory((dir / "a/b/c/file.txt").string(), true));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    // The root has no parent folder to make, which gives false even in the throwing mode.
    EXPECT_FALSE(IOUtilities::FileEnsureDirectory("/", true));
    // A folder that cannot be made: under a file.
    WriteFile(dir / "plain", "x");
    EXPECT_FALSE(IOUtilities::FileEnsureDirectory((dir / "plain/sub/file.txt").string(), false));
    // Returning false must leave one trace line, since the caller gets no reason otherwise.
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(sink.lines[0].find("IOUtilities::FileEnsureDirectory Cannot create the folder '"), std::string::npos);
    EXPECT_THROW(IOUtilities::FileEnsureDirectory((dir / "plain/sub/file.txt").string(), true), tessaly::IoError);

    // A relative path whose current folder is gone cannot be made full: the flag still holds.
    auto cwd = fs::current_path();
    fs::create_directory(dir / "gone");
    // Linux lets a process remove its own current folder; after that the current path can no
    // longer be found, and making a relative path full fails.
    fs::current_path(dir / "gone");
    fs::remove(dir / "gone");
    // Assigned inside EXPECT_NO_THROW, so a single call is checked both for its result and for not
    // throwing.
    bool quiet = false;
    EXPECT_NO_THROW(quiet = IOUtilities::FileEnsureDirectory("sub/file.txt", false));
    EXPECT_FALSE(quiet);
    EXPECT_THROW(IOUtilities::FileEnsureDirectory("sub/file.txt", true), tessaly::IoError);
    EXPECT_NO_THROW(quiet = IOUtilities::FileOverwrite("a.txt", "b.txt", false, false));
    EXPECT_FALSE(quiet);
    // The current folder belongs to the whole process, so later tests would otherwise start in a
    // removed one.
    fs::current_path(cwd);
}

TEST(IOUtilities, FileDeleteHonoursReadOnlyAndTheFlag) {
    TempDir dir;
    SinkLines sink;
    // A missing file is no error: the answer is false with no trace, even with throwing switched
    // on.
    EXPECT_FALSE(IOUtilities::FileDelete((dir / "missing").string(), false, true));
    EXPECT_TRUE(sink.lines.empty());

    WriteFile(dir / "locked", "x");
    MakeReadOnly(dir / "locked");
    // The second argument permits deleting a read-only file. Without it the file stays and the
    // refusal is traced as an access error.
    EXPECT_FALSE(IOUtilities::FileDelete((dir / "locked").string(), false, false));
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(sink.lines[0].find("Cannot delete '"), std::string::npos);
    EXPECT_NE(sink.lines[0].find("System.UnauthorizedAccessException"), std::string::npos) << sink.lines[0];
    EXPECT_TRUE(fs::exists(dir / "locked"));
    EXPECT_THROW(IOUtilities::FileDelete((dir / "locked").string(), false, true), tessaly::IoError);
    EXPECT_TRUE(IOUtilities::FileDelete((dir / "locked").string(), true, true));
    EXPECT_FALSE(fs::exists(dir / "locked"));
}

TEST(IOUtilities, FileOverwriteComparesFileIdentityNotText) {
    TempDir dir;
    WriteFile(dir / "Model.step", "original");
    // Same file through another spelling of the path and through a hard link: refused, untouched.
    EXPECT_FALSE(
        IOUtilities::FileOverwrite((dir / "Model.step").string(), (dir / "./Model.step").string(), false, true));
    // A hard link is a second name for the same file, so comparing path text would miss it.
    // Copying a file onto itself could empty it before it is read.
    fs::create_hard_link(dir / "Model.step", dir / "link.step");
    EXPECT_FALSE(IOUtilities::FileOverwrite((dir / "Model.step").string(), (dir / "link.step").string(), true, true));
    EXPECT_EQ(ReadFile(dir / "Model.step"), "original");
    // Names that differ only in letter case are two files on Linux: copied.
    WriteFile(dir / "model.step", "other");
    EXPECT_TRUE(IOUtilities::FileOverwrite((dir / "Model.step").string(), (dir / "model.step").string(), false, true));
    EXPECT_EQ(ReadFile(dir / "model.step"), "original");
    // Into a new folder; over a read-only file only with unprotect.
    EXPECT_TRUE(
        IOUtilities::FileOverwrite((dir / "Model.step").string(), (dir / "out/copy.step").string(), false, true));
    EXPECT_EQ(ReadFile(dir / "out/copy.step"), "original");
    WriteFile(dir / "ro.step", "old");
    MakeReadOnly(dir / "ro.step");
    // The third argument permits replacing a read-only target. Without it the old content must
    // survive in full.
    EXPECT_FALSE(IOUtilities::FileOverwrite((dir / "Model.step").string(), (dir / "ro.step").string(), false, false));
    EXPECT_EQ(ReadFile(dir / "ro.step"), "old");
    EXPECT_TRUE(IOUtilities::FileOverwrite((dir / "Model.step").string(), (dir / "ro.step").string(), true, true));
    EXPECT_EQ(ReadFile(dir / "ro.step"), "original");
    // A missing source: false without throwing, an error with throwing.
    EXPECT_FALSE(IOUtilities::FileOverwrite((dir / "none").string(), (dir / "x").string(), false, false));
    EXPECT_THROW(IOUtilities::FileOverwrite((dir / "none").string(), (dir / "x").string(), false, true),
                 tessaly::IoError);
}

TEST(IOUtilities, DirectoryCheckCanWrite) {
    TempDir dir;
    SinkLines sink;
    EXPECT_TRUE(IOUtilities::DirectoryCheckCanWrite(dir.Path().string()));
    // The check works by writing a probe file, which must be gone again afterwards.
    EXPECT_EQ(FileCount(dir.Path()), 0u);
    // A missing folder is an ordinary no and leaves no trace.
    EXPECT_FALSE(IOUtilities::DirectoryCheckCanWrite((dir / "missing").string()));
    EXPECT_TRUE(sink.lines.empty());

    // An append-only folder takes the probe but will not let it go: that is no writable folder.
    fs::create_directory(dir / "appendonly");
    std::string folder = (dir / "appendonly").string();
    // Setting this attribute needs special rights and a file system that supports it. Where it
    // fails the rest is skipped, but the checks above have already run.
    if (std::system(("chattr +a '" + folder + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "chattr +a is not available here";
    }
    bool canWrite = IOUtilities::DirectoryCheckCanWrite(folder);
    // Cleared before the expectations, because the assertion below can leave the test early and
    // the temporary folder could then not be removed.
    std::system(("chattr -a '" + folder + "'").c_str());
    EXPECT_FALSE(canWrite);
    // An assertion rather than an expectation, since back() on an empty list is undefined.
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_NE(sink.lines.back().find("Cannot write into '" + folder + "': the probe file could not be deleted"),
              std::string::npos)
        << sink.lines.back();
}
