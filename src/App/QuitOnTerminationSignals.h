#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM (logout, shutdown) and SIGINT (Ctrl+C) into a quit of the application's event loop,
// so the process unwinds and restores what it changed on the sound server on the way out. One per
// process, on the main thread, once the application object exists.
class QuitOnTerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitOnTerminationSignals(QObject* parent = nullptr);
    ~QuitOnTerminationSignals() override;

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};
