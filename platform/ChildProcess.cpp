/*
 * Starts a program with posix_spawn, optionally with its output on a pipe, and follows it until it
 * is reaped. Wait collects the exit status and stores it, and Kill relies on Wait both before and
 * after its signal. ReadLine cuts the piped bytes into lines and keeps the remainder for the next
 * call. An id or descriptor of -1 means there is none, which is also the state a move leaves
 * behind.
 */
#include "platform/ChildProcess.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tessaly::platform {

namespace {

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A process descriptor turns readable when the process ends, which lets Wait sleep in poll; -1
// makes Wait fall back to short sleeps.
int OpenPidFd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

// Polls one descriptor for input; false when the time ran out.
bool PollReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Worked out anew on each pass, so interruptions by signals do not extend the timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int result = ::poll(&entry, 1, static_cast<int>(left < 0 ? 0 : left));
        if (result > 0) return true;
        if (result == 0) return false;
        if (errno != EINTR) return true;  // let the read report the error
    }
}

}  // namespace

ChildProcess ChildProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 bool captureOutput, bool captureErrors) {
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, so `words` must not change until the spawn has
    // returned.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) ThrowLastErrno("Cannot create a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 stays open in the program, while both original pipe ends close on
    // exec. `captureErrors` has no effect without `captureOutput`.
    if (captureOutput) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (captureOutput && captureErrors) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or reading would never meet the end of the output.
    if (captureOutput) ::close(pipeFds[1]);
    // posix_spawn returns its error code, so that value is passed on instead of errno.
    if (error != 0) {
        if (captureOutput) ::close(pipeFds[0]);
        throw IoError::FromErrno("Cannot start '" + words[0] + "'", error);
    }
    return ChildProcess(pid, OpenPidFd(pid), captureOutput ? pipeFds[0] : -1);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      pidFd_(other.pidFd_),
      outputFd_(other.outputFd_),
      exitCode_(other.exitCode_),
      pending_(std::move(other.pending_)) {
    other.pid_ = other.pidFd_ = other.outputFd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is let go first; if it still runs, it goes on and is reaped in the
        // background.
        Release();
        pid_ = other.pid_;
        pidFd_ = other.pidFd_;
        outputFd_ = other.outputFd_;
        exitCode_ = other.exitCode_;
        pending_ = std::move(other.pending_);
        other.pid_ = other.pidFd_ = other.outputFd_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    Release();
}

void ChildProcess::Release() noexcept {
    if (pidFd_ >= 0) ::close(pidFd_);
    if (outputFd_ >= 0) ::close(outputFd_);
    pidFd_ = outputFd_ = -1;
    if (pid_ > 0 && !exitCode_) {
        int pid = pid_;
        // Creating a thread can throw, which must not leave a noexcept function. The lambda copies
        // the id because this object may be gone before the child ends.
        try {
            // Reaped when it ends, so it does not linger as a zombie.
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (...) {
        }
    }
    pid_ = -1;
}

std::optional<int> ChildProcess::Wait(std::optional<std::chrono::milliseconds> timeout) {
    // A child can be reaped only once, so later calls answer from the stored code.
    if (exitCode_) return exitCode_;
    if (pid_ <= 0) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, timeout ? WNOHANG : 0);
        if (done == pid_) {
            exitCode_ = ExitCodeOf(status);
            return exitCode_;
        }
        if (done < 0 && errno != EINTR) ThrowLastErrno("Cannot wait for process " + std::to_string(pid_));
        // Without a timeout waitpid blocks, so only an interruption leads here. With one, 0 means
        // the child still runs; a timeout of 0 therefore checks once and returns none.
        if (!timeout || done < 0) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (pidFd_ >= 0) {
            // The result is not needed: the next pass asks waitpid, which also reaps the child,
            // and checks the deadline.
            PollReadable(pidFd_, left);
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

void ChildProcess::Kill() noexcept {
    if (exitCode_ || pid_ <= 0) return;
    try {
        // A child that has already ended is reaped here with its own exit code, and no signal is
        // sent.
        if (Wait(std::chrono::milliseconds(0))) return;
        // Not reaped yet, so the id is still this child's.
        ::kill(pid_, SIGKILL);
        Wait();
    } catch (...) {
    }
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    if (outputFd_ < 0) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered lines come before the deadline check, so they are returned even with a timeout
        // of 0. On a timeout an unfinished line stays in `pending_` for the next call.
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !PollReadable(outputFd_, left)) return std::nullopt;
        char buffer[512];
        ssize_t count = ::read(outputFd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // At the end of the output, or on a read error, text without a line feed becomes the last
        // line: "a\nb" gives "a", then "b", then none.
        if (count <= 0) {
            if (pending_.empty()) return std::nullopt;
            std::string line;
            line.swap(pending_);
            return line;
        }
        pending_.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace tessaly::platform
