#include "Platform/Desktop/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

void revealInFileManager(const QString& filePath) {
    auto call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(filePath).toString()} << QString();
    // Asynchronous: starting a file manager on demand can take seconds, and the GUI must not wait.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 10000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder = QFileInfo(filePath).absolutePath()](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         // A slow file manager may still open its window: fall back only when none exists.
                         auto error = finished->error().type();
                         if (finished->isError() && error != QDBusError::NoReply &&
                             error != QDBusError::Timeout)
                             QProcess::startDetached("xdg-open", {folder});
                     });
}
