#include "app/Utilities/SingleInstance.h"

#include <QLocalSocket>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <QtEndian>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Diagnostics.h"
#include "platform/detail/UniqueFd.h"

namespace tessaly::app {

namespace {

// The key as a file name: letters, digits, '.', '-' and '_' kept, the rest '_'.
std::string FileWord(const std::string& key) {
    std::string word;
    for (char c : key) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        word.push_back(keep ? c : '_');
    }
    return word.empty() ? "instance" : word;
}

bool IsPrivateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QByteArray Frame(const std::string& payload) {
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    frame.append(payload.data(), static_cast<qsizetype>(payload.size()));
    return frame;
}

}  // namespace

std::optional<std::filesystem::path> SingleInstance::SocketFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        std::filesystem::path folder(runtime);
        if (IsPrivateFolder(folder)) return folder;
    }
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = "/tmp";
    folder /= "tessaly-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!IsPrivateFolder(folder)) {
        TESSALY_TRACE_ERROR("Cannot use '" + folder.string() + "': it is not a private folder of this user");
        return std::nullopt;
    }
    return folder;
}

std::optional<std::filesystem::path> SingleInstance::SocketPath(const std::string& key) {
    auto folder = SocketFolder();
    if (!folder) return std::nullopt;
    return *folder / (FileWord(key) + ".instance");
}

SingleInstance::SingleInstance(std::string key) : key_(std::move(key)) {}

SingleInstance::~SingleInstance() {
    Release();
    if (lock_ >= 0) ::close(lock_);
}

SingleInstance::Outcome SingleInstance::TryRedirect(const std::string& payload, int timeoutMs) {
    socketPath_ = SocketPath(key_);
    if (!socketPath_) return Outcome::Failed;
    // Two starts at the same moment: the lock makes one of them listen before the other looks.
    const std::filesystem::path lockPath = socketPath_->string() + ".lock";
    platform::detail::UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.Get() < 0) {
        TESSALY_TRACE_ERROR("Cannot open the instance lock '" + lockPath.string() + "'");
        return Outcome::Failed;
    }
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return Outcome::Failed;
    }
    if (Send(*socketPath_, payload, timeoutMs)) return Outcome::Redirected;
    lock_ = lock.Release();
    return Outcome::First;
}

bool SingleInstance::Listen() {
    struct Unlock {
        int& Fd;
        ~Unlock() {
            if (Fd >= 0) ::close(Fd);
            Fd = -1;
        }
    } unlock{lock_};
    if (!socketPath_) return false;
    // No instance answered: a socket left by a process that died is removed first.
    QLocalServer::removeServer(QString::fromStdString(socketPath_->string()));
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(QString::fromStdString(socketPath_->string()))) {
        TESSALY_TRACE_ERROR("Cannot listen on '" + socketPath_->string() + "': " + server->errorString().toStdString());
        return false;
    }
    ::chmod(socketPath_->c_str(), 0600);
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [this] { OnNewConnection(); });
    server_ = std::move(server);
    return true;
}

void SingleInstance::Release() {
    if (!server_) return;
    const QString name = server_->fullServerName();
    server_->close();
    server_.reset();
    QLocalServer::removeServer(name);
}

bool SingleInstance::Send(const std::filesystem::path& socketPath, const std::string& payload, int timeoutMs) {
    if (static_cast<qint64>(payload.size()) > MaximumPayloadBytes) return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    platform::detail::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0) return false;
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
    const QByteArray frame = Frame(payload);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto remaining = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
    };
    qsizetype sent = 0;
    while (sent < frame.size()) {
        pollfd poll {socket.Get(), POLLOUT, 0};
        if (::poll(&poll, 1, remaining()) <= 0) return false;
        const ssize_t n = ::send(socket.Get(), frame.constData() + sent, static_cast<std::size_t>(frame.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += n;
    }
    // The instance answers one byte once it has taken the activation.
    for (;;) {
        pollfd poll {socket.Get(), POLLIN, 0};
        const int ready = ::poll(&poll, 1, remaining());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char ack = 0;
        const ssize_t n = ::recv(socket.Get(), &ack, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 && ack == 1;
    }
}

void SingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (socket->bytesAvailable() < 4) return;
            quint32 length = 0;
            socket->peek(reinterpret_cast<char*>(&length), 4);
            length = qFromBigEndian(length);
            if (length > MaximumPayloadBytes) {
                TESSALY_TRACE_WARNING("Refused an activation of " + std::to_string(length) + " bytes");
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return;
            socket->read(4);
            const QByteArray data = socket->read(length);
            const char ack = 1;
            socket->write(&ack, 1);
            socket->flush();
            if (handler_) handler_(std::string(data.constData(), static_cast<std::size_t>(data.size())));
        });
    }
}

}  // namespace tessaly::app
