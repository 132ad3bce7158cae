/*
 * Exercises a registry-like store kept in JSON hive files: typed values, name lookup, deletion,
 * damaged content, file locations and use from several threads. Most tests open a hive in a
 * temporary folder, change it through one RegistryKey and look at it through another, so what they
 * compare has passed through the file. Writing needs a handle opened with true as the last
 * argument; handles opened without it can only read.
 */
#include "platform/Exceptions.h"
#include "platform/KeyStore.h"
#include "platform/SystemFolders.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using tessaly::platform::RegistryHive;
using tessaly::platform::RegistryKey;
using tessaly::platform::RegistryValue;
using tessaly::platform::RegistryValueKind;

TEST(KeyStore, TypedValuesUnderCaseInsensitiveNames) {
    tessaly::testing::TempDir folder;
    auto hive = folder / "hive.json";
    auto root = RegistryKey::OpenFile(hive, true);
    auto clsid = root.CreateSubKey("Software\\Classes\\CLSID\\{A3F1}\\InprocServer32");
    // The empty name is the key's default value. 4000000000 is above the signed 32-bit maximum of
    // 2147483647, so it would come back negative if the number were treated as signed, and the
    // empty string inside the list must not end it early.
    const std::vector<std::pair<std::string, RegistryValue>> values{
        {"", RegistryValue::String("/var/lib/x.so")},
        {"ThreadingModel", RegistryValue::String("Both")},
        {"Size", RegistryValue::DWord(4000000000u)},
        {"Big", RegistryValue::QWord(0x1234567890ABCDEFull)},
        {"List", RegistryValue::MultiString({"a", "", "c d"})},
        {"Bytes", RegistryValue::Binary({0x00, 0xFF, 0x10})},
        {"Path", RegistryValue::ExpandString("$HOME/x")},
    };
    for (const auto& [name, value] : values) clsid.SetValue(name, value);

    // A second store object over the same file reads what was written, by any letter case.
    auto reread = RegistryKey::OpenFile(hive).OpenSubKey("SOFTWARE\\classes\\clsid\\{a3f1}\\inprocserver32");
    ASSERT_TRUE(reread);
    for (const auto& [name, value] : values) {
        EXPECT_EQ(reread->GetValue(name), value) << name;
    }
    EXPECT_EQ(reread->GetString("threadingmodel"), "Both");
    EXPECT_EQ(reread->GetString("Size"), std::nullopt) << "not a string";
    EXPECT_EQ(reread->GetString("Path"), std::nullopt) << "an expandable string is another kind";
    EXPECT_EQ(reread->GetValue("Size")->AsDWord(), 4000000000u);
    EXPECT_EQ(reread->GetValueNames().size(), values.size());

    // Names keep the case they were created with; setting through another case replaces.
    clsid.SetValue("THREADINGMODEL", RegistryValue::String("Apartment"));
    EXPECT_EQ(RegistryKey::OpenFile(hive).OpenSubKey("Software\\Classes")->GetSubKeyNames(),
              std::vector<std::string>{"CLSID"});
    // Values are listed in the order they were first set, so the second one is still at index 1
    // after being replaced.
    EXPECT_EQ(reread->GetValueNames()[1], "ThreadingModel");
    // This handle was opened before the change and still sees it, so a handle must not go on
    // serving an old copy of the hive.
    EXPECT_EQ(reread->GetString("ThreadingModel"), "Apartment");
    // The name repeats the path as the caller spelled it, unlike GetSubKeyNames, which gives the
    // stored case.
    EXPECT_EQ(reread->Name(), hive.string() + "\\SOFTWARE\\classes\\clsid\\{a3f1}\\inprocserver32");
}

