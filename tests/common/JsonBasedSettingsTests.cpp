/*
 * Exercises a settings object that keeps named values in memory and stores them as JSON through a
 * contract. A test changes values, calls Serialize with a force flag and a delay, and then looks
 * at the file, its ".tmp" and ".bad" neighbours, the dirty flag and the captured traces. Delay 0
 * saves inside the call, while a longer delay leaves the write to a timer or to Dispose. FilePath
 * has to be set before a save to disk. Several tests run a second thread or wait on real time, so
 * the order of their steps matters.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "FakeProduct.h"
#include "TraceCapture.h"
#include "common/JsonBasedSettings.h"
#include "tests/TestSupport.h"

namespace tessaly::common {
namespace {

// Stored in the file as its number, so Second appears as 1.
enum class Mode { First = 0, Second = 1, Third = 2 };

// The constructor supplies the defaults and the contract names what is read and written. The two
// differ on purpose in one place: "Bounds" has no default, which shows how a property without a
// value is written.
class TestSettings : public JsonBasedSettings<TestSettings> {
public:
    TestSettings() {
        SetPropertyValue(true, "ShowGrid");
        SetPropertyValue(5, "Count");
        SetPropertyValue(Mode::Second, "Mode");
        SetPropertyValue(0.25, "Opacity");
        SetPropertyValue(D3DCOLORVALUE{1, 0.5f, 0, 1}, "Background");
        SetPropertyValue(std::string("Tessaly"), "Title");
        SetPropertyValue(POINT{3, -4}, "Origin");
        SetPropertyValue(D2D_RECT_F{0, 0, 1920.5f, 1080}, "Monitor");
    }
    // Disposing here, in the most derived destructor, lets a pending save run while the members
    // and overrides of this class still exist.
    ~TestSettings() override { Dispose(); }

    // Spelled in lower case although the property is set as "Title"; the reset test relies on the
    // two matching.
    std::vector<std::string> PropertiesKeptOnReset() const override { return {"title"}; }

    // Built once on the first call and shared afterwards. The order of the Property calls is the
    // order of the members in the written file.
    static const JsonContract<TestSettings>& Contract() {
        static const JsonContract<TestSettings> contract = JsonContract<TestSettings>()
                                                               .Property<bool>("ShowGrid")
                                                               .Property<int>("Count")
                                                               .Property<Mode>("Mode")
                                                               .Property<double>("Opacity")
                                                               .Property<D3DCOLORVALUE>("Background")
                                                               .Property<std::string>("Title")
                                                               .Property<POINT>("Origin")
                                                               .Property<D2D_RECT_F>("Monitor")
                                                               .Property<RECT>("Bounds");
        return contract;
    }
};

const JsonContract<TestSettings>* Contract() {
    return &TestSettings::Contract();
}

// With true as the last argument an unreadable document gives null instead of an object with
// defaults. An absent file still gives defaults.
std::unique_ptr<TestSettings> Load(const std::filesystem::path& path) {
    return TestSettings::Deserialize(path, Contract(), true);
}

// Counts the renames onto one file name in a folder.
class RenameCounter {
public:
    // Watches the folder and not the file, because a rename puts a new file under the name and the
    // target need not exist yet. Non-blocking mode lets Count stop when no events are left. Create
    // the counter before the first save that has to be counted.
    RenameCounter(const std::filesystem::path& folder, std::string name) : name_(std::move(name)) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~RenameCounter() { close(fd_); }
    // Drains the events queued so far and returns the running total since construction, so a
    // second call adds to the first. An empty queue makes the non-blocking read return -1, which
    // ends the loop.
    int Count() {
        // The kernel fills this buffer with inotify_event records that are read in place, so it
        // needs their alignment.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                // Events for finished writes arrive too but are not counted. A length of 0 means
                // that the event carries no name.
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count_;
                // Records vary in size: the name with its padding follows the fixed header and is
                // included in len.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

private:
    int fd_;
    std::string name_;
    int count_ = 0;
};

// The settings are written by the application; its identity is installed for every test.
class JsonBasedSettingsTests : public ::testing::Test {
protected:
    void SetUp() override { testing::FakeProduct::Install(); }
};

TEST(PropertiesObjectTests, ValuesConvertAndNamesIgnoreCase) {
    TestSettings settings;
    EXPECT_EQ(settings.GetPropertyValue<int>("count", 0), 5);
    EXPECT_EQ(settings.GetPropertyValue<std::int16_t>("COUNT", 0), 5);
    EXPECT_EQ(settings.GetPropertyValue<Mode>("Mode", Mode::First), Mode::Second);
    EXPECT_EQ(settings.GetPropertyValue<double>("Count", 0), 5.0);
    EXPECT_EQ(settings.GetPropertyValue<std::string>("Title", ""), "Tessaly");
    EXPECT_EQ(settings.GetPropertyValue<std::string>("Missing", "fallback"), "fallback");
    EXPECT_EQ(settings.GetPropertyValue<bool>("Title", true), true);  // not convertible: the default
    // 70000 is above 32767, the largest 16-bit value, so the read below must give the fallback and
    // not a wrapped number.
    settings.SetPropertyValue(70000, "Big");
    EXPECT_EQ(settings.GetPropertyValue<std::int16_t>("Big", -1), -1);  // out of range: the default
    EXPECT_EQ(settings.GetNullifiedValue("Opacity"), "0.25");
    // This text form has a capital letter, unlike the true written to JSON.
    EXPECT_EQ(settings.GetNullifiedValue("ShowGrid"), "True");
    settings.SetPropertyValue(std::string("  "), "Blank");
    EXPECT_EQ(settings.GetNullifiedValue("Blank"), std::nullopt);
    EXPECT_EQ(settings.GetNullifiedValue("Missing"), std::nullopt);

    std::vector<std::string> events;
    settings.AddPropertyChanged([&](NotifyPropertyChanged&, const std::string& name) { events.push_back(name); });
    // Clears the flag left by the calls above, so the next checks see only the effect of the two
    // sets that follow.
    settings.SetHasChanged(false);
    EXPECT_FALSE(settings.SetPropertyValue(5, "COUNT"));  // equal: no change, no event
    EXPECT_FALSE(settings.HasChanged());
    EXPECT_TRUE(settings.SetPropertyValue(6, "count"));
    EXPECT_TRUE(settings.HasChanged());
    EXPECT_EQ(events, std::vector<std::string>{"Count"});  // the first spelling stays
    // Eight values from the constructor plus "Big" and "Blank". Other spellings of "Count" and
    // reads of "Missing" add no entry.
    EXPECT_EQ(settings.Count(), 10u);
}

TEST_F(JsonBasedSettingsTests, WritesTheFileConventions) {
    TestSettings settings;
    std::ostringstream out;
    settings.Serialize(out, Contract(), true);
    // Names start in lower case and members follow the contract. The colour is written as alpha,
    // red, green, blue: green 0.5 becomes 80 and alpha 1 becomes FF. Floating-point members keep a
    // decimal even when whole, as in 1080.0, while the integers of the point do not. "bounds" has
    // no value and is written as null.
    EXPECT_EQ(out.str(), R"({
  "showGrid": true,
  "count": 5,
  "mode": 1,
  "opacity": 0.25,
  "background": "#FFFF8000",
  "title": "Tessaly",
  "origin": {
    "x": 3,
    "y": -4
  },
  "monitor": {
    "left": 0.0,
    "top": 0.0,
    "right": 1920.5,
    "bottom": 1080.0
  },
  "bounds": null
})");
    // A successful write clears the dirty flag, also when it goes to a stream.
    EXPECT_FALSE(settings.HasChanged());
    std::ostringstream again;
    settings.Serialize(again, Contract(), false);  // not dirty, not forced: nothing
    EXPECT_TRUE(again.str().empty());
}

TEST_F(JsonBasedSettingsTests, ReadsCommentsAnyCaseAndSkipsUnknownMembers) {
    testing::TempDir dir;
    testing::TraceCapture traces;
    testing::WriteFile(dir / "settings.json", R"(// written by hand
{
  "SHOWGRID": false, /* block comment */
  "Count": 42,
  "unknownThing": [1, 2, {"deep": true}],
  "background": "#FF0000",
  "bounds": {"left": 1, "top": 2, "right": 3, "bottom": 4, "extra": 9},
  "title": null
})");
    auto settings = Load(dir / "settings.json");
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->GetPropertyValue<bool>("ShowGrid", true));
    EXPECT_EQ(settings->GetPropertyValue<int>("Count", 0), 42);
    EXPECT_EQ(ColorExtensions::ToColor(settings->GetPropertyValue<D3DCOLORVALUE>("Background", {})),
              (Color{255, 255, 0, 0}));  // six digits: opaque red
    EXPECT_EQ(settings->GetPropertyValue<RECT>("Bounds", {}), (RECT{1, 2, 3, 4}));
    // An explicit null replaces the constructor's "Tessaly", so the caller's fallback is returned.
    EXPECT_EQ(settings->GetPropertyValue<std::string>("Title", "default"), "default");  // null stored
    EXPECT_FALSE(settings->HasChanged());
    EXPECT_TRUE(traces.Lines().empty());
    // Comments, unknown members and odd casing do not count as damage, so no copy is made.
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.bad"));
}

