#pragma once

#include "Worker/EngineClientProtocol.h"

#include <QJsonObject>
#include <QPromise>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Records every request; a test answers them one by one, or sets an answer a method always gets.
class FakeEngineClient : public EngineClientProtocol {
public:
    struct Call {
        QString method;
        QJsonObject params;
        EngineProgressHandler progress;
        std::shared_ptr<QPromise<QJsonObject>> promise;
    };

    QFuture<QJsonObject> request(const QString& method, const QJsonObject& params,
                                 EngineProgressHandler progress) override {
        auto promise = std::make_shared<QPromise<QJsonObject>>();
        promise->start();
        auto future = promise->future();
        std::lock_guard lock(m_mutex);
        if (auto answer = m_answers.find(method); answer != m_answers.end()) {
            promise->addResult(answer->second);
            promise->finish();
            return future;
        }
        m_calls.push_back({method, params, std::move(progress), promise});
        m_changed.notify_all();
        return future;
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

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    std::map<QString, QJsonObject> m_answers;
};
