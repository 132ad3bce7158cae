#pragma once
// One running instance per user: the first process listens on a local socket named from the
// single-instance key in a folder only the user can reach; a later process hands its activation
// to it and ends.
#include <QLocalServer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Interprocess.h"

namespace tessaly::app {

class SingleInstance {
public:
    using Handler = std::function<void(const std::string& payload)>;

    // The folder of the socket: $XDG_RUNTIME_DIR, else a private folder of the user under the
    // temporary folder (created 0700 and refused when another user owns it).
    static std::optional<std::filesystem::path> SocketFolder();
    static std::optional<std::filesystem::path> SocketPath(const std::string& key);

    explicit SingleInstance(std::string key);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Outcome { First, Redirected, Failed };
    // Takes a lock shared by every start of the user and hands the payload to a running instance
    // (Redirected). Otherwise keeps the lock (First) until Listen, so that two starts at once
    // cannot both become the instance; Failed when there is no private folder for the socket.
    // Needs no application object.
    Outcome TryRedirect(const std::string& payload, int timeoutMs = 5000);
    // Becomes the instance that listens (the application object must exist), then lets go of
    // the lock. False when listening failed; the caller then runs on its own.
    bool Listen();

    // Payloads that later instances send; called on the thread of the event loop.
    void SetHandler(Handler handler) { handler_ = std::move(handler); }
    bool IsListening() const { return server_ && server_->isListening(); }
    // Stops listening and removes the socket, so a new process can become the instance.
    void Release();

    // Sends a payload to the instance listening at the path and waits for its acknowledgement
    // (plain sockets: no application object is needed).
    static bool Send(const std::filesystem::path& socketPath, const std::string& payload, int timeoutMs);

    // Largest payload accepted from another process.
    static constexpr qint64 MaximumPayloadBytes = 1 << 20;

private:
    void OnNewConnection();

    std::string key_;
    std::optional<std::filesystem::path> socketPath_;
    platform::ProcessLock lock_;
    std::unique_ptr<QLocalServer> server_;
    Handler handler_;
};

}  // namespace tessaly::app
