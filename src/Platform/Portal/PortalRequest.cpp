#include "Platform/Portal/PortalRequest.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QRandomGenerator>

namespace {

const QString kRequestInterface = "org.freedesktop.portal.Request";

} // namespace

QDBusMessage portalMethodCall(const QString& interface, const QString& method) {
    return QDBusMessage::createMethodCall(kPortalService, kPortalObjectPath, interface, method);
}

QString newPortalToken() {
    return QString("orlavine%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
}

QString portalObjectPath(const QDBusConnection& bus, const QString& kind, const QString& token) {
    auto sender = bus.baseService().mid(1).replace('.', '_');
    return kPortalObjectPath + "/" + kind + "/" + sender + "/" + token;
}

PortalRequest::PortalRequest(const QDBusConnection& bus, QString path, Done done, QObject* context)
    : QObject(context), m_bus(bus), m_path(std::move(path)), m_done(std::move(done)) {
    m_bus.connect(kPortalService, m_path, kRequestInterface, "Response", this,
                  SLOT(onResponse(uint, QVariantMap)));
    auto* watcher =
        new QDBusServiceWatcher(kPortalService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { finish({}); });
}

void PortalRequest::send(const QDBusConnection& bus, QDBusMessage call, QVariantMap options, Done done,
                         QObject* context) {
    const auto token = newPortalToken();
    auto* request = new PortalRequest(bus, portalObjectPath(bus, "request", token), std::move(done), context);
    options.insert("handle_token", token);
    call << options;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(call), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError()) {
            request->finish({});
            return;
        }
        // Portals older than 0.9 choose the path themselves.
        const auto path = reply.value().path();
        if (path == request->m_path)
            return;
        request->m_bus.disconnect(kPortalService, request->m_path, kRequestInterface, "Response", request,
                                  SLOT(onResponse(uint, QVariantMap)));
        request->m_path = path;
        request->m_bus.connect(kPortalService, path, kRequestInterface, "Response", request,
                               SLOT(onResponse(uint, QVariantMap)));
    });
}

void PortalRequest::onResponse(uint response, const QVariantMap& results) {
    if (response == 0)
        finish({PortalResponse::Kind::answered, results});
    else
        finish({PortalResponse::Kind::refused, {}});
}

void PortalRequest::finish(const PortalResponse& response) {
    if (m_finished)
        return;
    m_finished = true;
    m_bus.disconnect(kPortalService, m_path, kRequestInterface, "Response", this,
                     SLOT(onResponse(uint, QVariantMap)));
    auto done = std::move(m_done);
    deleteLater();
    done(response);
}
