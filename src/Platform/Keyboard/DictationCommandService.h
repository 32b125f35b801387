#pragma once

#include "Platform/Keyboard/DictationCommand.h"

#include <QDBusContext>
#include <QObject>

// The running copy's end of `orlavine --dictation begin|end|toggle`: a well-known name of ours on the
// session bus with one method, Command(s). Each accepted call is reported on the main thread.
class DictationCommandService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.talmoren.orlavine.Dictation")

public:
    static const QString kServiceName;
    static const QString kObjectPath;
    static const QString kInterface;

    using QObject::QObject;
    ~DictationCommandService() override;

    // Takes the name on the session bus; false (and a log line) when the bus or the name is not ours.
    bool registerOnSessionBus();

    // How a command sent from another process ended.
    enum class SendResult { Delivered, NotRunning, Refused };
    struct Sent {
        SendResult result = SendResult::Refused;
        QString message; // the bus's error text, unless delivered
    };
    // Tells the running copy; never starts one.
    static Sent send(DictationCommand command);

public Q_SLOTS:
    Q_SCRIPTABLE void Command(const QString& command);

Q_SIGNALS:
    void commandReceived(DictationCommand command);

private:
    bool m_registered = false;
};
