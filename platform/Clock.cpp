/*
 * Reads the system clocks and turns them into plain integers or seconds. The monotonic counter
 * feeds both the millisecond tick and the fallback for process uptime, while wall-clock time and
 * the zone offset are read independently of it. Uptime prefers the kernel's record of the process
 * start, compared with the boot-time clock.
 */
#include "platform/Clock.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tessaly::platform {

// The cast comes before the multiplication so the product is computed in 64 bits. Changes to the
// wall clock do not move this value backwards.
std::int64_t PerformanceCounter() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Whole milliseconds, the remainder dropped: 1'234'567'890 ns gives 1234.
std::int64_t TickCount64() noexcept {
    return PerformanceCounter() / 1'000'000;
}

std::int64_t UnixNanosecondsNow() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The offset holds for that moment, daylight saving included, and is positive east of UTC: 7200
// for UTC+2.
std::optional<std::int64_t> LocalOffsetSeconds(std::int64_t unixSeconds) noexcept {
    const auto seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    return static_cast<std::int64_t>(local.tm_gmtoff);
}

namespace {
// Boot-time seconds at which this process started, read once.
double ProcessStartSinceBoot() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    // The command name sits in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last ')'. Skipping two characters lands on field 3.
    auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Field 22 (starttime) is the 20th after the command name.
    for (int i = 0; i < 20 && (rest >> field); ++i) {
    }
    try {
        // The start is given in clock ticks: 12345 ticks at 100 per second are 123.45 seconds
        // after boot.
        return static_cast<double>(std::stoull(field)) / static_cast<double>(sysconf(_SC_CLK_TCK));
    } catch (...) {
        return -1;
    }
}
}  // namespace

double ProcessUptimeSeconds() noexcept {
    // Both statics are set on the first call, so the fallback counts from that call and begins
    // near zero.
    static const double start = ProcessStartSinceBoot();
    static const std::int64_t firstUse = PerformanceCounter();
    timespec ts{};
    // CLOCK_BOOTTIME also counts time spent suspended, as the recorded start does, so the two can
    // be subtracted. A negative start marks a failed read.
    if (start >= 0 && clock_gettime(CLOCK_BOOTTIME, &ts) == 0) {
        double now = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
        if (now >= start) return now - start;
    }
    return static_cast<double>(PerformanceCounter() - firstUse) / 1e9;
}

}  // namespace tessaly::platform
