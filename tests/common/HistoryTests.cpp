/*
 * Checks the list of recently opened files: one entry per path, a limit that drops the oldest,
 * saving to and loading from JSON, and how disabled, read-only and damaged cases behave. The
 * fixture sets the process-wide product and history options and points the configuration at a
 * temporary folder before a test calls History::Load. Saves are delayed, so tests that look at the
 * file call Dispose first.
 */
#include <gtest/gtest.h>

#include "FakeProduct.h"
#include "TraceCapture.h"
#include "common/History.h"
#include "common/ProductInfo.h"
#include "tests/TestSupport.h"

namespace tessaly::common {
namespace {

// Plain fields stand behind the virtual getters, so a test can choose the values that History
// reads without a settings file.
struct Options : HistoryOptions {
    bool disabled = false;
    int maximum = 100;
    bool DisableRecentFiles() const override { return disabled; }
    int MaximumHistoryEntries() const override { return maximum; }
};

class HistoryTests : public ::testing::Test {
protected:
    void SetUp() override { Install(true, false, 100); }

    // Sets the identity and the options together, since both decide what a later History::Load
    // does. With application false the product's executable is a file manager, a process that may
    // read the history but not write it.
    void Install(bool application, bool disabled, int maximum) {
        testing::FakeProduct::Install(dir_.Path(), application);
        auto options = std::make_shared<Options>();
        options->disabled = disabled;
        options->maximum = maximum;
        History::SetOptions(options);
    }

    // Must match the path that History builds itself, which the first test checks; other tests
    // plant and read files here.
    std::filesystem::path FilePath() const { return dir_ / "Tessaly" / "history.json"; }

    static std::vector<std::string> Names(const History& history) {
        std::vector<std::string> names;
        // An entry may have no name, and the placeholder keeps it visible in comparisons.
        for (const auto& entry : history.Entries()) names.push_back(entry.ParsingName.value_or("<null>"));
        return names;
    }

    // The time is fixed in May 2020 with an explicit offset, so results do not depend on the
    // machine's time zone. An empty path serves where only the time is wanted.
    static HistoryEntry At(const std::string& path, int day, int hour = 12, int offsetMinutes = 0) {
        return HistoryEntry(path, DateTime(2020, 5, day, hour, 0, 0, 0, DateTimeKind::Local, offsetMinutes));
    }

