/*
 * Stands in for the engine client in tests: it records each request with its parameters and
 * answers through the settable answer callback, or with a ready default result. Requests may
 * arrive from several threads, so the call list and generation counter sit behind one mutex, while
 * the answer itself runs outside it. PendingRequest gives tests a future they complete or fail
 * later, so a request can be held open while the test acts.
 */
#pragma once

#include "Worker/EngineClientProtocol.h"

#include <QJsonObject>
#include <QList>
#include <QPromise>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>

// Records requests; answers them through `answer`, or at once when it is empty
// (llm.prepare with {}, llm.generate with {"text": "answer N"}).
class FakeEngineClient : public EngineClientProtocol {
public:
    struct Call {
        QString method;
        QJsonObject params;
    };
    using Answer =
        std::function<QFuture<QJsonObject>(const Call& call, const EngineProgressHandler& progress)>;

    // The runtime's background work may still be on its way to a request.
    ~FakeEngineClient() override { QThreadPool::globalInstance()->waitForDone(); }

    QFuture<QJsonObject> request(const QString& method, const QJsonObject& params,
                                 EngineProgressHandler progress) override {
        Call call{method, params};
        Answer answerNow;
        // Generation numbers count llm.generate requests from 1, so default replies read answer 1,
        // answer 2 and so on.
        int generation = 0;
        {
            std::lock_guard lock(m_mutex);
            m_calls.append(call);
            // The answer is copied under the lock and called after the lock is released. An answer
            // that calls calls() therefore does not deadlock on the non-recursive mutex.
            answerNow = answer;
            if (method == QStringLiteral("llm.generate"))
                generation = ++m_generations;
        }
        if (answerNow)
            return answerNow(call, progress);
        QJsonObject result;
        if (method == QStringLiteral("llm.generate"))
            result.insert(QStringLiteral("text"), QStringLiteral("answer %1").arg(generation));
        return finished(result);
    }

    QList<Call> calls(const QString& method) const {
        std::lock_guard lock(m_mutex);
        QList<Call> matching;
        for (const auto& call : m_calls) {
            if (call.method == method)
                matching.append(call);
        }
        return matching;
    }

    // Builds a future that is already finished with one result, so callers see it complete without
    // waiting.
    static QFuture<QJsonObject> finished(const QJsonObject& result) {
        QPromise<QJsonObject> promise;
        promise.start();
        promise.addResult(result);
        promise.finish();
        return promise.future();
    }

    // The future finishes holding an EngineError with the message, which is rethrown when its
    // result is read.
    static QFuture<QJsonObject> failed(const QString& message) {
        QPromise<QJsonObject> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(EngineError(message.toStdString())));
        promise.finish();
        return promise.future();
    }

    Answer answer;

private:
    mutable std::mutex m_mutex;
    QList<Call> m_calls;
    int m_generations = 0;
};

// A request the test finishes when it chooses.
class PendingRequest {
public:
    PendingRequest() { m_promise->start(); }
    QFuture<QJsonObject> future() const { return m_promise->future(); }
    void succeed(const QJsonObject& result = {}) {
        m_promise->addResult(result);
        m_promise->finish();
    }
    void fail(const QString& message) {
        m_promise->setException(std::make_exception_ptr(EngineError(message.toStdString())));
        m_promise->finish();
    }

private:
    // QPromise is move-only, so it is held by a shared pointer; copies of a PendingRequest, such
    // as those captured by answer lambdas, complete the same future.
    std::shared_ptr<QPromise<QJsonObject>> m_promise = std::make_shared<QPromise<QJsonObject>>();
};