TEST(KeyStore, DeletesAndMissingKeys) {
    tessaly::testing::TempDir folder;
    auto root = RegistryKey::OpenFile(folder / "hive.json", true);
    // Nothing has been stored yet: lookups come back empty and deletes return false, without an
    // exception.
    EXPECT_FALSE(root.OpenSubKey("Software"));
    EXPECT_EQ(root.GetValue(""), std::nullopt);
    EXPECT_TRUE(root.GetSubKeyNames().empty());
    EXPECT_FALSE(root.DeleteSubKeyTree("Software\\Missing"));
    EXPECT_FALSE(root.DeleteValue("missing"));

    // One call creates all the missing levels of the path.
    auto shellEx = root.CreateSubKey("Software\\Classes\\SystemFileAssociations\\.step\\ShellEx\\{e357}");
    shellEx.SetValue("", RegistryValue::String("{a3f1}"));
    root.CreateSubKey("Software\\Classes\\SystemFileAssociations\\.stp");
    auto associations = *root.OpenSubKey("software\\classes\\systemfileassociations", true);
    EXPECT_EQ(associations.GetSubKeyNames(), (std::vector<std::string>{".step", ".stp"}));
    EXPECT_TRUE(shellEx.DeleteValue(""));
    EXPECT_FALSE(shellEx.DeleteValue(""));
    // Losing its last value does not remove a key; only deleting the key or one above it does.
    EXPECT_TRUE(shellEx.Exists());
    EXPECT_TRUE(associations.DeleteSubKeyTree(".STEP"));
    // The key lay below .step, so its handle now refers to nothing, and Exists reports that
    // without throwing.
    EXPECT_FALSE(shellEx.Exists());
    EXPECT_EQ(associations.GetSubKeyNames(), std::vector<std::string>{".stp"});
    // An empty path names no subkey. It is refused, so that it cannot be taken to mean the whole
    // key.
    EXPECT_THROW(associations.DeleteSubKeyTree(""), tessaly::ArgumentError);

    // A read-only handle refuses every change.
    auto readOnly = *root.OpenSubKey("Software");
    // A try block in place of EXPECT_THROW, because the code inside the exception is checked too.
    try {
        readOnly.SetValue("x", RegistryValue::DWord(1));
        FAIL() << "wrote through a read-only key";
    } catch (const tessaly::IoError& e) {
        EXPECT_EQ(e.HResult(), tessaly::hresults::E_ACCESSDENIED);
    }
    EXPECT_THROW(readOnly.CreateSubKey("y"), tessaly::IoError);
}

// Two readers poll one value while two writers flip it between two texts. A reader must get one
// text or the other whole, never a mixture, a missing value or a parse error.
TEST(KeyStore, ConcurrentReadersSeeWholeHives) {
    tessaly::testing::TempDir folder;
    auto hive = folder / "hive.json";
    auto key = RegistryKey::OpenFile(hive, true).CreateSubKey("Data");
    // Large values, so that one version of the file takes many writes to the disk.
    const std::string a(100000, 'a'), b(100000, 'b');
    key.SetValue("Text", RegistryValue::String(a));
    // Not read back here; it adds another 100000 characters to the file.
    key.SetValue("Twin", RegistryValue::String(a));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0}, failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            auto reader = *RegistryKey::OpenFile(hive).OpenSubKey("Data");
            while (!done) {
                try {
                    auto text = reader.GetString("Text");
                    if (!text || (*text != a && *text != b)) ++torn;
                    ++reads;
                } catch (...) {
                    // Counted instead of let through, since an exception leaving a thread function
                    // ends the whole process.
                    ++failures;
                }
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            // The writers are out of step: the first stores a, b, a and so on, the second b, a, b.
            // Both use the same key object, so this also covers sharing a handle between threads.
            for (int i = 0; i < 8; ++i) key.SetValue("Text", RegistryValue::String((i + w) % 2 ? b : a));
        });
    }
    // The writers are joined before done is set, which keeps the readers polling until the last
    // write is over.
    for (auto& writer : writers) writer.join();
    done = true;
    for (auto& reader : readers) reader.join();
    // Without at least one read, the zero counts below would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "hive.json.tmp"));
}

// Each thread opens the hive for itself, so they share nothing but the file. A change rewrites a
// hive that also holds the other writers' values; unless reading, changing and replacing happen as
// one step, one writer would put back an old copy and lose them. 3 writers with 20 values each
// must leave 60.
TEST(KeyStore, ConcurrentChangesOfDifferentValuesAreAllKept) {
    tessaly::testing::TempDir folder;
    auto hive = folder / "hive.json";
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            auto key = RegistryKey::OpenFile(hive, true).CreateSubKey("Writer" + std::to_string(w));
            for (std::uint32_t i = 0; i < 20; ++i) key.SetValue("V" + std::to_string(i), RegistryValue::DWord(i));
        });
    }
    for (auto& writer : writers) writer.join();
    auto root = RegistryKey::OpenFile(hive);
    EXPECT_EQ(root.GetSubKeyNames().size(), 3u);
    for (int w = 0; w < 3; ++w) EXPECT_EQ(root.OpenSubKey("writer" + std::to_string(w))->GetValueNames().size(), 20u);
}

