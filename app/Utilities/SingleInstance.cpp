/*
 * A starting process calls TryRedirect, which takes a file lock and offers its payload to the
 * socket. An acknowledged payload ends there; otherwise the lock moves into lock_ and stays held
 * until Listen returns. Listen uses the path that TryRedirect stored, so it must come second. From
 * then on OnNewConnection reads each payload as a 4-byte length and its bytes, acknowledges it and
 * passes it to the handler.
 */
#include "app/Utilities/SingleInstance.h"

#include <QLocalSocket>
#include <QtEndian>

#include "common/Diagnostics.h"
#include "platform/FileFacts.h"

namespace tessaly::app {

namespace {

// The key as a file name: letters, digits, '.', '-' and '_' kept, the rest '_'.
std::string FileWord(const std::string& key) {
    // Replacing '/' keeps the key a single path component: "a/b c" becomes "a_b_c".
    std::string word;
    for (char c : key) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        word.push_back(keep ? c : '_');
    }
    return word.empty() ? "instance" : word;
}

// Looks at the entry itself and not at a link's target. No permission may be left for group or
// others: 0700 passes, 0750 fails because 0750 & 077 is 050.
bool IsPrivateFolder(const std::filesystem::path& folder) {
    const auto facts = platform::InspectFile(folder, platform::FollowLink::No);
    if (!facts || facts->Kind != platform::FileKind::Folder) return false;
    return facts->Owner == platform::UserId() && (facts->Mode & 077) == 0;
}

// The length goes first in big-endian order, so 5 bytes of payload give a 9-byte frame starting 00
// 00 00 05. Send checks the size beforehand, so the cast to 32 bits loses nothing.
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
        // An unsuitable runtime folder is no error; the search goes on to the temporary folder.
        if (IsPrivateFolder(folder)) return folder;
    }
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = "/tmp";
    folder /= "tessaly-" + std::to_string(platform::UserId());
    if (!platform::MakePrivateFolder(folder)) return std::nullopt;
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
}

SingleInstance::Outcome SingleInstance::TryRedirect(const std::string& payload, int timeoutMs) {
    socketPath_ = SocketPath(key_);
    if (!socketPath_) return Outcome::Failed;
    // Two starts at the same moment: the lock makes one of them listen before the other looks.
    const std::filesystem::path lockPath = socketPath_->string() + ".lock";
    platform::ProcessLock lock(lockPath);
    if (!lock.IsOpen()) {
        TESSALY_TRACE_ERROR("Cannot open the instance lock '" + lockPath.string() + "'");
        return Outcome::Failed;
    }
    if (!lock.Lock()) return Outcome::Failed;
    if (Send(*socketPath_, payload, timeoutMs)) return Outcome::Redirected;
    // The member keeps the lock held after this method returns, which closes the gap between
    // finding no instance and listening.
    lock_ = std::move(lock);
    return Outcome::First;
}

bool SingleInstance::Listen() {
    // Declared before the first return, so the lock is let go on failure as well as on success.
    struct Unlock {
        platform::ProcessLock& Lock;
        ~Unlock() { Lock.Unlock(); }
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
    std::error_code ignored;
    std::filesystem::permissions(*socketPath_, std::filesystem::perms(0600), ignored);
    // The server is also the context object, so the connection ends with it.
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [this] { OnNewConnection(); });
    // Set only after listening succeeded, so after a failure IsListening is false and Release has
    // nothing to do.
    server_ = std::move(server);
    return true;
}

void SingleInstance::Release() {
    if (!server_) return;
    // Read while the server still exists, because removeServer needs the name after the reset.
    const QString name = server_->fullServerName();
    server_->close();
    server_.reset();
    QLocalServer::removeServer(name);
}

bool SingleInstance::Send(const std::filesystem::path& socketPath, const std::string& payload, int timeoutMs) {
    // The limit itself is allowed: 1048576 bytes pass and one more is refused before connecting,
    // matching the receiver's check.
    if (static_cast<qint64>(payload.size()) > MaximumPayloadBytes) return false;
    const QByteArray frame = Frame(payload);
    // The instance answers one byte once it has taken the activation.
    char ack = 0;
    return platform::ExchangeOverLocalSocket(socketPath, {frame.constData(), static_cast<std::size_t>(frame.size())},
                                             {&ack, 1}, timeoutMs) &&
           ack == 1;
}

void SingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Each socket deletes itself on disconnection, whichever side closes.
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (socket->bytesAvailable() < 4) return;
            quint32 length = 0;
            // Peeking leaves the length in the buffer, so a later readyRead can start again from
            // the same place when the payload is still incomplete.
            socket->peek(reinterpret_cast<char*>(&length), 4);
            length = qFromBigEndian(length);
            if (length > MaximumPayloadBytes) {
                TESSALY_TRACE_WARNING("Refused an activation of " + std::to_string(length) + " bytes");
                socket->abort();
                return;
            }
            // A payload of 10 bytes waits here until 14 are buffered.
            if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return;
            socket->read(4);
            const QByteArray data = socket->read(length);
            const char ack = 1;
            socket->write(&ack, 1);
            // The acknowledgement is sent before the handler runs, so slow handling does not use
            // up the sender's timeout.
            socket->flush();
            if (handler_) handler_(std::string(data.constData(), static_cast<std::size_t>(data.size())));
        });
    }
}

}  // namespace tessaly::app
