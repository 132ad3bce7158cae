/*
 * Checks three things against temporary folders: error reports written to the desktop as JSON
 * files, trace records that leave out default fields, and a thumbnail reset that deletes only
 * matching PNGs. The fixture installs a fake product and points XDG_DESKTOP_DIR at an empty folder
 * for each test, so what the code writes can be found and counted there. IsReportName and Digits
 * judge the shape of file names, and ThumbnailPng builds the smallest input the reset needs.
 */
#include <gtest/gtest.h>

#include <set>

#include "FakeProduct.h"
#include "TraceCapture.h"
#include "common/ErrorTrace.h"
#include "common/ErrorUtilities.h"
#include "common/ProductInfo.h"
#include "common/ThumbnailCache.h"
#include "platform/Exceptions.h"
#include "tests/TestSupport.h"

namespace tessaly::common {
namespace {

// A range that runs past the end gives false, so callers may probe at the end of the text. The
// digit loop in IsReportName stops that way.
bool Digits(std::string_view text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// "Tessaly_ErrorReport_" + yyyyMMdd + "_" + HHmmss + an optional "_<n>" + ".txt".
bool IsReportName(std::string_view name) {
    const std::string_view prefix = "Tessaly_ErrorReport_";
    if (name.substr(0, prefix.size()) != prefix) return false;
    name.remove_prefix(prefix.size());
    // Eight date digits, '_' and six time digits make 15 characters, and ".txt" brings the least
    // length to 19. The size test must come before name[8] is read.
    if (!Digits(name, 0, 8) || name.size() < 19 || name[8] != '_' || !Digits(name, 9, 6)) return false;
    name.remove_prefix(15);
    if (!name.empty() && name[0] == '_') {
        // Counting starts after the underscore, so n still being 1 means that no digit followed
        // it. For "_12.txt" n ends at 3 and ".txt" remains.
        std::size_t n = 1;
        while (Digits(name, n, 1)) ++n;
        if (n == 1) return false;
        name.remove_prefix(n);
    }
    return name == ".txt";
}

// desktop_ must stay declared before env_: members are built in that order, and env_ takes the
// folder's path.
class ErrorReportTests : public ::testing::Test {
protected:
    void SetUp() override { testing::FakeProduct::Install(); }
    testing::TempDir desktop_;
    testing::ScopedEnv env_{"XDG_DESKTOP_DIR", desktop_.Path().string()};
};

TEST_F(ErrorReportTests, AReportHoldsTheErrorAndItsFacts) {
    // The inner error is nested in the outer one, so the message must show both, joined by "--->".
    // The file-not-found code makes the inner IoError appear as System.IO.FileNotFoundException.
    std::exception_ptr error;
    try {
        try {
            throw IoError("disk gone", hresults::E_FILENOTFOUND);
        } catch (...) {
            std::throw_with_nested(InvalidOperationError("Cannot export"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    // "Version" and "version" count as one key. The later value wins, but the first spelling and
    // position stay, which gives "Version":"2.0" ahead of "Cores".
    const ErrorUtilities::Fact facts[] = {{"Version", "1.0"}, {"Cores", 8}, {"version", "2.0"}, {"Flags", {1, 2}}};
    auto path = ErrorUtilities::WriteErrorReport(error, facts);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), desktop_.Path());
    EXPECT_TRUE(IsReportName(path->filename().string())) << *path;
    // Equal length means no "_<n>" suffix: the first report in an empty folder gets the plain
    // name.
    EXPECT_EQ(path->filename().string().size(), std::string("Tessaly_ErrorReport_20300504_101112.txt").size());
    Json report = Json::parse(testing::ReadFile(*path));
    // The expected order is not alphabetical ("timestamp" precedes "message"), so the members must
    // keep the order in which they were written.
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "timestamp", "message", "values"}));
    EXPECT_EQ(report["level"], "Error");
    std::string timestamp = report["timestamp"];
    // 19 characters up to the seconds plus 6 for the offset make 25, the length without a
    // fraction. This also makes the indexes used below valid.
    ASSERT_GE(timestamp.size(), 25u);
    EXPECT_TRUE(Digits(timestamp, 0, 4) && timestamp[10] == 'T' && Digits(timestamp, 17, 2)) << timestamp;
    EXPECT_EQ(timestamp.substr(timestamp.size() - 6), "+00:00");
    // With a fraction, the character just before the six-character offset is its last digit.
    if (timestamp[19] == '.') {
        EXPECT_NE(timestamp[timestamp.size() - 7], '0');  // no trailing zeros in the fraction
    }
    std::string message = report["message"];
    EXPECT_NE(message.find("System.InvalidOperationException: Cannot export"), std::string::npos);
    EXPECT_NE(message.find("---> System.IO.FileNotFoundException: disk gone"), std::string::npos);
    EXPECT_EQ(report["values"].dump(), R"({"Version":"2.0","Cores":8,"Flags":[1,2]})");
    EXPECT_THROW(ErrorUtilities::WriteErrorReport(nullptr), ArgumentNullError);
}

TEST_F(ErrorReportTests, ReportsOfOneSecondDoNotOverwriteEachOther) {
    auto error = std::make_exception_ptr(std::runtime_error("boom"));
    // A set drops equal paths, so five members prove five different names. The folder count then
    // shows that nothing else was left on the desktop.
    std::set<std::filesystem::path> paths;
    for (int i = 0; i < 5; ++i) {
        auto path = ErrorUtilities::WriteErrorReport(error);
        ASSERT_TRUE(path);
        paths.insert(*path);
    }
    EXPECT_EQ(paths.size(), 5u);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(desktop_.Path()), std::filesystem::directory_iterator()), 5);
    for (const auto& path : paths) {
        EXPECT_TRUE(IsReportName(path.filename().string())) << path;
        EXPECT_EQ(Json::parse(testing::ReadFile(path))["values"], Json::object());
    }
}

