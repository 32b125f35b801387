/*
 * Asks the desktop portal over D-Bus which org.freedesktop.portal interfaces it offers, and reads
 * each one's "version" property, all under one shared deadline. It introspects the portal object,
 * extracts interface names from the returned XML, then makes one blocking Properties.Get per name
 * with whatever time remains.
 */
#include "Platform/Session/PortalInterfaces.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QXmlStreamReader>

namespace {

const QString kService = "org.freedesktop.portal.Desktop";
const QString kPath = "/org/freedesktop/portal/desktop";

// A negative remaining time is clamped to 0, so no call is ever given a negative timeout.
int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
}

// Only "interface" start elements are read; nested method and property elements are skipped. The
// prefix filter drops standard interfaces such as org.freedesktop.DBus.Properties.
QStringList portalInterfaceNames(const QString& introspection) {
    QStringList names;
    QXmlStreamReader xml(introspection);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("interface"))
            continue;
        auto name = xml.attributes().value("name").toString();
        if (name.startsWith("org.freedesktop.portal."))
            names.append(name);
    }
    return names;
}

} // namespace

QList<PortalInterface> queryPortalInterfaces(const QDBusConnection& bus, std::chrono::milliseconds budget) {
    QDeadlineTimer deadline(budget);
    auto introspect =
        QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Introspectable", "Introspect");
    auto reply = QDBusConnection(bus).call(introspect, QDBus::Block, remainingMs(deadline));
    // An error reply or an empty reply means no portal answered, so the result is empty.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QList<PortalInterface> interfaces;
    for (const auto& name : portalInterfaceNames(reply.arguments().first().toString())) {
        // This is checked before each Get. Once the deadline passes, later names are skipped and
        // the interfaces gathered so far are returned.
        if (deadline.hasExpired())
            break;
        auto get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
        get << name << QString("version");
        auto version = QDBusConnection(bus).call(get, QDBus::Block, remainingMs(deadline));
        if (version.type() != QDBusMessage::ReplyMessage || version.arguments().isEmpty())
            continue;
        // The property arrives wrapped in a QDBusVariant and is unwrapped twice; a value that is
        // not convertible becomes 0.
        interfaces.append({name, version.arguments().first().value<QDBusVariant>().variant().toUInt()});
    }
    return interfaces;
}
