#pragma once

#include "Core/FailedFuture.h"
#include "Worker/EngineClientProtocol.h"

#include <QJsonObject>
#include <QList>
#include <QPromise>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Records every request. A request is answered by `answer` when one is set; a method given to answerAlways
// is answered at once and not recorded; any other request waits for the test to succeed or fail it, or,
// answering like the model, gets {} and llm.generate {"text": "answer N"} for its N-th generation.
class FakeEngineClient : public EngineClientProtocol {
public:
    struct Call {
        QString method;
        QJsonObject params;
        EngineProgressHandler progress;
        std::shared_ptr<QPromise<QJsonObject>> promise;
    };
    using Answer = std::function<QFuture<QJsonObject>(const Call& call)>;
    enum class Unanswered { waitForTheTest, answerLikeTheModel };

    explicit FakeEngineClient(Unanswered unanswered = Unanswered::waitForTheTest)
        : m_unanswered(unanswered) {}

    // Ends what is still pending, so no continuation of the code under test is left waiting. Callers share
    // ownership, so this may run on any thread: it waits for none.
    ~FakeEngineClient() override {
        for (auto& call : m_calls) {
            if (!call.promise->future().isFinished()) {
                call.promise->future().cancel();
                call.promise->finish();
            }
        }
    }

    QFuture<QJsonObject> request(const QString& method, const QJsonObject& params,
                                 EngineProgressHandler progress) override {
        auto promise = std::make_shared<QPromise<QJsonObject>>();
        promise->start();
        Call call{method, params, std::move(progress), promise};
        Answer answerNow;
        int generation = 0;
        {
            std::lock_guard lock(m_mutex);
            if (auto fixed = m_answers.find(method); fixed != m_answers.end())
                return finished(fixed->second);
            m_calls.push_back(call);
            m_changed.notify_all();
            answerNow = answer;
            if (method == QStringLiteral("llm.generate"))
                generation = ++m_generations;
        }
        if (answerNow)
            return answerNow(call);
        if (m_unanswered == Unanswered::answerLikeTheModel) {
            QJsonObject result;
            if (method == QStringLiteral("llm.generate"))
                result.insert(QStringLiteral("text"), QStringLiteral("answer %1").arg(generation));
            promise->addResult(result);
            promise->finish();
        }
        return promise->future();
    }

    void answerAlways(const QString& method, const QJsonObject& result) {
        std::lock_guard lock(m_mutex);
        m_answers[method] = result;
    }

    // The calls so far once there are at least `count`, waiting up to five seconds for them.
    std::vector<Call> calls(size_t count = 0) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_calls.size() >= count; });
        return m_calls;
    }

    QList<Call> callsTo(const QString& method) const {
        std::lock_guard lock(m_mutex);
        QList<Call> matching;
        for (const auto& call : m_calls) {
            if (call.method == method)
                matching.append(call);
        }
        return matching;
    }

    Call call(size_t index) {
        auto all = calls(index + 1);
        return index < all.size() ? all[index] : Call{};
    }

    void succeed(size_t index, const QJsonObject& result) {
        auto promise = call(index).promise;
        promise->addResult(result);
        promise->finish();
    }

    void fail(size_t index, const std::string& message) {
        auto promise = call(index).promise;
        promise->setException(std::make_exception_ptr(EngineError(message)));
        promise->finish();
    }

    // As the worker answers when the model's files are there but do not load.
    void failWithDamagedModel(size_t index, const std::string& message) {
        auto promise = call(index).promise;
        promise->setException(std::make_exception_ptr(DamagedModelError(message)));
        promise->finish();
    }

    static QFuture<QJsonObject> finished(const QJsonObject& result) {
        return QtFuture::makeReadyFuture(result);
    }

    static QFuture<QJsonObject> failed(const QString& message) {
        return makeFailedFuture<QJsonObject>(EngineError(message.toStdString()));
    }

    Answer answer;

private:
    const Unanswered m_unanswered;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    std::map<QString, QJsonObject> m_answers;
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
    std::shared_ptr<QPromise<QJsonObject>> m_promise = std::make_shared<QPromise<QJsonObject>>();
};
