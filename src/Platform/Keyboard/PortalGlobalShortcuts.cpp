/*
 * Binds the application's shortcuts through the desktop portal's GlobalShortcuts interface and
 * turns its Activated and Deactivated signals into handler presses and releases. declare records
 * ids and schedules start once, and grab stores preferred triggers. start registers the app id,
 * reads the interface version, creates a session and binds every declared entry, then
 * takeShortcuts stores the keys the desktop chose. A service watcher reruns this chain when the
 * portal gets a new owner, and portalLost bumps m_portalLosses so that answers to older requests
 * are dropped. Every state change emits bindingsChanged.
 */
#include "Platform/Keyboard/PortalGlobalShortcuts.h"

#include "Core/Logger.h"
#include "Platform/Keyboard/X11Keys.h"
#include "Platform/Portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>
#include <QTimer>

namespace {

const QString kInterface = "org.freedesktop.portal.GlobalShortcuts";
const QString kSessionInterface = "org.freedesktop.portal.Session";
const QString kRegistryInterface = "org.freedesktop.host.portal.Registry";

// One element of the portal's a(sa{sv}) shortcut lists.
struct ShortcutEntry {
    // The operators below read and write this struct as a D-Bus structure (sa{sv}).
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// Placed outside any namespace because the macro specializes a template at global scope.
Q_DECLARE_METATYPE(ShortcutEntry)

namespace {

void registerTypes() {
    // The static's initializer runs only once, so later instances do not register again. The list
    // type is needed to send BindShortcuts and to read the shortcuts results.
    static const bool registered = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The session handle comes as an object path, or as a string from portals before 1.18.
QString pathOrString(const QVariant& value) {
    // Only a value that really holds an object path is read as one; anything else is taken as
    // text.
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus, QString appId,
                                             QList<PortalShortcut> shortcuts, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_appId(std::move(appId)),
      m_watcher(
          new QDBusServiceWatcher(kPortalService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this)) {
    // Entries whose hotkeyId is still 0 count as undeclared: entryWithId and bindShortcuts skip
    // them.
    registerTypes();
    for (auto& shortcut : shortcuts) {
        Entry entry;
        entry.shortcut = std::move(shortcut);
        m_entries.append(entry);
    }
    // When the owner is replaced, the lost session is torn down first and then a new one is
    // started; a first appearance only starts.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                if (!oldOwner.isEmpty())
                    portalLost();
                if (!newOwner.isEmpty())
                    start();
            });
    // These signals are subscribed for every session; each handler filters them against m_session.
    m_bus.connect(kPortalService, kPortalObjectPath, kInterface, "Activated", this,
                  SLOT(handleActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(kPortalService, kPortalObjectPath, kInterface, "Deactivated", this,
                  SLOT(handleDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(kPortalService, kPortalObjectPath, kInterface, "ShortcutsChanged", this,
                  SLOT(handleShortcutsChanged(QDBusMessage)));
    // An empty path matches Closed from any object; handleSessionClosed compares the sender's path
    // with m_session.
    m_bus.connect(kPortalService, {}, kSessionInterface, "Closed", this,
                  SLOT(handleSessionClosed(QDBusMessage)));
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    if (m_session.isEmpty())
        return;
    // The destructor does not wait for the reply.
    m_bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, m_session, kSessionInterface, "Close"));
}

// Every entry with that name takes the id.
void PortalGlobalShortcuts::declare(int id, const QString& name) {
    for (auto& entry : m_entries)
        if (entry.shortcut.name == name)
            entry.hotkeyId = id;
    // Every name is declared in one go at start: bind them together once the event loop turns.
    if (std::exchange(m_startScheduled, true))
        return;
    // std::exchange returns the old flag, so only the first declare schedules start. The flag is
    // never reset.
    QTimer::singleShot(0, this, &PortalGlobalShortcuts::start);
}

HotkeyBackend::GrabResult PortalGlobalShortcuts::grab(int id, const Shortcut& shortcut) {
    // preferredTrigger is only sent by bindShortcuts, so a grab made after binding takes effect at
    // the next session.
    for (auto& entry : m_entries)
        if (entry.hotkeyId == id)
            entry.preferredTrigger = preferredTrigger(shortcut);
    // The desktop decides the keys and asks the user itself.
    return GrabResult::Grabbed;
}

// A copy of the current state; bindingsChanged announces later changes.
QList<PortalShortcutBinding> PortalGlobalShortcuts::bindings() const {
    QList<PortalShortcutBinding> list;
    for (const auto& entry : m_entries)
        list.append({entry.shortcut.id, entry.shortcut.description, entry.trigger, entry.releases});
    return list;
}

void PortalGlobalShortcuts::configure() {
    if (!canConfigure())
        return;
    // The arguments are the session, an empty parent window and no options. A failure is only
    // logged.
    auto call = portalMethodCall(kInterface, "ConfigureShortcuts");
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QString() << QVariantMap();
    watchReply(m_bus.asyncCall(call), [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            Logger::shared().warn("The desktop's shortcut dialog did not open: " + reply.errorMessage());
    });
}

// Builds the portal's trigger text: modifiers in the order CTRL, ALT, SHIFT, LOGO, then the keysym
// name, joined by '+'. Ctrl and Alt with key <key> give "CTRL+ALT+<key>". A key with no keysym
// name gives an empty string, and bindShortcuts then sends no preferred_trigger.
QString PortalGlobalShortcuts::preferredTrigger(const Shortcut& shortcut) {
    const KeySym keysym = keysymForQtKey(shortcut.key);
    const char* keyName = keysym == NoSymbol ? nullptr : XKeysymToString(keysym);
    if (!keyName)
        return {};
    QStringList parts;
    if (shortcut.modifiers.testFlag(Qt::ControlModifier))
        parts << "CTRL";
    if (shortcut.modifiers.testFlag(Qt::AltModifier))
        parts << "ALT";
    if (shortcut.modifiers.testFlag(Qt::ShiftModifier))
        parts << "SHIFT";
    if (shortcut.modifiers.testFlag(Qt::MetaModifier))
        parts << "LOGO";
    parts << QString::fromLatin1(keyName);
    return parts.join('+');
}

void PortalGlobalShortcuts::start() {
    // One start at a time: the portal may come back while the first start still waits.
    if (m_starting || !m_session.isEmpty())
        return;
    // m_starting stays set until setState leaves Connecting, whether the chain fails or reaches
    // Bound. After that, a non-empty m_session blocks repeated starts.
    m_starting = true;
    setState(State::Connecting);
    // Before any other call on this connection; portals without a registry answer with an error.
    auto call = portalMethodCall(kRegistryInterface, "Register");
    call << m_appId << QVariantMap();
    // The Register reply is ignored: success and error both go on to readVersion.
    watchReply(m_bus.asyncCall(call), [this](const QDBusMessage&) { readVersion(); });
}

void PortalGlobalShortcuts::readVersion() {
    auto call = portalMethodCall("org.freedesktop.DBus.Properties", "Get");
    call << kInterface << QString("version");
    watchReply(m_bus.asyncCall(call), [this](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            Logger::shared().warn("Global shortcuts unavailable: the portal has no GlobalShortcuts");
            setState(State::Unavailable);
            return;
        }
        // Properties.Get wraps the value in a variant, hence the QDBusVariant unwrap.
        m_version = reply.arguments().first().value<QDBusVariant>().variant().toUInt();
        createSession();
    });
}

void PortalGlobalShortcuts::createSession() {
    request("CreateSession", {}, [this](bool answered, const QVariantMap& results) {
        // The handle is read before the check, so a refusal and a missing handle both end with
        // m_session empty.
        m_session = pathOrString(results.value("session_handle"));
        if (!answered || m_session.isEmpty()) {
            m_session.clear();
            Logger::shared().warn("Global shortcuts: the portal refused a session");
            setState(State::Refused);
            return;
        }
        bindShortcuts();
    });
}

void PortalGlobalShortcuts::bindShortcuts() {
    QList<ShortcutEntry> shortcuts;
    for (const auto& entry : m_entries) {
        // Entries that were never declared are not bound.
        if (entry.hotkeyId == 0)
            continue;
        QVariantMap properties{{"description", entry.shortcut.description}};
        if (!entry.preferredTrigger.isEmpty())
            properties.insert("preferred_trigger", entry.preferredTrigger);
        shortcuts.append({entry.shortcut.id, properties});
    }
    // The arguments are the session, the shortcut list and an empty parent window.
    request("BindShortcuts",
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString()},
            [this](bool answered, const QVariantMap& results) {
                if (!answered) {
                    Logger::shared().warn("Global shortcuts: the desktop did not bind them");
                    setState(State::Refused);
                    return;
                }
                // The results list the shortcuts together with the triggers the desktop assigned.
                takeShortcuts(results.value("shortcuts").value<QDBusArgument>());
                setState(State::Bound);
            });
}

void PortalGlobalShortcuts::request(const QString& method, const QList<QVariant>& arguments,
                                    Continuation then) {
    QVariantMap options;
    // Only CreateSession is given a session_handle_token.
    if (method == "CreateSession")
        options.insert("session_handle_token", newPortalToken());
    auto call = portalMethodCall(kInterface, method);
    call.setArguments(arguments);
    // lost records m_portalLosses at sending; any portalLost before the answer arrives makes it
    // differ.
    PortalRequest::send(
        m_bus, call, options,
        [this, method, then = std::move(then), lost = m_portalLosses](const PortalResponse& response) {
            // An answer for a session that has since been lost.
            if (lost != m_portalLosses)
                return;
            // No answer at all ends the chain as Unavailable. Any other outcome except answered
            // reaches then with false.
            if (response.kind == PortalResponse::Kind::unanswered) {
                Logger::shared().warn("Global shortcuts: " + method + " got no answer");
                setState(State::Unavailable);
                return;
            }
            then(response.kind == PortalResponse::Kind::answered, response.results);
        },
        this);
}

void PortalGlobalShortcuts::watchReply(const QDBusPendingCall& call,
                                       std::function<void(const QDBusMessage&)> then) {
    // The watcher is parented to this, so it dies with the object if no reply comes; deleteLater
    // frees it after use.
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then(watcher->reply());
    });
}

void PortalGlobalShortcuts::handleActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                            const QVariantMap&) {
    // Signals for other sessions, and ids that were never declared, are ignored.
    auto* entry = entryWithId(id);
    if (session.path() != m_session || !entry)
        return;
    // A second press without a release: this desktop sends none for it, so each press flips it.
    if (entry->held) {
        // This is learned once: releases becomes false and listeners are told. From then on the
        // entry acts as a toggle, pressing on odd activations and releasing on even ones.
        if (entry->releases) {
            entry->releases = false;
            Logger::shared().info("Global shortcut " + id + " sends no release; it works as a toggle");
            Q_EMIT bindingsChanged();
        }
        release(*entry);
        return;
    }
    press(*entry);
}

