#pragma once
// Monotonic clock: the stand-in for the performance counter and the tick count.
#include <cstdint>
#include <optional>

namespace tessaly::platform {

// Counter in nanoseconds since an arbitrary start (CLOCK_MONOTONIC).
std::int64_t PerformanceCounter() noexcept;
// Ticks of PerformanceCounter per second.
constexpr std::int64_t PerformanceFrequency() noexcept {
    return 1'000'000'000;
}
// Milliseconds since an arbitrary start.
std::int64_t TickCount64() noexcept;
// The wall clock: nanoseconds since the Unix epoch (CLOCK_REALTIME).
std::int64_t UnixNanosecondsNow() noexcept;
// The local time zone's offset from UTC in seconds at the moment given in seconds since the Unix
// epoch; none when the system cannot tell.
std::optional<std::int64_t> LocalOffsetSeconds(std::int64_t unixSeconds) noexcept;
// Seconds since the process started (from /proc/self/stat), or since first use when unknown.
double ProcessUptimeSeconds() noexcept;

}  // namespace tessaly::platform
