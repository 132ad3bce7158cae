#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "tests/TestSupport.h"

namespace tessaly::platform {
namespace {

namespace fs = std::filesystem;

// The durable replacement and the one for cache files behave alike but for flushing to the
// disk: the new content replaces the old whole, the file keeps its permission bits, and a failed
// write leaves the old file and no temporary.
TEST(AtomicFile, ReplacementsLeaveOldOrNewContentOnly) {
    using Replace = std::function<void(const fs::path&, std::string_view, const fs::path&)>;
    struct Case {
        const char* Name;
        Replace Write;
    };
    const Case cases[] = {
        {"durable", [](const fs::path& p, std::string_view b, const fs::path& t) { ReplaceFileAtomically(p, b, t); }},
        {"cache",
         [](const fs::path& p, std::string_view b, const fs::path& t) {
             ReplaceCacheFile(p, std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), t);
         }},
    };
    for (const Case& c : cases) {
        tessaly::testing::TempDir dir;
        const fs::path file = dir / "entry.bin", temp = dir / "entry.bin.42.tmp";
        c.Write(file, "first", temp);
        ::chmod(file.c_str(), 0640);
        c.Write(file, "second, longer", temp);
        EXPECT_EQ(tessaly::testing::ReadFile(file), "second, longer") << c.Name;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640)) << c.Name;
        EXPECT_FALSE(fs::exists(temp)) << c.Name;
        // A temporary that cannot be made: nothing changes.
        EXPECT_THROW(c.Write(file, "third", dir / "missing" / "entry.tmp"), IoError) << c.Name;
        EXPECT_EQ(tessaly::testing::ReadFile(file), "second, longer") << c.Name;
    }
}

}  // namespace
}  // namespace tessaly::platform
