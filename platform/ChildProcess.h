#pragma once
// A program started as a child process with an argument vector (never through a shell), waited
// on with a time limit.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::platform {

class ChildProcess {
public:
    // Starts the program with the arguments (without the program itself) and the process's
    // environment; with `captureOutput` its standard output is a pipe read by ReadLine, and with
    // `captureErrors` too its standard error goes into the same pipe. Throws IoError carrying the
    // errno's HRESULT when it cannot be started.
    static ChildProcess Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              bool captureOutput = false, bool captureErrors = false);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is left running and reaped in the background when it ends.
    ~ChildProcess();

    int Pid() const noexcept { return pid_; }

    // Waits for the end, at most `timeout` (none: no limit). Returns the exit code (128 + the
    // signal number for a child ended by a signal), or none while it still runs.
    std::optional<int> Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Ends a child that still runs (SIGKILL) and reaps it; nothing when it has ended.
    void Kill() noexcept;

    // The next line of the captured output without its line feed; none at the end of the output
    // or when no line came within the timeout.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

private:
    ChildProcess(int pid, int pidFd, int outputFd) noexcept : pid_(pid), pidFd_(pidFd), outputFd_(outputFd) {}
    void Release() noexcept;

    int pid_ = -1;
    int pidFd_ = -1;
    int outputFd_ = -1;
    std::optional<int> exitCode_;
    std::string pending_;
};

}  // namespace tessaly::platform
