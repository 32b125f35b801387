/*
 * Speech runtime fake scripted before requests: a set error takes precedence over cancellation,
 * cancellation over holding, and otherwise the scripted transcription returns at once. Each
 * requested file is logged under a mutex. A held request runs on a SerialQueue and polls every
 * millisecond until its future is cancelled. Atomics tell the test whether a request started
 * holding and whether it saw the cancellation.
 */
#pragma once

#include "Core/SerialQueue.h"
#include "Transcription/ParakeetRuntimeProtocol.h"

#include <QStringList>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

// A speech runtime that returns the transcription, the failure or the cancellation it was given, or holds
// the request until it is cancelled.
class ScriptedParakeetRuntime final : public ParakeetRuntimeProtocol {
public:
    // Script these before requests start, because transcribe() reads them without the mutex.
    void succeedWith(ParakeetTranscription transcription) { m_transcription = std::move(transcription); }
    void failWith(std::exception_ptr error) { m_error = std::move(error); }
    void cancelEachRequest() { m_cancel = true; }
    void holdUntilCancelled() { m_hold = true; }

    QFuture<ParakeetTranscription> transcribe(const QString& audioFile) override {
        {
            std::lock_guard lock(m_mutex);
            m_requestedFiles.append(audioFile);
        }
        // These futures are already finished when returned, so continuations see the error or the
        // cancellation straight away.
        if (m_error || m_cancel) {
            QPromise<ParakeetTranscription> promise;
            promise.start();
            if (m_error)
                promise.setException(m_error);
            else
                promise.future().cancel();
            promise.finish();
            return promise.future();
        }
        if (m_hold) {
            return m_queue.run<ParakeetTranscription>([this](QPromise<ParakeetTranscription>& promise) {
                m_holding = true;
                // The loop ends only when the returned future is cancelled, and no result is ever
                // added.
                while (!promise.isCanceled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                m_sawCancellation = true;
            });
        }
        return QtFuture::makeReadyFuture(m_transcription);
    }
    // Model loading always succeeds at once and ignores the progress handler.
    QFuture<void> loadedManager(ParakeetProgressHandler) override { return QtFuture::makeReadyFuture(); }

    QStringList requestedFiles() const {
        std::lock_guard lock(m_mutex);
        return m_requestedFiles;
    }
    bool isHolding() const { return m_holding; }
    bool sawCancellation() const { return m_sawCancellation; }

private:
    ParakeetTranscription m_transcription;
    std::exception_ptr m_error;
    bool m_cancel = false;
    bool m_hold = false;
    mutable std::mutex m_mutex;
    QStringList m_requestedFiles;
    std::atomic<bool> m_holding = false;
    std::atomic<bool> m_sawCancellation = false;
    SerialQueue m_queue;
};
