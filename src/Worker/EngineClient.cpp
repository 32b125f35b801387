/*
 * Owns the worker connection and the thread it runs on. Every request is queued onto that thread,
 * and destruction shuts the connection down there before the thread stops.
 */
#include "Worker/EngineClient.h"

#include "Core/InstallLayout.h"
#include "Worker/EngineConnection.h"

EngineClient::EngineClient() : EngineClient(Options{}) {}

EngineClient::EngineClient(Options options) {
    if (options.program.isEmpty())
        options.program = InstallLayout::workerProgram();
    m_connection =
        std::make_unique<EngineConnection>(options.program, options.silenceTimeout, options.answerTimeout);
    m_thread.setObjectName(QStringLiteral("orlavine.engine-client"));
    m_connection->moveToThread(&m_thread);
    m_thread.start();
}

// Blocks until shutdown has ended the worker and failed pending requests on the connection's
// thread. shutdown moves the connection back to this thread, so the unique_ptr deletes it here
// after the thread has stopped. Calling this from the connection's own thread would deadlock.
EngineClient::~EngineClient() {
    auto* caller = QThread::currentThread();
    QMetaObject::invokeMethod(
        m_connection.get(), [this, caller] { m_connection->shutdown(caller); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QFuture<QJsonObject> EngineClient::request(const QString& method, const QJsonObject& params,
                                           EngineProgressHandler progress) {
    // The future is returned at once and the queued send settles it later, so callers on any
    // thread never touch the connection directly.
    auto promise = std::make_shared<QPromise<QJsonObject>>();
    promise->start();
    auto future = promise->future();
    auto* connection = m_connection.get();
    QMetaObject::invokeMethod(
        connection,
        [connection, method, params, progress = std::move(progress), promise]() mutable {
            connection->send(method, params, std::move(progress), promise);
        },
        Qt::QueuedConnection);
    return future;
}
