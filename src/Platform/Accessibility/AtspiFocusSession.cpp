#include "Platform/Accessibility/AtspiFocusSession.h"

#include "Core/Logger.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <algorithm>
#include <atspi/atspi.h>
#include <deque>
#include <unistd.h>

namespace {

const QString kAccessible = "org.a11y.atspi.Accessible";
const QString kText = "org.a11y.atspi.Text";
const QString kComponent = "org.a11y.atspi.Component";
const QString kEditableText = "org.a11y.atspi.EditableText";
const AccessibleObject kDesktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
constexpr unsigned kScreenCoordinates = ATSPI_COORD_TYPE_SCREEN;
constexpr unsigned kWindowCoordinates = ATSPI_COORD_TYPE_WINDOW;

// A window of thousands of widgets is searched this far and no further.
constexpr int kMaxVisited = 20000;
// State queries in flight at once while searching: one round trip serves a whole batch.
constexpr int kBatch = 64;

bool silent(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage &&
           (reply.errorName() == "org.freedesktop.DBus.Error.NoReply" ||
            reply.errorName() == "org.freedesktop.DBus.Error.Timeout");
}

bool answered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

std::optional<QRect> rectangle(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return QRect(x, y, width, height);
}

// Four integers, either as four arguments or as one structure of four.
std::optional<QRect> rectangleIn(const QDBusMessage& reply) {
    if (!answered(reply))
        return std::nullopt;
    const auto arguments = reply.arguments();
    if (arguments.size() == 4)
        return rectangle(arguments[0].toInt(), arguments[1].toInt(), arguments[2].toInt(),
                         arguments[3].toInt());
    if (!arguments[0].canConvert<QDBusArgument>())
        return std::nullopt;
    const auto structure = arguments[0].value<QDBusArgument>();
    if (structure.currentSignature() != "(iiii)")
        return std::nullopt;
    int x = 0, y = 0, width = 0, height = 0;
    structure.beginStructure();
    structure >> x >> y >> width >> height;
    structure.endStructure();
    return rectangle(x, y, width, height);
}

QString roleName(uint role) {
    gchar* name = atspi_role_get_name(AtspiRole(role));
    QString result = QString::fromUtf8(name);
    g_free(name);
    return result;
}

QString failureOf(const QDBusMessage& reply) {
    return reply.errorMessage().isEmpty() ? QString("timed out") : reply.errorMessage();
}

} // namespace

// How much of a search is left: a deadline and a number of objects.
class AtspiFocusSession::Budget {
public:
    explicit Budget(std::chrono::milliseconds deadline) : m_deadline(deadline) { m_clock.start(); }

    bool expired() const { return m_clock.elapsed() > m_deadline.count() || m_visited > kMaxVisited; }
    std::chrono::milliseconds remaining() const {
        return std::chrono::milliseconds(std::max<qint64>(m_deadline.count() - m_clock.elapsed(), 0));
    }
    void visit(qsizetype count) { m_visited += count; }
    bool metSilence = false;

private:
    std::chrono::milliseconds m_deadline;
    QElapsedTimer m_clock;
    qsizetype m_visited = 0;
};

AtspiFocusSession::AtspiFocusSession(FocusCoordinates coordinates, std::chrono::milliseconds callTimeout,
                                     std::chrono::milliseconds searchDeadline)
    : m_coordinates(coordinates), m_callTimeout(callTimeout), m_searchDeadline(searchDeadline),
      m_connectionName(QString("orlavine-focus-%1").arg(quintptr(this))) {}

AtspiFocusSession::~AtspiFocusSession() {
    if (!m_bus)
        return;
    m_bus->disconnect(QString(), QString(), "org.a11y.atspi.Event.Object", "StateChanged", this,
                      SLOT(stateChanged(QDBusMessage)));
    // Each focus event still queued holds the connection: dropped after the connection is gone, the last
    // of them would delete it from a thread that is shutting down.
    QCoreApplication::removePostedEvents(this);
    m_bus.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool AtspiFocusSession::connectToBus() {
    if (m_bus)
        return true;
    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty()) {
        auto reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
            QDBus::Block, int(m_callTimeout.count()));
        if (answered(reply))
            address = reply.arguments().constFirst().toString();
    }
    if (!address.isEmpty()) {
        auto bus = QDBusConnection::connectToBus(address, m_connectionName);
        if (bus.isConnected()) {
            subscribe(bus);
            return true;
        }
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
    // A bus that is not up yet (early in a session) is asked for again on the next query.
    if (!m_reportedUnreachable)
        Logger::shared().warn("AT-SPI: the accessibility bus cannot be reached");
    m_reportedUnreachable = true;
    return false;
}

