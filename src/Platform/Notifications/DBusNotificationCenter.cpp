#include "Platform/Notifications/DBusNotificationCenter.h"

#include "Core/BundleInfo.h"
#include "Core/Logger.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QPromise>
#include <memory>

namespace {

constexpr auto kPath = "/org/freedesktop/Notifications";
constexpr auto kInterface = "org.freedesktop.Notifications";

// Calls handler(reply) once the call ends, with a reply, an error or the timeout.
template <class Handler> void onReply(const QDBusPendingCall& call, Handler handler) {
    auto* watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [handler = std::move(handler)](QDBusPendingCallWatcher* finished) {
                         handler(finished->reply());
                         finished->deleteLater();
                     });
}

bool isAbsentServer(const QDBusMessage& reply) {
    auto name = reply.errorName();
    return name == QDBusError::errorString(QDBusError::ServiceUnknown) ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

bool argumentsAre(const QDBusMessage& reply, QMetaType::Type type, qsizetype count) {
    const auto arguments = reply.arguments();
    if (arguments.size() != count)
        return false;
    for (const auto& argument : arguments) {
        if (argument.metaType().id() != type)
            return false;
    }
    return true;
}

NotificationAuthorization authorizationFrom(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage) {
        if (argumentsAre(reply, QMetaType::QString, 4))
            return NotificationAuthorization::authorized;
        Logger::shared().warn("Notification server sent a malformed server information reply (signature \"" +
                              reply.signature() + "\")");
        return NotificationAuthorization::notDetermined;
    }
    if (isAbsentServer(reply))
        return NotificationAuthorization::denied;
    Logger::shared().warn("Notification server did not answer: " + reply.errorMessage());
    return NotificationAuthorization::notDetermined;
}

} // namespace

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection bus, QString service, int timeoutMilliseconds)
    : m_bus(std::move(bus)), m_service(std::move(service)), m_timeoutMilliseconds(timeoutMilliseconds) {}

QFuture<NotificationAuthorization> DBusNotificationCenter::authorizationStatus() {
    auto promise = std::make_shared<QPromise<NotificationAuthorization>>();
    promise->start();
    auto call = QDBusMessage::createMethodCall(m_service, kPath, kInterface, "GetServerInformation");
    onReply(m_bus.asyncCall(call, m_timeoutMilliseconds), [promise](const QDBusMessage& reply) {
        promise->addResult(authorizationFrom(reply));
        promise->finish();
    });
    return promise->future();
}

void DBusNotificationCenter::add(const UserNotificationRequest& request) {
    // A server that reads markup in bodies would take "<" or "&" of an error message as markup.
    auto capabilities = QDBusMessage::createMethodCall(m_service, kPath, kInterface, "GetCapabilities");
    onReply(m_bus.asyncCall(capabilities, m_timeoutMilliseconds), [bus = m_bus, service = m_service,
                                                                   timeout = m_timeoutMilliseconds,
                                                                   request](const QDBusMessage& reply) {
        const bool readsMarkup = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                                 reply.arguments().first().toStringList().contains("body-markup");
        notify(bus, service, timeout, request, readsMarkup ? request.body.toHtmlEscaped() : request.body);
    });
}

void DBusNotificationCenter::notify(const QDBusConnection& bus, const QString& service,
                                    int timeoutMilliseconds, const UserNotificationRequest& request,
                                    const QString& body) {
    auto call = QDBusMessage::createMethodCall(service, kPath, kInterface, "Notify");
    const QVariantMap hints{{"suppress-sound", true}};
    // Replaces-id 0: the server gives every notice an id of its own, so none replaces another.
    call << appDisplayName() << 0u << QString() << request.title << body << QStringList() << hints << -1;
    onReply(bus.asyncCall(call, timeoutMilliseconds), [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && !argumentsAre(reply, QMetaType::UInt, 1))
            Logger::shared().warn("Notification server sent a malformed reply to Notify (signature \"" +
                                  reply.signature() + "\")");
    });
}
