#pragma once
// Facts about the running process.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::platform {

// The executable's file name without directory and extension; "process" when unknown.
std::string ProcessName();
int ProcessId() noexcept;
// The process's start as nanoseconds since the Unix epoch (from /proc/self/stat and the boot
// time); throws IoError when it cannot be read.
std::int64_t ProcessStartUnixNanoseconds();
// What /proc tells of a process: running (with its start time in clock ticks after boot, field
// 22 of its stat file), ended (no such process, or a zombie waiting to be reaped), or unknown
// (it exists but its stat file cannot be read).
struct ProcessLookup {
    enum class State { Running, Ended, Unknown };
    State Status = State::Unknown;
    std::uint64_t StartTicks = 0;
};
ProcessLookup LookUpProcess(int pid);
// The process's peak resident memory in bytes (getrusage); 0 when unknown.
std::int64_t PeakResidentBytes() noexcept;
// The process's resident memory now, and its peak since the start or the last
// ResetPeakResident, in bytes; 0 when unknown.
std::int64_t ResidentBytes() noexcept;
std::int64_t PeakResidentSinceReset() noexcept;
// Starts the peak of PeakResidentSinceReset anew at the resident memory of now; false when the
// system does not allow it.
bool ResetPeakResident() noexcept;
// Hands the free memory the process's allocator keeps for reuse back to the system, so that the
// resident size counts only memory in use (jemalloc in the programs, else the C library's).
void ReturnFreeMemory() noexcept;
// The processor time of all the process's threads so far (user and system), in seconds; 0 when
// unknown.
double ProcessCpuSeconds() noexcept;
// The processor time of the calling thread so far, in seconds; 0 when unknown.
double ThreadCpuSeconds() noexcept;
// Sets a variable of the process's environment unless it is set already; before any thread that
// reads the environment starts.
void SetEnvironmentDefault(const std::string& name, const std::string& value);
// Names the calling thread for debuggers and process lists; the system keeps the first 15 bytes.
void NameCurrentThread(std::string_view name) noexcept;

}  // namespace tessaly::platform