TEST_F(ErrorReportTests, AnUnwritableDesktopGivesNoneAndATrace) {
    // Overrides the fixture's variable with a folder that was not created. The failure must come
    // back as an empty result and one trace, not as an exception.
    testing::ScopedEnv missing("XDG_DESKTOP_DIR", (desktop_ / "no" / "such").string());
    testing::TraceCapture traces;
    EXPECT_EQ(ErrorUtilities::WriteErrorReport(std::make_exception_ptr(std::runtime_error("x"))), std::nullopt);
    EXPECT_EQ(traces.Count("Error: "), 1);
}

TEST(ErrorTraceTests, DefaultsAreLeftOut) {
    // Verbose and an empty DateTime count as defaults and are not written, while "values" is
    // written even when empty.
    ErrorTrace trace(TraceLevel::Verbose, DateTime());
    EXPECT_EQ(trace.ToJson().dump(), R"({"values":{}})");
    trace.Category = "Load";
    trace.Id = "7";
    trace.Level = TraceLevel::Warning;
    EXPECT_EQ(trace.ToJson().dump(), R"({"level":"Warning","category":"Load","id":"7","values":{}})");
}

// A PNG with a Thumb::URI text chunk (the image data is not needed to find the URI).
std::string ThumbnailPng(const std::string& uri, bool international) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The explicit lengths keep the embedded zero bytes. In iTXt the 10-character keyword is
    // followed by its terminator, two compression bytes and two empty terminated strings, so 15
    // bytes; tEXt has the terminator alone, so 11.
    std::string data =
        international ? std::string("Thumb::URI\0\0\0\0\0", 15) + uri : std::string("Thumb::URI\0", 11) + uri;
    std::uint32_t n = static_cast<std::uint32_t>(data.size());
    // PNG chunk lengths are big-endian and count the data only, not the type or the CRC.
    png += std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    png += international ? "iTXt" : "tEXt";
    png += data;
    png += std::string(4, '\0');  // CRC, not checked
    png += std::string("\0\0\0\0IEND\0\0\0\0", 12);
    return png;
}

// FakeProduct gives .step and .igs the Thumbnail role, but .zip only OpenWithApp. So a.png goes,
// although its extension is in capitals, and so does c.png with its iTXt chunk, while the photo,
// the archive and the file that is no PNG stay.
TEST_F(ErrorReportTests, ThumbnailResetDeletesOnlyTheProductsThumbnails) {
    testing::TempDir cache;
    testing::ScopedEnv env("XDG_CACHE_HOME", cache.Path().string());
    auto thumbnails = cache / "thumbnails";
    std::filesystem::create_directories(thumbnails / "normal");
    std::filesystem::create_directories(thumbnails / "large");
    std::filesystem::create_directories(thumbnails / "fail" / "gnome-thumbnail-factory");
    testing::WriteFile(thumbnails / "normal" / "a.png", ThumbnailPng("file:///models/part%201.STEP", false));
    testing::WriteFile(thumbnails / "normal" / "b.png", ThumbnailPng("file:///pictures/photo.jpg", false));
    testing::WriteFile(thumbnails / "large" / "c.png", ThumbnailPng("file:///models/d.igs", true));
    testing::WriteFile(thumbnails / "large" / "d.png", "not a png");
    testing::WriteFile(thumbnails / "normal" / "e.png", ThumbnailPng("file:///archives/x.zip", false));
    testing::WriteFile(thumbnails / "fail" / "gnome-thumbnail-factory" / "f.png",
                       ThumbnailPng("file:///m/x.step", false));

    // With false the reset leaves the entries under "fail" alone; the second call passes true and
    // removes f.png as well.
    EXPECT_TRUE(ThumbnailCache::ResetThumbnailCacheFiles(false));
    EXPECT_FALSE(std::filesystem::exists(thumbnails / "normal" / "a.png"));
    EXPECT_TRUE(std::filesystem::exists(thumbnails / "normal" / "b.png"));
    EXPECT_FALSE(std::filesystem::exists(thumbnails / "large" / "c.png"));
    EXPECT_TRUE(std::filesystem::exists(thumbnails / "large" / "d.png"));
    EXPECT_TRUE(std::filesystem::exists(thumbnails / "normal" / "e.png"));  // no thumbnails for archives
    EXPECT_TRUE(std::filesystem::exists(thumbnails / "fail" / "gnome-thumbnail-factory" / "f.png"));
    EXPECT_TRUE(ThumbnailCache::ResetThumbnailCacheFiles(true));
    EXPECT_FALSE(std::filesystem::exists(thumbnails / "fail" / "gnome-thumbnail-factory" / "f.png"));

    std::filesystem::remove_all(thumbnails);
    EXPECT_TRUE(ThumbnailCache::ResetThumbnailCacheFiles(true));  // no cache: nothing to do
}

}  // namespace
}  // namespace tessaly::common