    testing::TempDir dir_;
};

TEST_F(HistoryTests, AddKeepsOneEntryPerExactPath) {
    auto history = History::Load();
    EXPECT_EQ(history->FilePath, FilePath());
    history->AddEntry(At("/models/a.step", 1));
    history->AddEntry(At("/models/b.step", 2));
    // The trailing space is trimmed, so this counts as another visit to the first path. That entry
    // keeps its place and display name and only its time changes.
    HistoryEntry again = At("/models/a.step ", 3);
    again.DisplayName = "ignored";
    history->AddEntry(again);
    history->AddEntry(At("/models/A.STEP", 4));     // another file on Linux
    history->AddEntry(At("a.step", 5));             // not rooted
    history->AddEntry(HistoryEntry(std::nullopt));  // no name
    // The list is in the order of adding, not of time: a.step now has the newest time and still
    // stands first.
    EXPECT_EQ(Names(*history), (std::vector<std::string>{"/models/a.step", "/models/b.step", "/models/A.STEP"}));
    auto entries = history->Entries();
    // Day 3 was passed in, yet the time is later than day 4: a repeated visit takes the current
    // clock, not the time of the entry given.
    EXPECT_GT(entries[0].LastVisitedTime, At("", 4).LastVisitedTime);  // moved to now
    EXPECT_EQ(entries[0].DisplayName, std::nullopt);
    // Equality goes by the trimmed name and respects letter case; a blank name equals no name.
    EXPECT_EQ(entries[0], HistoryEntry("/models/a.step  "));
    EXPECT_NE(entries[0], entries[2]);
    EXPECT_EQ(HistoryEntry("  "), HistoryEntry(std::nullopt));
    EXPECT_THROW(entries[0].CompareTo(nullptr), ArgumentNullError);
    EXPECT_EQ(At("/x.step", 4, 10).ToString(), "/x.step (2020-05-04 10:00:00)");
}

TEST_F(HistoryTests, TheOldestInstantsGoBeyondTheMaximum) {
    // The option is held between 10 and 1000: 5 is raised to 10 and 5000 lowered to 1000, while 20
    // is used as it is.
    struct Case {
        int option;
        int added;
        std::size_t kept;
    } cases[] = {{5, 12, 10}, {10, 11, 10}, {20, 20, 20}, {5000, 1001, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Install(true, false, c.option);
        auto history = History::Load();
        for (int i = 0; i < c.added; ++i) {
            // Times rise with i, so the earliest additions are dropped and the last one must stand
            // at the back.
            history->AddEntry(HistoryEntry("/f" + std::to_string(i), DateTime(2020, 1, 1).AddSeconds(i + 10)));
        }
        EXPECT_EQ(history->Entries().size(), c.kept);
        EXPECT_EQ(history->Entries().back().ParsingName, "/f" + std::to_string(c.added - 1));
        // The cases use the same history file, so entries from one must not be loaded by the next.
        history->Clear();
    }
    // Added last but with the oldest time: it goes.
    Install(true, false, 10);
    auto loaded = History::Load();
    History& history = *loaded;
    for (int i = 0; i < 10; ++i) history.AddEntry(At("/n" + std::to_string(i), 10 + i));
    // The ten entries above are dated 10 to 19 May. This eleventh one is from 1 May, so it is
    // dropped at once although it was added last.
    history.AddEntry(At("/old", 1));
    EXPECT_EQ(history.Entries().size(), 10u);
    auto kept = history.Entries();
    EXPECT_EQ(std::count(kept.begin(), kept.end(), HistoryEntry("/old")), 0);
    // Instants decide, not clock readings: 01:30 at +02:00 is before 01:10 at +01:00, so the
    // "summer" entry is the oldest and goes.
    history.Clear();
    // Nine later entries leave room for only one of the next two.
    for (int i = 0; i < 9; ++i) history.AddEntry(At("/n" + std::to_string(i), 10 + i));
    // In UTC this is 23:30 on 4 May, and the winter entry below is 00:10 on 5 May, 40 minutes
    // later.
    HistoryEntry summer("/summer", DateTime(2020, 5, 5, 1, 30, 0, 0, DateTimeKind::Local, 120));
    HistoryEntry winter("/winter", DateTime(2020, 5, 5, 1, 10, 0, 0, DateTimeKind::Local, 60));
    EXPECT_LT(summer.CompareTo(&winter), 0);
    history.AddEntry(summer);
    history.AddEntry(winter);
    auto entries = history.Entries();
    EXPECT_EQ(std::find(entries.begin(), entries.end(), summer), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), winter), entries.end());
}

TEST_F(HistoryTests, SavesLoadsAndClears) {
    {
        auto history = History::Load();
        HistoryEntry first = At("/models/a.step", 4, 10, 120);
        // Adds 0.3456789 seconds in ticks of 100 nanoseconds, so the file must keep all seven
        // digits to bring back the same instant.
        first.LastVisitedTime = DateTime::FromTicks(first.LastVisitedTime.Ticks() + 3456789, DateTimeKind::Local, 120);
        history->AddEntry(first);
        history->AddEntry(At("/models/b.step", 5, 11, 0));
        history->Dispose();  // flushes the debounced save
    }
    // The comparison is exact: two-space indentation, the order of members, a written null for the
    // missing display name, and no fraction when it is zero.
    EXPECT_EQ(testing::ReadFile(FilePath()), R"({
  "entries": [
    {
      "parsingName": "/models/a.step",
      "displayName": null,
      "lastVisitedTime": "2020-05-04T10:00:00.3456789+02:00"
    },
    {
      "parsingName": "/models/b.step",
      "displayName": null,
      "lastVisitedTime": "2020-05-05T11:00:00+00:00"
    }
  ]
})");
    auto loaded = History::Load();
    auto entries = loaded->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].LastVisitedTime.UtcTicks(), At("", 4, 10, 120).LastVisitedTime.UtcTicks() + 3456789);
    EXPECT_EQ(entries[0].LastVisitedTime.OffsetMinutes(), 120);
    // Clear returns how many entries it removed.
    EXPECT_EQ(loaded->Clear(), 2);
    loaded->Dispose();
    EXPECT_EQ(testing::ReadFile(FilePath()), "{\n  \"entries\": []\n}");

    // Clearing an empty list writes nothing.
    std::filesystem::remove(FilePath());
    auto empty = History::Load();
    EXPECT_EQ(empty->Clear(), 0);
    empty->Dispose();
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

