#pragma once

#include "Worker/EngineClientProtocol.h"

#include <QObject>
#include <QPromise>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>

class QProcess;

// The worker process and its pending requests; lives on EngineClient's thread.
class EngineConnection : public QObject {
    Q_OBJECT

public:
    EngineConnection(QString program, std::chrono::milliseconds silenceTimeout,
                     std::chrono::milliseconds answerTimeout);
    ~EngineConnection() override;

    void send(const QString& method, const QJsonObject& params, EngineProgressHandler progress,
              const std::shared_ptr<QPromise<QJsonObject>>& promise);
    // Ends the worker and fails what is pending, then hands this object to `owner` for deletion.
    void shutdown(QThread* owner);

private:
    struct Pending {
        std::shared_ptr<QPromise<QJsonObject>> promise;
        EngineProgressHandler progress;
        // Any line from the worker moves the first; only this request's own progress moves the second.
        std::chrono::steady_clock::time_point silenceDeadline;
        std::chrono::steady_clock::time_point answerDeadline;
    };

    bool ensureWorker(QString& failure);
    void readLines();
    void handleLine(const QByteArray& line);
    void cancelRequest(const QString& id);
    void checkSilence();
    void workerExited();
    // `exited`: the worker ended by itself (a crash) rather than being ended here.
    void discardWorker(const QString& reason, bool exited);
    void failAll(const QString& reason, bool exited);
    void writeLine(const QJsonObject& message);

    const QString m_program;
    const std::chrono::milliseconds m_silenceTimeout;
    const std::chrono::milliseconds m_answerTimeout;
    QProcess* m_worker = nullptr;
    QByteArray m_buffer;
    // How much of m_buffer is known to hold no line feed.
    qsizetype m_scanned = 0;
    std::map<QString, Pending> m_pending;
    quint64 m_nextId = 1;
    QTimer m_watchdog;
};
