/*
 * Offers the pieces processes use to coordinate: an exclusive file lock, a request and reply over
 * a local socket, and quit signals delivered as readable bytes. For the signals, WatchQuitSignals
 * returns a descriptor for the event loop to wait on; the handler writes a byte to its other end,
 * and TakeQuitSignal consumes it.
 */
#include "platform/Interprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

namespace tessaly::platform {

// Close-on-exec keeps a started program from inheriting the descriptor and holding the lock on.
// O_NOFOLLOW refuses a path whose last part is a symbolic link.
ProcessLock::ProcessLock(const std::filesystem::path& path)
    : file_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {}

// Blocks until the lock is free. A signal merely restarts the wait; any other error returns false.
bool ProcessLock::Lock() {
    while (::flock(file_.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Succeeds only when the whole request was sent and the reply buffer was filled completely, so the
// caller must size the buffer to the exact reply. A peer that closes early gives false.
bool ExchangeOverLocalSocket(const std::filesystem::path& path, std::span<const char> request, std::span<char> reply,
                             int timeoutMs) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    // Leaves room for the terminating null: with the 108 bytes of Linux, the path may have at most
    // 107.
    if (name.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    detail::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0) return false;
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Both loops draw on one deadline: if sending uses 200 of 500 ms, about 300 remain for the
    // reply. The result is clamped at zero because poll takes a negative timeout as waiting
    // forever.
    auto remaining = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                   .count()));
    };
    std::size_t sent = 0;
    while (sent < request.size()) {
        pollfd waiting{socket.Get(), POLLOUT, 0};
        if (::poll(&waiting, 1, remaining()) <= 0) return false;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        const ssize_t n = ::send(socket.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    std::size_t received = 0;
    while (received < reply.size()) {
        pollfd waiting{socket.Get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, remaining());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(socket.Get(), reply.data() + received, reply.size() - received, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        received += static_cast<std::size_t>(n);
    }
    return true;
}

// A zero timeout makes this a check that never waits. It is also true when the other end has
// closed, as poll reports that unasked.
bool HasInputWaiting(int fd) noexcept {
    pollfd waiting{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&waiting, 1, 0) > 0;
}

namespace {
// Written from the signal handler, read by the event loop.
int quitPipe[2] = {-1, -1};

// Does nothing but write, which is allowed inside a signal handler.
extern "C" void OnQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(quitPipe[1], &byte, 1);
}
}  // namespace

int WatchQuitSignals() {
    // The pair must exist before the handlers are installed, since a signal may arrive at once and
    // write to it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitPipe) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume by themselves; poll still returns EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return quitPipe[0];
}

// Takes one byte, so one signal, and blocks if none is waiting; call it once the descriptor is
// readable.
void TakeQuitSignal() noexcept {
    char byte = 0;
    [[maybe_unused]] ssize_t read = ::read(quitPipe[0], &byte, 1);
}

}  // namespace tessaly::platform
