/*
 * Posts work to the application object's thread; the queued connection defers it even when the
 * caller is already there.
 */
#include "app/Utilities/Dispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tessaly::app {

bool Dispatcher::TryEnqueue(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !work) return false;
    return QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace tessaly::app
