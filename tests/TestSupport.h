#pragma once
// Helpers shared by the test programs.
#include <filesystem>
#include <optional>
#include <string>

namespace tessaly::testing {

// Folder for pictures and files that a person may want to look at after a run.
std::filesystem::path TestOutputDir();
// The public sample files, or none when the folder is absent (tests then skip).
std::optional<std::filesystem::path> FixturesDir();
// The current test program's data/ folder (tests/<library>/data).
inline std::filesystem::path TestDataDir() {
#ifdef TESSALY_TEST_DATA_DEFAULT
    return TESSALY_TEST_DATA_DEFAULT;
#else
    return std::filesystem::current_path() / "data";
#endif
}

// For a test that needs a process of its own (nothing that other tests did to process-wide state,
// such as identities, logs or seams installed once, may be there): true in that process; elsewhere
// runs the test program again with only the current test, fails when it failed there and returns
// false. Use: if (!InOwnProcess()) return;
bool InOwnProcess();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A fresh folder removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for its lifetime and restores the old value.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tessaly::testing

// Skips the current test when the public sample files are absent.
#define TESSALY_REQUIRE_FIXTURES(var)                                      \
    auto var##_opt = ::tessaly::testing::FixturesDir();                    \
    if (!var##_opt) GTEST_SKIP() << "public sample files are not present"; \
    const std::filesystem::path var = *var##_opt
