/*
 * Tests the scopes that surround a load (its problem report, progress listener, limits and
 * deadline) along with the result text and the colours used for drawing. A report, progress or
 * deadline scope becomes current for the thread that begins it, static calls find it there, and
 * letting go of the handle ends it. Other threads see no scope unless one is handed to them, which
 * several tests do with real threads. Limits and appearance are shared settings, so the tests that
 * change them put the earlier or default values back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/Exceptions.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/Mesh3DTrace.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "tests/TestSupport.h"

namespace tessaly::scene {
namespace {

TEST(LoadReport, AddIgnoresBlankAndKeepsDuplicatesOnceButCountsThem) {
    auto report = LoadReport::Begin();
    // Text made only of spaces counts as blank, like empty text, and is neither kept nor counted.
    LoadReport::Add(LoadProblemCode::Error, "  ");
    LoadReport::Add(LoadProblemCode::Error, "");
    EXPECT_EQ(LoadReport::Reported(), 0);
    EXPECT_TRUE(report->Problems().empty());
    LoadReport::Add(LoadProblemCode::Error, "same");
    LoadReport::Add(LoadProblemCode::Error, "same");
    // The count includes the repeat while the list does not, so the two numbers may differ.
    EXPECT_EQ(LoadReport::Reported(), 2);
    ASSERT_EQ(report->Problems().size(), 1u);
    // The same text under another reader is another problem.
    {
        ReaderNameScope reader("STEP");
        LoadReport::Add(LoadProblemCode::Error, "same");
    }
    ASSERT_EQ(report->Problems().size(), 2u);
    EXPECT_EQ(report->Problems()[1].Reader, "STEP");
    // SetReader returns the name it replaces. An empty one shows that the scope above has put back
    // the name from before "STEP".
    EXPECT_EQ(LoadReport::SetReader("x"), "");
}

TEST(LoadReport, NoReportDropsEverything) {
    LoadReport::Add(LoadProblemCode::Error, "lost");
    EXPECT_EQ(LoadReport::Reported(), 0);
    // Without a report there is nowhere to keep a name, so the previous one is empty.
    EXPECT_EQ(LoadReport::SetReader("STEP"), "");
}

TEST(LoadReport, ScopesNestAndOutOfOrderDisposeKeepsInnerCurrent) {
    auto outer = LoadReport::Begin();
    auto inner = LoadReport::Begin();
    // The outer scope ends while the inner one is current. Ending it must not make it, or whatever
    // came before it, current in place of the inner.
    outer.reset();
    EXPECT_EQ(LoadReport::Current(), inner.get());
    LoadReport::Add(LoadProblemCode::Warning, "w");
    EXPECT_EQ(inner->Problems().size(), 1u);
    inner.reset();
    // The outer report is gone too: nothing may point at it any more.
    EXPECT_EQ(LoadReport::Current(), nullptr);
}

TEST(LoadReport, ReportsFromOtherThreadsAreNotCollected) {
    auto report = LoadReport::Begin();
    // The thread is joined before the list is read, so an empty list means the problem was dropped
    // and not merely late.
    std::thread([] { LoadReport::Add(LoadProblemCode::Error, "elsewhere"); }).join();
    EXPECT_TRUE(report->Problems().empty());
}

TEST(LoadReport, RunTurnsAnExceptionIntoOneErrorProblem) {
    auto result = LoadReport::Run([]() -> std::shared_ptr<MeshScene> { throw InvalidDataError("broken"); });
    EXPECT_EQ(result.Scene, nullptr);
    ASSERT_EQ(result.Problems.size(), 1u);
    EXPECT_EQ(result.Problems[0].Code, LoadProblemCode::Error);
    // The loader set no reader name, so the problem made from its exception carries none.
    EXPECT_EQ(result.Problems[0].Reader, "");
    EXPECT_NE(result.Problems[0].Detail.find("broken"), std::string::npos);
    // Run's own report has to end on the throwing path too; otherwise a later problem would be
    // added to a report that is gone.
    EXPECT_EQ(LoadReport::Current(), nullptr);
    EXPECT_THROW(LoadReport::Run(nullptr), ArgumentNullError);
}

TEST(LoadResult, FirstProblemPrefersErrors) {
    using C = LoadProblemCode;
    // The error comes last on purpose: it must win over the warning and the missing linked file
    // before it. With no error in the list, the first problem is returned.
    LoadResult result(nullptr, {{C::Warning, "", "w"}, {C::LinkedFileMissing, "", "l"}, {C::NotReadable, "STEP", "n"}});
    EXPECT_EQ(result.FirstProblem()->Code, C::NotReadable);
    EXPECT_EQ(LoadResult(nullptr, {{C::Warning, "", "w"}}).FirstProblem()->Code, C::Warning);
    EXPECT_FALSE(LoadResult().FirstProblem());
    EXPECT_EQ((LoadProblem{C::Warning, "", "w"}).ToString(),
              "LoadProblem { Code = Warning, Reader = , Detail = w, IsError = False }");
}

TEST(LoadResult, DescribeForSupport) {
    EXPECT_EQ(LoadResult().DescribeForSupport("Tessaly 1.0", ""),
              "Tessaly 1.0\r\nResult: nothing could be read\r\nProblems:\r\n  none\r\n");

    testing::TempDir dir;
    // 14 characters and 2,000 fillers make the 2,014 bytes expected below.
    testing::WriteFile(dir / "a.stp", std::string("ISO-10303-21;\n") + std::string(2000, 'x'));
    auto scene = std::make_shared<MeshScene>();
    scene->FormatName = "STEP";
    scene->Statistics.TriangleCount = 1234567;
    scene->Statistics.VertexCount = 999;
    LoadResult result(scene, {{LoadProblemCode::Warning, "STEP", "odd"}, {LoadProblemCode::Error, "", "bad"}});
    std::string path = (dir / "a.stp").string();
    // The start shows the first 16 bytes in hexadecimal: the 14 of the first line, with 0A for its
    // line feed, and two fillers as 78. A problem without a reader leaves out the brackets, and
    // lines end in CR LF whatever the platform.
    EXPECT_EQ(
        result.DescribeForSupport("P", path),
        "P\r\nFile: " + path +
            "\r\nSize: 2,014 bytes\r\nStart: 49534F2D31303330332D32313B0A7878\r\n"
            "Result: STEP, 1,234,567 triangles, 999 vertices\r\nProblems:\r\n  Warning [STEP] odd\r\n  Error bad\r\n");
}

TEST(LoadProgress, ThrottlesRepeatsOfOneStageWithin100Milliseconds) {
    std::vector<std::pair<LoadStage, std::int64_t>> seen;
    auto scope = LoadProgress::Begin([&](LoadStage s, std::int64_t done, std::int64_t) { seen.emplace_back(s, done); });
    LoadProgress::Report(LoadStage::Parsing, 1, 10);
    // This report and the next come within 100 ms of the first in the same stage and are dropped;
    // neither completes the total of 10. The change to Building gets through at once.
    LoadProgress::Report(LoadStage::Parsing, 2, 10);
    LoadProgress::Report(LoadStage::Parsing, 3, 10);
    LoadProgress::Report(LoadStage::Building, 0, 0);
    // Longer than the 100 ms throttle, so the next report of the same stage is forwarded again.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    LoadProgress::Report(LoadStage::Building, 5, 0);
    using P = std::pair<LoadStage, std::int64_t>;
    EXPECT_EQ(seen, (std::vector<P>{{LoadStage::Parsing, 1}, {LoadStage::Building, 0}, {LoadStage::Building, 5}}));
    EXPECT_THROW(LoadProgress::Begin(nullptr), ArgumentNullError);
    scope.reset();
    LoadProgress::Report(LoadStage::Finishing, 0, 0);  // no scope: dropped
    EXPECT_EQ(seen.size(), 3u);
}

// Workers of a load report through the scope the loading thread hands them; the listener runs
// on one thread at a time, and the report that completes a stage always gets through.
TEST(LoadProgress, WorkersReportThroughTheHandedScopeOneAtATime) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::pair<LoadStage, std::int64_t>> seen;
    auto scope = LoadProgress::Begin([&](LoadStage s, std::int64_t done, std::int64_t) {
        // fetch_add returns the number of callers already inside, so anything above zero means
        // that two threads ran the listener together.
        if (inside.fetch_add(1) > 0) overlapped = true;
        seen.emplace_back(s, done);
        // Staying inside a little longer gives an overlap a real chance to show. The vector has no
        // lock of its own and depends on the listener being called by one thread at a time.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        inside.fetch_sub(1);
    });
    LoadProgress* handed = LoadProgress::Current();
    ASSERT_EQ(handed, scope.get());
    constexpr std::int64_t Total = 4000;
    std::atomic<std::int64_t> finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            EXPECT_EQ(LoadProgress::Current(), nullptr);
            LoadProgress::Report(LoadStage::Tessellating, 1, Total);  // no scope of its own: dropped
            // Four workers make 1,000 reports each. The shared counter gives each value from 1 to
            // 4,000 out once, so exactly one report completes the stage.
            for (int i = 0; i < Total / 4; ++i)
                LoadProgress::Report(handed, LoadStage::Tessellating, finished.fetch_add(1) + 1, Total);
            LoadProgress::Report(nullptr, LoadStage::Tessellating, Total, Total);  // none: nothing
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_FALSE(overlapped);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, LoadStage::Tessellating);
    // The completing report must be forwarded even inside the throttle interval, or a listener
    // would stay short of the end.
    EXPECT_EQ(seen.back(), std::make_pair(LoadStage::Tessellating, Total));
    // Throttled: far fewer forwards than reports.
    EXPECT_LT(seen.size(), 100u);
}

// A count that several workers raise goes out as it stands when the report is forwarded: the
// listener sees it grow and never past the total, and the step that reaches the total gets through.
TEST(LoadProgress, AWorkersCountIsForwardedInOrderAndHeldToTheTotal) {
    std::vector<std::int64_t> seen;
    auto scope = LoadProgress::Begin([&](LoadStage, std::int64_t done, std::int64_t) {
        seen.push_back(done);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    LoadProgress* handed = scope.get();
    constexpr std::int64_t Total = 4000;
    std::atomic<std::int64_t> count{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // Together they count past the total, as readers do that read a shared face twice.
        workers.emplace_back([&] {
            // The count is passed by reference and raised by Step itself. Reading it when a report
            // is forwarded is what keeps the values in order; a number worked out earlier by the
            // caller could arrive after a larger one.
            for (int i = 0; i < Total / 2; ++i) LoadProgress::Step(handed, LoadStage::Building, count, Total);
        });
    }
    for (auto& worker : workers) worker.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), Total);
    // The steps past the total are throttled like any other.
    EXPECT_LT(seen.size(), 100u);
    // Four workers of 2,000 steps make 8,000. Dropped steps and those past the total are counted
    // as well; only what the listener sees is held to 4,000.
    EXPECT_EQ(count, 2 * Total);
    LoadProgress::Step(nullptr, LoadStage::Building, count, Total);  // no scope: counted alone
    EXPECT_EQ(count, 2 * Total + 1);
}

TEST(Mesh3DTrace, ErrorsAndWarningsBecomeProblems) {
    auto report = LoadReport::Begin();
    // Plain trace lines are not problems, which is why two are expected below and not three.
    Mesh3DTrace::WriteLine("info", "T");
    Mesh3DTrace::Error("Cannot do x", "T");
    Mesh3DTrace::Warning("Odd y", "T");
    ASSERT_EQ(report->Problems().size(), 2u);
    // The second argument, "T", does not become the problem's reader; that comes from the report,
    // where none is set.
    EXPECT_EQ(report->Problems()[0], (LoadProblem{LoadProblemCode::Error, "", "Cannot do x"}));
    EXPECT_EQ(report->Problems()[1].Code, LoadProblemCode::Warning);
}

TEST(Mesh3DLimits, DefaultsSnapshotsAndEntryBytes) {
    // The limits are shared, so the defaults are restored before they are compared.
    Mesh3DLimits::Reset();
    auto v = Mesh3DLimits::Current();
    EXPECT_EQ(v, Mesh3DLimitValues{});
    EXPECT_EQ(v.MaximumArchiveModels, 16);
    EXPECT_EQ(Mesh3DLimits::MaximumArchiveEntryBytes(), 512LL << 20);
    for (int mb : {0, -5}) {
        Mesh3DLimitValues raw;
        raw.MaximumArchiveEntryMegabytes = mb;
        // Zero and negative sizes are raised to 1 MB, 1,048,576 bytes. The value object does this
        // itself, without being made current first.
        EXPECT_EQ(raw.MaximumArchiveEntryBytes(), 1048576);
    }
    {
        Mesh3DLimitValues zero;
        zero.MaximumArchiveModels = 0;
        ScopedMesh3DLimits scoped(zero);
        EXPECT_EQ(Mesh3DLimits::MaximumArchiveModels(), 1);  // raised to at least 1
    }
    // The end of the scope brings back the 16 from before it.
    EXPECT_EQ(Mesh3DLimits::MaximumArchiveModels(), 16);
}

TEST(LoadDeadline, WithoutDeadlineNeverPastAndLatchesOncePast) {
    EXPECT_FALSE(Mesh3DLimits::IsPastDeadline());
    {
        auto never = Mesh3DLimits::BeginLoadDeadline(0);
        EXPECT_FALSE(Mesh3DLimits::IsPastDeadline());
        // The limit is given in units of 100 ns, so 1 has run out long before the sleep below
        // ends.
        auto soon = Mesh3DLimits::BeginLoadDeadline(1);  // 100 ns
        EXPECT_EQ(Mesh3DLimits::CurrentDeadline(), soon.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Starts as true so that the check holds only if the thread really ran and found no
        // deadline of its own.
        bool otherThread = true;
        std::thread([&] { otherThread = Mesh3DLimits::IsPastDeadline(); }).join();
        EXPECT_FALSE(otherThread);
        EXPECT_TRUE(Mesh3DLimits::IsPastDeadline());
        // Passed records that a check has found the time over, so it is read after IsPastDeadline.
        EXPECT_TRUE(soon->Passed());
        EXPECT_TRUE(Mesh3DLimits::IsPastDeadline());
        // Ending the inner deadline makes the outer one current again, and the inner one's passing
        // does not carry over to it.
        soon.reset();
        EXPECT_EQ(Mesh3DLimits::CurrentDeadline(), never.get());
        EXPECT_FALSE(Mesh3DLimits::IsPastDeadline());
    }
    EXPECT_EQ(Mesh3DLimits::CurrentDeadline(), nullptr);
    EXPECT_THROW(Mesh3DLimits::EndLoadDeadline(nullptr), ArgumentNullError);
}

TEST(LoadDeadline, PoolThreadsTakeOverTheLoadingThreadsDeadline) {
    auto loading = Mesh3DLimits::BeginLoadDeadline(0);
    loading->Cancel();
    // Both start opposite to what is expected, so a thread that did nothing would fail the test.
    bool during = false, after = true;
    std::string message;
    // The capture is evaluated on the loading thread, before the new one starts. Read inside the
    // body, CurrentDeadline would not give the loading thread's deadline.
    std::thread([&, taken = Mesh3DLimits::CurrentDeadline()] {
        auto own = Mesh3DLimits::BeginLoadDeadline(0);
        {
            // Replaces the thread's own deadline until the end of the block; pool threads are
            // reused, so the earlier one has to come back afterwards.
            WorkerDeadline worker(taken);
            during = Mesh3DLimits::IsPastDeadline();
            try {
                // Throws because the deadline taken over was cancelled. The given text becomes the
                // start of the message, so it should read as the subject of a sentence.
                Mesh3DLimits::StopAtDeadline("sampling the edges");
            } catch (const TimeoutError& e) {
                message = e.what();
            }
        }
        // Becomes false only if the thread's own deadline is current again and has not passed.
        after = Mesh3DLimits::CurrentDeadline() != own.get() || Mesh3DLimits::IsPastDeadline();
    }).join();
    EXPECT_TRUE(during);
    EXPECT_EQ(message, "sampling the edges stopped at the load's time limit");
    EXPECT_FALSE(after);
    EXPECT_EQ(Mesh3DLimits::CurrentDeadline(), loading.get());
}

TEST(LoadDeadline, HugeLimitSaturatesInsteadOfWrapping) {
    constexpr auto Never = std::numeric_limits<std::int64_t>::max();
    // The first argument is the present time in nanoseconds and the second the limit in units of
    // 100 ns. A negative limit means no deadline.
    EXPECT_EQ(LoadDeadline::DueFor(1000, -1), Never);
    // Multiplying this limit by 100 would overflow, and in the next line adding one second to a
    // time near the maximum would. Wrapping round would give a due time in the past and end the
    // load at once.
    EXPECT_EQ(LoadDeadline::DueFor(1000, Never), Never);
    EXPECT_EQ(LoadDeadline::DueFor(Never - 10, 10'000'000), Never);
    EXPECT_EQ(LoadDeadline::DueFor(1000, 10'000'000), 1000 + 1'000'000'000);  // 1 s in ns
    auto deadline = Mesh3DLimits::BeginLoadDeadline(Never);
    EXPECT_FALSE(deadline->IsPast());
}

TEST(Mesh3DAppearance, PartColorWheel) {
    auto c0 = Mesh3DAppearance::PartColor(0);
    EXPECT_NEAR(c0.X, 0.92f, 1e-6);
    EXPECT_NEAR(c0.Y, 0.46f, 1e-6);
    EXPECT_NEAR(c0.Z, 0.46f, 1e-6);
    EXPECT_EQ(c0.W, 1.0f);
    auto c1 = Mesh3DAppearance::PartColor(1);
    // Each part moves the hue by 0.381966 of a circle, the golden angle of about 137.5 degrees,
    // which keeps neighbouring part numbers far apart in colour. Part 1 is compared in degrees, as
    // ToHsl gives them.
    EXPECT_NEAR(Mesh3DAppearance::ToHsl(c1).Hue, 0.381966f * 360, 0.5f);
}

TEST(Mesh3DAppearance, AutomaticEdgeColor) {
    auto values = Mesh3DAppearanceValues{};
    // The default surface takes the dark edge colour and black the light one. In between, grey
    // 0.47 gets a colour derived from the surface, while 0.5 is already bright enough for the dark
    // one.
    EXPECT_EQ(Mesh3DAppearance::AutomaticEdgeColor(values.SurfaceColor), values.DarkEdgeColor);
    EXPECT_EQ(Mesh3DAppearance::AutomaticEdgeColor({0, 0, 0, 1}), values.LightEdgeColor);
    auto derived = Mesh3DAppearance::AutomaticEdgeColor({0.47f, 0.47f, 0.47f, 1});
    EXPECT_NEAR(derived.X, 0.868f, 2e-3);
    EXPECT_NEAR(derived.Y, 0.946f, 2e-3);
    EXPECT_NEAR(derived.Z, 0.972f, 2e-3);
    EXPECT_EQ(Mesh3DAppearance::AutomaticEdgeColor({0.5f, 0.5f, 0.5f, 1}), values.DarkEdgeColor);

    auto fixed = values;
    fixed.EdgeColor = Vector4{1, 0, 0, 1};
    // Appearance values are shared, so the defaults are set again below. A fixed edge colour is
    // used whatever the surface; without one, EdgeInk falls back to the automatic choice.
    Mesh3DAppearance::Set(fixed);
    EXPECT_EQ(Mesh3DAppearance::EdgeInk({0, 0, 0, 1}), (Vector4{1, 0, 0, 1}));
    Mesh3DAppearance::Set(values);
    EXPECT_EQ(Mesh3DAppearance::EdgeInk({0, 0, 0, 1}), values.LightEdgeColor);
}

}  // namespace
}  // namespace tessaly::scene
