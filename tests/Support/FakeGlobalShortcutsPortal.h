/*
 * Runs a dbusmock template as the desktop portal on a private session bus and drives it over its
 * own named connection. The constructor starts the Python process with the bus's environment and
 * waits for the portal name to appear. The fake interface then lets tests press, release or
 * reassign a bound shortcut, and returns as JSON the calls it recorded and the shortcuts last
 * bound. The destructor stops the process and drops the named connection.
 */
#pragma once

#include "Support/PrivateSessionBus.h"
#include "Support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <chrono>

// tests/service-fixtures/global_shortcuts_portal.py under python3-dbusmock, as the desktop portal on a
// private bus: it records the calls and presses or releases a bound shortcut when told.
class FakeGlobalShortcutsPortal {
public:
    // The portal's standard bus name and object path, where the application looks for the desktop
    // portal.
    static inline const QString kService = "org.freedesktop.portal.Desktop";
    static inline const QString kPath = "/org/freedesktop/portal/desktop";

    // parameters: the template's (version, registry, assigned) as a JSON object.
    FakeGlobalShortcutsPortal(const PrivateSessionBus& bus, const QJsonObject& parameters)
        : m_bus(bus.connect("fake-portal-driver")) {
        // The child inherits the private bus's environment, so it registers there and not on the
        // shared session bus.
        m_process.setProcessEnvironment(bus.environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The template is located through ORLAVINE_SOURCE_DIR, and the parameters are passed to it
        // as compact JSON after -p.
        m_process.start("/usr/bin/python3",
                        {"-m", "dbusmock", "-t",
                         qEnvironmentVariable("ORLAVINE_SOURCE_DIR") +
                             "/tests/service-fixtures/global_shortcuts_portal.py",
                         "-p", QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
        EXPECT_TRUE(m_process.waitForStarted());
        // Startup is counted as finished only once the portal name is registered on the bus, with
        // up to 30 seconds allowed.
        EXPECT_TRUE(waitUntil([this] { return isRunning(); }, std::chrono::seconds(30)));
    }
    // Stopping first and then dropping the named connection means a later instance can reuse the
    // name.
    ~FakeGlobalShortcutsPortal() {
        stop();
        PrivateSessionBus::disconnect("fake-portal-driver");
    }

    bool isRunning() const { return m_bus.interface()->isServiceRegistered(kService).value(); }
    // Returns at once if the process has already ended; otherwise it sends a terminate request and
    // blocks until the process exits.
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished();
    }

    void press(const QString& id) { call("Press", {id}); }
    void release(const QString& id) { call("Release", {id}); }
    void reassign(const QString& id, const QString& trigger) { call("Reassign", {id, trigger}); }
    // "CreateSession", "BindShortcuts", "Register <app id>", "ConfigureShortcuts <session>"…, in order.
    QStringList events() {
        QStringList list;
        for (const auto& event : json("Events").array())
            list << event.toString();
        return list;
    }
    // What BindShortcuts was last given: id, description and preferred_trigger of each shortcut.
    QJsonArray bound() { return json("Bound").array(); }

private:
    // Blocks for up to 20 seconds. A reply that is not a normal return fails the test with the
    // error text, but is still returned to the caller.
    QDBusMessage call(const QString& method, const QVariantList& arguments) {
        auto message = QDBusMessage::createMethodCall(kService, kPath, "org.orlavine.FakePortal", method);
        message.setArguments(arguments);
        auto reply = m_bus.call(message, QDBus::Block, 20000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply;
    }
    QJsonDocument json(const QString& method) {
        auto reply = call(method, {});
        // The answer arrives as JSON text in the first argument; if it is missing or unparsable,
        // the document is null and array() gives an empty list.
        return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8());
    }

    QDBusConnection m_bus;
    QProcess m_process;
};
