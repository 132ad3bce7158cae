#pragma once
// Facts about the running process.
#include <filesystem>
#include <optional>
#include <string>

namespace tessaly::platform {

// The executable file (/proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> ExecutablePath();
// The executable's file name without directory and extension; "process" when unknown.
std::string ProcessName();
int ProcessId() noexcept;
// The process's start as nanoseconds since the Unix epoch (from /proc/self/stat and the boot
// time); throws IoError when it cannot be read.
std::int64_t ProcessStartUnixNanoseconds();

}  // namespace tessaly::platform
