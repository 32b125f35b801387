#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>
#include <functional>

// How a portal request ended.
struct PortalResponse {
    enum class Kind {
        answered,
        // The user cancelled, or the portal ended the interaction some other way.
        refused,
        // The call failed, or the portal left the bus before it answered.
        unanswered,
    };

    Kind kind = Kind::unanswered;
    QVariantMap results;
};

// One call to a desktop portal method that answers later through a Request object's Response signal.
// Subscribes to the response before calling, so an answer that comes at once is not missed. Deletes
// itself after delivering exactly once.
class PortalRequest : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(const PortalResponse& response)>;

    // `call` is the method call without its options; the request's handle_token is added to `options`,
    // which go last.
    static void send(const QDBusConnection& bus, QDBusMessage call, QVariantMap options, Done done,
                     QObject* context);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);

private:
    PortalRequest(const QDBusConnection& bus, QString path, Done done, QObject* context);
    void finish(const PortalResponse& response);

    QDBusConnection m_bus;
    QString m_path;
    Done m_done;
    bool m_finished = false;
};

// The desktop portal's bus name and the object its interfaces live on.
inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalObjectPath = QStringLiteral("/org/freedesktop/portal/desktop");

// A call of one of the portal object's methods.
QDBusMessage portalMethodCall(const QString& interface, const QString& method);

// A fresh handle_token or session_handle_token.
QString newPortalToken();

// The object path the portal gives a request or session made with this token.
QString portalObjectPath(const QDBusConnection& bus, const QString& kind, const QString& token);
