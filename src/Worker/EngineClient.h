#pragma once

#include "Worker/EngineClientProtocol.h"

#include <QThread>
#include <chrono>
#include <memory>

class EngineConnection;

// Starts the orlavine-engine worker on the first request and talks to it over its stdin and stdout on a
// thread of its own. A worker that exits or stops answering fails every pending request with EngineError;
// the next request starts a fresh worker.
class EngineClient : public EngineClientProtocol {
public:
    struct Options {
        // Default: the installed worker, or the one beside the application binary in a build folder.
        QString program;
        // A request that hears nothing from the worker for this long counts as hung. The worker says it
        // is alive every two seconds while a method runs, however long the method takes.
        std::chrono::milliseconds silenceTimeout = std::chrono::seconds(15);
        // A request unanswered for this long counts as hung even while keep-alives arrive: a method stuck in
        // the worker would block its queue for good. Its own progress events restart the clock, so a long
        // download that is moving is not cut off.
        std::chrono::milliseconds answerTimeout = std::chrono::minutes(10);
    };

    EngineClient();
    explicit EngineClient(Options options);
    ~EngineClient() override;
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    QFuture<QJsonObject> request(const QString& method, const QJsonObject& params,
                                 EngineProgressHandler progress = {}) override;

private:
    QThread m_thread;
    std::unique_ptr<EngineConnection> m_connection;
};