void AtspiFocusSession::subscribe(const QDBusConnection& bus) {
    m_bus = bus;
    m_bus->connect(QString(), QString(), "org.a11y.atspi.Event.Object", "StateChanged", this,
                   SLOT(stateChanged(QDBusMessage)));
    // Applications send focus events only while someone has registered for them.
    for (const char* event : {"object:state-changed:focused", "focus:"}) {
        auto reply = call({"org.a11y.atspi.Registry", "/org/a11y/atspi/registry"}, "org.a11y.atspi.Registry",
                          "RegisterEvent", {QString(event)});
        if (reply.type() == QDBusMessage::ErrorMessage)
            Logger::shared().warn("AT-SPI: the focus events could not be registered: " + failureOf(reply));
    }
}

void AtspiFocusSession::stateChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.size() < 2 || arguments[0].toString() != "focused")
        return;
    // A loss is not forgotten: our own shortcut's key grab takes the focus from the target for as long
    // as the key is held, and the target reports that. Its last focused element stays the one the user
    // types into until another one takes the focus.
    if (arguments[1].toInt() != 0) {
        m_focusIn.insert(message.service(), message.path());
        m_lastFocusedService = message.service();
        return;
    }
    // GTK 4 never says that the text of the window it opens with took the focus: it tells only by
    // losing it, to that same grab.
    if (!m_focusIn.contains(message.service()))
        m_focusIn.insert(message.service(), message.path());
}

QDBusMessage AtspiFocusSession::call(const AccessibleObject& object, const QString& interface,
                                     const QString& method, const QVariantList& arguments) const {
    auto message = QDBusMessage::createMethodCall(object.service, object.path, interface, method);
    message.setArguments(arguments);
    return m_bus->call(message, QDBus::Block, int(m_callTimeout.count()));
}

bool AtspiFocusSession::isGtk4(const QString& service) {
    if (auto known = m_gtk4.constFind(service); known != m_gtk4.cend())
        return *known;
    const AccessibleObject application{service, "/org/a11y/atspi/accessible/root"};
    const QString kApplication = "org.a11y.atspi.Application";
    auto name =
        call(application, "org.freedesktop.DBus.Properties", "Get", {kApplication, QString("ToolkitName")});
    auto version =
        call(application, "org.freedesktop.DBus.Properties", "Get", {kApplication, QString("Version")});
    if (silent(name) || silent(version))
        return false;
    auto text = [](const QDBusMessage& reply) {
        return answered(reply) ? reply.arguments().constFirst().value<QDBusVariant>().variant().toString()
                               : QString();
    };
    const bool gtk4 = text(name).compare("GTK", Qt::CaseInsensitive) == 0 && text(version).startsWith("4.");
    m_gtk4.insert(service, gtk4);
    return gtk4;
}

std::optional<qint64> AtspiFocusSession::processOf(const QString& service) {
    if (auto known = m_processes.constFind(service); known != m_processes.cend())
        return *known;
    auto reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", {service});
    std::optional<qint64> process;
    if (answered(reply))
        process = qint64(reply.arguments().constFirst().toUInt());
    // A bus name is never given to another connection, so its answer holds for good.
    if (!silent(reply))
        m_processes.insert(service, process);
    return process;
}

std::optional<QList<AccessibleObject>> AtspiFocusSession::children(const AccessibleObject& object,
                                                                   QString* failure,
                                                                   std::chrono::milliseconds timeout) {
    auto message = QDBusMessage::createMethodCall(object.service, object.path, kAccessible, "GetChildren");
    auto reply = m_bus->call(message, QDBus::Block, int(std::max(timeout, m_callTimeout).count()));
    if (!answered(reply) || !reply.arguments().constFirst().canConvert<QDBusArgument>()) {
        if (failure)
            *failure = failureOf(reply);
        return std::nullopt;
    }
    const auto array = reply.arguments().constFirst().value<QDBusArgument>();
    QList<AccessibleObject> result;
    array.beginArray();
    while (!array.atEnd()) {
        QString service;
        QDBusObjectPath path;
        array.beginStructure();
        array >> service >> path;
        array.endStructure();
        result.push_back({service, path.path()});
    }
    array.endArray();
    return result;
}

