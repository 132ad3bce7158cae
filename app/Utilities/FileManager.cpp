/*
 * Shows a file by the first way that applies: an installed shower, a blocking D-Bus call to the
 * desktop's file manager, or a detached xdg-open on the parent folder.
 */
#include "app/Utilities/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "app/Utilities/GuardedSlot.h"

namespace tessaly::app {

namespace {

GuardedSlot<FileManager::Shower>& ShowerSlot() {
    static GuardedSlot<FileManager::Shower> shower;
    return shower;
}

bool ShowThroughDBus(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Waits at most 5 seconds; an error or a timeout is not a ReplyMessage, so ShowItem goes on to
    // xdg-open.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

void FileManager::SetShower(Shower shower) {
    ShowerSlot().Set(std::move(shower));
}

bool FileManager::ShowItem(const std::string& path) {
    // The shower's answer is final: false does not fall through to the desktop. It runs on a copy,
    // outside the slot's lock.
    if (const Shower shower = ShowerSlot().Get()) return shower(path);
    const QString file = QString::fromStdString(path);
    if (ShowThroughDBus(file)) return true;
    // An argument vector, never a shell line: the path cannot become a command.
    return QProcess::startDetached("xdg-open", {QFileInfo(file).absolutePath()});
}

}  // namespace tessaly::app