void PortalGlobalShortcuts::handleDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                              const QVariantMap&) {
    auto* entry = entryWithId(id);
    if (session.path() != m_session || !entry)
        return;
    // A Deactivated signal shows that the desktop sends releases, which undoes an earlier toggle
    // guess.
    if (!entry->releases) {
        entry->releases = true;
        Q_EMIT bindingsChanged();
    }
    // A Deactivated signal with no press before it is not passed on.
    if (entry->held)
        release(*entry);
}

void PortalGlobalShortcuts::handleShortcutsChanged(const QDBusMessage& message) {
    // The signal carries the session and the new shortcut list; a shorter message, or one for
    // another session, is ignored.
    if (message.arguments().size() < 2 || pathOrString(message.arguments().at(0)) != m_session)
        return;
    takeShortcuts(message.arguments().at(1).value<QDBusArgument>());
    Q_EMIT bindingsChanged();
}

void PortalGlobalShortcuts::handleSessionClosed(const QDBusMessage& message) {
    // Closed comes from the session's own object, so its path identifies the session.
    if (message.path() != m_session)
        return;
    Logger::shared().warn("Global shortcuts: the desktop closed the session");
    // Nothing starts a new session afterwards unless the portal's owner changes.
    portalLost();
}

void PortalGlobalShortcuts::takeShortcuts(const QDBusArgument& shortcuts) {
    QList<ShortcutEntry> list;
    // Ids that no declared entry has are skipped; entries missing from the list keep their old
    // trigger.
    shortcuts >> list;
    for (const auto& bound : list)
        if (auto* entry = entryWithId(bound.id))
            entry->trigger = bound.properties.value("trigger_description").toString();
}