TEST_F(JsonBasedSettingsTests, DamagedFilesKeepReadableMembersAndACopy) {
    // A member with an unusable value keeps its default and reading goes on: in the last row
    // 99999999999 does not fit an int, so Count stays 5 while the later showGrid is still read.
    // After a syntax error or a cut, the members completed before that point are kept.
    struct Case {
        const char* name;
        const char* text;
        int count;      // expected Count after loading
        bool showGrid;  // expected ShowGrid after loading
    } cases[] = {
        {"wrong member type", R"({"showGrid": "yes", "count": 7, "origin": [1]})", 7, true},
        {"syntax error later", R"({"count": 8, "showGrid": false, "origin": {"x": 1,, "title": "x"})", 8, false},
        {"truncated", R"({"count": 9, "showGrid": false, "title": "abc)", 9, false},
        {"out of range", R"({"count": 99999999999, "showGrid": false})", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TraceCapture traces;
        auto path = dir / "settings.json";
        testing::WriteFile(path, c.text);
        auto settings = Load(path);
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->GetPropertyValue<int>("Count", -1), c.count);
        EXPECT_EQ(settings->GetPropertyValue<bool>("ShowGrid", false), c.showGrid);
        // One trace for each load, even in the first row, where both showGrid and origin hold the
        // wrong kind of value.
        EXPECT_EQ(traces.Count("Cannot read the settings: "), 1);
        EXPECT_EQ(testing::ReadFile(dir / "settings.json.bad"), c.text);
        // Loading copies the damaged file to ".bad" and leaves the original in place until the
        // next save.
        EXPECT_EQ(testing::ReadFile(path), c.text);  // nothing written yet

        settings->FilePath = path;
        settings->SetPropertyValue(1, "Count");
        // The save is not forced; it happens because the change to Count made the object dirty.
        settings->Serialize(Contract(), false, 0);
        EXPECT_EQ(testing::ReadFile(dir / "settings.json.bad"), c.text);  // the copy survives the save
        EXPECT_EQ(Load(path)->GetPropertyValue<int>("Count", -1), 1);
    }
}