TEST(KeyStore, DamagedHiveFailsWithoutBeingOverwritten) {
    tessaly::testing::TempDir folder;
    // After the cut text come valid JSON of the wrong shape, an unknown kind, binary data that
    // does not decode, and 100000 nested arrays, which could exhaust the stack of a parser that
    // recurses per level.
    const std::vector<std::string> damaged{
        "{\"tessalyKeyStore\": 1, \"root\": {\"keys\": {\"a\": ",  // cut short
        "[1, 2]",
        "{\"tessalyKeyStore\": 1, \"root\": {\"values\": {\"x\": {\"kind\": \"Weird\", \"data\": 1}}}}",
        "{\"tessalyKeyStore\": 1, \"root\": {\"values\": {\"x\": {\"kind\": \"Binary\", \"data\": \"abc\"}}}}",
        "{\"tessalyKeyStore\": 1, \"root\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
    };
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        auto hive = folder / ("hive" + std::to_string(i) + ".json");
        tessaly::testing::WriteFile(hive, damaged[i]);
        // Opening does not report the damage; the first access to a value does.
        auto root = RegistryKey::OpenFile(hive, true);
        EXPECT_THROW(root.GetValue("x"), tessaly::InvalidDataError) << i;
        // A write has to read the hive first and must fail there. Treating an unreadable hive as
        // empty would replace the user's data with this single value.
        EXPECT_THROW(root.SetValue("x", RegistryValue::DWord(1)), tessaly::InvalidDataError) << i;
        EXPECT_EQ(tessaly::testing::ReadFile(hive), damaged[i]) << i;
    }
}

TEST(KeyStore, HivesLiveUnderTheirRootsAndTestsMoveThem) {
    tessaly::testing::TempDir folder;
    {
        tessaly::testing::ScopedEnv config("XDG_CONFIG_HOME", (folder / "config").string());
        tessaly::testing::ScopedEnv root("TESSALY_SYSTEM_ROOT", (folder / "system").string());
        EXPECT_EQ(RegistryKey::HivePath(RegistryHive::CurrentUser), folder / "config/Tessaly/keystore/user.json");
        EXPECT_EQ(RegistryKey::HivePath(RegistryHive::LocalMachine),
                  folder / "system/var/lib/tessaly/keystore/machine.json");
        EXPECT_EQ(tessaly::platform::CommonAppDataDir(), folder / "system/var/lib");
        {
            // A process started by pkexec never takes machine paths from its caller.
            tessaly::testing::ScopedEnv pkexec("PKEXEC_UID", "1000");
            EXPECT_EQ(RegistryKey::HivePath(RegistryHive::LocalMachine), "/var/lib/tessaly/keystore/machine.json");
        }
        // The override wins over the environment variable, and nullopt gives control back to it.
        // The machine hive written below relies on that to land in the temporary folder.
        tessaly::platform::OverrideSystemRoot(folder / "other");
        EXPECT_EQ(tessaly::platform::CommonAppDataDir(), folder / "other/var/lib");
        tessaly::platform::OverrideSystemRoot(std::nullopt);

        // With this umask a plainly created file would get at most 0600 and a folder 0700, so the
        // modes expected below must be set explicitly. The umask belongs to the whole process and
        // is put back right after the write.
        mode_t mask = ::umask(077);
        RegistryKey::Root(RegistryHive::LocalMachine, true)
            .CreateSubKey("Software")
            .SetValue("v", RegistryValue::DWord(7));
        ::umask(mask);
        // Readable by every user whatever the writer's umask.
        auto machineHive = RegistryKey::HivePath(RegistryHive::LocalMachine);
        EXPECT_EQ(std::filesystem::status(machineHive).permissions(), std::filesystem::perms(0644));
        EXPECT_EQ(std::filesystem::status(machineHive.parent_path()).permissions(), std::filesystem::perms(0755));
        RegistryKey::Root(RegistryHive::CurrentUser, true)
            .CreateSubKey("Software")
            .SetValue("v", RegistryValue::DWord(8));
        // Both hives hold the same key and value name with different numbers, 7 and 8, so mixing
        // up the two files would show.
        EXPECT_EQ(RegistryKey::Root(RegistryHive::LocalMachine).OpenSubKey("software")->GetValue("V")->AsDWord(), 7u);
        EXPECT_EQ(RegistryKey::Root(RegistryHive::CurrentUser).OpenSubKey("software")->GetValue("V")->AsDWord(), 8u);
        // A key opened through a root starts with the hive's registry name, where one from
        // OpenFile starts with the file path.
        EXPECT_EQ(RegistryKey::Root(RegistryHive::CurrentUser).OpenSubKey("software")->Name(),
                  "HKEY_CURRENT_USER\\software");
    }
    RegistryKey::OverrideHivePath(RegistryHive::LocalMachine, folder / "mine.json");
    EXPECT_EQ(RegistryKey::HivePath(RegistryHive::LocalMachine), folder / "mine.json");
    // The override outlives this test unless it is cleared, and later tests in the process would
    // then use a path in a deleted folder.
    RegistryKey::OverrideHivePath(RegistryHive::LocalMachine, std::nullopt);
}