TEST_F(HistoryTests, DisabledOrReadOnlyProcessesNeitherReadNorWrite) {
    std::filesystem::create_directories(FilePath().parent_path());
    testing::WriteFile(FilePath(),
                       R"({"entries": [{"parsingName": "/kept.step", "lastVisitedTime": "2030-01-01T00:00:00Z"}]})");
    // While disabled, the planted file is not read and additions are dropped.
    Install(true, true, 100);
    auto disabled = History::Load();
    EXPECT_TRUE(disabled->Entries().empty());
    disabled->AddEntry(At("/new.step", 1));
    EXPECT_TRUE(disabled->Entries().empty());
    disabled->Dispose();

    Install(false, false, 100);  // the shell extension: reads, never writes
    auto reader = History::Load();
    EXPECT_EQ(Names(*reader), std::vector<std::string>{"/kept.step"});
    reader->AddEntry(At("/new.step", 1));
    reader->Dispose();
    // This holds for both histories above: neither Dispose may have replaced the planted file.
    EXPECT_NE(testing::ReadFile(FilePath()).find("/kept.step"), std::string::npos);
    EXPECT_EQ(testing::ReadFile(FilePath()).find("/new.step"), std::string::npos);
}

TEST_F(HistoryTests, DamagedFilesAndMissingEntries) {
    std::filesystem::create_directories(FilePath().parent_path());
    testing::TempDir models;
    testing::WriteFile(models / "here.step", "x");
    // Member names are matched without regard to case, so "Entries" and "ParsingName" are read
    // too. Loading keeps the entry with a null name and the one whose file does not exist.
    testing::WriteFile(FilePath(), R"({"Entries": [
        {"ParsingName": ")" + (models / "here.step").string() +
                                       R"(", "lastVisitedTime": "2030-01-01T00:00:00+01:00"},
        {"parsingName": ")" + (models / "gone.step").string() +
                                       R"(", "lastVisitedTime": "2030-01-02T00:00:00+01:00"},
        {"parsingName": null, "lastVisitedTime": "2030-01-03T00:00:00+01:00"}
    ]})");
    auto history = History::Load();
    EXPECT_EQ(history->Entries().size(), 3u);
    // Drops the entry without a name along with the missing file.
    history->RemoveMissingEntries();
    EXPECT_EQ(Names(*history), std::vector<std::string>{(models / "here.step").string()});
    // Flushes the pending save now, so that it cannot overwrite the damaged file planted next.
    history->Dispose();

    testing::TraceCapture traces;
    // A number where a string belongs makes the whole file count as damaged: the list starts
    // empty, one trace is written and a ".bad" copy is kept.
    testing::WriteFile(FilePath(), R"({"entries": [{"parsingName": 5}]})");
    auto damaged = History::Load();
    EXPECT_TRUE(damaged->Entries().empty());
    EXPECT_EQ(traces.Count("Cannot read the settings: "), 1);
    EXPECT_TRUE(std::filesystem::exists(FilePath().string() + ".bad"));

    // A reading process (the shell extension) keeps no copy: it never writes beside the file.
    std::filesystem::remove(FilePath().string() + ".bad");
    Install(false, false, 100);
    EXPECT_TRUE(History::Load()->Entries().empty());
    EXPECT_FALSE(std::filesystem::exists(FilePath().string() + ".bad"));

    EXPECT_THROW(History::SetOptions(nullptr), ArgumentNullError);
}

}  // namespace
}  // namespace tessaly::common
