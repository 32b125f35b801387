/*
 * Stands in for the cleanup model runtime in tests. Each cleanup call records its prompt and takes
 * the next scripted reply in first-in, first-out order, and echoes the prompt once the script is
 * empty. A reply can be fixed text, a failure, an already cancelled future, or a chunked
 * generation run on m_queue, where each chunk waits for a releaseChunk call from the test. One
 * mutex guards the script, the prompts, the load failure and the release count, and a condition
 * variable wakes the generator on each release.
 */
#pragma once

#include "Cleanup/QwenCleanupModelRuntimeProtocol.h"
#include "Core/FailedFuture.h"
#include "Core/SerialQueue.h"

#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <variant>

// A cleanup model that answers each request with the next scripted reply (the prompt itself once the
// script is used up). In chunked mode it generates one chunk each time the test releases one, and stops
// between chunks when cancelled.
class ScriptedQwenCleanupModelRuntime final : public QwenCleanupModelRuntimeProtocol {
public:
    struct Echo {};
    struct Failure {
        QString message;
    };
    struct Cancellation {};
    struct Chunked {
        int chunks = 0;
    };
    using Reply = std::variant<Echo, QString, Failure, Cancellation, Chunked>;

    // Appends to whatever is still queued, so several script calls build one longer script.
    void script(std::initializer_list<Reply> replies) {
        std::lock_guard lock(m_mutex);
        m_replies.insert(m_replies.end(), replies);
    }

    // Every later load fails with this message.
    void failLoadsWith(const QString& message) {
        std::lock_guard lock(m_mutex);
        m_loadFailure = message;
    }

    QFuture<void> loadAndWarmUp(QwenCleanupProgressHandler) override {
        std::lock_guard lock(m_mutex);
        // Only a non-empty message makes loads fail, so passing an empty one switches failures off
        // again.
        if (!m_loadFailure.isEmpty())
            return makeFailedFuture<void>(std::runtime_error(m_loadFailure.toStdString()));
        return QtFuture::makeReadyFuture();
    }

    QFuture<QString> cleanup(const QString& text) override {
        // Echo is the default, so a call made after the script has run out returns its prompt
        // unchanged.
        Reply reply = Echo{};
        {
            // Only the prompt log and the script pop happen under the lock; the future is built
            // after the lock is released.
            std::lock_guard lock(m_mutex);
            m_prompts.append(text);
            if (!m_replies.empty()) {
                reply = m_replies.front();
                m_replies.pop_front();
            }
        }
        if (auto* answer = std::get_if<QString>(&reply))
            return QtFuture::makeReadyFuture(*answer);
        if (auto* failure = std::get_if<Failure>(&reply))
            return makeFailedFuture<QString>(std::runtime_error(failure->message.toStdString()));
        if (std::holds_alternative<Cancellation>(reply)) {
            // Builds a future that has started, been cancelled and finished with no result, which
            // callers see as a cancelled request.
            QPromise<QString> promise;
            promise.start();
            promise.future().cancel();
            promise.finish();
            return promise.future();
        }
        if (auto* chunked = std::get_if<Chunked>(&reply))
            return m_queue.run<QString>([this, text, chunks = chunked->chunks](QPromise<QString>& promise) {
                generateChunks(text, chunks, promise);
            });
        return QtFuture::makeReadyFuture(text);
    }

    QStringList prompts() const {
        std::lock_guard lock(m_mutex);
        return m_prompts;
    }
    void releaseChunk() {
        {
            std::lock_guard lock(m_mutex);
            ++m_releasedChunks;
        }
        m_changed.notify_all();
    }
    int generatedChunks() const { return m_generatedChunks; }
    bool sawCancellation() const { return m_sawCancellation; }

private:
    void generateChunks(const QString& text, int chunks, QPromise<QString>& promise) {
        // Chunk i waits until at least i + 1 releases have been counted. The count is never reset,
        // so releases made before this call let its first chunks through at once: after two
        // releases, a Chunked{3} reply generates two chunks and then waits for the third.
        for (int chunk = 0; chunk < chunks; ++chunk) {
            std::unique_lock lock(m_mutex);
            while (m_releasedChunks <= chunk && !promise.isCanceled())
                m_changed.wait_for(lock, std::chrono::milliseconds(5));
            if (promise.isCanceled()) {
                m_sawCancellation = true;
                // Returns without adding a result, so the future ends cancelled and
                // generatedChunks shows how far it got.
                return;
            }
            ++m_generatedChunks;
        }
        promise.addResult(text);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Reply> m_replies;
    QStringList m_prompts;
    QString m_loadFailure;
    int m_releasedChunks = 0;
    // Atomic so tests can read it through generatedChunks without taking m_mutex while a generator
    // runs; m_sawCancellation is atomic for the same reason.
    std::atomic<int> m_generatedChunks = 0;
    std::atomic<bool> m_sawCancellation = false;
    SerialQueue m_queue;
};
