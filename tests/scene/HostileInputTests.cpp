// Small hostile inputs (generated here where they would be large) and what a load makes of them:
// no hang, no unbounded memory, and a problem that says in plain words what happened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>

#include "TestReader.h"
#include "platform/Exceptions.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/ModelShellLoader.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "tests/TestSupport.h"
#include "testsupport/rar/RarTestWriter.h"

namespace tessaly::scene {
namespace {

using scene::testing::ScopedTestHost;
using scene::testing::WriteZip;
using scene::testing::ZipEntries;
using tessaly::testing::ReadFile;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;

// Sets the uncompressed size that the local and central headers of a one-entry zip declare.
void DeclareSize(const std::filesystem::path& zip, std::uint32_t size) {
    std::string bytes = ReadFile(zip);
    // Patches the first place the signature is found, so the archive must hold a single entry. The
    // ASSERT leaves only this lambda, not the test.
    auto patch = [&](const char* signature, std::size_t offset) {
        auto at = bytes.find(std::string(signature, 4));
        ASSERT_NE(at, std::string::npos);
        // Zip stores numbers lowest byte first: 1,000 is 0x3E8 and is written as E8 03 00 00.
        for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    // The uncompressed size is at byte 22 of the local header and byte 24 of the central one. Both
    // are changed so that the two headers agree with each other.
    patch("PK\x03\x04", 22);
    patch("PK\x01\x02", 24);
    WriteFile(zip, bytes);
}

std::string Spaces(std::size_t count) {
    return std::string(count, ' ');
}

TEST(HostileInputs, EachEndsWithAPlainProblemOrAPicture) {
    TempDir dir;
    const std::string model = "parts=1 tris=2";
    // Three megabytes of spaces plus the 14 characters of the model come to just over 3 MB, which
    // the problem text rounds up to 4 MB. Spaces also compress to very little, so the archive
    // itself stays small.
    WriteZip(dir / "bomb.zip", {{"big.stp", model + Spaces(std::size_t{3} << 20)}});
    WriteZip(dir / "liar.zip", {{"small.stp", model + Spaces(std::size_t{1} << 20)}});
    // The declared 1,000 bytes are within the entry limit, so the header gives no reason to
    // refuse; the mismatch shows only while the entry is expanded.
    DeclareSize(dir / "liar.zip", 1000);
    // The second entry is small and readable: refusing the large one must become a warning and not
    // end the whole load.
    WriteZip(dir / "mixed.zip", {{"big.stp", model + Spaces(std::size_t{3} << 20)}, {"fine.stp", model}});
    const std::string big = model + Spaces(std::size_t{3} << 20);
    const rar::testing::TestEntry bigEntry{"big.stp", rar::testing::Bytes(big.begin(), big.end())};
    const rar::testing::TestEntry fineEntry{"fine.stp", rar::testing::Bytes(model.begin(), model.end())};
    for (const auto& [name, bytes] : {std::pair{"bomb.rar", rar::testing::WriteRar5({bigEntry})},
                                      std::pair{"mixed.rar", rar::testing::WriteRar4({bigEntry, fineEntry})}})
        WriteFile(dir / name, std::string(bytes.begin(), bytes.end()));
    // Opening a pipe for reading waits until something writes to it, and nothing does here. A
    // loader that opened the path before looking at its kind would hang.
    for (const char* fifo : {"x.step", "x.zip", "x.rar"}) ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.step");
    // The four files go from no usable part, through one bad part of two, to finite values on
    // either side of what can be drawn: 3e36 is accepted and 1e38 refused, although both fit in a
    // float.
    WriteFile(dir / "infinite.stp", "parts=1 tris=2 far=inf");
    WriteFile(dir / "partly.stp", "parts=2 tris=2 far=inf");
    WriteFile(dir / "huge.stp", "parts=1 tris=2 far=3e36");
    WriteFile(dir / "vast.stp", "parts=1 tris=2 far=1e38");

    struct Case {
        const char* file;
        bool scene;
        LoadProblemCode code;  // of the first problem, when detail is set
        const char* detail;    // a part of the first problem's text, or null for no problem
    };
    const Case cases[] = {
        {"bomb.zip", false, LoadProblemCode::NoModelInArchive, "big.stp in bomb.zip is 4 MB, over the 1 MB limit"},
        {"mixed.zip", true, LoadProblemCode::Warning, "big.stp in mixed.zip is 4 MB, over the 1 MB limit"},
        {"bomb.rar", false, LoadProblemCode::NoModelInArchive, "big.stp in bomb.rar is 4 MB, over the 1 MB limit"},
        {"mixed.rar", true, LoadProblemCode::Warning, "big.stp in mixed.rar is 4 MB, over the 1 MB limit"},
        {"liar.zip", false, LoadProblemCode::Error,
         "Cannot expand 'small.stp' from the archive 'liar.zip': 'small.stp' holds more than the 1,000 bytes it "
         "declares"},
        {"x.step", false, LoadProblemCode::Error, "x.step' is a named pipe, not a file that can be read"},
        {"x.zip", false, LoadProblemCode::Error, "x.zip' is a named pipe, not a file that can be read"},
        {"x.rar", false, LoadProblemCode::Error, "x.rar' is a named pipe, not a file that can be read"},
        {"folder.step", false, LoadProblemCode::Error, "folder.step' is a folder, not a file that can be read"},
        {"infinite.stp", false, LoadProblemCode::NotReadable,
         "the coordinates in 'infinite.stp' are too large to be drawn"},
        {"partly.stp", true, LoadProblemCode::Warning,
         "1 parts of 'partly.stp' have coordinates too large to be drawn and are left out"},
        {"huge.stp", true, LoadProblemCode::Warning, nullptr},
        {"vast.stp", false, LoadProblemCode::NotReadable, "the coordinates in 'vast.stp' are too large to be drawn"},
    };
    Mesh3DLimitValues limits;
    limits.MaximumArchiveEntryMegabytes = 1;
    // The lowered limit holds for this scope only, so later tests get the previous values back.
    ScopedMesh3DLimits scoped(limits);
    ScopedTestHost host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = (dir / c.file).string();
        // Run collects the problems and turns an exception into one of them, so a loader that
        // throws and one that reports are checked alike.
        auto result = LoadReport::Run([&] { return ModelShellLoader::LoadFile(path, {}); });
        EXPECT_EQ(result.Scene != nullptr, c.scene);
        if (c.detail == nullptr) {
            // The message after the check is evaluated only when the check fails, and then there
            // is a first problem to show.
            EXPECT_TRUE(result.Problems.empty()) << result.Problems.front().Detail;
        } else {
            ASSERT_FALSE(result.Problems.empty());
            EXPECT_EQ(result.Problems.front().Code, c.code);
            // Only a part is searched for, since the full text of some problems also holds the
            // path of the temporary folder.
            EXPECT_NE(result.Problems.front().Detail.find(c.detail), std::string::npos)
                << result.Problems.front().Detail;
        }
        for (const auto& problem : result.Problems) {
            // Fragments of internal error text, which do not belong in a problem meant to be read
            // in plain words.
            for (const char* internal : {"System.", "Exception", "(Parameter", "0x8"})
                EXPECT_EQ(problem.Detail.find(internal), std::string::npos) << problem.Detail;
        }
        if (result.Scene) {
            // Whatever its coordinates, a loaded model can be framed and projected.
            auto camera = Mesh3DCamera::ForScene(result.Scene.get());
            EXPECT_TRUE(std::isfinite(camera.Distance));
            // Both kinds of projection are tried, as each derives its planes or extents from the
            // scene's size and could reject values that overflowed.
            EXPECT_NO_THROW(camera.Projection(1.5f));
            camera.Orthographic = true;
            EXPECT_NO_THROW(camera.Projection(1.5f));
        }
    }
}

// A load that was cancelled (or whose deadline passed) while an archive entry was expanded
// tries no further entry and says why it gave nothing.
TEST(HostileInputs, ArchiveLoadStopsAtItsDeadline) {
    TempDir dir;
    ZipEntries entries;
    for (int i = 0; i < 4; ++i)
        entries.emplace_back("m" + std::to_string(i) + ".stp", "parts=1 tris=1" + Spaces(8 << 20));
    WriteZip(dir / "many.zip", entries);
    ScopedTestHost host;
    // A limit of 0 sets no time at all, so only the Cancel below makes this deadline count as
    // passed and the test does not depend on how fast it runs.
    auto deadline = Mesh3DLimits::BeginLoadDeadline(0);
    deadline->Cancel();
    auto result = LoadReport::Run([&] { return ModelShellLoader::LoadFile((dir / "many.zip").string(), {}); });
    EXPECT_EQ(result.Scene, nullptr);
    // No entry reached the reader, not even the first: the deadline is looked at before a model is
    // read.
    EXPECT_EQ(host->Step->Calls, 0);
    ASSERT_FALSE(result.Problems.empty());
    EXPECT_EQ(result.Problems.back().Detail,
              "the load of 'many.zip' stopped at its time limit before a model was read");
}

TEST(HostileInputs, CameraOfHugeButFiniteBoundsStaysFinite) {
    const float big = std::numeric_limits<float>::max();
    // The first box overflows when its size is taken, as max minus -max is twice the largest
    // float. The second overflows in X when its corners are added for the centre, 0.5 + 1 = 1.5
    // times the largest float.
    for (Bounds3 bounds : {Bounds3{{-big, -big, -big}, {big, big, big}}, Bounds3{{big / 2, 0, 0}, {big, big, big}}}) {
        auto camera = Mesh3DCamera::ForBounds(bounds);
        EXPECT_TRUE(std::isfinite(camera.Target.X) && std::isfinite(camera.Target.Y));
        EXPECT_TRUE(std::isfinite(camera.Distance));
        // The fit is asked for once more directly, with an aspect of 1, as ForBounds may have
        // chosen its distance under other settings.
        EXPECT_TRUE(std::isfinite(camera.FitDistance(bounds, 1, MeshFitMode::Both)));
        EXPECT_NO_THROW(camera.Projection(1));
    }
}

}  // namespace
}  // namespace tessaly::scene
