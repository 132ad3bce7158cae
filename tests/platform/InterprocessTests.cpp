#include "platform/Interprocess.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace tessaly::platform {
namespace {

namespace fs = std::filesystem;

// A listening socket at a path that accepts one connection and hands it to `serve`.
class Listener {
public:
    explicit Listener(const fs::path& path) : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(socket_.Get(), 1), 0);
    }
    template <typename Serve>
    std::thread ServeOne(Serve serve) {
        return std::thread([this, serve] {
            detail::UniqueFd client(::accept(socket_.Get(), nullptr, nullptr));
            serve(client.Get());
        });
    }

private:
    detail::UniqueFd socket_;
};

std::string ReadExactly(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, bytes.data() + got, size - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The request arrives whole and the reply is read back whole, even when it comes in pieces; a
// peer that never answers, a path with no listener and a path too long for a socket all fail.
TEST(InterprocessTest, LocalSocketExchange) {
    testing::TempDir root;
    const fs::path path = root / "s";
    const std::string request(200'000, 'r');
    std::string seen;
    {
        Listener listener(path);
        auto server = listener.ServeOne([&](int client) {
            seen = ReadExactly(client, request.size());
            ASSERT_EQ(::write(client, "ab", 2), 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(::write(client, "c", 1), 1);
        });
        std::array<char, 3> reply{};
        EXPECT_TRUE(ExchangeOverLocalSocket(path, request, reply, 5000));
        server.join();
        EXPECT_EQ(seen, request);
        EXPECT_EQ(std::string(reply.data(), reply.size()), "abc");
    }
    fs::remove(path);
    {
        Listener listener(path);
        auto server = listener.ServeOne([&](int client) { seen = ReadExactly(client, 2); });
        char reply = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ExchangeOverLocalSocket(path, std::string("hi"), {&reply, 1}, 5000)) << "closed without an answer";
        server.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
    fs::remove(path);
    {
        Listener listener(path);
        std::atomic<bool> done{false};
        auto server = listener.ServeOne([&](int) {
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        char reply = 0;
        EXPECT_FALSE(ExchangeOverLocalSocket(path, std::string("hi"), {&reply, 1}, 100)) << "no answer in time";
        done = true;
        server.join();
    }
    char reply = 0;
    EXPECT_FALSE(ExchangeOverLocalSocket(root / "none", std::string("hi"), {&reply, 1}, 100));
    EXPECT_FALSE(ExchangeOverLocalSocket(root / std::string(200, 'n'), std::string("hi"), {&reply, 1}, 100));
}

// Two holders of the same lock file exclude each other until the first lets go; a lock file
// that is a link is not opened.
TEST(InterprocessTest, ProcessLockIsExclusiveUntilUnlocked) {
    testing::TempDir root;
    ProcessLock first(root / "lock");
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(first.Lock());
    std::atomic<bool> taken{false};
    std::thread other([&] {
        ProcessLock second(root / "lock");
        ASSERT_TRUE(second.IsOpen());
        EXPECT_TRUE(second.Lock());
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken);
    first.Unlock();
    other.join();
    EXPECT_TRUE(taken);

    fs::create_symlink(root / "lock", root / "link");
    EXPECT_FALSE(ProcessLock(root / "link").IsOpen());
}

}  // namespace
}  // namespace tessaly::platform
