/*
 * Gives the test programs scratch folders, sample-file lookup, whole-file reads and writes,
 * environment changes that undo themselves, and a way to run one test in a fresh process. Folder
 * locations come from an environment variable when it is set and from a compile-time default
 * otherwise. The fresh-process helper marks its child through the scoped environment guard, and
 * the child recognises the mark when the same test calls the helper again.
 */
#include "tests/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ChildProcess.h"
#include "platform/ThreadPool.h"

namespace tessaly::testing {

namespace fs = std::filesystem;

namespace {
// Work a test left on the pool ends before the program's static objects are destroyed.
class PoolQuiescence : public ::testing::Environment {
public:
    void TearDown() override {
        if (!platform::ThreadPool::Instance().WaitIdle(std::chrono::seconds(30)))
            std::fprintf(stderr, "warning: pool work still running at exit\n");
    }
};
// Registered during static initialization, so it is in place before the tests run; googletest
// takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const poolQuiescence = ::testing::AddGlobalTestEnvironment(new PoolQuiescence);
}  // namespace

fs::path TestOutputDir() {
    const char* dir = std::getenv("TESSALY_TEST_OUTPUT");
    fs::path path = dir != nullptr ? fs::path(dir) : fs::path(TESSALY_TEST_OUTPUT_DEFAULT);
    fs::create_directories(path);
    return path;
}

std::optional<fs::path> FixturesDir() {
    const char* dir = std::getenv("TESSALY_FIXTURES");
    if (dir == nullptr) dir = TESSALY_FIXTURES_DEFAULT;
    std::error_code ec;
    // The overload with an error code reports a missing or unreadable folder as false instead of
    // throwing.
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return fs::path(dir);
}

bool InOwnProcess() {
    constexpr const char* Marker = "TESSALY_TEST_OWN_PROCESS";
    // The child leaves here and goes on with the test body; without this it would start itself
    // again without end.
    if (std::getenv(Marker) != nullptr) return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    std::string output;
    std::optional<int> code;
    {
        ScopedEnv marker(Marker, "1");
        auto child = platform::ChildProcess::Start("/proc/self/exe", {"--gtest_filter=" + filter}, true);
        while (auto line = child.ReadLine(std::chrono::minutes(15))) output += *line + "\n";
        // Output is read to its end before the wait, so the child is not held up by output nobody
        // takes.
        code = child.Wait(std::chrono::minutes(1));
    }
    // An empty code differs from 0, so a child without an exit code fails the test as well.
    EXPECT_EQ(code, 0) << "the test failed in a process of its own:\n" << output;
    return false;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() / ("tessaly-test-" + std::to_string(getpid()) + "-" + std::to_string(random()));
        // False means the folder already exists, so another random name is tried; other errors
        // throw.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied before the change, because setenv may invalidate the pointer getenv returned. A
    // variable that was unset leaves old_ empty.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace tessaly::testing