TEST_F(JsonBasedSettingsTests, UnreadableDocumentsGiveDefaultsOrNull) {
    // The last text breaks off before its first member is complete, so nothing can be kept. That
    // separates it from the truncated file in the test above, which still loads.
    for (const char* text : {"not json at all", "[1, 2, 3]", "", "{\"count\": "}) {
        SCOPED_TRACE(text);
        testing::TempDir dir;
        testing::TraceCapture traces;
        testing::WriteFile(dir / "settings.json", text);
        EXPECT_EQ(TestSettings::Deserialize(dir / "settings.json", Contract(), true), nullptr);
        auto defaults = TestSettings::Deserialize(dir / "settings.json", Contract(), false);
        ASSERT_TRUE(defaults);
        EXPECT_EQ(defaults->GetPropertyValue<int>("Count", 0), 5);
        // One trace for each of the two loads.
        EXPECT_EQ(traces.Count("Cannot read the settings: "), 2);
        EXPECT_TRUE(std::filesystem::exists(dir / "settings.json.bad"));
    }
    testing::TempDir dir;
    // Valid JSON, but it holds no object, so the strict load gives null here as well.
    testing::WriteFile(dir / "settings.json", "null");
    EXPECT_EQ(Load(dir / "settings.json"), nullptr);
    // No file: defaults, and no trace.
    testing::TraceCapture traces;
    auto fresh = Load(dir / "absent.json");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->GetPropertyValue<int>("Count", 0), 5);
    EXPECT_TRUE(traces.Lines().empty());
    // Deep nesting is refused without recursion trouble.
    testing::WriteFile(dir / "deep.json", "{\"title\": \"kept\", \"x\": " + std::string(100000, '[') + "}");
    auto deep = Load(dir / "deep.json");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->GetPropertyValue<std::string>("Title", ""), "kept");
}

