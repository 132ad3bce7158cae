#pragma once
// Meeting other processes: a lock they share through a file, a request over a local socket, and
// the requests to end that the system delivers as signals.
#include <filesystem>
#include <span>

#include "platform/UniqueFd.h"

namespace tessaly::platform {

// An exclusive lock that processes take on one file, held until Unlock or until the object goes.
class ProcessLock {
public:
    ProcessLock() = default;
    // Opens the lock file (created 0600 when missing, never through a link); IsOpen() is false
    // when it cannot be opened.
    explicit ProcessLock(const std::filesystem::path& path);

    bool IsOpen() const noexcept { return file_.Get() >= 0; }
    // Waits until this process holds the lock; false when it cannot be taken.
    bool Lock();
    void Unlock() noexcept { file_.Reset(-1); }

private:
    detail::UniqueFd file_;
};

// Connects to the stream socket at path, sends the whole request and reads exactly reply.size()
// bytes back, sending and reading within timeoutMs in all. False when the path is too long for
// a socket, nothing listens there, or the exchange failed or ran out of time.
bool ExchangeOverLocalSocket(const std::filesystem::path& path, std::span<const char> request, std::span<char> reply,
                             int timeoutMs);

// Whether the descriptor has input to read now.
bool HasInputWaiting(int fd) noexcept;

// A descriptor that becomes readable when the process is asked to end (SIGTERM, SIGINT), so that
// an event loop can close as the user would; -1 when it cannot be set up. Set up once per process.
int WatchQuitSignals();
// Takes one request to end off that descriptor.
void TakeQuitSignal() noexcept;

}  // namespace tessaly::platform
