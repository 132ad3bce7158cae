/*
 * Answers questions about the machine by parsing small text files under root_, with nullopt, false
 * or an empty map when a source is missing. Single-value files go through ReadTrimmed; cpuinfo,
 * meminfo and os-release are scanned line by line. The rooted queries turn to uname, cpuid or the
 * environment only when root_ is the real one, so facts of the host don't leak into a supplied
 * tree. Nothing is cached, so a query reads its source again on each call.
 */
#include "platform/SystemFacts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tessaly::platform {

namespace fs = std::filesystem;

namespace {
std::string Trim(std::string text) {
    // Takes unsigned char because isspace is undefined for the negative values that non-ASCII
    // bytes can have as char.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

bool IsRealRoot(const fs::path& root) {
    return root == "/" || root.empty();
}
}  // namespace

SystemFacts::SystemFacts(fs::path root) : root_(std::move(root)) {}

// The path must not begin with a slash, since joining an absolute path would replace root_. A
// missing file and one holding only whitespace both give nullopt, so callers need a single test to
// fall back.
std::optional<std::string> SystemFacts::ReadTrimmed(const fs::path& relative) const {
    std::ifstream in(root_ / relative);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::string value = Trim(text.str());
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> SystemFacts::KernelRelease() const {
    if (auto release = ReadTrimmed("proc/sys/kernel/osrelease")) return release;
    utsname names{};
    // uname describes the running host, so a supplied tree without the file gets nullopt instead
    // of the host's release.
    if (IsRealRoot(root_) && uname(&names) == 0) return std::string(names.release);
    return std::nullopt;
}

std::optional<std::string> SystemFacts::MachineArchitecture() const {
    if (auto arch = ReadTrimmed("proc/sys/kernel/arch")) return arch;
    utsname names{};
    if (IsRealRoot(root_) && uname(&names) == 0) return std::string(names.machine);
    return std::nullopt;
}

std::map<std::string, std::string> SystemFacts::OsRelease() const {
    std::map<std::string, std::string> values;
    std::ifstream in(root_ / "etc/os-release");
    // A successful open clears the failure of the first attempt. When both fail, the loop reads
    // nothing and the map stays empty.
    if (!in) in.open(root_ / "usr/lib/os-release");
    std::string line;
    while (std::getline(in, line)) {
        auto equals = line.find('=');
        if (equals == std::string::npos || line[0] == '#') continue;
        std::string value = Trim(line.substr(equals + 1));
        // Strips one matching pair of quotes. The size test keeps a lone quote from counting as
        // both ends, where size() - 2 would wrap around.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        values[Trim(line.substr(0, equals))] = value;
    }
    return values;
}

std::optional<std::string> SystemFacts::ProcessorName() const {
    std::ifstream in(root_ / "proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = Trim(line.substr(colon + 1));
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

// The key is passed without its colon. "MemTotal: 16384 kB" splits into "MemTotal:", 16384 and
// "kB" and gives 16384 * 1024 = 16777216. A line without a unit returns its number as it stands.
std::optional<std::uint64_t> SystemFacts::MemInfo(const std::string& key) const {
    std::ifstream in(root_ / "proc/meminfo");
    std::string name;
    std::uint64_t value = 0;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> name >> value)) continue;
        if (name != key + ":") continue;
        fields >> unit;
        return unit == "kB" ? value * 1024 : value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> SystemFacts::MemoryTotalBytes() const {
    return MemInfo("MemTotal");
}
std::optional<std::uint64_t> SystemFacts::MemoryAvailableBytes() const {
    return MemInfo("MemAvailable");
}

std::optional<std::string> SystemFacts::Dmi(const std::string& field) const {
    return ReadTrimmed(fs::path("sys/class/dmi/id") / field);
}

bool SystemFacts::HasHypervisorFlag() const {
    std::ifstream in(root_ / "proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        // Without a colon the substring starts at line.size(), which is valid and gives no words.
        std::istringstream words(line.substr(line.find(':') == std::string::npos ? line.size() : line.find(':') + 1));
        std::string word;
        while (words >> word)
            if (word == "hypervisor") return true;
        // Only the first flags line decides; the blocks of further processors are not read.
        return false;
    }
    return false;
}

std::optional<std::string> SystemFacts::HypervisorType() const {
    return ReadTrimmed("sys/hypervisor/type");
}

std::optional<std::string> SystemFacts::HypervisorSignature() const {
#if defined(__x86_64__) || defined(__i386__)
    if (!IsRealRoot(root_)) return std::nullopt;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1, ECX bit 31: a hypervisor is present; leaf 0x40000000 holds its 12-letter name.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 31))) return std::nullopt;
    __cpuid(0x40000000, a, b, c, d);
    char name[13] = {};
    std::memcpy(name, &b, 4);
    std::memcpy(name + 4, &c, 4);
    std::memcpy(name + 8, &d, 4);
    // Cuts at the first zero byte, so nine letters padded with three zeros give nine characters.
    // Trailing spaces stay; an empty or all-space name is refused below.
    std::string signature(name, std::find(name, name + 12, '\0'));
    if (signature.find_first_not_of(' ') == std::string::npos) return std::nullopt;
    return signature;
#else
    return std::nullopt;
#endif
}

std::optional<std::uint32_t> SystemFacts::SessionId() const {
    auto text = ReadTrimmed("proc/self/sessionid");
    if (!text) return std::nullopt;
    try {
        // Parsed wider than 32 bits so that 4294967295 can be told apart before narrowing;
        // 4294967294 is the largest id returned. Text that is no number, or too large, makes
        // stoull throw and ends as nullopt.
        unsigned long long value = std::stoull(*text);
        if (value >= 0xFFFFFFFFull) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    } catch (...) {
        return std::nullopt;
    }
}

bool SystemFacts::IsSandboxed() const {
    std::error_code ec;
    if (fs::exists(root_ / ".flatpak-info", ec)) return true;
    return IsRealRoot(root_) && std::getenv("SNAP") != nullptr;
}

bool SystemFacts::IsElevated() noexcept {
    return geteuid() == 0;
}

unsigned SystemFacts::LogicalProcessorCount() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors the calling thread may run on: pinned to 2 of 16, it gets 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string ArchitectureName(const std::string& machine) {
    if (machine == "x86_64" || machine == "amd64") return "X64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "X86";
    // Must come before the "arm" prefix test, which "arm64" would match too; "armv7l" falls
    // through to that test and becomes "Arm".
    if (machine == "aarch64" || machine == "arm64") return "Arm64";
    if (machine.rfind("arm", 0) == 0) return "Arm";
    return machine;
}

std::string ProcessArchitecture() {
#if defined(__x86_64__)
    return "X64";
#elif defined(__i386__)
    return "X86";
#elif defined(__aarch64__)
    return "Arm64";
#elif defined(__arm__)
    return "Arm";
#else
    return "Unknown";
#endif
}

}  // namespace tessaly::platform
