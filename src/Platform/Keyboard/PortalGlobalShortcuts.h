#pragma once

#include "Platform/Keyboard/HotkeyBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QVariantMap>
#include <functional>

class QDBusArgument;
class QDBusPendingCall;
class QDBusServiceWatcher;

// One of our shortcuts as the desktop portal knows it.
struct PortalShortcut {
    QString name;        // the GlobalShortcuts name ("pushToTalk")
    QString id;          // the portal's shortcut id ("push-to-talk")
    QString description; // what the desktop's dialog shows
};

// A bound shortcut as the desktop reports it.
struct PortalShortcutBinding {
    QString id;
    QString description;
    // What the desktop assigned, in its own words; empty when the user has not assigned a key yet.
    QString trigger;
    // False once a press came without a release in between: that shortcut then works as a toggle.
    bool releases = true;

    bool operator==(const PortalShortcutBinding&) const = default;
};

// Global shortcuts through org.freedesktop.portal.GlobalShortcuts: registers the application id where
// the portal has a registry, creates a session and binds every declared shortcut in one call, with the
// user's keys as preferred triggers; the desktop decides the keys in the end. Activated and Deactivated
// reach the handler as press and release. Every call is asynchronous. Main thread only.
class PortalGlobalShortcuts final : public QObject, public HotkeyBackend {
    Q_OBJECT

public:
    enum class State { Connecting, Bound, Refused, Unavailable };

    // bus: a connection of its own, so that the registry sees its first call.
    PortalGlobalShortcuts(QDBusConnection bus, QString appId, QList<PortalShortcut> shortcuts,
                          QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;

    void declare(int id, const QString& name) override;
    GrabResult grab(int id, const Shortcut& shortcut) override;
    void ungrab(int) override {}
    void setHandler(Handler handler) override { m_handler = std::move(handler); }

    State state() const { return m_state; }
    QList<PortalShortcutBinding> bindings() const;
    // Whether the portal has a dialog to change the keys (ConfigureShortcuts, version 2).
    bool canConfigure() const { return m_state == State::Bound && m_version >= 2; }
    void configure();

    // "CTRL+LOGO+x": a shortcut as the portal's preferred_trigger spells it.
    static QString preferredTrigger(const Shortcut& shortcut);

Q_SIGNALS:
    void bindingsChanged();

private Q_SLOTS:
    void handleActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                         const QVariantMap& options);
    void handleDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                           const QVariantMap& options);
    void handleShortcutsChanged(const QDBusMessage& message);
    void handleSessionClosed(const QDBusMessage& message);

private:
    struct Entry {
        PortalShortcut shortcut;
        int hotkeyId = 0;
        QString preferredTrigger;
        QString trigger;
        bool held = false;
        bool releases = true;
    };
    using Continuation = std::function<void(bool answered, const QVariantMap& results)>;

    void start();
    void readVersion();
    void createSession();
    void bindShortcuts();
    // Calls a portal method that answers through a Request object; then runs once with its response.
    void request(const QString& method, const QList<QVariant>& arguments, Continuation then);
    void watchReply(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> then);
    void takeShortcuts(const QDBusArgument& shortcuts);
    void press(Entry& entry);
    void release(Entry& entry);
    void portalLost();
    void setState(State state);
    Entry* entryWithId(const QString& id);

    QDBusConnection m_bus;
    QString m_appId;
    QList<Entry> m_entries;
    Handler m_handler;
    QDBusServiceWatcher* m_watcher;
    // Counts the sessions lost, so that an answer meant for an earlier one is dropped.
    int m_portalLosses = 0;
    QString m_session;
    quint32 m_version = 0;
    State m_state = State::Connecting;
    bool m_startScheduled = false;
    bool m_starting = false;
};
