#include "platform/ProcessInfo.h"

#include "platform/Exceptions.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tessaly::platform {

namespace fs = std::filesystem;

std::optional<fs::path> ExecutablePath() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::string ProcessName() {
    auto path = ExecutablePath();
    if (!path) return "process";
    std::string stem = path->stem().string();
    return stem.empty() ? "process" : stem;
}

int ProcessId() noexcept { return static_cast<int>(getpid()); }

std::int64_t ProcessStartUnixNanoseconds() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line)) throw IoError("Cannot read /proc/self/stat");
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) throw IoError("Malformed /proc/self/stat");
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Field 22 (starttime, clock ticks after boot) is the 20th after the command name.
    for (int i = 0; i < 20 && (rest >> field); ++i) {}
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    std::ifstream procStat("/proc/stat");
    std::string word;
    std::int64_t bootTime = -1;
    while (procStat >> word) {
        if (word == "btime") {
            procStat >> bootTime;
            break;
        }
    }
    if (bootTime < 0 || ticksPerSecond <= 0) throw IoError("Cannot read the boot time from /proc/stat");
    std::int64_t startTicks = std::stoll(field);
    return bootTime * 1'000'000'000 + startTicks * (1'000'000'000 / ticksPerSecond);
}

}  // namespace tessaly::platform