QList<std::optional<AtspiFocusSession::StateSet>>
AtspiFocusSession::states(const QList<AccessibleObject>& objects) {
    QList<QDBusPendingCall> calls;
    calls.reserve(objects.size());
    for (const auto& object : objects)
        calls.push_back(m_bus->asyncCall(
            QDBusMessage::createMethodCall(object.service, object.path, kAccessible, "GetState"),
            int(m_callTimeout.count())));
    QList<std::optional<StateSet>> result;
    result.reserve(objects.size());
    for (auto& pending : calls) {
        pending.waitForFinished();
        auto reply = pending.reply();
        if (!answered(reply)) {
            result.push_back(std::nullopt);
            continue;
        }
        const auto words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
        StateSet states;
        if (words.size() >= 2)
            states.bits = quint64(words[0]) | quint64(words[1]) << 32;
        result.push_back(states);
    }
    return result;
}

AtspiFocusSession::Description AtspiFocusSession::describe(const AccessibleObject& object) {
    // GTK 4 answers screen coordinates with "Unsupported coordinate space", or with window ones.
    const bool windowRelative = m_coordinates == FocusCoordinates::WindowOnly || isGtk4(object.service);
    const unsigned coordinates = windowRelative ? kWindowCoordinates : kScreenCoordinates;
    // Asked all at once: the answers cost one round trip, and a hung application one timeout.
    auto ask = [&](const QString& interface, const QString& method, const QVariantList& arguments = {}) {
        auto message = QDBusMessage::createMethodCall(object.service, object.path, interface, method);
        message.setArguments(arguments);
        return m_bus->asyncCall(message, int(m_callTimeout.count()));
    };
    auto state = ask(kAccessible, "GetState");
    auto role = ask(kAccessible, "GetRole");
    auto interfaces = ask(kAccessible, "GetInterfaces");
    auto caret = ask("org.freedesktop.DBus.Properties", "Get", {kText, QString("CaretOffset")});
    auto extents = ask(kComponent, "GetExtents", {coordinates});
    for (auto* pending : {&state, &role, &interfaces, &caret, &extents})
        pending->waitForFinished();

    Description description;
    const auto stateReply = state.reply();
    if (!answered(stateReply)) {
        description.kind = silent(stateReply) ? Description::Kind::Silent : Description::Kind::Gone;
        return description;
    }
    description.kind = Description::Kind::Answered;
    const auto words = qdbus_cast<QList<uint>>(stateReply.arguments().constFirst());
    StateSet states;
    if (words.size() >= 2)
        states.bits = quint64(words[0]) | quint64(words[1]) << 32;
    description.focused = states.has(ATSPI_STATE_FOCUSED);
    description.defunct = states.has(ATSPI_STATE_DEFUNCT);
    auto& element = description.element;
    element.object = object.service + object.path;
    element.windowRelative = windowRelative;
    element.editable = states.has(ATSPI_STATE_EDITABLE);
    if (const auto reply = role.reply(); answered(reply))
        element.role = roleName(reply.arguments().constFirst().toUInt());
    if (const auto reply = interfaces.reply(); answered(reply))
        element.editableText = reply.arguments().constFirst().toStringList().contains(kEditableText);
    element.elementRect = rectangleIn(extents.reply());
    if (const auto reply = caret.reply(); answered(reply)) {
        const int offset = reply.arguments().constFirst().value<QDBusVariant>().variant().toInt();
        // The character before the caret: the extents at the caret itself are empty at the end of a text.
        if (offset >= 0)
            element.caretRect = rectangleIn(
                call(object, kText, "GetCharacterExtents", {std::max(offset - 1, 0), coordinates}));
    }
    return description;
}

std::optional<FocusedElement> AtspiFocusSession::focusedElement(std::optional<qint64> process) {
    // Our own windows are never the target.
    if (process == getpid())
        return std::nullopt;
    bool silentOwner = false;
    if (auto element = announcedElement(process, &silentOwner))
        return element;
    if (silentOwner)
        return std::nullopt;
    // No event named the element of the active application, or the one named has lost the focus.
    if (auto element = search(process))
        return element;
    // The target may have lost the focus to our grab while this query waited on its calls: its event,
    // queued meanwhile, names the element.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return announcedElement(process, &silentOwner);
}

std::optional<AccessibleObject> AtspiFocusSession::announcedFocus(std::optional<qint64> process) {
    if (!process) {
        if (!m_lastFocusedService)
            return std::nullopt;
        return AccessibleObject{*m_lastFocusedService, m_focusIn.value(*m_lastFocusedService)};
    }
    if (m_lastFocusedService && processOf(*m_lastFocusedService) == process)
        return AccessibleObject{*m_lastFocusedService, m_focusIn.value(*m_lastFocusedService)};
    for (auto focus = m_focusIn.cbegin(); focus != m_focusIn.cend(); ++focus)
        if (processOf(focus.key()) == process)
            return AccessibleObject{focus.key(), focus.value()};
    return std::nullopt;
}