void PortalGlobalShortcuts::press(Entry& entry) {
    // held is set even without a handler, so a later release still pairs with this press.
    entry.held = true;
    if (m_handler)
        m_handler(entry.hotkeyId, true);
}

void PortalGlobalShortcuts::release(Entry& entry) {
    entry.held = false;
    if (m_handler)
        m_handler(entry.hotkeyId, false);
}

void PortalGlobalShortcuts::portalLost() {
    // Bumping the counter makes the callbacks of pending requests return early.
    ++m_portalLosses;
    m_session.clear();
    // A held key's release will never come: end what it started.
    for (auto& entry : m_entries) {
        entry.trigger.clear();
        if (entry.held)
            release(entry);
    }
    setState(State::Unavailable);
}

void PortalGlobalShortcuts::setState(State state) {
    m_state = state;
    // Connecting keeps m_starting as it was, and any other state clears it, so a later start can
    // run. bindingsChanged is emitted even when the state is unchanged.
    m_starting = m_starting && state == State::Connecting;
    Q_EMIT bindingsChanged();
}

// Returns the first declared entry with the id, or null.
PortalGlobalShortcuts::Entry* PortalGlobalShortcuts::entryWithId(const QString& id) {
    for (auto& entry : m_entries)
        if (entry.shortcut.id == id && entry.hotkeyId != 0)
            return &entry;
    return nullptr;
}
