/*
 * Test doubles for the speech and cleanup model runtimes, whose loading stays pending until the
 * test ends it. Each runtime's load call hands its progress handler to a HeldLoad, which starts a
 * fresh promise and returns its future; the test then calls report, finish or fail to drive
 * whoever waits on that future. Transcription answers at once, with a set result or a set failure,
 * and cleanup returns its input.
 */
#pragma once

#include "Cleanup/QwenCleanupModelRuntimeProtocol.h"
#include "Core/FailedFuture.h"
#include "Transcription/ParakeetRuntimeProtocol.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

// A model load held open by the test, which reports its progress and ends it.
class HeldLoad {
public:
    // Each call counts itself and replaces both the stored handler and the promise, so report,
    // finish and fail always act on the latest load and must only be called after begin. The
    // handler is called with a braced {fraction, phase} pair, which the runtime's own progress
    // type is built from.
    template <class Handler> QFuture<void> begin(Handler progress) {
        ++loads;
        m_report = [progress](double fraction, const QString& phase) { progress({fraction, phase}); };
        m_promise = std::make_shared<QPromise<void>>();
        m_promise->start();
        return m_promise->future();
    }
    void report(double fraction, const QString& phase) { m_report(fraction, phase); }
    void finish() { m_promise->finish(); }
    // The exception is stored before finish so the future ends as failed, and anyone waiting on it
    // sees the message as a runtime_error.
    void fail(const char* message) {
        m_promise->setException(std::make_exception_ptr(std::runtime_error(message)));
        m_promise->finish();
    }

    int loads = 0;

private:
    std::function<void(double, const QString&)> m_report;
    std::shared_ptr<QPromise<void>> m_promise;
};

class HeldSpeechRuntime final : public ParakeetRuntimeProtocol {
public:
    // Records each requested file even when failing; a non-null failure gives a failed future with
    // that message, otherwise the preset transcription is returned ready.
    QFuture<ParakeetTranscription> transcribe(const QString& audioFile) override {
        requestedFiles.append(audioFile);
        if (failure)
            return makeFailedFuture<ParakeetTranscription>(std::runtime_error(failure));
        return QtFuture::makeReadyFuture(transcription);
    }
    QFuture<void> loadedManager(ParakeetProgressHandler progress) override { return load.begin(progress); }

    HeldLoad load;
    ParakeetTranscription transcription;
    // Null means transcription succeeds.
    const char* failure = nullptr;
    QStringList requestedFiles;
};

class HeldCleanupRuntime final : public QwenCleanupModelRuntimeProtocol {
public:
    QFuture<void> loadAndWarmUp(QwenCleanupProgressHandler progress) override { return load.begin(progress); }
    // Returns the text unchanged, so cleanup never alters a transcript in these tests.
    QFuture<QString> cleanup(const QString& text) override { return QtFuture::makeReadyFuture(text); }

    HeldLoad load;
};