std::optional<FocusedElement> AtspiFocusSession::announcedElement(std::optional<qint64> process,
                                                                  bool* silentOwner) {
    const auto focus = announcedFocus(process);
    if (!focus)
        return std::nullopt;
    const auto owner = processOf(focus->service);
    if (owner == getpid())
        return std::nullopt;
    auto description = describe(*focus);
    // Not focused now, it lost the focus to a grab (ours) or to a part of its application that tells
    // nothing, and takes it back: in the active window's application it is the focus until another
    // element says so.
    const bool stillTheFocus = description.focused || (process && !description.defunct);
    if (description.kind == Description::Kind::Answered && stillTheFocus)
        return description.element;
    if (description.kind == Description::Kind::Silent) {
        Logger::shared().warn(
            QString("AT-SPI: application %1 did not answer in time").arg(owner.value_or(0)));
        *silentOwner = true;
        return std::nullopt;
    }
    if (description.kind == Description::Kind::Gone || description.defunct) {
        m_focusIn.remove(focus->service);
        if (m_lastFocusedService == focus->service)
            m_lastFocusedService.reset();
    }
    return std::nullopt;
}

std::optional<FocusedElement> AtspiFocusSession::search(std::optional<qint64> process) {
    Budget budget(m_searchDeadline);
    QString failure;
    auto applications = children(kDesktop, &failure);
    if (!applications) {
        Logger::shared().warn("AT-SPI: the application list could not be read: " + failure);
        return std::nullopt;
    }
    const qint64 ownProcess = getpid();
    for (const auto& application : *applications) {
        if (budget.expired())
            break;
        const auto owner = processOf(application.service);
        if (!owner || owner == ownProcess || (process && owner != process))
            continue;
        auto windows = children(application, &failure);
        if (!windows) {
            Logger::shared().warn(
                QString("AT-SPI: application %1 did not answer: %2").arg(*owner).arg(failure));
            continue;
        }
        const auto windowStates = states(*windows);
        for (qsizetype w = 0; w < windows->size() && !budget.expired(); ++w) {
            if (!windowStates[w]) {
                Logger::shared().warn(QString("AT-SPI: application %1 did not answer in time").arg(*owner));
                break;
            }
            if (!windowStates[w]->has(ATSPI_STATE_ACTIVE))
                continue;
            auto found = focusedUnder((*windows)[w], budget);
            if (!found)
                continue;
            auto description = describe(*found);
            if (description.kind != Description::Kind::Answered)
                return std::nullopt;
            m_focusIn.insert(found->service, found->path);
            return description.element;
        }
    }
    if (budget.expired())
        Logger::shared().warn("AT-SPI: the search for the focused element ran out of time");
    else if (budget.metSilence)
        Logger::shared().warn("AT-SPI: an element of the active window did not answer");
    return std::nullopt;
}

std::optional<AccessibleObject> AtspiFocusSession::focusedUnder(const AccessibleObject& window,
                                                                Budget& budget) {
    // GTK 4 reports no container as showing, only as visible.
    const int descendInto = isGtk4(window.service) ? ATSPI_STATE_VISIBLE : ATSPI_STATE_SHOWING;
    std::deque<AccessibleObject> pending{window};
    while (!pending.empty()) {
        if (budget.expired())
            return std::nullopt;
        const auto object = pending.front();
        pending.pop_front();
        // A toolkit lists thousands of children slowly the first time: the deadline bounds this one.
        auto found = children(object, nullptr, budget.remaining());
        if (!found) {
            budget.metSilence = true;
            continue;
        }
        for (qsizetype start = 0; start < found->size(); start += kBatch) {
            if (budget.expired())
                return std::nullopt;
            const auto batch = found->mid(start, kBatch);
            budget.visit(batch.size());
            const auto batchStates = states(batch);
            for (qsizetype i = 0; i < batch.size(); ++i) {
                if (!batchStates[i]) {
                    budget.metSilence = true;
                    continue;
                }
                if (batchStates[i]->has(ATSPI_STATE_FOCUSED))
                    return batch[i];
                if (batchStates[i]->has(descendInto))
                    pending.push_back(batch[i]);
            }
        }
    }
    return std::nullopt;
}
