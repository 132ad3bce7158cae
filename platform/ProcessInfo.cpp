/*
 * Reads facts about processes from /proc, getrusage and the thread clock, and adjusts a few
 * settings of the running one. The two stat readers share one parsing method: skip past the
 * command name, then count fields separated by spaces. The memory and processor-time queries are
 * noexcept and turn a failed reading into 0, while ProcessStartUnixNanoseconds throws.
 */
#include "platform/ProcessInfo.h"

#include "platform/Exceptions.h"
#include "platform/SharedLibrary.h"

#include <fstream>
#include <string_view>
#include <sstream>
#include <cerrno>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <sys/resource.h>
#include <unistd.h>

// jemalloc's control entry: null unless the program links it.
extern "C" int mallctl(const char* name, void* oldValue, std::size_t* oldLength, void* newValue, std::size_t newLength)
    __attribute__((weak));

namespace tessaly::platform {

std::string ProcessName() {
    auto path = ExecutablePath();
    if (!path) return "process";
    std::string stem = path->stem().string();
    return stem.empty() ? "process" : stem;
}

int ProcessId() noexcept {
    return static_cast<int>(getpid());
}

std::int64_t ProcessStartUnixNanoseconds() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line)) throw IoError("Cannot read /proc/self/stat");
    // The command name stands in parentheses and may itself hold spaces or parentheses, so only
    // the last one reliably ends it.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) throw IoError("Malformed /proc/self/stat");
    // Skipping the parenthesis and the space after it makes the process state, field 3, the first
    // field read.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Field 22 (starttime, clock ticks after boot) is the 20th after the command name.
    for (int i = 0; i < 20 && (rest >> field); ++i) {
    }
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    std::ifstream procStat("/proc/stat");
    std::string word;
    // Stays negative when no btime line is found, which the check below reports.
    std::int64_t bootTime = -1;
    while (procStat >> word) {
        if (word == "btime") {
            procStat >> bootTime;
            break;
        }
    }
    if (bootTime < 0 || ticksPerSecond <= 0) throw IoError("Cannot read the boot time from /proc/stat");
    std::int64_t startTicks = std::stoll(field);
    // At 100 ticks per second one tick is 10,000,000 ns, so 250 ticks add 2.5 s to the boot time.
    // The boot time is in whole seconds, which limits the precision of the result.
    return bootTime * 1'000'000'000 + startTicks * (1'000'000'000 / ticksPerSecond);
}

ProcessLookup LookUpProcess(int pid) {
    using State = ProcessLookup::State;
    // Zero and negative numbers would make kill address process groups instead of one process.
    if (pid <= 0) return {State::Ended, 0};
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        // Signal 0 delivers nothing and only checks for existence. ESRCH alone proves the process
        // is gone; a refusal for lack of permission means it exists.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return {State::Ended, 0};
        return {State::Unknown, 0};
    }
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) return {State::Unknown, 0};
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    rest >> state;
    // A zombie still has a stat file but runs no more code, so it counts as ended.
    if (state == "Z" || state == "X" || state == "x") return {State::Ended, 0};
    std::string field;
    // Field 22 is the 19th after the state.
    for (int i = 0; i < 19 && (rest >> field); ++i) {
    }
    // stoull throws when the line was too short to yield a number; that becomes Unknown instead of
    // reaching the caller.
    try {
        return {State::Running, std::stoull(field)};
    } catch (...) {
        return {State::Unknown, 0};
    }
}

std::int64_t PeakResidentBytes() noexcept {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // kB
}

namespace {
// A "<name>: <number> kB" line of /proc/self/status, in bytes.
std::int64_t StatusBytes(std::string_view name) noexcept {
    // The function is noexcept, so an exception leaving it would end the process.
    try {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            // The length test keeps the index of the colon inside the line, and requiring the
            // colon rejects longer names that merely begin the same way.
            if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 || line[name.size()] != ':')
                continue;
            // stoll skips the blanks before the number and stops at the unit: "VmRSS: 1234 kB"
            // gives 1234 * 1024 = 1263616.
            return std::stoll(line.substr(name.size() + 1)) * 1024;
        }
    } catch (...) {
        // Unknown.
    }
    return 0;
}
}  // namespace

std::int64_t ResidentBytes() noexcept {
    return StatusBytes("VmRSS");
}

std::int64_t PeakResidentSinceReset() noexcept {
    return StatusBytes("VmHWM");
}

// The weak mallctl is tested before use because calling it unlinked would jump to null. The C
// library is trimmed in either case, and failures are ignored.
void ReturnFreeMemory() noexcept {
    // 4096 stands for every arena.
    if (mallctl != nullptr) mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    ::malloc_trim(0);
}

bool ResetPeakResident() noexcept {
    std::ofstream refs("/proc/self/clear_refs");
    // Writing 5 makes the kernel reset the VmHWM value that PeakResidentSinceReset reads.
    refs << "5";
    // Without the flush the text would sit in the stream's buffer and a refused write would go
    // unseen by the return value.
    refs.flush();
    return static_cast<bool>(refs);
}

double ProcessCpuSeconds() noexcept {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() noexcept {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void SetEnvironmentDefault(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 0);
}

void NameCurrentThread(std::string_view name) noexcept {
    // pthread_setname_np rejects names longer than 15 bytes instead of cutting them. Copying at
    // most 15 into a zeroed array shortens the name and keeps its terminator.
    char kept[16] = {};
    name.copy(kept, sizeof kept - 1);
    ::pthread_setname_np(::pthread_self(), kept);
}

}  // namespace tessaly::platform