// Ten delayed saves in quick succession must end in one rename that carries the last value, 100 +
// 9 = 109. The timing checks hold only if the gaps between the changes stayed below the delay, so
// each attempt measures them and a slow attempt is dropped.
TEST_F(JsonBasedSettingsTests, TenChangesWithinTheDebounceWriteOnceAtomically) {
    using Clock = std::chrono::steady_clock;
    const auto debounce = std::chrono::milliseconds(300);
    // Changes less than the debounce apart make one burst; a machine too busy for that tries again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        testing::TempDir dir;
        auto path = dir / "settings.json";
        // Watching starts before the first save, so no rename can be missed.
        RenameCounter renames(dir.Path(), "settings.json");
        TestSettings settings;
        settings.FilePath = path;
        Clock::time_point last{};
        bool burst = true;
        for (int i = 0; i < 10; ++i) {
            // Taken before the change, so the gap measured below is never shorter than the real
            // one between two saves. It also makes the final wait a fair lower bound, because the
            // timer cannot start before this moment.
            const auto before = Clock::now();
            settings.SetPropertyValue(100 + i, "Count");
            settings.Serialize(Contract(), false, 300);
            if (i > 0 && Clock::now() - last >= debounce) burst = false;
            last = before;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The file is looked up before the clock is read. If the clock is still inside the delay
        // afterwards, the lookup was too, and the file must not have been there. In the opposite
        // order a pause between the two lines could make the check fail wrongly.
        const bool early = std::filesystem::exists(path);
        const bool withinDebounce = Clock::now() - last < debounce;
        // Up to 60 seconds for a slow machine, but polling ends as soon as the file appears.
        for (auto end = Clock::now() + std::chrono::seconds(60); !std::filesystem::exists(path) && Clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto written = Clock::now();
        // Long enough for a second write from any change above to have come.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // The gaps were too long for one burst, so several writes would be correct and nothing can
        // be checked. The next attempt starts with a new folder and new settings.
        if (!burst) continue;
        if (withinDebounce) {
            EXPECT_FALSE(early);
        }
        EXPECT_GE(written - last, debounce) << "written no sooner than the debounce after the last change";
        EXPECT_EQ(renames.Count(), 1);
        EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
        EXPECT_EQ(Load(path)->GetPropertyValue<int>("Count", 0), 109);
        EXPECT_FALSE(settings.HasChanged());
        // One valid burst is enough.
        return;
    }
    GTEST_SKIP() << "the machine was too busy to make ten changes within the debounce";
}

TEST_F(JsonBasedSettingsTests, AReaderNeverMeetsAMissingOrPartialFile) {
    testing::TempDir dir;
    auto path = dir / "settings.json";
    TestSettings settings;
    settings.FilePath = path;
    settings.SetPropertyValue(std::string(20000, 'x'), "Title");  // big enough to need several writes
    // Forced and without delay, so the file exists before the reader thread starts and a failed
    // open is a real failure.
    settings.Serialize(Contract(), true, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, failures{0};
    // Failures are counted here and checked after the join, which keeps the thread free of
    // assertions. A file that cannot be opened and text that is not complete JSON count alike.
    std::thread reader([&] {
        while (!stop) {
            std::ifstream file(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (!file.is_open() || !Json::accept(text)) ++failures;
            ++reads;
        }
    });
    for (int i = 0; i < 100; ++i) {
        settings.SetPropertyValue(i, "Count");
        // The length runs from 20000 to 26000 and drops back after every seventh save, so new
        // files are sometimes shorter than the old ones. Writing in place would then expose cut
        // text or leftover bytes.
        settings.SetPropertyValue(std::string(20000 + (i % 7) * 1000, char('a' + i % 26)), "Title");
        settings.Serialize(Contract(), false, 0);
    }
    stop = true;
    reader.join();
    // Without a single read the zero failures below would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST_F(JsonBasedSettingsTests, SaveProtocolEdges) {
    testing::TempDir dir;
    auto path = dir / "sub" / "settings.json";
    TestSettings settings;
    EXPECT_THROW(settings.Serialize(Contract(), true, 0), InvalidOperationError);
    // FilePath is still unset here, so the null contract must be reported ahead of the missing
    // path.
    EXPECT_THROW(settings.Serialize(nullptr, true, 0), ArgumentNullError);
    settings.FilePath = path;

    // A stale longer temporary file leaves no trailing bytes; the folder is created.
    std::filesystem::create_directories(path.parent_path());
    // Longer than the real document: if the old file were not emptied first, the remaining braces
    // would follow the JSON and make it invalid.
    testing::WriteFile(dir / "sub" / "settings.json.tmp", std::string(100000, '}'));
    settings.Serialize(Contract(), true, 0);
    EXPECT_TRUE(Json::accept(testing::ReadFile(path)));
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "settings.json.tmp"));

    // A debounced save overtaken by an immediate one writes nothing when its timer fires.
    RenameCounter renames(path.parent_path(), "settings.json");
    settings.SetPropertyValue(1, "Count");
    settings.Serialize(Contract(), false, 100);
    settings.SetPropertyValue(2, "Count");
    settings.Serialize(Contract(), false, 0);
    // Well past the 100 ms of the first save, so its timer would have fired by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(renames.Count(), 1);
    EXPECT_EQ(Load(path)->GetPropertyValue<int>("Count", 0), 2);

    // Not dirty and not forced: nothing is touched.
    std::filesystem::remove(path);
    settings.Serialize(Contract(), false, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// An immediate save reports its failure to the caller as an exception. A delayed one has no caller
// left, so its failure is traced. In both cases the data stays dirty, which makes a later save
// possible.
TEST_F(JsonBasedSettingsTests, AFailedSaveKeepsTheDataDirty) {
    testing::TempDir dir;
    testing::TraceCapture traces;
    auto path = dir / "settings.json";
    std::filesystem::create_directories(path);  // a folder where the file should be: rename fails
    TestSettings settings;
    settings.FilePath = path;
    settings.SetPropertyValue(77, "Count");
    EXPECT_THROW(settings.Serialize(Contract(), false, 0), IoError);
    EXPECT_TRUE(settings.HasChanged());

    settings.Serialize(Contract(), false, 20);
    // Polls for at most 6000 times 10 ms, about a minute, and stops at the first trace.
    for (int i = 0; i < 6000 && traces.Count("Error serializing instance settings to") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(traces.Count("Error serializing instance settings to '" + path.string() + "'"), 1);
    EXPECT_TRUE(settings.HasChanged());
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));

    // Once the obstacle is gone the next save writes the data without a new change.
    std::filesystem::remove(path);
    // Not forced, so a write here proves that the dirty flag outlived both failures.
    settings.Serialize(Contract(), false, 0);
    EXPECT_EQ(Load(path)->GetPropertyValue<int>("Count", 0), 77);
}

TEST_F(JsonBasedSettingsTests, DisposeWritesAPendingSave) {
    testing::TempDir dir;
    auto path = dir / "settings.json";
    {
        TestSettings settings;
        settings.FilePath = path;
        settings.SetPropertyValue(31, "Count");
        // The delay is a full minute, so the file read after the block can only come from the
        // destructor's Dispose.
        settings.Serialize(Contract(), false, 60000);
    }
    EXPECT_EQ(Load(path)->GetPropertyValue<int>("Count", 0), 31);
}

// Count returns to its default 5, and Extra, which has none, disappears. Title is a kept name, so
// it holds "Mine" and raises no event.
TEST_F(JsonBasedSettingsTests, ResetKeepsKeptNamesAndRaisesPerChange) {
    TestSettings settings;
    settings.SetPropertyValue(9, "Count");
    settings.SetPropertyValue(std::string("Mine"), "Title");
    settings.SetPropertyValue(1, "Extra");
    std::vector<std::string> events;
    settings.AddPropertyChanged([&](NotifyPropertyChanged&, const std::string& name) { events.push_back(name); });
    settings.Reset();
    // Sorted because the test does not depend on the order of the events.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"Count", "Extra"}));
    EXPECT_EQ(settings.GetPropertyValue<int>("Count", 0), 5);
    EXPECT_EQ(settings.GetPropertyValue<std::string>("Title", ""), "Mine");
    EXPECT_EQ(settings.GetPropertyValue<int>("Extra", -1), -1);
}

// Reload replaces the values with defaults overlaid by the file while another thread reads. Names
// that are in neither must vanish, raise an event and leave the object clean.
TEST_F(JsonBasedSettingsTests, ReloadSwapsAtOnceAndReportsVanishedNames) {
    testing::TempDir dir;
    auto path = dir / "settings.json";
    testing::WriteFile(path, R"({"count": 12})");
    TestSettings settings;
    EXPECT_THROW(settings.Reload(nullptr), ArgumentNullError);
    // A missing path gives false here, whereas saving without one throws.
    EXPECT_FALSE(settings.Reload(Contract()));  // no FilePath
    settings.FilePath = path;
    settings.SetPropertyValue(1, "OnlyHere");

    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::thread reader([&] {
        while (!stop) {
            // "Count" is in both bags: a reader must never find it missing.
            if (settings.GetPropertyValue<int>("Count", -1) == -1) ++misses;
        }
    });
    std::vector<std::string> events;
    settings.AddPropertyChanged([&](NotifyPropertyChanged&, const std::string& name) { events.push_back(name); });
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(settings.Reload(Contract()));
    stop = true;
    reader.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(settings.GetPropertyValue<int>("Count", 0), 12);
    EXPECT_EQ(settings.GetPropertyValue<int>("OnlyHere", -1), -1);
    // Only presence is checked, as other names may raise events as well.
    EXPECT_NE(std::find(events.begin(), events.end(), "OnlyHere"), events.end());
    EXPECT_FALSE(settings.HasChanged());
}

}  // namespace
}  // namespace tessaly::common
