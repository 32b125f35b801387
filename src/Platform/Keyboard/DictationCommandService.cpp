/*
 * Carries dictation commands between processes over the session bus. The running copy exports
 * Command at a fixed object path under a well-known name and re-emits each valid command as
 * commandReceived. Another process calls send, which invokes Command and maps the reply to
 * Delivered, NotRunning or Refused.
 */
#include "Platform/Keyboard/DictationCommandService.h"

#include "Core/Logger.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

// kInterface must equal the Q_CLASSINFO interface name, which is the name the exported slot is
// published under.
const QString DictationCommandService::kServiceName = "com.talmoren.orlavine";
const QString DictationCommandService::kObjectPath = "/com/talmoren/orlavine";
const QString DictationCommandService::kInterface = "com.talmoren.orlavine.Dictation";

DictationCommandService::~DictationCommandService() {
    // Only a registration that fully succeeded is undone; nothing is released when registering
    // failed.
    if (!m_registered)
        return;
    auto bus = QDBusConnection::sessionBus();
    bus.unregisterService(kServiceName);
    bus.unregisterObject(kObjectPath);
}

bool DictationCommandService::registerOnSessionBus() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Logger::shared().warn("Dictation commands unavailable: no session bus");
        return false;
    }
    // ExportScriptableSlots publishes only Q_SCRIPTABLE slots, here Command alone.
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) {
        Logger::shared().warn("Dictation commands unavailable: " + kObjectPath + " is taken");
        return false;
    }
    if (!bus.registerService(kServiceName)) {
        // Undoing the object registration leaves nothing registered after a failure.
        bus.unregisterObject(kObjectPath);
        Logger::shared().warn("Dictation commands unavailable: " + kServiceName +
                              " is owned by another client");
        return false;
    }
    m_registered = true;
    return true;
}

void DictationCommandService::Command(const QString& command) {
    auto parsed = parseDictationCommand(command);
    if (!parsed) {
        // The InvalidArgs error goes back to the caller, whose send then reports Refused with this
        // text.
        sendErrorReply(QDBusError::InvalidArgs,
                       "Unknown dictation command \"" + command + "\"; expected begin, end or toggle");
        return;
    }
    // After the reply: the caller need not wait for the recorder.
    QMetaObject::invokeMethod(
        this, [this, command = *parsed] { Q_EMIT commandReceived(command); }, Qt::QueuedConnection);
}

DictationCommandService::Sent DictationCommandService::send(DictationCommand command) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {SendResult::NotRunning, "no session bus"};
    // Only a running copy answers: the name is never activated.
    auto call = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, "Command");
    call.setAutoStartService(false);
    call << dictationCommandName(command);
    // Blocks for at most 5000 ms. A timeout comes back as an error message and is reported as
    // Refused.
    auto reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {SendResult::Delivered, {}};
    // Both of these errors mean that no process owns the name.
    if (reply.errorName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        reply.errorName() == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return {SendResult::NotRunning, reply.errorMessage()};
    return {SendResult::Refused, reply.errorMessage()};
}
